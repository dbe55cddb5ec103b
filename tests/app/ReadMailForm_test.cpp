/*
 * Exercises the message reader window. Each test writes a message into the fixture's folder,
 * builds a TViewItem for it and shows it with ShowMailWithReplyTree. It then checks the title, the
 * text, the MIME part tree and that tree's menus. Saving goes through the fixture's dialogs, whose
 * queued answers play the user's part and whose asked list records each dialog shown. Other tests
 * tie the reader to a main form through ConnectReader to check the shared text-editor launcher,
 * the Alt+Right return to the side menu and drops onto tree nodes.
 */
#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <sys/stat.h>

#include "AppTestSupport.h"
#include "ui/KeyboardContextMenu.h"
#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "ui/ShowTextForm.h"
#include "app/SideMenu.h"
#include "mail/AtomicFile.h"
#include "mail/DecodingContext.h"
#include "mail/FileUtilsTov.h"
#include "mail/MailDate.h"
#include "reader/ReadMailForm.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// A multipart message with encoded From, To and Subject, a plain-text body, a base64 PDF whose
// file name uses the filename* parameter form, and a named text attachment without an encoding.
const char* kWithAttachment =
    "From: =?UTF-8?B?5bGx55Sw?= <yamada@example.jp>\r\n"
    "To: taro@example.jp, =?UTF-8?B?6Yi05pyo?= <suzuki@例え.jp>\r\n"
    "Subject: =?UTF-8?B?6KaL56mN5pu4?=\r\n"
    "Date: Mon, 01 Jan 2024 09:00:00 +0900\r\n"
    "Message-Id: <m1@example.jp>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "\r\n"
    "見積書を送ります。よろしくおねがいします。\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf; name=\"mitsumori.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D.pdf\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; name=\"note.txt\"\r\n"
    "\r\n"
    "plain attachment\r\n"
    "--b1--\r\n";

// A forward as attachment: the forwarded message travels base64-encoded, its
// subject, sender and text in ISO-2022-JP ("会議の件", "佐藤", "明日の会議は十時からです。").
const char* kForwardedInner =
    "From: =?ISO-2022-JP?B?GyRCOjRGIxsoQg==?= <sato@example.jp>\r\n"
    "To: taro@example.jp\r\n"
    "Subject: =?ISO-2022-JP?B?GyRCMnE1RCRON28bKEI=?=\r\n"
    "Date: Tue, 02 Jan 2024 10:00:00 +0900\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=ISO-2022-JP\r\n"
    "Content-Transfer-Encoding: 7bit\r\n"
    "\r\n"
    "\x1b$BL@F|$N2q5D$O==;~$+$i$G$9!#\x1b(B\r\n";
// The base64 part under message/rfc822 must decode to exactly kForwardedInner, because the tests
// compare the bytes.
const char* kForwarding =
    "From: taro@example.jp\r\n"
    "To: hanako@example.jp\r\n"
    "Subject: Fw: meeting\r\n"
    "Date: Wed, 03 Jan 2024 09:00:00 +0900\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"fw\"\r\n"
    "\r\n"
    "--fw\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "\r\n"
    "Forwarding this.\r\n"
    "--fw\r\n"
    "Content-Type: message/rfc822\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "RnJvbTogPT9JU08tMjAyMi1KUD9CP0d5UkNPalJHSXhzb1FnPT0/PSA8c2F0b0BleGFtcGxlLmpw\r\n"
    "Pg0KVG86IHRhcm9AZXhhbXBsZS5qcA0KU3ViamVjdDogPT9JU08tMjAyMi1KUD9CP0d5UkNNbkUx\r\n"
    "UkNST04yOGJLRUk9Pz0NCkRhdGU6IFR1ZSwgMDIgSmFuIDIwMjQgMTA6MDA6MDAgKzA5MDANCk1J\r\n"
    "TUUtVmVyc2lvbjogMS4wDQpDb250ZW50LVR5cGU6IHRleHQvcGxhaW47IGNoYXJzZXQ9SVNPLTIw\r\n"
    "MjItSlANCkNvbnRlbnQtVHJhbnNmZXItRW5jb2Rpbmc6IDdiaXQNCg0KGyRCTEBGfCROMnE1RCRP\r\n"
    "PT07fiQrJGkkRyQ5ISMbKEINCg==\r\n"
    "--fw--\r\n";

// Walks every item of the tree, children included, and returns the first whose column 0 matches
// exactly, or null.
QTreeWidgetItem* FindEntry(QTreeWidget* tree, const QString& text) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}

