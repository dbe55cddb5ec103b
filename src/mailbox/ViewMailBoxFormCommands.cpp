// The server commands of the mailbox window: list, download, show, delete,
// record, folder list and the periodic check. Each asks its questions, then
// hands a request to the controller and shows how it ended.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <unordered_set>
#include <utility>

#include "accounts/KeyringPassword.h"
#include "ui/ProgressForm.h"
#include "ui/QtUserDialogs.h"
#include "ui/WorkerRunner.h"
#include "mail/TextFile.h"
#include "store/MailStore.h"
#include "transport/MailboxTexts.h"
#include "mailbox/ViewMailBoxForm.h"
#include "mailbox/ViewMailBoxFormModel.h"

namespace brevilo {

bool TViewMailBoxForm::AskPasswordIfNeeded() {
  return EnsureAccountPassword(account_, Dialogs(), false);
}

bool TViewMailBoxForm::MayChangeAccount() {
  if (!box_.Busy()) return true;
  Dialogs().MessageBox({"サーバーとの通信中は、アカウントを切り替えられません。\r\n終わってから、もう一度選んでください。",
                        S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Warning});
  return false;
}

void TViewMailBoxForm::StopCheck() {
  if (!checker_) return;
  checker_.reset();  // let go: it frees itself when it ends, and its results are ignored
  QApplication::restoreOverrideCursor();
  RearmTimer();
}

void TViewMailBoxForm::ClearForNewAccount() {
  StopCheck();
  checkPending_ = false;  // the old account's news
  box_.Clear();
  model_->Reset();
  checkedOn_->setText("Checked at ?");
  error_->clear();
  folderCombo_->clear();
  UpdateCaption();
  RefreshStatusBar();
}

void TViewMailBoxForm::FolderChosen() {
  // Rows act on the folder they were listed from: another folder's rows come with リスト更新.
  if (box_.Rows().empty() || box_.ListedFolder() == FolderName()) return;
  StopCheck();
  box_.Clear();
  model_->Reset();
  RefreshStatusBar();
}

bool TViewMailBoxForm::RunCommand(const TMailboxRequest& request, const std::string& what, bool modal) {
  std::string refusal;
  const auto post = poster_.Poster();
  TWorkerPtr<TMailThread> worker(
      box_.Begin(request, [post, this](TMailboxEvent e) { post([this, e = std::move(e)] { OnEvent(e); }); }, refusal)
          .release());
  if (!worker) {
    Dialogs().MessageBox({refusal, S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Warning});
    return false;
  }
  error_->clear();
  shown_.clear();
  if (!modal) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    checker_ = std::move(worker);
    checker_->Start();
    return true;
  }
  TWorkerRunOptions options;
  options.name = "MailboxWorker";
  options.debugMessage = DebugMessage;
  const TWorkerRun run = RunWorkerModal(services_.Progress(), *worker, options);
  worker.reset();  // one still busy frees itself when it ends
  Report(what, run.finished ? box_.LastOutcome() : run.outcome);
  RunPendingCheck();
  if (isVisible()) {
    // The progress window handed the focus elsewhere when it closed.
    raise();
    activateWindow();
  }
  return true;
}

void TViewMailBoxForm::OnEvent(const TMailboxEvent& event) {
  const TMailboxChange change = box_.Apply(event);
  if (!change.applied) return;  // a command begun before the list was cleared
  using TKind = TMailboxEvent::TKind;
  const bool progress = !checker_ && services_.Progress().isVisible();
  switch (event.kind) {
    case TKind::Status:
      if (progress) services_.Progress().ProgressAddLine(event.text);
      break;
    case TKind::Folders: FillFolderList(event.list, box_.Running() == TMailboxCommand::FolderList); break;
    case TKind::Stored:
      if (!event.bytes.empty()) shown_ = event.bytes;
      // The header travels with the event: the store adds one row without
      // reading the file back or hashing the folder again.
      if (!event.path.empty()) store_.AddStoredMessage(event.path, JoinCrLf(event.header) + "\r\n");
      break;
    case TKind::Finished:
      if (checker_) CheckEnded();
      break;
    default: break;
  }
  if (progress && !change.status.empty()) services_.Progress().ProgressSetStatus(change.status);
  if (change.reset) model_->Reset();
  if (change.row >= 0) model_->RowChanged(change.row);
}

