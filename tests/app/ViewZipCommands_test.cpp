// The ZIP command and the commands that show or open one message.
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "MailCommandsFixture.h"
#include "ui/ProgressForm.h"
#include "ui/ShowTextForm.h"
#include "ui/TextEditorFinder.h"
#include "mail/HtmlScreen.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Builds a raw multipart/alternative message with a plain part and an HTML part split by boundary
// "b1", so the HTML commands have a text/html part to find.
std::string HtmlMessage(const std::string& subject, const std::string& html) {
  return "From: a@example.jp\r\nSubject: " + subject +
         "\r\nDate: Fri, 05 Jan 2024 09:00:00 +0900\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/alternative; boundary=\"b1\"\r\n\r\n--b1\r\n"
         "Content-Type: text/plain; charset=us-ascii\r\n\r\nplain\r\n--b1\r\n"
         "Content-Type: text/html; charset=us-ascii\r\n\r\n" +
         html + "\r\n--b1--\r\n";
}

// Uses the shared mail-command fixture unchanged; its folder holds three messages, among them
// "alpha", "beta" and "gamma".
class ViewZipCommandsTest : public MailCommandsTest {};

TEST_F(ViewZipCommandsTest, ZipOfAFolderOpensAgainAsAStoreAndZipsOnFromIt) {
  const std::string zip = (target_ / "all").string();  // the default extension is added
  dialogs.AnswerMessage(TDialogResult::Yes);          // every row
  dialogs.AnswerPath(zip);
  form_->Acts().Action_MakeZip->trigger();
  EXPECT_TRUE(Asked("リスト項目に表示している全てのメールからZIPファイルを作成しますか？"));
  ASSERT_TRUE(fs::exists(zip + ".zip"));

  ASSERT_TRUE(form_->LoadFolder(zip + ".zip"));
  // Header reading runs in idle steps, so they are driven by hand until no step is armed; the cap
  // of 100 keeps the loop from spinning forever if the store keeps rearming.
  for (int i = 0; i < 100 && form_->IdleArmed(); ++i) form_->IdleStep();
  // The archive holds exactly the three rows zipped above, now listed from the ZIP instead of from
  // the folder.
  ASSERT_EQ(form_->Store().ShownItems().size(), 3u);
  EXPECT_TRUE(form_->Store().ArchiveMode);
  EXPECT_GE(Row("alpha"), 0);  // headers read out of the archive
  EXPECT_GE(Row("gamma"), 0);

  // The open archive itself as target is refused; another one copies the selected members out.
  Select({"alpha", "beta"});
  dialogs.AnswerMessage(TDialogResult::Yes);
  // Naming the archive that is open as the target must be refused before anything is written into
  // it.
  dialogs.AnswerPath(zip + ".zip");
  form_->Acts().Action_MakeZip->trigger();
  EXPECT_EQ(LastMessage()->text, "表示中のフォルダと同じフォルダにはコピーできません");

  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath((target_ / "two.zip").string());
  form_->Acts().Action_MakeZip->trigger();
  ASSERT_TRUE(form_->LoadFolder((target_ / "two.zip").string()));
  // Only the two selected members, alpha and beta, reach the new archive.
  EXPECT_EQ(form_->Store().AllItems().size(), 2u);

  // Declining the question or the save dialog stops with the cancel text; nothing is written.
  dialogs.asked.clear();
  // "No" to the opening question stops the command before any save dialog is shown.
  dialogs.AnswerMessage(TDialogResult::No);
  form_->Acts().Action_MakeZip->trigger();
  EXPECT_EQ(LastMessage()->text, "コピーを中止しました");
  dialogs.AnswerMessage(TDialogResult::Yes);
  // "Yes" is answered but no path is queued, so the save dialog yields no file and the run ends
  // with the same cancel text.
  form_->Acts().Action_MakeZip->trigger();
  EXPECT_EQ(LastMessage()->text, "コピーを中止しました");
}