// Each test starts with m1.eml, the attachment message, already in the folder.
class ReaderTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    folder_ = dataDir_ / "mail";
    std::filesystem::create_directories(folder_);
    WriteFile(folder_ / "m1.eml", kWithAttachment);
  }
  std::filesystem::path folder_;
};

// Looks up an action by object name among the menu's children; returns null if it is absent.
QAction* MenuEntry(QMenu& menu, const char* name) { return menu.findChild<QAction*>(name); }

// Sends only a key press, with no release, straight to the widget rather than to whatever has
// focus.
void PressKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QApplication::sendEvent(w, &press);
}

TEST_F(ReaderTest, NamedPartsOfEveryTypeSaveAndTheMenuAgreesWithEnter) {
  // The parts are an unnamed text body, a named CSV, a calendar named only by Content-Disposition,
  // a named base64 text and an unnamed binary part.
  WriteFile(folder_ / "m3.eml",
            "From: a@example.jp\r\nSubject: files\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
            "--b\r\nContent-Type: text/plain\r\n\r\nbody text\r\n"
            "--b\r\nContent-Type: text/csv; name=\"list.csv\"\r\n\r\na,b\r\n"
            "--b\r\nContent-Type: text/calendar; method=REQUEST\r\nContent-Disposition: attachment; filename=invite.ics\r\n\r\nBEGIN:VCALENDAR\r\n"
            "--b\r\nContent-Type: text/plain; name=\"note.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\nbm90ZQ==\r\n"
            "--b\r\nContent-Type: application/octet-stream\r\n\r\nnameless\r\n"
            "--b--\r\n");
  auto item = TViewItem::Create((folder_ / "m3.eml").string());
  TReadMailForm reader(services);
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  QTreeWidget* parts = reader.MimePartView();

  // Every line of the part tree: the menu's save entry is enabled exactly when Enter saves.
  QStringList saved;
  for (QTreeWidgetItemIterator it(parts); *it; ++it) {
    std::unique_ptr<QMenu> menu = reader.PartMenu(*it);
    const bool menuSaves = MenuEntry(*menu, "MenuItem_SaveAttachedFile")->isEnabled();
    // Cleared on each round so that only this item's Enter is seen.
    dialogs.asked.clear();
    parts->setCurrentItem(*it);
    PressKey(parts, Qt::Key_Return);  // no path given: the save dialog is cancelled
    const bool enterSaves = !dialogs.asked.empty() && dialogs.asked[0].kind == "save";
    EXPECT_EQ(menuSaves, enterSaves) << (*it)->text(0).toStdString();
    if (enterSaves) saved << (*it)->text(0);
  }
  // Only the three named parts save, in the order the tree walk meets them.
  EXPECT_EQ(saved, QStringList({"list.csv", "invite.ics", "note.txt"}));

  const std::string target = (dataDir_ / "note.txt").string();
  dialogs.AnswerPath(target);
  ASSERT_TRUE(reader.SaveAttachment(FindEntry(parts, "note.txt")));
  EXPECT_EQ(dialogs.asked.back().title, "保存しました");
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes));
  // The base64 part is written decoded.
  EXPECT_EQ(bytes, "note");
}