void TViewMailBoxForm::Report(const std::string& what, const TRunOutcome& outcome, bool messageBox) {
  if (outcome.Ok()) {
    error_->clear();
    if (LoggedIn) LoggedIn();
    return;
  }
  if (outcome.ForgetsPassword()) ForgetRefusedPassword(account_);  // the next command asks again
  if (outcome.kind == TOutcomeKind::Cancelled) {
    error_->setText(Q(what + ": 中止しました"));
    return;
  }
  error_->setText(Q(what + "に失敗しました: " + outcome.text));
  if (messageBox)
    Dialogs().MessageBox({what + "に失敗しました。\r\n" + outcome.Message(), S(windowTitle()), TDialogButtons::Ok,
                          TDialogIcon::Error});
}

void TViewMailBoxForm::NoteChecked(bool ok) {
  const TDateTime now = NowLocal();
  checkedOn_->setText(Q(ok ? "Checked at " + FormatDateTime(now) : "確認できませんでした (" + FormatTimeOfDay(now) + ")"));
}

void TViewMailBoxForm::ActionUpdateListExecute() {
  TTimerPause pause(timer_);
  if (!AskPasswordIfNeeded()) return;
  if (!RunCommand({.command = TMailboxCommand::List, .folder = FolderName()}, "リスト更新", true)) return;
  NoteChecked(box_.LastOutcome().Ok());
  RefreshStatusBar();
}

void TViewMailBoxForm::ActionRetreExecute() {
  if (store_.ArchiveMode) {
    Dialogs().MessageBox({"圧縮フォルダ(ZIP)の表示中は、\r\nメールの保存はできません。", S(windowTitle())});
    return;
  }
  TTimerPause pause(timer_);
  const std::vector<TViewItem_Header*> items = SelectedItems();
  if (items.empty()) {
    Dialogs().MessageBox({"No items is selected.", S(windowTitle())});
    return;
  }
  const std::string text = std::to_string(items.size()) + "個のメールを" + "\r\n" + "現在表示中のフォルダにコピーしますか?";
  if (!Dialogs().PictureConfirm({account_.POP3Host, TPicture::Copy, static_cast<long long>(items.size()), text, false}))
    return;
  if (!AskPasswordIfNeeded()) return;
  DownloadSelected(items, true);
}

void TViewMailBoxForm::ActionRetreMemAndShowExecute() {
  const std::vector<TViewItem_Header*> items = SelectedItems();
  if (items.empty()) {
    Dialogs().MessageBox({"No items is selected.", S(windowTitle())});
    return;
  }
  if (items.size() > 1) {
    Dialogs().MessageBox({"１件ずつ直に見るので\r\n１個件だけ選択してください", S(windowTitle())});
    return;
  }
  if (!AskPasswordIfNeeded()) return;
  DownloadSelected(items, false);
}

void TViewMailBoxForm::DownloadSelected(const std::vector<TViewItem_Header*>& items, bool store) {
  // The worker writes each file (name, data, flush) on its own thread and
  // flushes the folder once at the end of the run; here the store lists the
  // file and the controller records its id, undone when that last flush failed.
  TMailboxRequest request{.command = store ? TMailboxCommand::Download : TMailboxCommand::Show};
  for (TViewItem_Header* item : items) request.uids.push_back(item->Uid);
  if (store) {
    request.targetFolder = store_.CurrentFolder;
    request.save = SaverFromPathFunction(store_.SaveMessage);
  }
  if (!RunCommand(request, store ? "メールの保存" : "メールの表示", true)) return;
  if (store) {
    if (StoredMessages) StoredMessages();
    model_->RefreshRows();
  } else if (!shown_.empty() && ShowMessageBytes) {
    ShowMessageBytes(shown_);
  }
  shown_.clear();
}

void TViewMailBoxForm::ActionDeleteExecute() {
  TTimerPause pause(timer_);
  const std::vector<TViewItem_Header*> items = SelectedItems();
  if (items.empty()) {
    Dialogs().MessageBox({"No items is selected.", S(windowTitle())});
    return;
  }
  std::string text = std::to_string(items.size()) + "個のメールをサーバーから削除しますか?";
  if (account_.Imap4)
    text += std::string("\r\n\r\n") + "注：他ソフトで \"削除予定\" に設定した" + "\r\n" + "　　メールがあれば、一緒に削除されます。";
  if (!Dialogs().PictureConfirm({account_.POP3Host, TPicture::Delete, static_cast<long long>(items.size()), text, true}))
    return;
  if (!AskPasswordIfNeeded()) return;
  // The rows' own folder, whatever the folder box shows now.
  TMailboxRequest request{.command = TMailboxCommand::Delete};
  for (TViewItem_Header* item : items) request.uids.push_back(item->Uid);
  RunCommand(request, "サーバーからの削除", true);
  list_->clearSelection();
  RefreshStatusBar();
}

