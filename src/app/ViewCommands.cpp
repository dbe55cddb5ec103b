// The main window's commands that show or open one message, the address
// book opener, the account display and the DEBUG displays.
#include <QAction>
#include <QApplication>

#include "accounts/DataFolder.h"
#include "addressbook/AddressBook.h"
#include "app/MainForm.h"
#include "ui/ShowTextForm.h"
#include "ui/QtUserDialogs.h"
#include "ui/TextEditorFinder.h"
#include "mail/HtmlScreenWarnings.h"
#include "mail/AtomicFile.h"
#include "mail/FileUtilsTov.h"
#include "mail/HeaderAccess.h"
#include "mail/HeaderRewrite.h"
#include "mail/HtmlScreen.h"
#include "mail/MimePart.h"
#include "mail/TextFile.h"

namespace brevilo {

namespace {

// The separator goes only between elements; an empty vector gives "".
std::string Join(const std::vector<std::string>& lines, const char* separator) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += separator;
    out += lines[i];
  }
  return out;
}

const char* TrueFalse(bool value) { return value ? "TRUE" : "FALSE"; }

// The quoted name of the refresh header in the warnings.
constexpr const char* kRefreshName = "\"Refresh\"";

}  // namespace


void TMainForm::FileOperationError() {
  Dialogs().MessageBox({"ERROR: ファイル操作", AppTitle(), TDialogButtons::Ok, TDialogIcon::Error});
}

TShowTextForm& TMainForm::TextForm() {
  // The text window is created on first use with this form as parent and reused by every later
  // call.
  if (!textForm_) textForm_ = new TShowTextForm(Dialogs(), this);
  return *textForm_;
}

// Each call connects every handler once more, so calling it a second time would run each handler
// twice per trigger.
void TMainForm::ConnectViewCommands() {
  connect(acts_.Action_OpenMail, &QAction::triggered, this, &TMainForm::ActionOpenMailExecute);
  connect(acts_.Action_OpenByRelatedApp, &QAction::triggered, this, &TMainForm::ActionOpenByRelatedAppExecute);
  connect(acts_.Action_OpenByTextEditor, &QAction::triggered, this, &TMainForm::ActionOpenByTextEditorExecute);
  connect(acts_.Action_ShowHeaderText, &QAction::triggered, this, &TMainForm::ActionShowHeaderTextExecute);
  connect(acts_.Action_ShowSourceText, &QAction::triggered, this, &TMainForm::ActionShowSourceTextExecute);
  connect(acts_.Action_ShowHtmlPartText, &QAction::triggered, this, &TMainForm::ActionShowHtmlPartTextExecute);
  connect(acts_.Action_OpenAddressBook, &QAction::triggered, this, &TMainForm::ActionOpenAddressBookExecute);
  connect(acts_.Action_Show_AccountData, &QAction::triggered, this, &TMainForm::ActionShowAccountDataExecute);
  connect(acts_.Action_Show_ViewItemParams, &QAction::triggered, this,
          &TMainForm::ActionShowViewItemParamsExecute);
  connect(acts_.Action_Show_AttachedFilename, &QAction::triggered, this,
          &TMainForm::ActionShowAttachedFilenameExecute);
  connect(acts_.Action_Show_EMailAccountParams, &QAction::triggered, this,
          &TMainForm::ActionShowEMailAccountParamsExecute);
}

void TMainForm::ActionOpenMailExecute() {
  TViewItem* item = popupList_ ? PopupTarget(nullptr) : FocusedItem();
  if (!item) {
    ErrorMessage("ViewItem is empty");
    return;
  }
  store_.LoadItemCounted(item);
  // Only an item whose LoadState is 1 after loading goes on; any other value ends here without a
  // message.
  if (item->LoadState != 1) return;
  if (OnOpenItem) OnOpenItem(item);
  // For a message file outside an archive, an unopened item has its mark rewritten in the file and
  // the in-memory flag cleared only when that succeeds; an already opened item instead has its
  // file times set from DeliveredDate.
  if (!item->InArchive) {
    if (item->Unopened) {
      if (RewriteHeaderField(item->FileName, "UnOpened:", "", false, item->DeliveredDate)) item->Unopened = false;
    } else {
      SetFileTimesLong(item->FileName, item->DeliveredDate);
    }
  }
  // Repainting shows the changed unopened state in the lists.
  RepaintLists();
}