TEST_F(ReaderTest, ForwardedMessageOpensInItsOwnReaderAndSavesAsEml) {
  WriteFile(folder_ / "fw.eml", kForwarding);
  auto item = TViewItem::Create((folder_ / "fw.eml").string());
  TReadMailForm reader(services);
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  QTreeWidget* parts = reader.MimePartView();
  QTreeWidgetItem* forwarded = FindEntry(parts, "message/rfc822");
  ASSERT_NE(forwarded, nullptr);
  std::unique_ptr<QMenu> menu = reader.PartMenu(forwarded);
  EXPECT_TRUE(MenuEntry(*menu, "MenuItem_OpenAsMail")->isEnabled());
  EXPECT_TRUE(MenuEntry(*menu, "MenuItem_SaveAttachedFile")->isEnabled());
  // A plain-text part does not offer to open as a message.
  EXPECT_FALSE(MenuEntry(*reader.PartMenu(FindEntry(parts, "text/plain; charset=UTF-8")), "MenuItem_OpenAsMail")->isEnabled());

  // Enter opens it as a message of its own; the outer message stays in this reader.
  parts->setCurrentItem(forwarded);
  PressKey(parts, Qt::Key_Return);
  // The forwarded message's reader is created as a direct child of this reader.
  QList<TReadMailForm*> opened = reader.findChildren<TReadMailForm*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(opened.size(), 1);
  TReadMailForm* inner = opened[0];
  EXPECT_TRUE(inner->isVisible());
  EXPECT_TRUE(inner->isWindow());
  EXPECT_EQ(inner->windowTitle(), "メール: 会議の件");
  EXPECT_EQ(inner->MemoText()->toPlainText(), "明日の会議は十時からです。\n");
  EXPECT_NE(FindEntry(inner->MimePartView(), "From: 佐藤 <sato@example.jp>"), nullptr);
  EXPECT_EQ(inner->MessageBytes(), kForwardedInner);  // decoded from base64, not the raw part
  EXPECT_EQ(reader.windowTitle(), "メール: Fw: meeting");
  Screenshot(*inner, "reader-forwarded");

  // Its source is the forwarded message itself, with the Japanese text readable.
  EXPECT_TRUE(MenuEntry(*inner->TextMenu(), "MenuItem_ShowSourceText")->isEnabled());
  ASSERT_TRUE(inner->ShowSourceText());
  EXPECT_EQ(inner->SourceForm()->windowTitle(), "Source: 会議の件");
  const QString source = inner->SourceForm()->Memo()->toPlainText();
  // The source keeps the header's encoded words as they are and shows line ends as \n.
  EXPECT_TRUE(source.startsWith("From: =?ISO-2022-JP?B?GyRCOjRGIxsoQg==?= <sato@example.jp>\n")) << source.toStdString();
  EXPECT_TRUE(source.endsWith("\n\n明日の会議は十時からです。\n")) << source.toStdString();

  // Saved as the forwarded message's own bytes, proposed under its subject.
  dialogs.asked.clear();
  const std::string target = (dataDir_ / "forwarded.eml").string();
  dialogs.AnswerPath(target);
  ASSERT_TRUE(reader.SaveAttachment(forwarded));
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_EQ(dialogs.asked[0].kind, "save");
  // The proposed file name is the decoded subject plus .eml.
  EXPECT_EQ(dialogs.asked[0].text, "会議の件.eml");
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes));
  EXPECT_EQ(bytes, kForwardedInner);

  inner->close();  // deletes itself
  // The deferred delete is run now, so the child list can be checked as empty.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(reader.findChildren<TReadMailForm*>(Qt::FindDirectChildrenOnly).isEmpty());
}

TEST_F(ReaderTest, TextEditorIsTheMainWindowsAndTheFileTimesGoBack) {
  TMainForm main(services);
  TReadMailForm reader(services);
  ConnectReader(main, reader);
  std::vector<QStringList> started;
  // StartProgram is replaced so that no process runs; each call is recorded as the program
  // followed by its arguments.
  main.StartProgram = [&started](const QString& program, const QStringList& args) {
    started.push_back(QStringList{program} + args);
    return true;
  };
  const std::string path = (folder_ / "m1.eml").string();
  auto item = TViewItem::Create(path);
  ASSERT_TRUE(item->Load(false));
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  // DeliveredDate counts in days, so adding 3.0 sets the file times three days later.
  ASSERT_TRUE(SetFileTimesLong(path, item->DeliveredDate + 3.0));  // touched three days later

  // A VISUAL value with arguments: the file path must arrive as the last argument.
  qputenv("VISUAL", "my-editor --wait");
  reader.OpenByTextEditor();
  qunsetenv("VISUAL");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].back(), QString::fromStdString(path));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // After a successful start, the file's modification time is set back to the delivery time.
  EXPECT_EQ(st.st_mtime, LocalDateTimeToUnix(item->DeliveredDate));

  // No editor started: the main window's error, and the times stay.
  main.StartProgram = [](const QString&, const QStringList&) { return false; };
  ASSERT_TRUE(SetFileTimesLong(path, item->DeliveredDate + 3.0));
  dialogs.asked.clear();
  qputenv("VISUAL", "my-editor");
  reader.OpenByTextEditor();
  qunsetenv("VISUAL");
  ASSERT_EQ(dialogs.asked.size(), 1u);
  // The error names the decoded subject and is shown through the main window's dialogs.
  EXPECT_EQ(dialogs.asked[0].text, "ERROR\r\nOpen \"見積書\"\r\nby a text editor");
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // A failed start leaves the file times untouched.
  EXPECT_EQ(st.st_mtime, LocalDateTimeToUnix(item->DeliveredDate + 3.0));
}

