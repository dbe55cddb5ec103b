// The main window's ZIP command: the messages of a list into a new archive,
// member by member inside the progress window.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>

#include "app/MainForm.h"
#include "app/ProgressForm.h"
#include "app/QtUserDialogs.h"
#include "store/MakeZip.h"

namespace brevilo {

namespace {
constexpr qint64 kRepaintIntervalMs = 40;
}

void TMainForm::ConnectZipCommands() {
  connect(acts_.Action_MakeZip, &QAction::triggered, this, &TMainForm::ActionMakeZipExecute);
}

void TMainForm::ActionMakeZipExecute() {
  const TMailListHook* list = CommandList();
  if (!list || !list->View) {
    Dialogs().MessageBox({"ERROR: _ListView = nil\r\nin TAction.Execute", AppTitle()});
    return;
  }
  const std::string title = "ZIPファイルの作成";
  TBackupInfo info;
  if (!CollectForCommand(*list, "選択したメールだけからZIPファイルを作成しますか？",
                         "リスト項目に表示している全てのメールからZIPファイルを作成しますか？", title,
                         "コピーを中止しました", info.Mails))
    return;
  std::string target =
      Dialogs().SaveFile({title, LastTargetPath, "", "ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"});
  if (target.empty()) {
    Dialogs().MessageBox({"コピーを中止しました", AppTitle()});
    return;
  }
  // The default extension when the name has none.
  const size_t slash = target.rfind('/');
  if (target.find('.', slash == std::string::npos ? 0 : slash + 1) == std::string::npos) target += ".zip";
  if (ZipTargetIsOpenStore(target, store_.CurrentFolder)) {
    Dialogs().MessageBox({"表示中のフォルダと同じフォルダにはコピーできません", AppTitle()});
    return;
  }
  LastTargetPath = target;
  info.TargetPath = target;

  TMakeZipOptions options;
  options.UseUtf8 = acts_.Action_ZipByUTF8->isChecked();
  if (DebugMode()) options.Debug = [this](const std::string& text) { DebugMessage(text); };
  TMakeZipResult result;
  TProgressForm& progress = ProgressForm();
  const std::string total = FormatGrouped(static_cast<double>(info.Mails.size()), 0);
  progress.RunModal([&](TProgressForm& f) {
    size_t position = 0;
    QElapsedTimer shown;
    options.OnMember = [&](const std::string& name) {
      if (f.StepAndCheckCancel() || !f.isVisible()) return false;
      ++position;
      // Painting every member would cost more than zipping it.
      if (!shown.isValid() || shown.elapsed() >= kRepaintIntervalMs || position == info.Mails.size()) {
        f.ProgressSetText(name);
        f.ProgressSetStatus(FormatGrouped(static_cast<double>(position), 0) + "/" + total);
        shown.start();
      }
      return true;
    };
    result = MakeZip(info, store_.CurrentFolder, store_.ArchiveMode, options);
    return result.Completed ? TProgressForm::ResultOk : TProgressForm::ResultCancel;
  });
  // A run that stopped on an unreadable message leaves a shorter archive: say so.
  if (!result.Error.empty())
    ErrorMessage(result.Error + "\r\n\r\n" + FormatGrouped(static_cast<double>(result.Written), 0) + " / " +
                 FormatGrouped(static_cast<double>(info.Mails.size()), 0));
}

}  // namespace brevilo
