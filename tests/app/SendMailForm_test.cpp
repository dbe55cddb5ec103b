// The compose window on its own: fields, attachments, options, and sending
// through the SMTP worker to the suite's SMTP server on loopback.
#include "compose/SendMailForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "compose/ClipboardImageForm.h"
#include "compose/Drafts.h"
#include "compose/SentCopy.h"
#include "mail/AtomicFile.h"
#include "transport/TestServers.h"


namespace brevilo::testing {
namespace {

// An account on the loopback server at the given port, with SMTP authentication on.
TEMailAccount SmtpAccount(int port) {
  TEMailAccount a;
  a.POP3Host = "127.0.0.1";
  a.POP3User = "user";
  a.SMTPHost = "127.0.0.1";
  a.SMTPPort = port;
  a.SMTPAuth = true;
  // A comma-separated list of quoted senders; the From box offers both and starts on the first.
  a.SMTPFrom = "\"Taro <taro@example.jp>\",\"Taro (work) <taro@work.example>\"";
  a.SMTPTextEncoding = "utf-8";  // matched without regard to case
  return a;
}

// The menu entry with this caption (searched in submenus too).
QAction* MenuEntry(QMenu* menu, const QString& caption) {
  // Searches depth first and returns the first action whose caption matches exactly, or nullptr
  // when none does.
  for (QAction* a : menu->actions()) {
    if (a->text() == caption) return a;
    if (a->menu())
      if (QAction* inner = MenuEntry(a->menu(), caption)) return inner;
  }
  return nullptr;
}

// The compose-window tests share one host of hooks, a debug flag read through it, and a temporary
// folder for the SMTP test servers.
class SendMailFormTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // Reads debug_ at each call, so a test can change the flag after setup.
    host.DebugMode = [this] { return debug_; };
  }
  void TearDown() override {
    // Windows made with new by Window are not deleted by the tests; every one still listed as open
    // is deleted here.
    for (TSendMailForm* f : TSendMailForm::OpenWindows()) delete f;
    TWindowTest::TearDown();
  }
  // A window for an account of the server, filled like a short mail.
  TSendMailForm* Window(int port) {
    // Fills the window's data, then LoadFields copies it into the widgets before the window is
    // shown.
    auto* form = new TSendMailForm(services, host, SmtpAccount(port));
    form->Data().ToList = {"Hanako <hanako@example.jp>"};
    form->Data().BccList = {"boss@example.jp"};
    form->Data().Subject = "週報";
    // The second body line starts with a dot, so the SendsTwice test can check dot-stuffing.
    form->Data().Body = {"今週の報告です。", ".dot line"};
    form->LoadFields();
    form->show();
    return form;
  }
  // Each server gets its own numbered folder, so session files of different servers never mix. The
  // server accepts only the user and password given to AuthOnlyOptions.
  std::unique_ptr<TSmtpTestServer> Server(const std::string& rejectRecipient = "") {
    TSmtpServerOptions o = AuthOnlyOptions("user", "pw-1");
    o.rejectRecipient = rejectRecipient;
    return std::make_unique<TSmtpTestServer>(tmp_ / ("smtp" + std::to_string(++serial_)), o);
  }
  // The hooks are copied into no window before its constructor runs, and tests may replace them
  // later, as the recipient-key test does.
  TSendMailHost host;  // the main window's hooks, as a test sets them
  bool debug_ = false;
  TTempDir tmp_;
  int serial_ = 0;
};