TEST_F(ViewZipCommandsTest, ZipByUtf8OptionDecidesTheNameFlag) {
  auto flagsOfFirstMember = [](const fs::path& zip) {
    const std::string bytes = Slurp(zip);
    // Reads the general purpose flag of the first local file header: bytes 6 and 7, little-endian.
    // Bytes 0x00, 0x08 give 0x0800, the UTF-8 name bit; a file of 8 bytes or less gives -1, which
    // matches neither expectation.
    return bytes.size() > 8 ? (static_cast<unsigned char>(bytes[6]) | static_cast<unsigned char>(bytes[7]) << 8) : -1;
  };
  for (bool utf8 : {true, false}) {
    // The option is set before each run, so each archive shows the flag that option alone
    // produces.
    form_->Acts().Action_ZipByUTF8->setChecked(utf8);
    const fs::path zip = target_ / (utf8 ? "u.zip" : "a.zip");
    dialogs.AnswerMessage(TDialogResult::Yes);
    dialogs.AnswerPath(zip.string());
    form_->Acts().Action_MakeZip->trigger();
    EXPECT_EQ(flagsOfFirstMember(zip), utf8 ? 0x0800 : 0) << utf8;
  }
}

// Picture of the progress window during a large ZIP run (only with BREVILO_SCREENSHOT_DIR set).
TEST_F(ViewZipCommandsTest, ProgressWindowDuringALargeZip) {
  // Writing 20,000 files is slow, so the test runs only when a screenshot directory is given.
  if (!std::getenv("BREVILO_SCREENSHOT_DIR")) GTEST_SKIP() << "set BREVILO_SCREENSHOT_DIR to take the picture";
  const fs::path big = dataDir_ / "big";
  fs::create_directories(big);
  for (int i = 0; i < 20000; ++i) {
    char name[64];
    // Names such as "20240101.000042.m00042.eml"; the five-digit index keeps every name unique.
    std::snprintf(name, sizeof name, "20240101.%06d.m%05d.eml", i % 240000, i);
    WriteFile(big / name, Message("メッセージ " + std::to_string(i), "Mon, 01 Jan 2024 09:00:00 +0900"));
  }
  ASSERT_TRUE(form_->LoadFolder(big.string()));
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath((target_ / "big.zip").string());
  bool taken = false;
  QTimer shot;
  // The timer fires while MakeZip is still running, because the progress window processes events;
  // every 1.5 s it checks whether the window is up.
  shot.setInterval(1500);
  QObject::connect(&shot, &QTimer::timeout, [&] {
    // Only the first tick that finds the progress window visible takes the picture.
    if (taken || !services.Progress().isVisible()) return;
    taken = true;
    Screenshot(services.Progress(), "zip-progress");
  });
  shot.start();
  QElapsedTimer clock;
  clock.start();
  form_->Acts().Action_MakeZip->trigger();
  // Timing is printed for people reading the log; no assertion depends on it.
  std::printf("MakeZip of 20,000 messages through the window: %lld ms\n", static_cast<long long>(clock.elapsed()));
  EXPECT_TRUE(taken);
  ASSERT_TRUE(form_->LoadFolder((target_ / "big.zip").string()));
  EXPECT_EQ(form_->Store().AllItems().size(), 20000u);
}

TEST_F(ViewZipCommandsTest, ZipCancelledBeforeTheFirstMemberLeavesAnEmptyFile) {
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath((target_ / "cancel.zip").string());
  // The second "Yes" confirms the cancel question that the progress window asks.
  dialogs.AnswerMessage(TDialogResult::Yes);  // 中止?
  // A zero-delay timer runs once the event loop turns inside the command, so the click lands
  // before the first member is written and the file stays at zero bytes.
  QTimer::singleShot(0, [this] { services.Progress().findChild<QPushButton*>("Button_Cancel")->click(); });
  form_->Acts().Action_MakeZip->trigger();
  EXPECT_TRUE(Asked("中止?"));
  EXPECT_EQ(fs::file_size(target_ / "cancel.zip"), 0u);
}