void TViewMailBoxForm::ActionSetAsDownloadedExecute() {
  const std::vector<TViewItem_Header*> items = SelectedItems();
  if (items.empty()) return;
  if (Dialogs().MessageBox({"Set selected item as Downloaded ?", std::to_string(items.size()) + " items are Selected",
                            TDialogButtons::YesNo, TDialogIcon::Question, TDialogResult::No}) != TDialogResult::Yes)
    return;
  box_.SetAsDownloaded(items);
  model_->RefreshRows();
}

void TViewMailBoxForm::SpeedButtonImap4FolderClick() {
  if (Dialogs().MessageBox({"サーバーのフォルダ情報を更新しますか?",
                            account_.POP3Host + "(" + std::to_string(account_.POP3Port) + ")", TDialogButtons::YesNo,
                            TDialogIcon::Question, TDialogResult::Yes}) != TDialogResult::Yes)
    return;
  folderCombo_->clear();
  if (!account_.Imap4) {
    if (DebugMessage) DebugMessage("IMAP = FALSE");
    return;
  }
  if (!AskPasswordIfNeeded()) return;
  if (DebugMessage) DebugMessage("IMAP4");
  RunCommand({.command = TMailboxCommand::FolderList}, "フォルダ一覧の取得", true);
}

void TViewMailBoxForm::ComboBoxCheckPeriodicallySelect(int index) {
  const int minutes = CheckPeriodMinutes(S(checkCombo_->itemText(index)));
  if (minutes < 1) {
    timer_->stop();
    return;
  }
  // The first check comes soon; later ones at the chosen interval.
  timer_->setInterval(30000);
  if (isVisible()) timer_->start();
  if (account_.GetPassword().empty()) CheckForNewMail();  // so the password prompt comes now
}

void TViewMailBoxForm::TimerCheckPeriodicallyTimer() {
  if (IsActiveWindow && IsActiveWindow()) return;  // the user is working here
  CheckForNewMail();
}

void TViewMailBoxForm::CheckForNewMail() {
  timer_->stop();
  if (box_.Busy()) {  // a command runs: the next tick tries again
    RearmTimer();
    return;
  }
  if (!AskPasswordIfNeeded()) {
    RearmTimer();
    return;
  }
  // The listed folder, or the chosen one before anything was listed.
  const std::string folder = box_.Rows().empty() ? FolderName() : box_.ListedFolder();
  if (!RunCommand({.command = TMailboxCommand::Check, .folder = folder}, "新着チェック", false)) RearmTimer();
}

void TViewMailBoxForm::CheckEnded() {
  QApplication::restoreOverrideCursor();
  checker_.reset();  // ended: it frees itself as its body returns
  const TRunOutcome& outcome = box_.LastOutcome();
  // A failing check is told once, not every interval; the status bar keeps it.
  Report("新着チェック", outcome, !checkFailedBefore_);
  checkFailedBefore_ = !outcome.Ok();
  NoteChecked(outcome.Ok());
  if (outcome.Ok()) {
    const int count = box_.NewSinceLastNotice();
    if (count >= 1 && ShowNotice) ShowNotice(NewMailNoticeText(count, NowLocal()));
  }
  RefreshStatusBar();
  RearmTimer();
  RunPendingCheck();
}

void TViewMailBoxForm::CheckSoon() {
  if (box_.Busy()) {
    checkPending_ = true;
    return;
  }
  CheckForNewMail();
}

void TViewMailBoxForm::RunPendingCheck() {
  if (!checkPending_ || box_.Busy()) return;
  checkPending_ = false;
  // After the events of the command that just ended.
  QTimer::singleShot(0, this, [this] { CheckSoon(); });
}

void TViewMailBoxForm::RearmTimer() {
  const int minutes = CheckPeriodMinutes(S(checkCombo_->currentText()));
  if (minutes < 1) {
    timer_->stop();
    return;
  }
  timer_->setInterval(minutes * 60000);
  timer_->start();
}

}  // namespace brevilo