TEST_F(ReaderTest, AltRightInEitherTreeBringsUpTheMainWindowWithItsSideMenu) {
  TMainForm main(services);
  TReadMailForm reader(services);
  ConnectReader(main, reader);
  main.show();
  auto item = TViewItem::Create((folder_ / "m1.eml").string());
  // The same check runs for both trees; the side menu is hidden at the end of each round so that
  // the next round starts from hidden.
  for (QTreeWidget* tree : {reader.ReplyTreeView(), reader.MimePartView()}) {
    reader.ShowMailWithReplyTree(item.get(), {item.get()});
    reader.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&reader));
    ASSERT_FALSE(main.SideMenu()->isVisible());
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Right, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&main)) << tree->objectName().toStdString();
    EXPECT_TRUE(main.SideMenu()->isVisible()) << tree->objectName().toStdString();
    main.Acts().Action_Hide_SideMenu->trigger();
  }
}

TEST_F(ReaderTest, ShowsSummaryPartsAndTextAndSavesAnAttachment) {
  auto item = TViewItem::Create((folder_ / "m1.eml").string());
  ASSERT_TRUE(item->Load(false));
  TReadMailForm reader(services);
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  EXPECT_EQ(reader.windowTitle(), "メール: 見積書");
  EXPECT_TRUE(reader.MemoText()->toPlainText().startsWith("見積書を送ります"));
  QTreeWidget* parts = reader.MimePartView();
  EXPECT_EQ(parts->topLevelItem(0)->text(0), "Subject: 見積書");
  // The decoded To list joins addresses with a comma and no space, and keeps the display name.
  ASSERT_NE(FindEntry(parts, "To: taro@example.jp,鈴木 <suzuki@例え.jp>"), nullptr);
  QTreeWidgetItem* pdf = FindEntry(parts, "見積.pdf");
  ASSERT_NE(pdf, nullptr);
  Screenshot(reader, "reader-japanese");

  const std::string target = (dataDir_ / "saved.pdf").string();
  dialogs.AnswerPath(target);
  ASSERT_TRUE(reader.SaveAttachment(pdf));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes));
  // The PDF part is saved as its decoded bytes.
  EXPECT_EQ(bytes, "%PDF-1.4\n");
  EXPECT_EQ(dialogs.asked.back().title, "保存しました");

  // Cancelling the save dialog writes nothing.
  dialogs.AnswerPath("");
  EXPECT_FALSE(reader.SaveAttachment(pdf));
}

// A folder that cannot be looked into (here a link to itself: as root, no
// permission bit stops a look) is shown as an error, never thrown.
TEST_F(ReaderTest, MessageThatCannotBeCheckedShowsTheErrorInsteadOfThrowing) {
  // A link to itself makes any path through it fail to resolve.
  std::filesystem::create_directory_symlink(dataDir_ / "loop", dataDir_ / "loop");
  auto item = TViewItem::Create((dataDir_ / "loop" / "m.eml").string());
  TReadMailForm reader(services);
  EXPECT_NO_THROW(reader.ShowMailWithReplyTree(item.get(), {item.get()}));
  EXPECT_TRUE(reader.StatusText().startsWith("ERROR: ファイルを確認できません"));
  EXPECT_TRUE(reader.MemoText()->toPlainText().contains("loop/m.eml"));
  std::unique_ptr<QMenu> menu = reader.TextMenu();
  EXPECT_FALSE(MenuEntry(*menu, "MenuItem_ShowSourceText")->isEnabled());
}

// Showing the reader reads the user's charset table again and publishes it
// whole for every thread that decodes afterwards.
TEST_F(ReaderTest, ShowingTheReaderPublishesTheUsersCharsetTable) {
  ASSERT_TRUE(WriteFileAtomic(JoinPath(DataFolder(), "CharSetCodePage.ini"), "x-user=1251\r\n"));
  TReadMailForm reader(services);
  reader.show();
  EXPECT_EQ(CurrentDecodingContext()->Charsets.FirstCodePage("x-user"), 1251);
  // Clears the published context so that later tests do not decode with this table.
  PublishDecodingContext(nullptr);
}