// The window builds its sender list and option menus from the account it is given, and it changes
// only its own copy of that account.
TEST_F(SendMailFormTest, FieldsOptionsAndAccountCopy) {
  TEMailAccount account = SmtpAccount(25);
  account.SMTPSubjectEncoding = "iso-2022-jp";
  // A caption no menu entry has, to show the fallback below.
  account.SMTPFileExtProtection = "no such caption";
  TSendMailForm form(services, host, account);
  EXPECT_EQ(form.FromBox()->count(), 2);
  EXPECT_EQ(form.FromBox()->currentText(), "Taro <taro@example.jp>");
  // The sent counter starts at 0.
  EXPECT_EQ(form.SentText(), "0: not yet");

  // Radio choices by the account's captions; an unknown caption gives the default.
  QMenu* menu = form.OptionsMenu();
  // The top-level menu entries; the empty caption is the separator.
  const QStringList groups = {"メール件名のエンコード形式", "メール本文のエンコード形式", "添付ファイル名のエンコード形式",
                              "添付ファイル名拡張子の保護策", "", "EMLファイルで保存"};
  QStringList shown;
  for (QAction* a : menu->actions()) shown << a->text();
  EXPECT_EQ(shown, groups);
  // The account's lower-case iso-2022-jp still checks the ISO-2022-JP entry.
  EXPECT_TRUE(MenuEntry(menu, "ISO-2022-JP")->isChecked());
  // The unknown protection caption falls back to this entry.
  EXPECT_TRUE(MenuEntry(menu, "Exclude from Encoding")->isChecked());
  // Already shown as UTF-8, although the account holds utf-8.
  EXPECT_EQ(form.Data().TextEncoding, "UTF-8");

  // Runs only when a screen grab is wanted: fills the window and opens the options menu with its
  // body-encoding submenu.
  if (std::getenv("BREVILO_SHOT_HOLD_MS")) {
    form.Data().ToList = {"佐藤 花子 <sato@example.jp>"};
    form.Data().Subject = "来週の予定";
    form.Data().Body = {"佐藤さん", "", "来週の予定をお送りします。"};
    form.LoadFields();
    form.show();
    QApplication::processEvents();
    menu->popup(form.OptionsButton()->mapToGlobal(QPoint(0, 0)) - QPoint(300, 160));
    QApplication::processEvents();
    // Entry 1 is the body-encoding submenu.
    QMenu* sub = menu->actions()[1]->menu();
    menu->setActiveAction(menu->actions()[1]);
    sub->popup(menu->mapToGlobal(menu->actionGeometry(menu->actions()[1]).topRight()));
    HoldForScreenshot();
    sub->close();
    menu->close();
  }

  // A choice goes into the window's account copy only.
  MenuEntry(menu, "UTF-8 + QuatedPrintable")->trigger();
  EXPECT_EQ(form.Data().TextEncoding, "UTF-8 + QuatedPrintable");
  EXPECT_EQ(form.Data().Account.SMTPTextEncoding, "UTF-8 + QuatedPrintable");
  EXPECT_EQ(account.SMTPTextEncoding, "utf-8");

  // F2 switches the sender field to free text and back to the list.
  QTest::keyClick(form.FromBox(), Qt::Key_F2);
  ASSERT_TRUE(form.FromIsFreeText());
  form.FromBox()->setEditText("Other <other@example.jp>");
  form.StoreFields();
  EXPECT_EQ(form.Data().From, "Other <other@example.jp>");
  // Switching back to the list selects the first sender again.
  form.ToggleFromField();
  EXPECT_FALSE(form.FromIsFreeText());
  EXPECT_EQ(form.FromBox()->currentIndex(), 0);

  // Urgent colours the subject row red.
  form.UrgentBox()->setChecked(true);
  EXPECT_EQ(form.SubjectBox()->palette().color(QPalette::Text), QColor(Qt::red));
  form.UrgentBox()->setChecked(false);
  EXPECT_NE(form.SubjectBox()->palette().color(QPalette::Text), QColor(Qt::red));

  // Body menu: cut and copy only with a selection.
  form.Memo()->setPlainText("abc");
  QTimer::singleShot(0, [&] {
    EXPECT_FALSE(MenuEntry(form.MemoMenu(), "コピー(&C)")->isEnabled());
    form.MemoMenu()->close();
  });
  form.MemoMenu()->exec(QPoint(0, 0));
}

