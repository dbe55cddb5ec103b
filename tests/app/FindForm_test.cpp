/*
 * Drives the search window against a folder of seven written messages and checks which messages
 * each set of criteria selects. It also checks how searches are started, narrowed, cancelled and
 * reset, and how the window follows changes to the store. The fixture writes six messages from
 * kMails plus one multipart message with an attachment, then opens the connected windows so that
 * every header is loaded before a test runs. Tests set controls found by object name, run Execute
 * or click, and compare the sorted subjects of the results. A standalone test checks FitInside,
 * and a second fixture searches a copy of the sample folder and takes screenshots.
 */
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTableView>
#include <QToolButton>
#include <algorithm>

#include "ConnectedWindows.h"
#include "app/FindForm.h"
#include "ui/WindowPlacement.h"
#include "app/MainForm.h"
#include "ui/ProgressForm.h"
#include "mail/AtomicFile.h"
#include "reader/ReadMailForm.h"
#include "store/MailFileOps.h"
#include "accounts/Settings.h"
#include "store/SearchIndexWorker.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// One message to write: its file name under the folder, its header values, a plain-text body, and
// raw header lines that MailText places before From.
struct TMail {
  const char* file;
  const char* from;
  const char* to;
  const char* subject;
  const char* body;
  const char* extra;  // further header lines, each ending in CR LF
};

// Messages by subject so that results read as a list of subjects.
const TMail kMails[] = {
    {"m01.eml", "Taro <taro@example.jp>", "me@example.jp", "def meeting abc", "本日の会議の議事録です",
     "Message-Id: <1@x>\r\n"},
    {"m02.eml", "hanako@example.jp", "me@example.jp", "abc only", "nothing here", "Message-Id: <2@x>\r\n"},
    {"m03.eml", "me@example.jp", "taro@example.jp", "Re: def meeting abc", "ok",
     "Message-Id: <3@x>\r\nIn-Reply-To: <1@x>\r\n"},
    {"m04.eml", "jiro@example.jp", "other@example.jp", "a-c and カタカナ", "x", "UnOpened: Yes\r\n"},
    {"m05.eml", "jiro@example.jp", "me@example.jp", "a?c literal ＡＢＣ", "y", ""},
    {"m06.eml", "taro@example.jp", "hanako@example.jp", "Re: abc only", "z",
     "Message-Id: <6@x>\r\nIn-Reply-To: <2@x>\r\n"},
};

// Builds the message text with extra first, then From, To, Subject and a Date whose day of the
// month is day printed with two digits (day 3 prints as 03), and a UTF-8 plain-text body ending in
// CR LF.
std::string MailText(const TMail& m, int day) {
  char date[64];
  std::snprintf(date, sizeof date, "Date: Mon, %02d Jan 2024 09:00:00 +0900\r\n", day);
  return std::string(m.extra) + "From: " + m.from + "\r\nTo: " + m.to + "\r\nSubject: " + m.subject + "\r\n" + date +
         "Content-Type: text/plain; charset=utf-8\r\n\r\n" + m.body + "\r\n";
}

// Fills the folder before opening the windows, because OpenWindows loads the folder and reads
// every header at that point.
class FindFormTest : public TConnectedWindowsTest {
 public:  // the case table's lambdas set controls through the fixture
  void SetUp() override {
    TConnectedWindowsTest::SetUp();
    // Days run from 1 for m01 to 6 for m06; m07 is written by hand with day 8.
    int day = 1;
    for (const TMail& m : kMails) WriteFile(folder_ / m.file, MailText(m, day++));
    // m07 is multipart/mixed with a text part and a PDF attachment named report.pdf, which serves
    // the attachment-name and content-type cases.
    WriteFile(folder_ / "m07.eml",
              "From: jiro@example.jp\r\nTo: me@example.jp\r\nSubject: with attachment\r\n"
              "Date: Mon, 08 Jan 2024 09:00:00 +0900\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
              "--b\r\nContent-Type: text/plain\r\n\r\nsee the file\r\n"
              "--b\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
              "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\nJVBERg==\r\n--b--\r\n");
    // Must come after the files are written, because loading reads the folder then and the tests
    // do not load it again except where they check reloading.
    OpenWindows();
  }

