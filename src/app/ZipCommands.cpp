// The main window's ZIP command: the messages of a list into a new archive,
// member by member inside the progress window (the flow is in store/MailFileFlows).
#include <QAction>

#include "app/MainForm.h"
#include "ui/QtUserDialogs.h"

namespace brevilo {

void TMainForm::ConnectZipCommands() {
  connect(acts_.Action_MakeZip, &QAction::triggered, this, &TMainForm::ActionMakeZipExecute);
}

void TMainForm::ActionMakeZipExecute() {
  const TMailListHook* list = CommandList();
  if (!list || !list->View) {
    Dialogs().MessageBox({"ERROR: _ListView = nil\r\nin TAction.Execute", AppTitle()});
    return;
  }
  TFileFlowContext ctx = FileFlowContext(S(acts_.Action_MakeZip->text()));
  // Debug lines of the writer only in DEBUG mode, where they are shown.
  if (!DebugMode()) ctx.Debug = {};
  TMakeZipOptions options;
  options.UseUtf8 = acts_.Action_ZipByUTF8->isChecked();
  MakeZipFlow(ctx, SelectionOf(*list), options);
  LastTargetPath = ctx.LastTargetPath;
}

}  // namespace brevilo