// Files are added by dropping, renamed, reloaded and deleted, and a clipboard picture is attached.
TEST_F(SendMailFormTest, AttachmentCommands) {
  TSendMailForm form(services, host, SmtpAccount(25));
  const auto dir = dataDir_ / "files";
  std::filesystem::create_directories(dir);
  // 1500 bytes, shown as 1,500 in the size column.
  WriteFile(dir / "report.pdf", std::string(1500, 'p'));
  WriteFile(dir / "empty.txt", "");
  WriteFile(dir / "notes.txt", "notes");

  // Dropping three files, the middle one empty: asked once, one skip message, two rows.
  dialogs.AnswerMessage(TDialogResult::Yes);
  form.DropFiles({(dir / "report.pdf").string(), (dir / "empty.txt").string(), (dir / "notes.txt").string()});
  ASSERT_GE(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].text, "Attach 3 files ?");
  // The skip message gives the file's place in the drop, 2 of 3, and its path.
  EXPECT_EQ(dialogs.asked[1].text, "Skip: Filesize = 0 (2/3)\r\n" + (dir / "empty.txt").string());
  QTreeWidget* list = form.AttachList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->text(1), "1,500");
  // The third column holds the folder with a trailing slash.
  EXPECT_EQ(list->topLevelItem(0)->text(2).toStdString(), dir.string() + "/");

  // Renaming changes the name written into the message, not the path.
  dialogs.AnswerInput(true, "報告書.pdf");
  form.RenameAttachment(0);
  EXPECT_EQ(dialogs.asked.back().text, "Edit: report.pdf");
  EXPECT_EQ(form.Data().Attachments[0].FileName, "報告書.pdf");
  EXPECT_EQ(form.Data().Attachments[0].FilePath, (dir / "report.pdf").string());

  // Reload resets the name from the file; delete asks with No as the default.
  list->topLevelItem(0)->setSelected(true);
  // With the row selected, reloading resets FileName from the file and reports each file.
  form.ReloadAttachments();
  EXPECT_EQ(dialogs.asked.back().text, "Count = 1\r\n  report.pdf: OK: re-loaded");
  dialogs.asked.clear();
  form.DeleteAttachments();  // unscripted: the default No keeps it
  EXPECT_EQ(dialogs.asked.back().title, "Delete Attached Filles");
  EXPECT_EQ(dialogs.asked.back().defaultButton, TDialogResult::No);
  EXPECT_EQ(list->topLevelItemCount(), 2);
  // With Yes queued, the selected first row is removed and notes.txt is left.
  dialogs.AnswerMessage(TDialogResult::Yes);
  form.DeleteAttachments();
  ASSERT_EQ(list->topLevelItemCount(), 1);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "notes.txt");

  // A clipboard picture in the chosen form, JPEG by default offered after PNG.
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkCyan);
  // The clipboard takes ownership of the mime data once it is set.
  auto* mime = new QMimeData();
  mime->setImageData(image);
  QApplication::clipboard()->setMimeData(mime);
  // The format dialog is modal, so it is answered from a zero-delay timer; it offers three
  // formats.
  QTimer::singleShot(0, [] {
    auto* box = qobject_cast<TClipboardImageForm*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->FormatBox()->count(), 3);
    box->FormatBox()->setCurrentText("Jpeg");
    box->accept();
  });
  form.AddClipboardImage();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  const TAttachFile& picture = form.Data().Attachments[1];
  EXPECT_EQ(picture.FileName, "Clipboard.jpg");
  // A clipboard picture has no path; its bytes are held in Data, whose first two bytes are
  // checked.
  EXPECT_TRUE(picture.FilePath.empty());
  EXPECT_EQ(picture.Data.substr(0, 2), "\xff\xd8");
}

