// The server commands of the mailbox window: list, download, show, delete,
// record, folder list and the periodic check. Each prepares a worker, hooks
// its events (run on the UI thread while the worker waits) and runs it.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <unordered_set>
#include <utility>

#include "accounts/KeyringPassword.h"
#include "app/ProgressForm.h"
#include "app/QtUserDialogs.h"
#include "store/MailStore.h"
#include "transport/Imap4Thread.h"
#include "transport/MailboxDownload.h"
#include "transport/Pop3Thread.h"
#include "transport/ViewMailBoxForm.h"
#include "transport/ViewMailBoxFormModel.h"

namespace brevilo {

namespace {

// Returns everything after the first space, or an empty string when the line has none; for example
// "3 abc123" gives "abc123". Used to take the id out of a POP3 UIDL line.
std::string UidOfLine(const std::string& line) {
  size_t sp = line.find(' ');
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

}  // namespace

// Every caller returns at once when this gives false, so no worker is built without a password.
bool TViewMailBoxForm::AskPasswordIfNeeded() {
  return EnsureAccountPassword(account_, Dialogs(), false);
}

// The quiet periodic check has no progress window, so these two forward only while quiet_ is
// false; RunWorker sets and clears that flag.
void TViewMailBoxForm::ProgressAddLine(const std::string& text) {
  if (!quiet_) ProgressForm().ProgressAddLine(text);
}

void TViewMailBoxForm::ProgressSetStatus(const std::string& text) {
  if (!quiet_) ProgressForm().ProgressSetStatus(text);
}

void TViewMailBoxForm::ClearForNewAccount() {
  box_.Clear();
  model_->Reset();
  UpdateCaption();
  RefreshStatusBar();
}

// The old list is cleared before the worker is built, so a failed MakeMailboxWorker leaves an
// empty list rather than the previous one.
void TViewMailBoxForm::ListHeaders(bool checkOnly) {
  box_.Clear();
  model_->Reset();
  RefreshStatusBar();
  TMailboxWorker w = MakeMailboxWorker(TMailboxCommand::List, account_);
  if (!w.worker) return;
  if (!w.classNote.empty() && DebugMessage) DebugMessage(w.classNote);
  TMailThread* worker = w.worker.get();
  // A stop from the mailbox ends the run as done (1); the check-only listing uses this to finish
  // early. A negative row means no visible row changed, so there is nothing to refresh.
  auto apply = [this, worker](const THeaderOutcome& o) {
    if (o.stop) {
      worker->Terminate();
      SetRunResult(1);
    }
    if (o.row < 0) return;
    model_->RowChanged(o.row);
    ProgressSetStatus(o.status);
  };
  if (auto* imap = dynamic_cast<TImap4HeaderThread*>(worker)) {
    imap->Folder = FolderName();
    // Remembered at the start of listing so a later delete targets this folder even after the
    // combo box changes.
    listedFolder_ = imap->Folder;
    imap->CheckOnly = checkOnly;
    // false marks a folder list that came along with the listing; the folder command passes true.
    imap->OnFolderList = [this, imap] { FillFolderList(imap->FRecv, false); };
    imap->OnUidList = [this, imap] {
      box_.ImapUidListArrived(imap->UidList, imap->Folder, [this](const std::string& s) { ProgressSetStatus(s); });
      // The UID list replaces the rows wholesale, so the whole model is reset rather than single
      // rows.
      model_->Reset();
    };
    imap->OnHeader = [this, imap, apply, checkOnly] {
      apply(box_.ImapHeaderArrived(imap->Index, imap->FRecv, imap->Folder, checkOnly));
    };
  } else if (auto* pop = dynamic_cast<TPop3TopWorker*>(worker)) {
    pop->CheckOnly = checkOnly;
    pop->OnUidl = [this, pop] {
      box_.Pop3UidlArrived(pop->UidlLines);
      model_->Reset();
    };
    pop->OnHeader = [this, pop, apply, checkOnly] {
      // The progress line shows how many items the mailbox holds when each header arrives.
      ProgressAddLine("POP3 TOP: " + std::to_string(box_.FViewItems.size()));
      apply(box_.Pop3HeaderArrived(pop->Index, pop->HeaderLines, pop->ListLines, checkOnly));
    };
  }
  // checkOnly also chooses the quiet run, so the periodic check shows no progress window.
  RunWorker(w, checkOnly);
}

void TViewMailBoxForm::NoteChecked() {
  lastCheckTime_ = NowLocal();
  checkedOn_->setText(Q("Checked at " + FormatDateTime(lastCheckTime_)));
}

void TViewMailBoxForm::ActionUpdateListExecute() {
  // Keeps the periodic check from firing while the command runs; the timer's state comes back when
  // the pause goes out of scope.
  TTimerPause pause(timer_);
  if (!AskPasswordIfNeeded()) return;
  ListHeaders(false);
  NoteChecked();
}

void TViewMailBoxForm::ActionRetreExecute() {
  // While a ZIP archive is shown the store takes no new files, so downloading is refused before
  // anything else.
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
  // Showing without storing opens one message in the reader, so exactly one item must be selected.
  if (items.size() > 1) {
    Dialogs().MessageBox({"１件ずつ直に見るので\r\n１個件だけ選択してください", S(windowTitle())});
    return;
  }
  if (!AskPasswordIfNeeded()) return;
  DownloadSelected(items, false);
}

void TViewMailBoxForm::DownloadSelected(const std::vector<TViewItem_Header*>& items, bool store) {
  TMailboxWorker w = MakeMailboxWorker(TMailboxCommand::Download, account_);
  if (!w.worker) return;
  if (!w.classNote.empty() && DebugMessage) DebugMessage(w.classNote);
  std::string shown;  // the message to show (store == false)
  // The worker writes each file (name, data, flush) on its own thread and
  // flushes the folder once at the end of the run; the handler here only
  // lists the new file and records its id, which is undone when that last
  // flush failed, before the list of downloaded ids is saved.
  TMessageSaver save;
  // Without a SaveMessage hook every save returns an error text, so nothing is written into the
  // store.
  if (store)
    save = store_.SaveMessage ? store_.SaveMessage
                              : [](std::string_view, const std::string&) { return std::string("*ERROR*: "); };
  // Shared with the download hooks, which fill it for each arriving message before keep runs.
  auto arrived = std::make_shared<TArrivedMessage>();
  std::vector<std::string> recorded;
  // shown and recorded are captured by reference and read only after RunWorker returns.
  auto keep = [this, store, arrived, &shown, &recorded] {
    if (!store) {
      shown = std::move(arrived->Text);
      return;
    }
    TViewItem_Header* item = ItemByUid(arrived->Id);
    if (box_.StoreDownloaded(arrived->Id, arrived->Text, item,
                             [this, arrived](const std::string&) { return store_.ListSavedFile(arrived->Path, -1); }))
      recorded.push_back(arrived->Id);
    // ItemByUid can return null for an id no longer listed; then no row is refreshed.
    if (item) model_->RowChanged(box_.IndexOf(item));
  };
  if (auto* imap = dynamic_cast<TImap4EmlThread*>(w.worker.get())) {
    imap->Folder = FolderName();
    for (TViewItem_Header* item : items) imap->UidList.push_back(item->Uid);
  } else if (auto* pop = dynamic_cast<TPop3RetrWorker*>(w.worker.get())) {
    for (TViewItem_Header* item : items) pop->WantedUids.push_back(item->Uid);
  }
  HookDownload(*w.worker, arrived, store, std::move(save), store_.CurrentFolder, keep);
  RunWorker(w, false);
  // When the final flush did not happen, the recorded ids are taken back from the account's
  // downloaded list and the matching rows show as unopened again.
  if (store && !lastFilesFlushed_) {
    const std::unordered_set<std::string> undo = TakeBackDownloaded(account_, recorded);
    for (const auto& item : box_.FViewItems)
      if (undo.count(item->Uid)) item->Unopened = true;
  }
  if (store) {
    if (StoredMessages) StoredMessages();
    model_->RefreshRows();
  } else if (!shown.empty() && ShowMessageBytes) {
    ShowMessageBytes(shown);
  }
  account_.SaveUIDLs();
}

void TViewMailBoxForm::ActionDeleteExecute() {
  TTimerPause pause(timer_);
  const std::vector<TViewItem_Header*> items = SelectedItems();
  if (items.empty()) {
    Dialogs().MessageBox({"No items is selected.", S(windowTitle())});
    return;
  }
  std::string text = std::to_string(items.size()) + "個のメールをサーバーから削除しますか?";
  // IMAP accounts get an extra warning in the confirmation text.
  if (account_.Imap4)
    text += std::string("\r\n\r\n") + "注：他ソフトで \"削除予定\" に設定した" + "\r\n" + "　　メールがあれば、一緒に削除されます。";
  if (!Dialogs().PictureConfirm({account_.POP3Host, TPicture::Delete, static_cast<long long>(items.size()), text, true}))
    return;
  if (!AskPasswordIfNeeded()) return;
  TMailboxWorker w = MakeMailboxWorker(TMailboxCommand::Delete, account_);
  if (!w.worker) return;
  if (!w.classNote.empty() && DebugMessage) DebugMessage(w.classNote);
  // Returns false when the item is no longer in the list; each removal resets the whole model.
  auto removed = [this](const TViewItem* item) {
    if (!box_.RemoveDeleted(item)) return false;
    model_->Reset();
    return true;
  };
  if (auto* imap = dynamic_cast<TImap4DeleteThread*>(w.worker.get())) {
    imap->Folder = listedFolder_;  // the folder that was listed, whatever the list shows now
    for (TViewItem_Header* item : items) imap->UidList.push_back(item->Uid);
    imap->OnDeleted = [this, imap, items, removed] {
      // The worker's Index counts through UidList, which was filled in the same order as items, so
      // it indexes items directly.
      if (!removed(items[static_cast<size_t>(imap->Index)]) && DebugMessage)
        DebugMessage("ERROR: FViewItems.IndexOf(ViewItem)");
    };
  } else if (auto* pop = dynamic_cast<TPop3DeleWorker*>(w.worker.get())) {
    for (TViewItem_Header* item : items) pop->WantedUids.push_back(item->Uid);
    pop->OnDeleted = [this, pop, removed] {
      // For POP3 the Index points into the server's UIDL lines; the id after the space is looked
      // up, and an id not in the list is skipped.
      if (TViewItem_Header* item = ItemByUid(UidOfLine(pop->UidlLines[static_cast<size_t>(pop->Index)])))
        removed(item);
    };
  }
  RunWorker(w, false);
  // Rows were removed, so any remaining selection would be stale.
  list_->clearSelection();
  account_.SaveUIDLs();
  RefreshStatusBar();
}

void TViewMailBoxForm::ActionSetAsDownloadedExecute() {
  const std::vector<TViewItem_Header*> items = SelectedItems();
  if (items.empty()) return;
  // No is the default button, so pressing Enter leaves the items unchanged.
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
  // The combo box is emptied before the IMAP test, so a POP3 account also ends with an empty
  // folder list.
  folderCombo_->clear();
  if (!account_.Imap4) {
    if (DebugMessage) DebugMessage("IMAP = FALSE");
    return;
  }
  if (!AskPasswordIfNeeded()) return;
  TMailboxWorker w = MakeMailboxWorker(TMailboxCommand::FolderList, account_);
  if (!w.worker) return;
  if (DebugMessage) DebugMessage(w.classNote);
  // Relies on the FolderList command giving a TImap4FolderListThread, which holds here because
  // only IMAP accounts reach this line.
  auto* folders = static_cast<TImap4FolderListThread*>(w.worker.get());
  folders->OnFolderList = [this, folders] { FillFolderList(folders->FRecv, true); };
  folders->OnProgress = nullptr;
  RunWorker(w, false);
}

void TViewMailBoxForm::ComboBoxCheckPeriodicallySelect(int index) {
  const int minutes = CheckPeriodMinutes(S(checkCombo_->itemText(index)));
  // A period below one minute means the check is off.
  if (minutes < 1) {
    timer_->stop();
    return;
  }
  // The first check comes soon; later ones at the chosen interval.
  timer_->setInterval(30000);
  if (isVisible()) timer_->start();
  // With no password stored the first check runs now, so the prompt appears while the user is
  // choosing.
  if (account_.GetPassword().empty()) CheckForNewMail();  // so the password prompt comes now
}

void TViewMailBoxForm::TimerCheckPeriodicallyTimer() {
  if (IsActiveWindow && IsActiveWindow()) return;  // the user is working here
  CheckForNewMail();
}

void TViewMailBoxForm::CheckForNewMail() {
  // Stopped so no tick arrives during the check; RearmTimer restarts it afterwards, also when the
  // password prompt failed.
  timer_->stop();
  if (AskPasswordIfNeeded()) {
    ListHeaders(true);
    const int count = box_.CountNewFromTop();
    // The notice appears only when at least one new message was counted.
    if (count >= 1 && ShowNotice) ShowNotice(NewMailNoticeText(count, NowLocal()));
    NoteChecked();
  }
  RearmTimer();
}

void TViewMailBoxForm::RearmTimer() {
  const int minutes = CheckPeriodMinutes(S(checkCombo_->currentText()));
  if (minutes < 1) {
    timer_->stop();
    return;
  }
  // The chosen period in minutes becomes milliseconds; for example 10 minutes gives 600000.
  timer_->setInterval(minutes * 60000);
  timer_->start();
}

}  // namespace brevilo
