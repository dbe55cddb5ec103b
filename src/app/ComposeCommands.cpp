// The main window's ways into a compose window: new, reply, forward (inline
// and as attachments), remind, send again, template, mailto links, and the
// exit question for compose windows still open.
#include <QAction>
#include <QApplication>
#include <QTableView>

#include "accounts/AccountEditor.h"
#include "accounts/DataFolder.h"
#include "addressbook/AddressBook.h"
#include "addressbook/RecipientBoxes.h"
#include "addressbook/SelectMailAddressForm.h"
#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "ui/QtUserDialogs.h"
#include "compose/Drafts.h"
#include "compose/MailtoUri.h"
#include "compose/SendMailForm.h"
#include "mail/Address.h"
#include "mail/HeaderAccess.h"

namespace brevilo {

// Fills the shared compose host with the callbacks every compose window uses to reach the main
// window, then wires the compose menu actions. It has to run before any OpenCompose, because every
// TSendMailForm is built against composeHost_.
void TMainForm::ConnectComposeCommands() {
  TSendMailHost& host = composeHost_;
  host.MainWindow = this;
  host.DebugMode = [this] { return DebugMode(); };
  host.MainAccount = [this] { return &account_; };
  host.BringToFront = [this] { return acts_.Action_BringToFront_SendMailForm->isChecked(); };
  host.StoreMessage = [this](std::string_view text) {
    // Passes the text to the store with a second argument of 0 and refreshes the selection so the
    // list reflects the change. The store's returned string goes back to the compose window.
    std::string stored = store_.StoreMessageInFolder(text, 0);
    RefreshSelection();
    return stored;
  };
  host.EditRecipients = [this](const std::string& title, std::vector<std::string>& to, std::vector<std::string>& cc,
                               std::vector<std::string>& bcc) {
    return brevilo::EditRecipients(services_, QApplication::activeWindow(), title, to, cc, bcc, DebugMode());
  };
  host.RecipientCompletions = [this] {
    // A fresh address book is loaded on every call, so completions follow later changes to the
    // book's file.
    TAddressBook book;
    book.OfferUtf8 = false;  // completion never asks about the file
    LoadAddressBook(book, Dialogs(), DataFolder());
    return RecipientCompletions(book);
  };
  // After an account edit, open compose windows of that account may take the change.
  AccountCopyHolders = [] {
    // Only windows still open get a holder. Fields are stored before the reload and loaded after
    // it, so text typed in the form survives the account change.
    std::vector<TAccountCopyHolder> holders;
    for (TSendMailForm* form : TSendMailForm::OpenWindows())
      holders.push_back({form->Data().Account.FileName, [form] {
                           form->StoreFields();
                           form->Data().Account.Reload();
                           form->ApplyAccountOptions(form->Data().Account);
                           form->LoadFields();
                         }});
    return holders;
  };
  connect(acts_.Action_NewMail, &QAction::triggered, this, [this] { OpenCompose(TComposeKind::New, {}); });
  connect(acts_.Action_ReplyMail, &QAction::triggered, this, [this] { ComposeOnTarget(TComposeKind::Reply); });
  connect(acts_.Action_ForwardMail, &QAction::triggered, this, [this] { ComposeOnTarget(TComposeKind::Forward); });
  connect(acts_.Action_SendAgain, &QAction::triggered, this, [this] { ComposeOnTarget(TComposeKind::SendAgain); });
  connect(acts_.Action_RemindMail, &QAction::triggered, this, [this] { ComposeOnTarget(TComposeKind::Remind); });
  connect(acts_.Action_ForwardMailByAttach, &QAction::triggered, this, &TMainForm::ActionForwardMailByAttachExecute);
  connect(acts_.Action_NewMail_by_Template, &QAction::triggered, this, &TMainForm::ActionNewMailByTemplateExecute);
}

// A snapshot of the menu options and the Shift key, taken at the moment the command runs and read
// by ComposeFor and NewMail.
TComposeContext TMainForm::ComposeContext() {
  TComposeContext c;
  c.Dialogs = &Dialogs();
  c.AddSent = acts_.Action_AddSent_New_Reply->isChecked();
  c.ForwardReplyTo = acts_.Action_Forward_ReplyTo->isChecked();
  // Read now, so holding Shift while choosing the command changes how the mail is composed.
  c.ShiftHeld = QApplication::keyboardModifiers() & Qt::ShiftModifier;
  c.DebugMode = DebugMode();
  return c;
}

TSendMailForm* TMainForm::OpenCompose(TComposeKind kind, const std::vector<TViewItem*>& items) {
  // The form is created first so ComposeFor can fill its data. When ComposeFor returns false the
  // form is deleted and nullptr returned, so no window appears.
  std::vector<const TViewItem*> sources(items.begin(), items.end());
  auto* form = new TSendMailForm(services_, composeHost_, account_);
  if (!ComposeFor(kind, form->Data(), account_, sources, ComposeContext())) {
    delete form;
    return nullptr;
  }
  form->LoadFields();
  form->ShowWindow();
  return form;
}

TSendMailForm* TMainForm::OpenMailto(const std::string& uri) {
  TMailtoFields fields;
  // The URI is trimmed before parsing. An unparsable URI opens nothing and gives nullptr.
  if (!ParseMailtoUri(TrimBytes(uri), fields)) return nullptr;
  auto* form = new TSendMailForm(services_, composeHost_, account_);
  // The mail starts as an ordinary new mail for the current account, and the mailto fields are
  // then laid over it.
  NewMail(form->Data(), account_, ComposeContext());
  ApplyMailto(form->Data(), fields);
  form->LoadFields();
  form->ShowWindow();
  return form;
}

void TMainForm::ComposeOnTarget(TComposeKind kind) {
  TViewItem* item = nullptr;
  if (popupList_ || kind == TComposeKind::Remind) {
    // A reminder starts only from a popup menu.
    item = PopupTarget("ListItem is empty");
  } else {
    // From the main or side menu: the main list's focused row, which must be selected.
    const QModelIndex current = list_->currentIndex();
    // The row has to be both current and selected; a focused but deselected row counts as no
    // target. An unset mainList_.ItemAt also leaves item null and shows the error.
    if (current.isValid() && list_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
      item = mainList_.ItemAt ? mainList_.ItemAt(current.row()) : nullptr;
    if (!item) ErrorMessage("メール項目が選択されていません");
  }
  if (!item) return;
  // Loads the source message before it is handed to the compose.
  store_.LoadItemCounted(item);
  OpenCompose(kind, {item});
}

void TMainForm::ActionForwardMailByAttachExecute() {
  const TMailListHook* list = CommandList();
  // The selected rows of whichever list CommandList returns.
  std::vector<TViewItem*> rows = list->SelectedItems();
  if (rows.empty()) {
    ErrorMessage("メール項目が選択されていません");
    return;
  }
  // The question comes up only for two or more rows; a single selected mail goes straight to the
  // compose.
  if (rows.size() > 1) {
    const std::string question = std::to_string(rows.size()) + "個のメールを添付した新規メールを作成しますか？";
    if (Dialogs().MessageBox({question, S(acts_.Action_ForwardMailByAttach->text()), TDialogButtons::YesNo,
                              TDialogIcon::Question, TDialogResult::Yes}) != TDialogResult::Yes)
      return;
  }
  // The wait cursor covers loading each message. ItemsOfRows may give fewer items than rows, and
  // nothing opens if it gives none.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::vector<TViewItem*> items = ItemsOfRows(rows);
  for (TViewItem* item : items) store_.LoadItemCounted(item);
  QApplication::restoreOverrideCursor();
  if (!items.empty()) OpenCompose(TComposeKind::ForwardByAttach, items);
}

void TMainForm::ActionNewMailByTemplateExecute() {
  // A chosen file opens as a mail to send, like a stored template.
  TFileDialogRequest request;
  request.title = S(acts_.Action_NewMail_by_Template->text());
  request.initialDir = store_.CurrentFolder;
  request.filter = "Template Files (*.txt);;All Files (*)";
  const std::vector<std::string> files = Dialogs().OpenFiles(request, false);
  if (files.empty()) return;
  // Only the first returned file is used. If it fails to load, an error naming it is shown and no
  // compose opens.
  TViewItem item(files.front());
  if (!item.Load()) {
    ErrorMessage("ERROR: " + files.front());
    return;
  }
  // Goes through the same SendAgain path that is used to send a stored mail again.
  OpenCompose(TComposeKind::SendAgain, {&item});
}

bool TMainForm::ConfirmCloseSendForms() {
  // Each compose window still shown is asked about; any No keeps the program running.
  for (TSendMailForm* form : TSendMailForm::OpenWindows()) {
    if (!form->isVisible()) continue;
    if (Dialogs().MessageBox({"まだ送信フォームが開いていますが、終了しますか？", "Close Query", TDialogButtons::YesNo,
                              TDialogIcon::Question, TDialogResult::No}) != TDialogResult::Yes)
      return false;
  }
  // Unsent changes stay as drafts; no second question per window.
  for (TSendMailForm* form : TSendMailForm::OpenWindows()) form->CloseForExit();
  return true;
}

TSendMailForm* TMainForm::OpenDraft(const std::string& path) {
  TComposeData draft;
  std::string accountFile, error;
  if (!LoadDraft(path, draft, accountFile, error)) {
    ErrorMessage(error);
    return nullptr;
  }
  // The draft's own account when its file is still there; else the current one.
  TEMailAccount account = account_;
  // The draft's account file is loaded only when it is non-empty, differs from the current
  // account's file and still exists. In any other case the copy of the current account is kept.
  if (!accountFile.empty() && accountFile != account_.FileName && FileExists(accountFile))
    account.LoadFromFile(accountFile, true);
  auto* form = new TSendMailForm(services_, composeHost_, account);
  // The draft's data is moved into the form. AdoptDraft then ties the window to the draft's path
  // before the fields are loaded.
  ApplyDraft(form->Data(), std::move(draft));
  form->AdoptDraft(path);
  form->LoadFields();
  form->ShowWindow();
  return form;
}

void TMainForm::ActionOpenDraftsExecute() {
  const std::vector<TDraftEntry> drafts = ListDrafts();
  if (drafts.empty()) {
    Dialogs().MessageBox({"保存された下書きはありません。", "下書きを開く", TDialogButtons::Ok, TDialogIcon::Information});
    return;
  }
  TChooseListRequest request;
  request.caption = "下書きを開く";
  request.prompt = "開く下書きを選んでください";
  // Each caption is passed to JoinQuoted as a one-element list.
  for (const TDraftEntry& entry : drafts) request.items.push_back(JoinQuoted({DraftListCaption(entry)}));
  request.cancelCaption = "キャンセル(&C)";
  request.multiSelect = true;
  // Indices outside the draft list are skipped. Each chosen draft opens in its own window.
  for (int index : Dialogs().ChooseItems(request))
    if (index >= 0 && index < static_cast<int>(drafts.size())) OpenDraft(drafts[index].path);
}

void TMainForm::OfferLeftoverDrafts() {
  const std::vector<TDraftEntry> left = LeftoverDrafts();
  if (left.empty()) return;
  // Kept either way: what is not opened now stays in the list of drafts.
  for (const TDraftEntry& entry : left) MarkDraftSaved(entry.path);
  const std::string question = "前回、送信も保存もされずに終わったメールが " + std::to_string(left.size()) +
                               " 件あります。\r\n今すぐ開きますか？\r\n（開かない場合も「メール」メニューの「下書きを開く」から開けます）";
  if (Dialogs().MessageBox({question, "下書きの復元", TDialogButtons::YesNo, TDialogIcon::Question,
                            TDialogResult::Yes}) != TDialogResult::Yes)
    return;
  // Each leftover draft opens in a window of its own.
  for (const TDraftEntry& entry : left) OpenDraft(entry.path);
}

}  // namespace brevilo