// Two sends on one window, the question before the second, and what the server received.
TEST_F(SendMailFormTest, SendsTwiceAndCountsSent) {
  auto server = Server();
  TSendMailForm* form = Window(server->Port());
  // Answers are consumed in order: the password on the first send only, then the question whether
  // to close.
  dialogs.AnswerInput(true, "pw-1");               // the password, asked once
  dialogs.AnswerMessage(TDialogResult::No);        // keep the window open
  // The server's command log is printed if the send fails.
  ASSERT_TRUE(form->SendClick(false)) << server->SessionFile(1, "commands.txt");
  EXPECT_EQ(form->SentText(), "1: sent successfully");
  EXPECT_EQ(dialogs.asked.back().title, "送信しました");
  // Sending again is asked first; No (the default) sends nothing.
  EXPECT_FALSE(form->SendClick(false));
  EXPECT_EQ(dialogs.asked.back().text, SendAgainQuestion(1));
  EXPECT_EQ(form->SentText(), "1: sent successfully");
  dialogs.AnswerMessage(TDialogResult::Yes);  // send again
  dialogs.AnswerMessage(TDialogResult::No);   // keep the window open
  ASSERT_TRUE(form->SendClick(false));
  EXPECT_EQ(form->SentText(), "2: sent successfully");
  EXPECT_EQ(form->SentLabel()->palette().color(QPalette::WindowText), QColor(Qt::blue));

  // Session 2 is the second send.
  const std::string commands = server->SessionFile(2, "commands.txt");
  EXPECT_NE(commands.find("RCPT TO:<hanako@example.jp>"), std::string::npos) << commands;
  EXPECT_NE(commands.find("RCPT TO:<boss@example.jp>"), std::string::npos);
  const std::string data = server->SessionFile(2, "data.raw");
  // The body line starting with a dot arrives doubled to two dots.
  EXPECT_NE(data.find("\r\n..dot line\r\n"), std::string::npos) << "UTF-8 (8bit) body, dot-stuffed";
  // Bcc goes only into RCPT TO and never into the header lines.
  EXPECT_EQ(data.find("boss@example.jp"), std::string::npos) << "Bcc stays out of the header";

  // Editing the body after a send sets the counter back.
  form->Memo()->appendPlainText("追記");
  EXPECT_EQ(form->SentText(), "0: not yet");

  // Yes to the question closes (and destroys) the window.
  QPointer<TSendMailForm> guard(form);
  dialogs.AnswerMessage(TDialogResult::Yes);  // send again
  dialogs.AnswerMessage(TDialogResult::Yes);  // close
  ASSERT_TRUE(form->SendClick(false));
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(guard.isNull());
}

// A recipient refused by the server: the failure is explained, the log is offered, and the window
// keeps every field.
TEST_F(SendMailFormTest, RefusedRecipientKeepsWindowAndText) {
  auto server = Server("nobody@example.jp");
  TSendMailForm* form = Window(server->Port());
  form->Data().ToList.push_back("nobody@example.jp");
  form->LoadFields();
  form->Memo()->setPlainText("消えてはいけない本文\n二行目");
  // Setting the password directly means no password question is asked.
  form->Data().Account.SetPassword("pw-1");
  // Ok dismisses the failure message, and Yes to the log question makes asked[2] the log itself.
  dialogs.AnswerMessage(TDialogResult::Ok);   // the failure
  dialogs.AnswerMessage(TDialogResult::Yes);  // show the log
  EXPECT_FALSE(form->SendClick(false));
  ASSERT_GE(dialogs.asked.size(), 3u);
  // What failed, with the server's own reason.
  EXPECT_EQ(dialogs.asked[0].text.rfind("送信できませんでした。\r\n", 0), 0u);
  EXPECT_NE(dialogs.asked[0].text.find("が送信先 nobody@example.jp を受け付けませんでした"), std::string::npos)
      << dialogs.asked[0].text;
  EXPECT_NE(dialogs.asked[0].text.find("サーバーの応答: 550 5.1.1 Recipient address rejected"), std::string::npos);
  EXPECT_EQ(dialogs.asked[0].text.find("ERROR"), std::string::npos);
  EXPECT_EQ(dialogs.asked[1].text, "通信ログを表示しますか？");
  EXPECT_EQ(dialogs.asked[1].title, "エラー発生");
  EXPECT_NE(dialogs.asked[2].text.find("RCPT"), std::string::npos) << dialogs.asked[2].text;
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->Memo()->toPlainText(), "消えてはいけない本文\n二行目");
  // The To field shows the list joined with semicolons.
  EXPECT_EQ(form->ToEdit()->text(), "Hanako <hanako@example.jp>;nobody@example.jp");
  EXPECT_EQ(form->SentText(), "-1: error?");
}