TEST_F(ReaderTest, FindMovesPastAMatchAtTheCaretAndWrapsAround) {
  auto item = TViewItem::Create((folder_ / "m1.eml").string());
  TReadMailForm reader(services);
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  // "ＯＮＥＧＡＩ" style folding: katakana/hiragana and width are ignored.
  ASSERT_TRUE(reader.FindNext("オネガイ"));
  const int first = reader.MemoText()->textCursor().selectionStart();
  EXPECT_EQ(reader.MemoText()->textCursor().selectedText(), "おねがい");
  // Yes is queued for the wrap-around question that the second search asks.
  dialogs.AnswerMessage(TDialogResult::Yes);  // wrap around
  ASSERT_TRUE(reader.FindNext("オネガイ"));
  // Wrapping finds the same match again from the top.
  EXPECT_EQ(reader.MemoText()->textCursor().selectionStart(), first);
  EXPECT_EQ(dialogs.asked.back().text, "見つかりませんでした。\r\n先頭から再検索しますか？");
}

TEST_F(ReaderTest, MenuBarCarriesTheComposeCommandsWithShortcutsAndShiftF10OpensMenus) {
  auto item = TViewItem::Create((folder_ / "m1.eml").string());
  TReadMailForm reader(services);
  std::vector<TComposeKind> started;
  reader.OnCompose = [&started](TComposeKind kind, TViewItem*) { started.push_back(kind); };
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  const std::pair<const char*, std::pair<const char*, TComposeKind>> rows[] = {
      {"Action_Reply", {"Ctrl+R", TComposeKind::ReplySender}},
      {"Action_ReplyAll", {"Ctrl+Shift+R", TComposeKind::Reply}},
      {"Action_Forward", {"Ctrl+Shift+F", TComposeKind::Forward}},
      {"Action_ForwardByAttach", {"Ctrl+Shift+A", TComposeKind::ForwardByAttach}},
  };
  for (const auto& [name, want] : rows) {
    QAction* a = reader.menuBar()->findChild<QAction*>(name);
    // Falls back to searching the whole window when the action is not a child of the menu bar.
    if (!a) a = reader.findChild<QAction*>(name);
    ASSERT_NE(a, nullptr) << name;
    EXPECT_EQ(a->shortcut(), QKeySequence(want.first)) << name;
    // Each label must carry an & mnemonic.
    EXPECT_TRUE(a->text().contains('&')) << "mnemonic: " << name;
    a->trigger();
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.back(), want.second) << name;
  }

  // Shift+F10 on the reply tree opens its context menu as a right click does.
  TKeyboardContextMenu::Install();
  reader.show();
  reader.ReplyTreeView()->setFocus();
  QApplication::processEvents();
  int requested = 0;
  QObject::connect(reader.ReplyTreeView(), &QWidget::customContextMenuRequested, [&requested] { ++requested; });
  // A zero-delay timer closes whatever popup opens, so the key click returns instead of waiting on
  // an open menu.
  QTimer::singleShot(0, [] {
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  });
  QTest::keyClick(reader.ReplyTreeView(), Qt::Key_F10, Qt::ShiftModifier);
  EXPECT_EQ(requested, 1);
}

TEST_F(ReaderTest, DroppingRowsOnANodeAsksWithThePictureAndCopiesWithCtrl) {
  WriteFile(folder_ / "m2.eml", "From: a@b\r\nSubject: two\r\nDate: Tue, 02 Jan 2024 09:00:00 +0900\r\n\r\nx\r\n");
  TMainForm form(services);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  while (form.IdleArmed()) form.IdleStep();
  form.Store().Root.AddChild("Work");
  form.Store().SaveTree(false);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  while (form.IdleArmed()) form.IdleStep();
  form.show();
  QTreeWidgetItem* work = form.TreeView()->topLevelItem(0)->child(1);
  ASSERT_EQ(work->text(0), "Work");

  form.DropMessagesOnNode(work, {"m1.eml", "m2.eml"}, true);  // Ctrl held: copy
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_EQ(dialogs.asked.back().title, "ツリー項目にコピー(Copy)");
  EXPECT_EQ(dialogs.asked.back().text, "[Work] にコピーしますか?\r\n\r\nコピーするメールの数: 2");
  TFilterNode* node = form.Store().Root.FindChild("Work");
  ASSERT_NE(node, nullptr);
  // Both messages were copied into Work.
  EXPECT_EQ(node->Items.size(), 2u);
  // The tree file was written at once.
  std::vector<std::string> names;
  // A separate node read straight from the tree file shows that the copy was saved without calling
  // SaveTree.
  TFilterNode reread("*all", nullptr);
  ASSERT_TRUE(reread.LoadFromFile((folder_ / kTreeFileName).string()));
  ASSERT_NE(reread.FindChild("Work"), nullptr);
  EXPECT_EQ(reread.FindChild("Work")->Items.size(), 2u);
}

}  // namespace