  template <class T>
  T* Control(const char* name) {
    // Looks a control up among the search window's children by object name; a missing name records
    // a failure naming it and returns null.
    T* c = find_->findChild<T*>(name);
    EXPECT_NE(c, nullptr) << name;
    return c;
  }
  // Converts from UTF-8 so that Japanese keywords reach the edit text intact.
  void SetText(const char* box, const char* text) { Control<QComboBox>(box)->setEditText(QString::fromUtf8(text)); }

  // Subjects of the results, sorted, joined by " | ".
  std::string Found() const {
    std::vector<std::string> s;
    // Reads the result items rather than the list model; the row count is checked separately where
    // it matters.
    for (TViewItem* i : find_->FindResults()) s.push_back(i->Subject.str());
    // Sorting makes the string independent of the order of the results; no results give an empty
    // string.
    std::sort(s.begin(), s.end());
    std::string out;
    for (const auto& x : s) out += (out.empty() ? "" : " | ") + x;
    return out;
  }
  // Scans every item in the store and returns the first with exactly that subject, or null.
  TViewItem* ItemBySubject(const std::string& subject) {
    for (auto& i : main_->Store().AllItems())
      if (i->Subject == subject) return i.get();
    return nullptr;
  }
};

// Each case starts from cleared criteria, sets one or two controls and runs a fresh search. For
// example, "abc def" matches only m01 and m03, whose subjects hold both words in the other order;
// "a?c and" needs both words, so m02 and m05, which lack "and", drop out.
TEST_F(FindFormTest, CriteriaSelectTheExpectedMessages) {
  struct TCase {
    const char* name;
    std::function<void(FindFormTest&)> set;
    const char* expected;
  };
  // Expected subjects follow from kMails: m01 and m02 are the only messages answered, by m03 and
  // m06 through In-Reply-To, and only m04 carries UnOpened.
  const TCase cases[] = {
      {"two words in any order", [](FindFormTest& t) { t.SetText("ComboBox_Subject", "abc def"); },
       "Re: def meeting abc | def meeting abc"},
      {"from", [](FindFormTest& t) { t.SetText("ComboBox_From", "hanako"); }, "abc only"},
      {"from masked as To", [](FindFormTest& t) {
         t.SetText("ComboBox_From", "hanako");
         t.find_->findChild<QComboBox*>("ComboBox_From2")->setCurrentIndex(1);  // value 2: To
       }, "Re: abc only"},
      {"body keyword", [](FindFormTest& t) { t.SetText("ComboBox_Text", "議事録"); }, "def meeting abc"},
      {"attachment names", [](FindFormTest& t) {
         t.SetText("ComboBox_Text", "report.pdf");
         t.find_->findChild<QComboBox*>("ComboBox_Text2")->setCurrentIndex(2);  // value 4
       }, "with attachment"},
      {"unread", [](FindFormTest& t) { t.find_->findChild<QComboBox*>("ComboBox_UnOpened")->setCurrentIndex(1); },
       "a-c and カタカナ"},
      {"wildcard ?", [](FindFormTest& t) { t.SetText("ComboBox_Subject", "a?c and"); }, "a-c and カタカナ"},
      {"wildcard * within one field", [](FindFormTest& t) { t.SetText("ComboBox_Subject", "def*abc"); },
       "Re: def meeting abc | def meeting abc"},
      {"literal ? without wildcards", [](FindFormTest& t) {
         t.SetText("ComboBox_Subject", "a?c");
         // With wildcards off, ? is an ordinary character, so only m05, whose subject holds "a?c"
         // as written, matches, and m02's "abc" does not.
         t.find_->findChild<QCheckBox*>("CheckBox_Use_Wildcard")->setChecked(false);
       }, "a?c literal ＡＢＣ"},
      {"kana type ignored", [](FindFormTest& t) { t.SetText("ComboBox_Subject", "かたかな"); }, "a-c and カタカナ"},
      {"kana type sensitive", [](FindFormTest& t) {
         t.SetText("ComboBox_Subject", "かたかな");
         // Hiragana no longer matches the katakana in m04, so nothing is found.
         t.find_->findChild<QCheckBox*>("CheckBox_KanaTypeSensitive")->setChecked(true);
       }, ""},
      {"width ignored", [](FindFormTest& t) { t.SetText("ComboBox_Subject", "literal abc"); }, "a?c literal ＡＢＣ"},
      {"width sensitive", [](FindFormTest& t) {
         t.SetText("ComboBox_Subject", "literal abc");
         // With width sensitivity on, the ASCII letters no longer match m05's fullwidth letters.
         t.find_->findChild<QCheckBox*>("CheckBox_WidthSensitive")->setChecked(true);
       }, ""},
      {"case sensitive", [](FindFormTest& t) {
         t.SetText("ComboBox_Subject", "ABC");
         t.find_->findChild<QCheckBox*>("CheckBox_CaseSensitive")->setChecked(true);
       }, "a?c literal ＡＢＣ"},  // only the fullwidth letters, folded by width
      {"replied", [](FindFormTest& t) { t.find_->findChild<QComboBox*>("ComboBox_RepliedBy")->setCurrentIndex(1); },
       "abc only | def meeting abc"},
      {"multipart", [](FindFormTest& t) { t.find_->findChild<QComboBox*>("ComboBox_ContentType")->setCurrentIndex(2); },
       "with attachment"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the criteria between cases; the keyword histories survive, which the checks after the
    // loop rely on.
    find_->ResetCriteria(false);
    c.set(*this);
    // A fresh search over the folder, not one within the previous results.
    find_->Execute(false);
    EXPECT_EQ(Found(), c.expected);
    // The list model must hold one row per result after every search.
    EXPECT_EQ(find_->ListModel()->rowCount(), static_cast<int>(find_->FindResults().size()));
  }
  // Each started search put its non-empty keywords first in the box's history.
  QComboBox* subject = Control<QComboBox>("ComboBox_Subject");
  // The latest search comes first: "ABC" ran last, "literal abc" before it, and the kana keyword
  // before that.
  ASSERT_GE(subject->count(), 3);
  EXPECT_EQ(subject->itemText(0), "ABC");
  EXPECT_EQ(subject->itemText(1), "literal abc");
  EXPECT_EQ(subject->itemText(2), "かたかな");  // the two equal searches left one entry
}

TEST_F(FindFormTest, ShiftClickSearchesWithinThePreviousResults) {
  // Shown so that the mouse and key events reach the button and the line edit.
  find_->show();
  SetText("ComboBox_Subject", "only");
  find_->Execute(false);
  SetText("ComboBox_Subject", "Re:");
  // Shift narrows the previous results, "abc only" and "Re: abc only", to those that also match
  // "Re:".
  QTest::mouseClick(Control<QPushButton>("Button_Execute"), Qt::LeftButton, Qt::ShiftModifier);
  EXPECT_EQ(Found(), "Re: abc only");
  // A plain click searches the shown list again.
  QTest::mouseClick(Control<QPushButton>("Button_Execute"), Qt::LeftButton);
  // Both m03 and m06 begin with "Re:".
  EXPECT_EQ(Found(), "Re: abc only | Re: def meeting abc");
  // Enter in a keyword box starts the search too.
  SetText("ComboBox_Subject", "meeting");
  QTest::keyClick(Control<QComboBox>("ComboBox_Subject")->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(Found(), "Re: def meeting abc | def meeting abc");
}

TEST_F(FindFormTest, CancelKeepsWhatWasFoundSoFar) {
  // Everything matches; cancel when the fourth message is about to be examined.
  find_->SearchStepHook = [this](size_t position) {
    if (position == 3) {
      dialogs.AnswerMessage(TDialogResult::Yes);
      services.Progress().findChild<QPushButton*>("Button_Cancel")->click();
    }
  };
  find_->Execute(false);
  // Positions 0 to 2 were examined before the cancel, and with no criteria all of them matched.
  EXPECT_EQ(find_->FindResults().size(), 3u);
  EXPECT_EQ(find_->ListModel()->rowCount(), 3);
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_EQ(dialogs.asked.back().text, "中止?");
  // The progress window is closed once the search stops.
  EXPECT_FALSE(services.Progress().isVisible());
  // Answering No goes on to the end.
  find_->SearchStepHook = [this](size_t position) {
    // Answering No at position 1 lets the search run on, so the results cover every shown item.
    if (position == 1) {
      dialogs.AnswerMessage(TDialogResult::No);
      services.Progress().findChild<QPushButton*>("Button_Cancel")->click();
    }
  };
  find_->Execute(false);
  EXPECT_EQ(find_->FindResults().size(), main_->Store().ShownItems().size());
}

TEST_F(FindFormTest, SearchesUseTheFolderIndexAndFollowRewrittenFiles) {
  find_->show();  // a shown window looks the folder's items up in the index before any search
  find_->StartIndex();
  // Waits up to 600 times 50 ms, 30 seconds in all, for the index worker to finish.
  for (int i = 0; i < 600 && find_->IndexWorker().State().running; ++i) QTest::qWait(50);
  ASSERT_FALSE(find_->IndexWorker().State().running);
  EXPECT_FALSE(find_->IndexWorker().State().failed) << find_->IndexWorker().State().error;
  QTest::qWait(300);
  SetText("ComboBox_Text", "会議");
  find_->Execute(false);
  // At indexing time only m01's body holds the keyword.
  EXPECT_EQ(Found(), "def meeting abc");
  // A message rewritten after indexing is read again, not judged by the index.
  TViewItem* item = ItemBySubject("abc only");
  ASSERT_NE(item, nullptr);
  // Rewrites m02 after indexing with the keyword in its body, keeping its headers and its day.
  ASSERT_TRUE(WriteFileAtomic(item->FileName, MailText({"m02.eml", "hanako@example.jp", "me@example.jp",
                                                            "abc only", "会議は中止", "Message-Id: <2@x>\r\n"}, 2)));
  find_->Execute(false);
  // m02 now matches, so its file was read instead of the index entry made before the rewrite.
  EXPECT_EQ(Found(), "abc only | def meeting abc");
  // Turned off by the setting, the search reads the files.
  WriteSetting("FindForm.UseIndex", "0");
  find_->Execute(false);
  EXPECT_EQ(Found(), "abc only | def meeting abc");
  // With the setting at 0 the search does not start the index worker.
  EXPECT_FALSE(find_->IndexWorker().State().running);
  WriteSetting("FindForm.UseIndex", "1");
}

TEST_F(FindFormTest, PresetFindsUnrepliedMailToMe) {
  // SMTPFrom holds two quoted addresses; the preset takes the bare address of the first, as the To
  // check below shows.
  main_->Account().SMTPFrom = "\"Me <me@example.jp>\",\"second@example.jp\"";
  // No declines the preset question, so the criteria stay unchanged and no search runs.
  dialogs.AnswerMessage(TDialogResult::No);
  QTest::mouseDClick(Control<QFrame>("Panel_Criteria"), Qt::LeftButton);
  EXPECT_EQ(dialogs.asked.back().text, "検索条件を\"自分宛の未返信\" にしますか？");
  EXPECT_TRUE(find_->FindResults().empty());

  // A leftover keyword shows that accepting the preset clears the other criteria.
  SetText("ComboBox_Subject", "leftover");
  dialogs.AnswerMessage(TDialogResult::Yes);
  QTest::mouseDClick(Control<QFrame>("Panel_Criteria"), Qt::LeftButton);
  // Accepting the preset also runs the search at once, as the results below show.
  EXPECT_EQ(Control<QComboBox>("ComboBox_To")->currentText(), "me@example.jp");
  EXPECT_EQ(Control<QComboBox>("ComboBox_RepliedBy")->currentText(), "Not from Me");
  EXPECT_EQ(Control<QComboBox>("ComboBox_Subject")->currentText(), "");
  // m01 was answered by me; m02 only by someone else, so it still waits for me.
  EXPECT_EQ(Found(), "a?c literal ＡＢＣ | abc only | with attachment");
}

TEST_F(FindFormTest, ResetAsksAndRestoresTheDefaults) {
  SetText("ComboBox_From", "x");
  Control<QComboBox>("ComboBox_Text2")->setCurrentIndex(0);
  Control<QCheckBox>("CheckBox_Use_Wildcard")->setChecked(false);
  Control<QComboBox>("ComboBox_Priority")->setCurrentIndex(1);
  // Declining keeps every criterion, which the check below confirms through fromKeywords.
  dialogs.AnswerMessage(TDialogResult::No);
  Control<QToolButton>("SpeedButton1")->click();
  EXPECT_EQ(dialogs.asked.back().text, "検索条件を初期化しますか？");
  EXPECT_EQ(find_->Criteria().fromKeywords, "x");

  dialogs.AnswerMessage(TDialogResult::Yes);
  Control<QToolButton>("SpeedButton1")->click();
  const TSearchCriteria c = find_->Criteria();
  EXPECT_EQ(c.fromKeywords, "");
  // The defaults are body only for the text box, From for the from box, To for the to box,
  // wildcards on and any priority.
  EXPECT_EQ(c.textMask, SearchBody);
  EXPECT_EQ(c.fromMask, SearchFrom);
  EXPECT_EQ(c.toMask, SearchTo);
  EXPECT_TRUE(c.useWildcards);
  EXPECT_EQ(c.priority, TSearchCriteria::TPriority::Any);
  EXPECT_EQ(Control<QComboBox>("ComboBox_Priority")->currentText(), "(指定しない)");
}

TEST_F(FindFormTest, DoubleClickOpensTheReaderAndClearsTheUnreadMark) {
  // Index 1 of the unread box finds only m04, the one message with an UnOpened header.
  Control<QComboBox>("ComboBox_UnOpened")->setCurrentIndex(1);
  find_->Execute(false);
  ASSERT_EQ(find_->FindResults().size(), 1u);
  TViewItem* item = find_->FindResults()[0];
  ASSERT_TRUE(item->Unopened);
  find_->show();
  QTableView* list = find_->ListView();
  const QPoint at = list->visualRect(find_->ListModel()->index(0, 0)).center();
  // Both events aim at the centre of row 0: the click selects the row and the double click opens
  // it.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(reader_->CurrentItem(), item);
  EXPECT_FALSE(item->Unopened);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(item->FileName, bytes));
  // Opening removed the UnOpened header from the file itself and left the other headers in place.
  EXPECT_EQ(bytes.find("UnOpened:"), std::string::npos);
  EXPECT_NE(bytes.find("Subject: a-c and"), std::string::npos);
  // A row that does not exist is reported in debug mode only.
  main_->Acts().Action_DebugMode->setChecked(true);
  // Row 5 lies beyond the single result row.
  find_->OpenRow(5);
  EXPECT_EQ(dialogs.asked.back().text, "DEBUG\r\nin ListView1DblClick");
}

TEST_F(FindFormTest, PopupCommandsActOnTheSelectedResultRows) {
  Control<QComboBox>("ComboBox_UnOpened")->setCurrentIndex(1);
  find_->Execute(false);
  ASSERT_EQ(find_->FindResults().size(), 1u);
  TViewItem* item = find_->FindResults()[0];
  find_->ListView()->selectRow(0);
  dialogs.AnswerMessage(TDialogResult::Ok);
  // Runs the main window's command through the search list's hook, so that it acts on the rows
  // selected there rather than in the main list.
  main_->TriggerFromListPopup(find_->ListHook(), 0, main_->Acts().Action_SetAsOpened);
  EXPECT_FALSE(item->Unopened);
}

TEST_F(FindFormTest, CopyWithNothingSelectedDoesNothing) {
  find_->Execute(false);
  ASSERT_FALSE(find_->FindResults().empty());
  find_->ListView()->clearSelection();
  main_->TriggerFromListPopup(find_->ListHook(), 0, main_->Acts().Action_CopyToFolder);
  // No dialog at all is shown when no row is selected.
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(FindFormTest, KeywordHistoriesAreKeptForTheNextRun) {
  // Searching "hanako" a second time moves it to the front instead of adding a second entry.
  for (const char* text : {"hanako", "taro", "hanako"}) {
    SetText("ComboBox_From", text);
    find_->Execute(false);
  }
  SetText("ComboBox_Subject", "予定");
  find_->Execute(false);
  // A second window built on the same services reads the saved histories.
  TFindForm next(services, main_->Store());
  auto items = [&next](const char* name) {
    QStringList out;
    auto* box = next.findChild<QComboBox*>(name);
    for (int i = 0; box && i < box->count(); ++i) out << box->itemText(i);
    return out;
  };
  EXPECT_EQ(items("ComboBox_From"), QStringList({"hanako", "taro"}));
  EXPECT_EQ(items("ComboBox_Subject"), QStringList({"予定"}));
  // A box that was never used keeps an empty history.
  EXPECT_TRUE(items("ComboBox_Memo").isEmpty());
  // The histories fill each list but leave the edit text empty.
  EXPECT_TRUE(next.findChild<QComboBox*>("ComboBox_From")->currentText().isEmpty());
}

// A frame past the edges is shifted back: x 1100 plus width 400 passes the area's right end at
// 1280, so x becomes 1280 - 400 = 880, and y becomes 30 + 770 - 300 = 500. A frame larger than the
// area becomes the area.
TEST(WindowPlacementTest, FitInsideKeepsTheFrameOnTheArea) {
  const QRect area(0, 30, 1280, 770);
  const struct {
    QRect frame, expected;
  } cases[] = {
      {{100, 100, 400, 300}, {100, 100, 400, 300}},    // inside: untouched
      {{-50, 0, 400, 300}, {0, 30, 400, 300}},         // title bar above and left of the area
      {{1100, 700, 400, 300}, {880, 500, 400, 300}},   // past the right and bottom edges
      {{-10, -10, 2000, 1000}, {0, 30, 1280, 770}},    // larger than the area: shrunk
  };
  for (const auto& c : cases) EXPECT_EQ(FitInside(c.frame, area), c.expected) << c.frame.x() << "," << c.frame.y();
}

TEST_F(FindFormTest, KeptInFrontWindowOpensInsideTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  find_->show();
  // Puts the frame above and to the left of the available area before hiding, so the next showing
  // has to bring it back.
  find_->move(area.left() - 300, area.top() - 200);
  find_->hide();
  find_->ShowWindow(main_.get(), true);
  EXPECT_EQ(find_->parentWidget(), main_.get());
  // The title bar is reachable; a window wider than the screen starts at its left edge.
  const QRect frame = find_->frameGeometry();
  EXPECT_TRUE(area.contains(frame.topLeft())) << frame.x() << "," << frame.y();
  EXPECT_TRUE(frame.right() <= area.right() || frame.left() == area.left());
}

TEST_F(FindFormTest, DeletedAndReloadedItemsLeaveTheResults) {
  SetText("ComboBox_Subject", "only");
  find_->Execute(false);
  ASSERT_EQ(find_->FindResults().size(), 2u);
  // Rows drag as bare file names, which the tree takes.
  std::unique_ptr<QMimeData> mime(find_->ListModel()->mimeData({find_->ListModel()->index(0, 0)}));
  // The drag payload under kMessageNamesMimeType holds only the name that NameOf gives for the
  // item.
  EXPECT_EQ(mime->data(kMessageNamesMimeType).toStdString(),
            std::string(TMailStore::NameOf(*find_->FindResults()[0])));

  TViewItem* doomed = ItemBySubject("abc only");
  // Deleting through the store drops the item from the results and from the list at once.
  ASSERT_EQ(DeleteMailFiles(main_->Store(), {doomed}), 1u);
  EXPECT_EQ(Found(), "Re: abc only");
  EXPECT_EQ(find_->ListModel()->rowCount(), 1);

  // Reloading the folder replaces the store's items, so the old results are cleared.
  ASSERT_TRUE(main_->LoadFolder(folder_.string()));
  EXPECT_TRUE(find_->FindResults().empty());
  EXPECT_EQ(find_->ListModel()->rowCount(), 0);
}

TEST_F(FindFormTest, FindCommandShowsTheWindowAndEscapeHidesIt) {
  QAction* action = main_->findChild<QAction*>("Action_Find");
  ASSERT_NE(action, nullptr);
  EXPECT_EQ(action->shortcut(), QKeySequence("Ctrl+F"));
  action->trigger();
  EXPECT_TRUE(find_->isVisible());
  EXPECT_EQ(find_->windowTitle(), "検索");
  // Escape hides the window, and the same action shows it again below.
  QTest::keyClick(find_.get(), Qt::Key_Escape);
  EXPECT_FALSE(find_->isVisible());
  // Kept in front of the main window when that option is on.
  main_->Acts().Action_BringToFront_FindForm->setChecked(true);
  action->trigger();
  EXPECT_EQ(find_->parentWidget(), main_.get());
  // Parented to the main window, yet still a top-level window.
  EXPECT_TRUE(find_->isWindow());
  find_->hide();
}

}  // namespace

namespace {

// The sample folder shipped with the program, copied so that opening
// messages does not touch it.
class FindFormDemoTest : public TWindowTest {};

TEST_F(FindFormDemoTest, SampleFolderThreadIsFoundByAJapaneseKeyword) {
  const auto demo = std::filesystem::path(BREVILO_SOURCE_DIR) / "examples" / "demo-mail";
  const auto folder = dataDir_ / "demo";
  std::filesystem::copy(demo, folder, std::filesystem::copy_options::recursive);
  TMainForm main(services);
  TFindForm find(services, main.Store());
  ConnectFindForm(main, find);
  ASSERT_TRUE(main.LoadFolder(folder.string()));
  while (main.IdleArmed()) main.IdleStep();

  find.findChild<QComboBox*>("ComboBox_Subject")->setEditText("来週 打チ合ワセ");  // kana type ignored
  find.Execute(false);
  ASSERT_EQ(find.FindResults().size(), 4u);
  // Each of the four results holds the whole subject text.
  for (TViewItem* item : find.FindResults()) EXPECT_NE(item->Subject.view().find("来週の打ち合わせについて"), std::string::npos);
  find.resize(1100, 560);
  find.show();
  find.ListView()->selectRow(1);
  EXPECT_EQ(find.StatusText(), "1/1/4");
  Screenshot(find, "find-window");

  // The mask lists name the set bits of each value in their fixed order.
  auto* mask = find.findChild<QComboBox*>("ComboBox_Subject2");
  EXPECT_EQ(mask->itemText(3), "件名 or 本文 : ");
  EXPECT_EQ(mask->itemText(6), "件名 or 本文 or 添付ファイル名 : ");
  EXPECT_EQ(find.findChild<QComboBox*>("ComboBox_To2")->itemText(3), "To or Cc : ");
  mask->showPopup();
  Screenshot(*mask->view()->window(), "find-mask-list");
  mask->hidePopup();
}

}  // namespace