// The raw-edit path: cancelling leads to a question, and accepted text is what gets sent.
TEST_F(SendMailFormTest, RawEditSendsTheEditedText) {
  auto server = Server();
  TSendMailForm* form = Window(server->Port());
  form->Data().Account.SetPassword("pw-1");
  // Cancelled raw edit, then No: nothing is sent.
  dialogs.AnswerEditText(false, "");
  EXPECT_FALSE(form->SendClick(true));
  EXPECT_EQ(dialogs.asked.back().title, "\"Raw edit\" is canceled.");
  EXPECT_EQ(dialogs.asked.back().defaultButton, TDialogResult::No);

  // The edited text begins with an empty line and ends with a blank line.
  dialogs.AnswerEditText(true, "\r\nFrom: <taro@example.jp>\r\nSubject: raw\r\n\r\nedited body\r\n\r\n");
  dialogs.AnswerMessage(TDialogResult::No);
  ASSERT_TRUE(form->SendClick(true));
  // Only the From line through edited body\r\n reaches the server: the leading CRLF and the
  // trailing blank line are dropped.
  EXPECT_EQ(server->SessionFile(1, "data.raw"), "From: <taro@example.jp>\r\nSubject: raw\r\n\r\nedited body\r\n");
}

// The window says which parts an ISO-2022-JP choice cannot carry and that
// they go in UTF-8; nothing is shown while the text fits.
TEST_F(SendMailFormTest, CharsetNoteFollowsTheTextAndTheChoice) {
  TSendMailForm* form = Window(25);
  auto* note = form->findChild<QLabel*>("Label_CharsetNote");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->accessibleName(), "文字コードの注意");
  MenuEntry(form->OptionsMenu(), "ISO-2022-JP")->trigger();  // the subject group comes first
  form->SubjectBox()->setEditText("お祝い🎉");
  // QTRY_VERIFY retries until the condition holds or times out, so a note updated through the
  // event loop still passes.
  QTRY_VERIFY(!note->isHidden());
  EXPECT_EQ(note->text(), "件名に ISO-2022-JP で表せない文字があるため、その部分は UTF-8 で送ります。");
  form->SubjectBox()->setEditText("お祝い");
  QTRY_VERIFY(note->isHidden());
}

// Closing asks only after a change since MarkClean.
TEST_F(SendMailFormTest, CloseAsksOnlyAboutChangedContent) {
  // Nothing changed since the window opened: it just closes.
  QPointer<TSendMailForm> plain(Window(25));
  // MarkClean makes the current fields the baseline that changes are measured against.
  plain->MarkClean();
  plain->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(plain.isNull());
  EXPECT_TRUE(dialogs.asked.empty());

  QPointer<TSendMailForm> form(Window(25));
  form->MarkClean();
  form->Memo()->appendPlainText("書きかけ");
  // Writes the changed text to the autosave file, whose path is kept for the check after
  // discarding.
  ASSERT_TRUE(form->AutosaveDraft());
  const std::string autosave = form->AutosavePath();
  ASSERT_TRUE(FileExists(autosave));
  // Cancel, then Escape (which only asks): the window and its text stay.
  dialogs.AnswerMessage(TDialogResult::Cancel);
  form->close();
  dialogs.AnswerMessage(TDialogResult::Cancel);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(form, &escape);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(form.isNull());
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->Memo()->toPlainText().contains("書きかけ"));
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[1].text, kCloseQuestion);
  EXPECT_EQ(dialogs.asked[1].buttons, TDialogButtons::YesNoCancel);

  // 破棄: closed, the autosave gone.
  dialogs.AnswerMessage(TDialogResult::No);
  form->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  EXPECT_FALSE(FileExists(autosave));
  EXPECT_TRUE(ListDrafts().empty());
}

