// What the program does at start: Qt's own texts in Japanese, and the
// command-line argument (folder, or one message as a file manager passes it).
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include "AppTestSupport.h"
#include "app/MainForm.h"
#include "ui/QtJapanese.h"
#include "app/SingleInstance.h"
#include "app/StartArgument.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

TEST(QtJapaneseTest, QuestionBoxAndFileDialogSpeakJapanese) {
  App();
  ASSERT_TRUE(LoadQtJapanese()) << "qtbase_ja.qm not found (Debian package qt6-translations-l10n)";
  TQtUserDialogs dialogs;
  QStringList captions;
  // The zero-delay timer fires only after the MessageBox call below has started its modal event
  // loop, so the active modal widget it finds is that question box.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) captions << b->text();
    Screenshot(*box, "question-box-ja");
    // Clicking No ends the modal loop, so MessageBox returns No rather than the Cancel given in
    // the request; without the click the test would block.
    box->button(QMessageBox::No)->click();
  });
  TMessageBoxRequest question{"続けますか？", "確認", TDialogButtons::YesNoCancel, TDialogIcon::Question,
                              TDialogResult::Cancel};
  EXPECT_EQ(dialogs.MessageBox(question), TDialogResult::No);
  // Sorting makes the comparison independent of the order the box lays out its buttons.
  captions.sort();
  EXPECT_EQ(captions, QStringList({"いいえ(&N)", "はい(&Y)", "キャンセル"}));

  // Qt's own file dialog (the one used without a desktop's native dialogs).
  QFileDialog files(nullptr, "保存");
  // Forcing Qt's own widget dialog makes the named child widgets exist, so findChild can reach the
  // label and button box.
  files.setOption(QFileDialog::DontUseNativeDialog);
  // Save mode makes the dialog's accept button Save rather than Open, which the last check reads.
  files.setAcceptMode(QFileDialog::AcceptSave);
  auto* nameLabel = files.findChild<QLabel*>("fileNameLabel");
  ASSERT_NE(nameLabel, nullptr);
  auto* buttons = files.findChild<QDialogButtonBox*>("buttonBox");
  ASSERT_NE(buttons, nullptr);
  Screenshot(files, "file-dialog-ja");
  EXPECT_EQ(nameLabel->text(), "ファイル名(&N):");
  EXPECT_EQ(buttons->button(QDialogButtonBox::Save)->text(), "保存(&S)");
}

// A minimal message with CRLF line ends and a blank line between header and body, so its subject
// is the only thing that varies.
std::string Message(const std::string& subject) {
  return "From: a@example.jp\r\nSubject: " + subject + "\r\nDate: Mon, 01 Jan 2024 09:00:00 +0900\r\n\r\nbody\r\n";
}

// Each test gets a folder holding two messages and records the file name of every item the form
// opens.
class StartArgumentTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // The space and Japanese characters make the folder path one that a file: URL must
    // percent-encode.
    folder_ = dataDir_ / "受信 箱";
    std::filesystem::create_directories(folder_);
    WriteFile(folder_ / "20240101.090000.first.eml", Message("first"));
    // The upper-case extension is on the file that the message-opening test expects to open.
    WriteFile(folder_ / "20240102.090000.打ち合わせ.EML", Message("second"));
    // Recording names instead of showing a reader lets each test compare exactly which items were
    // opened.
    form_.OnOpenItem = [this](TViewItem* item) { opened_.push_back(std::string(TMailStore::NameOf(*item))); };
  }
  std::filesystem::path folder_;
  TMainForm form_{services};
  std::vector<std::string> opened_;
};

TEST_F(StartArgumentTest, AMessageFileOpensItsFolderAndShowsItInTheReader) {
  const std::filesystem::path mail = folder_ / "20240102.090000.打ち合わせ.EML";
  const QString path = QString::fromStdString(mail.string());
  // A plain path, and the file: URL a file manager hands over for %u.
  for (const QString& argument : {path, QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}) {
    SCOPED_TRACE(argument.toStdString());
    opened_.clear();
    OpenStartArgument(form_, argument);
    EXPECT_EQ(form_.Store().CurrentFolder, folder_.string() + "/");
    EXPECT_EQ(opened_, std::vector<std::string>{mail.filename().string()});
  }
}

TEST_F(StartArgumentTest, AFolderOrANonMessageFileOpensNoMessage) {
  OpenStartArgument(form_, QString::fromStdString(folder_.string()));
  EXPECT_EQ(form_.Store().CurrentFolder, folder_.string() + "/");
  EXPECT_EQ(form_.Store().AllItems().size(), 2u);

  WriteFile(dataDir_ / "notes.txt", "not mail");
  // A file that is not a message must open nothing, even though the folder was loaded before.
  OpenStartArgument(form_, QString::fromStdString((dataDir_ / "notes.txt").string()));
  EXPECT_TRUE(opened_.empty());
}

TEST_F(StartArgumentTest, ARunningProgramOpensWhatALaterStartHandsOver) {
  // The later start resolves relative paths where it was started.
  const QString before = QDir::currentPath();
  // HandOverText resolves relative names against the current directory, so it is switched to the
  // folder and restored right after to keep other tests unaffected.
  QDir::setCurrent(QString::fromStdString(folder_.string()));
  const QString text = HandOverText({"20240101.090000.first.eml", ".", "mailto:sato@example.jp"});
  QDir::setCurrent(before);
  const QStringList handed = HandedArguments(text);
  ASSERT_EQ(handed.size(), 3);
  EXPECT_EQ(handed[0].toStdString(), (folder_ / "20240101.090000.first.eml").string());
  EXPECT_EQ(handed[2], "mailto:sato@example.jp");
  // A string not made by HandOverText gives no arguments at all.
  EXPECT_TRUE(HandedArguments("mailto:no-header@example.jp").isEmpty());

  // The running program opens the message in its folder, and a folder as its folder.
  form_.FirstShow(dataDir_.string());
  OpenHandedArgument(form_, handed[0]);
  EXPECT_EQ(form_.Store().CurrentFolder, folder_.string() + "/");
  EXPECT_EQ(opened_, std::vector<std::string>{"20240101.090000.first.eml"});
  // Loading the data folder first makes the next check show that the handed "." really moved the
  // form back into the message folder.
  form_.LoadFolder(dataDir_.string());
  OpenHandedArgument(form_, handed[1]);
  EXPECT_EQ(form_.Store().CurrentFolder, folder_.string() + "/");
}

TEST(DataFolderLockTest, OneHolderPerDataFolder) {
  const std::filesystem::path dir = FreshDir("data-folder-lock");
  std::string error;
  {
    TDataFolderLock first;
    ASSERT_TRUE(first.Acquire(dir.string(), &error)) << error;
    TDataFolderLock second;
    // While the first lock lives, a second on the same folder fails; an empty error marks "held by
    // another" apart from a real failure.
    EXPECT_FALSE(second.Acquire(dir.string(), &error));
    EXPECT_TRUE(error.empty()) << "held by another: no error of its own";
  }
  // Both locks ended with the block above, so a new one acquires the folder again.
  TDataFolderLock after;
  EXPECT_TRUE(after.Acquire(dir.string(), &error)) << "freed when the holder ends";
  std::filesystem::remove_all(dir);
}

}  // namespace