TEST_F(ViewZipCommandsTest, UnreadableMemberEndsTheZipWithAnError) {
  // Removing beta's file after loading makes one member unreadable while the list still shows it.
  fs::remove(folder_ / "20240102.000000.b.eml");
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath((target_ / "short.zip").string());
  form_->Acts().Action_MakeZip->trigger();
  ASSERT_NE(LastMessage(), nullptr);
  EXPECT_EQ(LastMessage()->text.rfind("ERROR\r\nUnable to open file", 0), 0u);
  // The error keeps the progress count "1 / 3", showing how far the run had got when it stopped.
  EXPECT_NE(LastMessage()->text.find("1 / 3"), std::string::npos);
}

TEST_F(ViewZipCommandsTest, OpenWithApplicationWarnsAboutScriptAndRefreshInOrder) {
  // The upper-case SCRIPT and the quoted Refresh value check that detection ignores case and
  // quoting; the warning lists "<script" before the refresh tag.
  WriteFile(folder_ / "20240105.000000.h.eml",
            HtmlMessage("html", "<meta http-equiv='Refresh' content='0'><SCRIPT src=x>"));
  ASSERT_TRUE(form_->LoadFolder(folder_.string()));
  for (int i = 0; i < 100 && form_->IdleArmed(); ++i) form_->IdleStep();

  // "Cancel" is also the question's default button, so dismissing the warning opens nothing.
  dialogs.AnswerMessage(TDialogResult::Cancel);
  Popup("html", &TMainActions::Action_OpenByRelatedApp);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].defaultButton, TDialogResult::Cancel);
  EXPECT_NE(dialogs.asked[0].text.find("\r\n  \"<script\"\r\n\"<meta http-equiv=refresh\"\r\n検出されました"),
            std::string::npos);
  EXPECT_TRUE(opened_.empty());

  // "Ok" lets the message go to the associated application exactly once.
  dialogs.AnswerMessage(TDialogResult::Ok);
  Popup("html", &TMainActions::Action_OpenByRelatedApp);
  ASSERT_EQ(opened_.size(), 1u);

  // The HTML source: only the script warning, then the text window.
  dialogs.asked.clear();
  // Showing the HTML source warns only about script, since a refresh tag does nothing inside a
  // text window.
  Popup("html", &TMainActions::Action_ShowHtmlPartText);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "HTMLパート内に、Scriptが疑われる文字列,\r\n  \"<script\"\r\nが検出されました");
  EXPECT_TRUE(form_->TextForm().Memo()->toPlainText().contains("SCRIPT src=x"));
  EXPECT_EQ(form_->TextForm().windowTitle(), "HTML part: html");

  // A message without HTML part: no question before opening, a message for the source.
  dialogs.asked.clear();
  Popup("alpha", &TMainActions::Action_OpenByRelatedApp);
  EXPECT_TRUE(dialogs.asked.empty());
  Popup("alpha", &TMainActions::Action_ShowHtmlPartText);
  EXPECT_EQ(LastMessage()->text, "HTMLパートがありません");
}

TEST_F(ViewZipCommandsTest, HeaderSourceAndDebugDisplaysShowTheTargetMessage) {
  // The header window stops at the headers: the body text must not appear there.
  Popup("beta", &TMainActions::Action_ShowHeaderText);
  EXPECT_EQ(form_->TextForm().windowTitle(), "Header: beta");
  EXPECT_FALSE(form_->TextForm().Memo()->toPlainText().contains("body of beta"));
  EXPECT_TRUE(form_->TextForm().Memo()->toPlainText().contains("Subject: beta"));
  Popup("beta", &TMainActions::Action_ShowSourceText);
  EXPECT_TRUE(form_->TextForm().Memo()->toPlainText().contains("body of beta"));

  // DEBUG displays speak only in DEBUG mode.
  Popup("beta", &TMainActions::Action_Show_ViewItemParams);
  // Outside DEBUG mode the command shows no message at all.
  EXPECT_EQ(LastMessage(), nullptr);
  form_->Acts().Action_DebugMode->trigger();
  Popup("beta", &TMainActions::Action_Show_ViewItemParams);
  // rfind with position 0 checks for a prefix, so the text must start with the DEBUG heading and
  // the subject.
  EXPECT_EQ(LastMessage()->text.rfind("DEBUG\r\nViewItem Param = \r\nSubject: beta\r\n", 0), 0u);
  EXPECT_NE(LastMessage()->text.find("\r\nFileName: 20240102.000000.b.eml\r\n"), std::string::npos);

  // A file gone since loading: the file-operation error for the source and the HTML part.
  fs::remove(folder_ / "20240102.000000.b.eml");
  dialogs.asked.clear();
  // Both commands run on the removed file, and each shows the file-operation error once.
  Popup("beta", &TMainActions::Action_ShowSourceText);
  Popup("beta", &TMainActions::Action_ShowHtmlPartText);
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].text, "ERROR: ファイル操作");
  EXPECT_EQ(dialogs.asked[1].text, "ERROR: ファイル操作");
}