// Yes on close saves a draft and closes. The draft is listed as saved and not as left over, holds
// the body, and never holds the password.
TEST_F(SendMailFormTest, SavedDraftKeepsTheTextButNeverThePassword) {
  QPointer<TSendMailForm> form(Window(25));
  form->Data().Account.SetPassword("pw-secret-1");
  form->MarkClean();
  form->SubjectBox()->setEditText("下書きの件名");
  dialogs.AnswerMessage(TDialogResult::Yes);  // 保存して閉じる
  form->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
  const std::vector<TDraftEntry> drafts = ListDrafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].subject, "下書きの件名");
  EXPECT_EQ(drafts[0].state, TDraftState::Saved);
  EXPECT_TRUE(LeftoverDrafts().empty()) << "a kept draft is not offered as left over";
  std::string text;
  ASSERT_TRUE(ReadWholeFile(drafts[0].path, text));
  EXPECT_EQ(text.find("pw-secret-1"), std::string::npos);
  EXPECT_NE(text.find("今週の報告です。"), std::string::npos);
}

// A file sits where the drafts folder belongs, so every draft write fails.
TEST_F(SendMailFormTest, ADraftThatCannotBeWrittenIsShownAndTheTextStays) {
  ASSERT_TRUE(WriteFileAtomic(DraftsFolder(), "a file where the drafts folder belongs"));
  TSendMailForm* form = Window(25);
  form->MarkClean();
  form->Memo()->appendPlainText("消えてはいけない文");
  EXPECT_FALSE(form->AutosaveDraft());
  EXPECT_EQ(form->DraftStatusLabel()->text(), "下書きを保存できません");
  // The tooltip names the drafts folder.
  EXPECT_NE(form->DraftStatusLabel()->toolTip().indexOf(Q(DraftsFolder())), -1);
  EXPECT_TRUE(form->Memo()->toPlainText().contains("消えてはいけない文"));
  // Saving on close fails too: told, and the window stays open with its text.
  dialogs.AnswerMessage(TDialogResult::Yes);
  form->close();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(dialogs.asked.back().text.rfind("下書きを保存できません", 0), 0u) << dialogs.asked.back().text;
}

// After a send, the stored copy equals what the server received, and the autosaved draft is
// removed.
TEST_F(SendMailFormTest, SentCopyIsWhatTheServerReceivedAndTheDraftGoes) {
  auto server = Server();
  TSendMailForm* form = Window(server->Port());
  const std::string sentFolder = tmp_ / "sent";
  form->Data().Account.SentFolder = sentFolder;
  form->MarkClean();
  form->Memo()->appendPlainText("追記");
  ASSERT_TRUE(form->AutosaveDraft());
  const std::string autosave = form->AutosavePath();
  dialogs.AnswerInput(true, "pw-1");
  dialogs.AnswerMessage(TDialogResult::No);  // keep the window open
  ASSERT_TRUE(form->SendClick(false));
  EXPECT_FALSE(FileExists(autosave)) << "sent: the draft is removed";
  EXPECT_FALSE(form->HasUnsavedChanges());

  std::vector<std::string> stored;
  for (const auto& e : std::filesystem::directory_iterator(sentFolder)) stored.push_back(e.path().string());
  ASSERT_EQ(stored.size(), 1u);
  std::string copy, received = server->SessionFile(1, "data.raw");
  ASSERT_TRUE(ReadWholeFile(stored[0], copy));
  // Undoes dot-stuffing in the received data: each \r\n.. loses one dot, so \r\n..dot becomes
  // \r\n.dot. Moving on by 3 steps past the remaining dot.
  for (size_t at = 0; (at = received.find("\r\n..", at)) != std::string::npos; at += 3) received.erase(at + 2, 1);
  EXPECT_EQ(copy, received);
  EXPECT_EQ(form->DraftStatusLabel()->text(), "送信済みフォルダに保存しました");
}