void TMainForm::ActionOpenByRelatedAppExecute() {
  TViewItem* item = PopupTarget("ViewItem is empty");
  if (!item) return;
  store_.LoadItemCounted(item);
  std::string html;
  const int flags = ScreenHtmlPart(*item, html);
  // Zero or negative flags produce no warning list.
  const std::vector<std::string> findings = flags > 0 ? OpenWarningFindings(flags) : std::vector<std::string>{};
  if (!findings.empty()) {
    const std::string text = std::string("【警告】関連付けられたアプリケーションで開くメールの\r\n") +
                             "HTMLパートに Script IFrame または " + kRefreshName + " が疑われる文字列、\r\n  " +
                             Join(findings, "\r\n") + "\r\n" + "検出されました" + "\r\n\r\n" +
                             "このままメールを開きますか？";
    // Cancel is the default button, and any answer but Ok stops before the file is opened.
    if (Dialogs().MessageBox({text, std::string("Script / IFrame / ") + kRefreshName + " の警告",
                              TDialogButtons::OkCancel, TDialogIcon::Warning, TDialogResult::Cancel}) !=
        TDialogResult::Ok)
      return;
  }
  // An item inside an archive always gets this error, since only a file of its own can be handed
  // to the shell.
  if (item->InArchive || !OpenWithShell(item->FileName)) {
    Dialogs().MessageBox({"ERROR: Open \"" + item->Subject + "\"" + "\r\n" + "by Windows.ShellExecute", AppTitle(),
                          TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // Unlike ActionOpenMailExecute, only the unopened mark is cleared here; file times are not set.
  if (item->Unopened && RewriteHeaderField(item->FileName, "UnOpened:", "", false, item->DeliveredDate))
    item->Unopened = false;
  RepaintLists();
}

void TMainForm::ActionOpenByTextEditorExecute() {
  TViewItem* item = PopupTarget("ViewItem is empty");
  if (!item) return;
  store_.LoadItemCounted(item);  // the delivery date the file times are put back to
  // StartProgram is passed in to start the editor; a failure is reported with the subject.
  if (!OpenMessageInTextEditor(*item, StartProgram))
    ErrorMessage("Open \"" + item->Subject + "\"\r\nby a text editor");
}

void TMainForm::ActionShowHeaderTextExecute() {
  TViewItem* item = PopupTarget("ListItem is empty");
  if (!item) return;
  store_.LoadItemCounted(item);
  std::string header;
  // The header comes from the archive entry for archived items, otherwise from the message file's
  // header block.
  if (item->InArchive)
    ReadArchiveItemHeader(item->FileName, header);
  else
    header = ReadHeaderBlock(item->FileName);
  TextForm().ShowText("Header: " + item->Subject, header, false);
}

void TMainForm::ActionShowSourceTextExecute() {
  TViewItem* item = PopupTarget("ListItem is empty");
  if (!item) return;
  store_.LoadItemCounted(item);
  const std::string caption = "Source: " + item->Subject;
  std::string bytes;
  // A failed read from either source ends with the generic file-operation error.
  if (item->InArchive ? !ReadArchiveItem(item->FileName, bytes) : !ReadWholeFile(item->FileName, bytes)) {
    FileOperationError();
    return;
  }
  // Raw Japanese text readable, as in the reader's source display.
  TextForm().ShowText(caption, MessageSourceText(bytes), !item->InArchive);
}

void TMainForm::ActionShowHtmlPartTextExecute() {
  TViewItem* item = PopupTarget("ListItem is empty");
  if (!item) return;
  store_.LoadItemCounted(item);
  std::string html;
  const int flags = ScreenHtmlPart(*item, html);
  // The two special flag values end here with their own message; any other value shows each
  // warning before the text.
  if (flags == ScreenNoHtmlPart) {
    Dialogs().MessageBox({"HTMLパートがありません", AppTitle()});
    return;
  }
  if (flags == ScreenUnreadable) {
    FileOperationError();
    return;
  }
  // Every warning is shown in its own modal box, one after another.
  for (const std::string& warning : HtmlPartWarnings(flags))
    Dialogs().MessageBox({warning, "警告(Warning)", TDialogButtons::Ok, TDialogIcon::Warning});
  TextForm().ShowText("HTML part: " + item->Subject, html, true);
}

void TMainForm::ActionOpenAddressBookExecute() {
  const std::string folder = DataFolder();
  const std::string csv = JoinPath(folder, "AddressBook.csv");
  const std::string old = JoinPath(folder, "AddressBook.txt");
  // Existence is checked once, when the list of choices is built.
  const bool hasCsv = FileExists(csv), hasOld = FileExists(old);
  enum { OpenFolder, OpenCsv, OpenOld, Convert };
  std::vector<std::string> entries{"ファイルが入っているフォルダを開く"};
  // meaning runs parallel to entries because the list changes with the files present: with only
  // AddressBook.txt present, entries are folder, open old and convert, so choosing index 2
  // converts.
  std::vector<int> meaning{OpenFolder};
  if (hasCsv) {
    entries.push_back("AddressBook.csv（新形式）を開く");
    meaning.push_back(OpenCsv);
  }
  if (hasOld) {
    entries.push_back("AddressBook.txt（旧形式）を開く");
    meaning.push_back(OpenOld);
  }
  // Conversion is offered only when the old file exists and no CSV file exists yet, so this
  // command never writes over an existing CSV file.
  if (hasOld && !hasCsv) {
    entries.push_back("AddressBook.txt（旧形式）を新形式（CSV）に変換する");
    meaning.push_back(Convert);
  }
  TChooseListRequest request;
  request.caption = S(acts_.Action_OpenAddressBook->text());
  request.prompt = "開く方法の選択";
  request.cancelCaption = "&Cancel";
  request.items = entries;  // fixed texts without commas: one line each
  const std::vector<int> chosen = Dialogs().ChooseItems(request);
  // Cancel (an empty result) or an index outside the list ends quietly; only the first chosen
  // index is used.
  if (chosen.empty() || chosen[0] < 0 || chosen[0] >= static_cast<int>(meaning.size())) return;
  switch (meaning[static_cast<size_t>(chosen[0])]) {
    case OpenFolder: OpenWithShell(folder); break;
    case OpenCsv: OpenWithShell(csv); break;
    case OpenOld: OpenWithShell(old); break;
    // Only Convert reaches the default branch.
    default: ConvertAddressBookToCsv(Dialogs(), folder); break;
  }
}

void TMainForm::ActionShowAccountDataExecute() {
  std::vector<std::string> lines, head;
  // With no account file name, lines stay empty and only the name line is shown.
  if (!account_.FileName.empty()) LoadTextLines(lines, account_.FileName);
  for (const std::string& line : lines) {
    // Only the lines before the first empty line are shown.
    if (line.empty()) break;
    head.push_back(line);
  }
  // Without a '/', rfind returns npos and npos + 1 wraps to 0, keeping the whole name;
  // "/home/u/acc.txt" gives "acc.txt".
  const std::string name = account_.FileName.substr(account_.FileName.rfind('/') + 1);
  Dialogs().MessageBox({"FileName = " + name + "\r\n" + "\r\n" + Join(head, "\r\n"),
                        S(acts_.Action_Show_AccountData->text())});
}

void TMainForm::ActionShowViewItemParamsExecute() {
  TViewItem* item = PopupTarget("ListItem is empty");
  if (!item) return;
  // The item is loaded first so the fields shown come from its file.
  store_.LoadItemCounted(item);
  const std::vector<std::string> lines{
      "Subject: " + item->Subject,
      "DateTime: " + FormatDateTime(item->DeliveredDate),
      "From: " + item->From,
      "To: " + item->To,
      "Cc: " + item->Cc,
      "Reply-To: " + item->ReplyTo,
      "ContentType: " + item->ContentType,
      "Message-ID: " + item->MessageId,
      "In-Reply-To: " + item->InReplyTo,
      "X-Priority: " + std::to_string(item->Priority),
      "Status: " + item->Status,
      "FileName: " + std::string(TMailStore::NameOf(*item)),
      "FileSize: " + std::to_string(item->FileSize),
  };
  DebugMessage("ViewItem Param = \r\n" + Join(lines, "\r\n"));
}

void TMainForm::ActionShowAttachedFilenameExecute() {
  TViewItem* item = PopupTarget("ListItem is empty");
  if (!item) return;
  // The MIME tree is built afresh from the item's file on every call.
  TMimePart root;
  TMimePartBuilder builder(root);
  builder.BuildFromFile(item->FileName);
  std::vector<std::string> names;
  root.CollectFileNames(names, false);
  DebugMessage("Part.GetAttachedFileNames(Strings, FALSE) = \r\n" + Join(names, "\r\n"));
}

void TMainForm::ActionShowEMailAccountParamsExecute() {
  // The boolean settings print as TRUE or FALSE through TrueFalse.
  const TEMailAccount& a = account_;
  const std::vector<std::string> lines{
      "EMailAccount Params",
      "Display Name = " + a.DispName,
      "--------",
      "POP3 host = " + a.POP3Host,
      "POP3 port = " + std::to_string(a.POP3Port),
      "POP3 user = " + a.POP3User,
      std::string("Apop = ") + TrueFalse(a.POP3Apop),
      std::string("POP over SSL = ") + TrueFalse(a.PopOverSsl),
      "--------",
      "SMTP host = " + a.SMTPHost,
      "SMTP port = " + std::to_string(a.SMTPPort),
      std::string("ESMTP = ") + TrueFalse(a.ESMTP),
      std::string("SMTP Auth = ") + TrueFalse(a.SMTPAuth),
      std::string("SMTP over SSL = ") + TrueFalse(a.SmtpOverSsl),
  };
  Dialogs().MessageBox({Join(lines, "\r\n"), AppTitle()});
}

}  // namespace brevilo