TEST_F(ViewZipCommandsTest, TextEditorGetsTheFileAsOneArgument) {
  std::vector<QStringList> started;
  // Replacing StartProgram records the program and its arguments instead of launching anything.
  form_->StartProgram = [&started](const QString& program, const QStringList& args) {
    started.push_back(QStringList{program} + args);
    return true;
  };
  // VISUAL carries an extra argument; the file must still arrive as the last, separate argument
  // and not be joined to it.
  qputenv("VISUAL", "my-editor --wait");
  Popup("beta", &TMainActions::Action_OpenByTextEditor);
  qunsetenv("VISUAL");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].back(), QString::fromStdString((folder_ / "20240102.000000.b.eml").string()));
}

// The exec line is split with quoting respected; %U, %f and %F become the file, %i, %c and %k are
// dropped, %% becomes a single %, and with no file code the file is appended. An empty exec line
// gives no command.
TEST(DesktopExec, FieldCodesBecomeTheFile) {
  struct Case {
    const char* exec;
    QStringList expected;
  } cases[] = {
      {"gedit %U", {"gedit", "/m/a b.eml"}},
      {"\"/opt/my editor/ed\" --new-window %f", {"/opt/my editor/ed", "--new-window", "/m/a b.eml"}},
      {"kate -b %i %c %k", {"kate", "-b", "/m/a b.eml"}},  // no file code: appended
      {"ed --percent=100%% %F", {"ed", "--percent=100%", "/m/a b.eml"}},
  };
  for (const Case& c : cases) {
    auto command = CommandFromDesktopExec(c.exec, "/m/a b.eml");
    ASSERT_TRUE(command) << c.exec;
    EXPECT_EQ(QStringList{command->Program} + command->Args, c.expected) << c.exec;
  }
  EXPECT_FALSE(CommandFromDesktopExec("", "/m/x"));
}

TEST_F(ViewZipCommandsTest, AddressBookOpenerOffersWhatExistsInTheListDialog) {
  // With the old-format text file present, the list offers all three ways to open it.
  WriteFile(fs::path(DataFolder()) / "AddressBook.txt", "a@example.jp\r\n");
  // Item 1 is "open the old-format AddressBook.txt", so exactly that file should be opened.
  dialogs.AnswerItems({1});
  form_->Acts().Action_OpenAddressBook->trigger();
  dialogs.AnswerItems({});  // cancelled: nothing opens
  form_->Acts().Action_OpenAddressBook->trigger();
  // Both triggers reach the list dialog; only the first, with a choice, opens anything.
  ASSERT_EQ(dialogs.lists.size(), 2u);
  const TChooseListRequest& r = dialogs.lists[0];
  EXPECT_EQ(r.caption, "AddressBook を開く");
  EXPECT_EQ(r.prompt, "開く方法の選択");
  EXPECT_EQ(r.cancelCaption, "&Cancel");
  EXPECT_FALSE(r.multiSelect);
  EXPECT_EQ(r.items, (std::vector<std::string>{"ファイルが入っているフォルダを開く", "AddressBook.txt（旧形式）を開く",
                                               "AddressBook.txt（旧形式）を新形式（CSV）に変換する"}));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], (fs::path(DataFolder()) / "AddressBook.txt").string());
}

}  // namespace