// The sent folder would sit under a regular file, so storing the copy fails while the send itself
// succeeds.
TEST_F(SendMailFormTest, AFailedSentCopyLeavesTheSendASuccess) {
  auto server = Server();
  TSendMailForm* form = Window(server->Port());
  const std::string blocked = tmp_ / "blocked";
  ASSERT_TRUE(WriteFileAtomic(blocked, "x"));
  form->Data().Account.SentFolder = blocked + "/sent";
  dialogs.AnswerInput(true, "pw-1");
  // Ok dismisses the storing error, and No keeps the window open.
  dialogs.AnswerMessage(TDialogResult::Ok);  // the storing error
  dialogs.AnswerMessage(TDialogResult::No);  // keep the window open
  ASSERT_TRUE(form->SendClick(false));
  EXPECT_EQ(form->SentText(), "1: sent successfully");
  bool told = false;
  for (const auto& a : dialogs.asked)
    told = told || (a.text.rfind("メールは送信されました。", 0) == 0 && a.text.find(blocked) != std::string::npos);
  EXPECT_TRUE(told);
  // The last question is still the one after a successful send.
  EXPECT_EQ(dialogs.asked.back().title, "送信しました");
}

// Keys in the recipient fields either open the editor hook or edit the text; typed text is split
// into the address list.
TEST_F(SendMailFormTest, RecipientFieldsTakeTypedAddressesAndOpenTheEditorByKey) {
  TSendMailForm* form = Window(25);
  int opened = 0;
  // Replaced so that each opening only counts and returns false, leaving the lists unchanged.
  host.EditRecipients = [&opened](const std::string&, std::vector<std::string>&, std::vector<std::string>&,
                                            std::vector<std::string>&) {
    ++opened;
    return false;
  };
  // F4 and Alt+Down always open the editor. Enter opens it while nothing has been typed, even
  // though the field shows the loaded address. A space is typed into a field that holds text.
  const std::pair<QKeyCombination, bool> keys[] = {
      {Qt::Key_F4, true},
      {Qt::AltModifier | Qt::Key_Down, true},
      {QKeyCombination(Qt::Key_Return), true},  // nothing typed: Enter opens the editor
      {QKeyCombination(Qt::Key_Space), false},  // the field holds text: a space is typed
  };
  for (const auto& [key, opens] : keys) {
    const int before = opened;
    QKeyEvent press(QEvent::KeyPress, key.key(), key.keyboardModifiers());
    QApplication::sendEvent(form->ToEdit(), &press);
    EXPECT_EQ(opened, before + (opens ? 1 : 0)) << key.key();
  }
  // Cleared so that the space below meets an empty field and opens the editor, the fourth opening.
  form->CcEdit()->clear();
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(form->CcEdit(), &space);
  EXPECT_EQ(opened, 4) << "space in an empty field opens the editor";

  // Typed addresses become the lists, with quoted commas kept.
  form->ToEdit()->setText("\"Doe, John\" <jd@example.com>; sato@example.jp,");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(form->ToEdit(), &enter);
  EXPECT_EQ(opened, 4) << "Enter after typing takes the text";
  // The quoted comma stays inside its part.
  EXPECT_EQ(form->Data().ToList, (std::vector<std::string>{"\"Doe, John\" <jd@example.com>", "sato@example.jp"}));
}

}  // namespace
}  // namespace brevilo::testing
