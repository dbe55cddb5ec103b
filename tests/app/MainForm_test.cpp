/*
 * Drives the main mail window through its test fixture. Each test writes .eml files into a fresh
 * folder and opens it with LoadFolder. Headers are then read either by stepping the idle loader by
 * hand or by waiting on the event loop alone. The fixture's three messages give a fixed shape to
 * check against: beta replies to alpha and carries a priority header, and gamma starts with an
 * unread-mark line. The tests then check the list model, the filter tree, sorting, drops, the side
 * menu, status counts, options kept in settings and the link to the reader and search windows.
 */
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTableView>
#include <QTest>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "ui/MailListModel.h"
#include "accounts/Settings.h"
#include "app/MainForm.h"
#include "app/FindForm.h"
#include "ui/ShowTextForm.h"
#include "app/SideMenu.h"
#include "mail/AtomicFile.h"
#include "mail/HeaderAccess.h"
#include "reader/ReadMailForm.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Builds a minimal CRLF message whose subject also serves as the local part of Message-Id, so
// Message("alpha", ...) gets <alpha@x>, the id that beta's In-Reply-To points at; extra headers go
// before the blank line that ends the header, and the body is "body of " plus the subject.
std::string Message(const std::string& subject, const std::string& date, const std::string& extra = "") {
  return "From: a@example.jp\r\nTo: b@example.jp\r\nSubject: " + subject + "\r\nDate: " + date +
         "\r\nMessage-Id: <" + subject + "@x>\r\n" + extra + "\r\nbody of " + subject + "\r\n";
}

// Fixture on top of TWindowTest, whose dataDir_, services and dialogs the tests use; every test
// starts from the same three-message folder.
class MainFormTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    folder_ = dataDir_ / "mail";
    std::filesystem::create_directories(folder_);
    // File names begin with a date stamp that matches each Date header, so a is the oldest and c
    // the newest by name and by date alike.
    WriteFile(folder_ / "20240101.000000.a.eml", Message("alpha", "Mon, 01 Jan 2024 09:00:00 +0900"));
    WriteFile(folder_ / "20240102.000000.b.eml",
              Message("beta", "Tue, 02 Jan 2024 09:00:00 +0900", "In-Reply-To: <alpha@x>\r\nX-Priority: 1\r\n"));
    // The UnOpened line is put before the From line, so gamma is the one message loaded with its
    // unread mark set.
    WriteFile(folder_ / "20240103.000000.c.eml", "UnOpened: Yes\r\n" + Message("gamma", "Wed, 03 Jan 2024 09:00:00 +0900"));
  }

  // Runs the idle loader until every header is read.
  void LoadAll(TMainForm& form) {
    // The cap of 100 steps keeps a loader that never disarms from hanging the test; a folder that
    // needs more steps is simply left partly loaded.
    for (int i = 0; i < 100 && form.IdleArmed(); ++i) form.IdleStep();
  }

  // Opens the folder after saving a tree with a node "Work" holding alpha's
  // file, so that the tree file is read back.
  void OpenWithWorkNode(TMainForm& form) {
    // The first open and load give the store the items that the Work node refers to.
    ASSERT_TRUE(form.LoadFolder(folder_.string()));
    LoadAll(form);
    // The node is added only after every header is read, and SaveTree writes it out so that the
    // second LoadFolder rebuilds the tree from the file rather than from memory.
    TFilterNode* work = form.Store().Root.AddChild("Work");
    work->AddItem("20240101.000000.a.eml");
    form.Store().SaveTree(false);
    // Reopening proves that the node and its one item survive the round trip through the tree
    // file.
    ASSERT_TRUE(form.LoadFolder(folder_.string()));
    LoadAll(form);
  }

  // The fixture's mail folder under dataDir_, filled in SetUp.
  std::filesystem::path folder_;
};

TEST_F(MainFormTest, OpensAFolderAndLoadsEveryHeaderInIdleTime) {
  TMainForm form(services);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  // All three rows exist straight after LoadFolder, from the directory listing alone, before any
  // header is parsed.
  EXPECT_EQ(form.ListModel()->rowCount(), 3);
  // Before any header is read the rows show file names, newest name first.
  EXPECT_EQ(TMailListModel::ColumnText(*form.Store().ShownItems()[0], 0).toStdString().substr(0, 8), "20240103");
  LoadAll(form);
  EXPECT_TRUE(form.Store().AllLoaded());
  // After loading, row 0 holds gamma, the newest Date, and column 0 shows its subject.
  EXPECT_EQ(form.ListModel()->data(form.ListModel()->index(0, 0), Qt::DisplayRole).toString(), "gamma");
  // With no saved nodes there is still one top-level entry, and its first child is *others.
  ASSERT_EQ(form.TreeView()->topLevelItemCount(), 1);
  EXPECT_EQ(form.TreeView()->topLevelItem(0)->child(0)->text(0), "*others");
}

TEST_F(MainFormTest, EventLoopAloneFinishesLoadingThroughTheLoadersCalls) {
  // Enough messages that the workers are still reading when the window
  // first goes idle; the idle timer stops while it waits for them.
  for (int i = 0; i < 400; ++i) {
    char name[40], date[48];
    // Names 20230000 to 20230399 are all older than the fixture's 2024 names, so gamma must still
    // end up on top.
    std::snprintf(name, sizeof name, "20230%03d.000000.m.eml", i);
    // Days cycle through 1 to 28 and hours through 0 to 23, so every generated date is valid and
    // falls in January 2023.
    std::snprintf(date, sizeof date, "Sun, %02d Jan 2023 %02d:00:00 +0900", 1 + i % 28, i % 24);
    WriteFile(folder_ / name, Message("m" + std::to_string(i), date));
  }
  // Runs once with light loading checked and once without, so both worker modes must finish
  // through the timer and queued calls alone.
  for (const bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "all cores");
    TMainForm form(services);
    form.Acts().Action_LoadMailFiles_Light->setChecked(light);
    ASSERT_TRUE(form.LoadFolder(folder_.string()));
    // No IdleStep here: only the timer and the queued calls from the workers.
    QTRY_VERIFY_WITH_TIMEOUT(form.Store().AllLoaded(), 30000);
    // Once every header is read the idle timer must be disarmed and nothing may be left pending.
    EXPECT_FALSE(form.IdleArmed());
    EXPECT_EQ(form.Store().PendingCount(), 0);
    // 400 generated messages plus the fixture's three.
    ASSERT_EQ(form.ListModel()->rowCount(), 403);
    EXPECT_EQ(form.ListModel()->data(form.ListModel()->index(0, 0), Qt::DisplayRole).toString(), "gamma");
    // When loading ends, the first top-level tree entry is current.
    EXPECT_EQ(form.TreeView()->currentItem(), form.TreeView()->topLevelItem(0));
  }
}

// A stored download reaches the list as one inserted row: the current row
// keeps its message and the list is not reset.
TEST_F(MainFormTest, AStoredMessageIsInsertedAsOneRowWithoutAReset) {
  TMainForm form(services);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  LoadAll(form);
  // Row 1 is made current before the insert so that its shift can be checked afterwards.
  form.ListView()->setCurrentIndex(form.ListModel()->index(1, 0));
  TViewItem* current = form.ListModel()->ItemAt(1);
  // inserted stays -1 unless a rowsInserted signal arrives.
  int resets = 0, inserted = -1;
  QObject::connect(form.ListModel(), &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(form.ListModel(), &QAbstractItemModel::rowsInserted,
                   [&](const QModelIndex&, int first, int) { inserted = first; });
  const std::string delta = Message("delta", "Thu, 04 Jan 2024 09:00:00 +0900");
  WriteFile(folder_ / "20240104.000000.d.eml", delta);
  // The second argument is the header block only: the text up to and including the blank line,
  // hence find plus 4 for the two CRLFs.
  ASSERT_TRUE(form.Store().AddStoredMessage((folder_ / "20240104.000000.d.eml").string(),
                                            delta.substr(0, delta.find("\r\n\r\n") + 4)));
  EXPECT_EQ(resets, 0);
  // delta has the newest Date, so its row is inserted at position 0.
  EXPECT_EQ(inserted, 0);
  EXPECT_EQ(form.ListModel()->rowCount(), 4);
  EXPECT_EQ(form.ListModel()->data(form.ListModel()->index(0, 0), Qt::DisplayRole).toString(), "delta");
  // With one row inserted above it, the row that was 1 becomes 2 and still holds the same
  // TViewItem.
  EXPECT_EQ(form.ListView()->currentIndex().row(), 2);
  EXPECT_EQ(form.ListModel()->ItemAt(2), current);
}

TEST_F(MainFormTest, ALargeFolderShowsItsFirstRowsAtOnceAndGrowsKeepingTheCurrentRow) {
  const auto large = dataDir_ / "large";
  std::filesystem::create_directories(large);
  const int count = 4000;
  // Files m10000 to m13999 all share one Date, and m10000 is expected in the last row.
  for (int i = 0; i < count; ++i)
    WriteFile(large / ("m" + std::to_string(10000 + i) + ".eml"),
              Message("s" + std::to_string(i), "Mon, 01 Jan 2024 09:00:00 +0900"));
  TMainForm form(services);
  ASSERT_TRUE(form.LoadFolder(large.string()));
  // Right after LoadFolder only a first batch is listed; the bounds require more than 10 rows but
  // fewer than the whole folder.
  const int first = form.ListModel()->rowCount();
  ASSERT_GT(first, 10);
  ASSERT_LT(first, count);
  form.ListView()->setCurrentIndex(form.ListModel()->index(5, 0));
  TViewItem* current = form.ListModel()->ItemAt(5);
  // Steps until the directory listing is complete, which is a separate condition from every header
  // being read.
  for (int i = 0; i < 100 && !form.Store().ListingDone(); ++i) form.IdleStep();
  ASSERT_TRUE(form.Store().ListingDone());
  EXPECT_EQ(form.ListModel()->rowCount(), count);
  EXPECT_EQ(form.ListView()->currentIndex().row(), 5);
  EXPECT_EQ(form.ListModel()->ItemAt(5), current);
  EXPECT_EQ(form.ListModel()->ItemAt(count - 1)->FileName, (large / "m10000.eml").string());
  // "*all" already current when loading ends: the counts still replace the loading text.
  form.TreeView()->setCurrentItem(form.TreeView()->topLevelItem(0));
  // Up to 2000 steps are allowed here, since 4000 headers are read after the listing.
  for (int i = 0; i < 2000 && form.IdleArmed(); ++i) form.IdleStep();
  EXPECT_TRUE(form.Store().AllLoaded());
  // The status text has three fields: -1 while no row is selected, a count of 0, and the 4,000
  // total with a thousands separator.
  EXPECT_EQ(form.findChild<QLabel*>("StatusBar1")->text().toStdString(), "-1/0/4,000");
}

TEST_F(MainFormTest, ColumnSortAsksWhileLoadingAndSortsAfterwards) {
  TMainForm form(services);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  // Cancel is queued before SortByColumn, so the question asked during loading is refused.
  dialogs.AnswerMessage(TDialogResult::Cancel);
  form.SortByColumn(TMailListModel::ColSubject);
  // Exactly one question is asked, it names [DateTime] as the forced sort column, and its default
  // button is Cancel.
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "読込を中断して [DateTime] で強制ソートしますか？");
  EXPECT_EQ(dialogs.asked[0].defaultButton, TDialogResult::Cancel);
  // Refusing leaves loading unfinished; no forced sort took place.
  EXPECT_FALSE(form.Store().AllLoaded());

  LoadAll(form);
  // Joins the shown subjects in list order, each followed by a space.
  auto subjects = [&form] {
    std::string s;
    for (auto* i : form.Store().ShownItems()) s += i->Subject + " ";
    return s;
  };
  form.SortByColumn(TMailListModel::ColSubject);  // first sort: descending
  EXPECT_EQ(subjects(), "gamma beta alpha ");
  form.SortByColumn(TMailListModel::ColSubject);  // again: ascending
  EXPECT_EQ(subjects(), "alpha beta gamma ");
  form.SortByColumn(TMailListModel::ColDateTime);  // another column after a sort: newest first
  EXPECT_EQ(subjects(), "gamma beta alpha ");
}

TEST_F(MainFormTest, AddingANodeAndSelectingItNarrowsTheList) {
  TMainForm form(services);
  OpenWithWorkNode(form);
  QTreeWidgetItem* all = form.TreeView()->topLevelItem(0);
  // Two children under *all: *others and then Work.
  ASSERT_EQ(all->childCount(), 2);
  // Selecting Work shows only alpha, the one file that was added to it.
  form.TreeView()->setCurrentItem(all->child(1));
  ASSERT_EQ(form.Store().ShownItems().size(), 1u);
  EXPECT_EQ(form.Store().ShownItems()[0]->Subject, "alpha");
  form.TreeView()->setCurrentItem(all->child(0));  // *others
  // *others shows the two messages that are in no node, beta and gamma.
  EXPECT_EQ(form.Store().ShownItems().size(), 2u);
}

TEST_F(MainFormTest, OpeningARowShowsItsReplyTreeAndClearsTheUnreadMark) {
  TMainForm form(services);
  TReadMailForm reader(services);
  // Links the reader to the form so that Action_OpenMail shows the message in this reader.
  ConnectReader(form, reader);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  LoadAll(form);
  form.resize(1100, 400);
  form.show();
  Screenshot(form, "main-window");

  // beta replies to alpha: the reader shows both, beta selected.
  int betaRow = -1;
  // Finds beta's row by its subject instead of assuming a position.
  for (int r = 0; r < form.ListModel()->rowCount(); ++r)
    if (form.Store().ShownItems()[static_cast<size_t>(r)]->Subject == "beta") betaRow = r;
  ASSERT_GE(betaRow, 0);
  form.ListView()->setCurrentIndex(form.ListModel()->index(betaRow, 0));
  form.Acts().Action_OpenMail->trigger();
  // One root, alpha, with beta as its only child, a tree built from beta's In-Reply-To.
  ASSERT_EQ(reader.ReplyTreeView()->topLevelItemCount(), 1);
  EXPECT_TRUE(reader.ReplyTreeView()->topLevelItem(0)->text(0).startsWith("alpha"));
  EXPECT_EQ(reader.ReplyTreeView()->topLevelItem(0)->childCount(), 1);
  EXPECT_EQ(reader.windowTitle(), "メール: beta");
  EXPECT_TRUE(reader.MemoText()->toPlainText().contains("body of beta"));
  Screenshot(reader, "reader");

  // gamma was unread: opening it removes the private line from the file.
  TViewItem* gamma = form.Store().ShownItems()[0];
  // Row 0 is gamma because it is the newest; its flag comes from the UnOpened line written in
  // SetUp.
  ASSERT_EQ(gamma->Subject, "gamma");
  ASSERT_TRUE(gamma->Unopened);
  form.ListView()->setCurrentIndex(form.ListModel()->index(0, 0));
  // Opening clears the flag in memory and rewrites the file without the UnOpened line while
  // keeping the body.
  form.Acts().Action_OpenMail->trigger();
  EXPECT_FALSE(gamma->Unopened);
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(gamma->FileName, bytes));
  EXPECT_EQ(bytes.find("UnOpened:"), std::string::npos);
  EXPECT_NE(bytes.find("body of gamma"), std::string::npos);
}

TEST_F(MainFormTest, TreeCommandAddsAChildThroughTheDialogs) {
  TMainForm form(services);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  QTreeWidgetItem* all = form.TreeView()->topLevelItem(0);
  // The input dialog is answered in advance with OK and the name Projects.
  dialogs.AnswerInput(true, "Projects");
  // CommandAddChild is given the store entry behind the *all tree item and returns null if nothing
  // was added.
  ASSERT_NE(CommandAddChild(dialogs, form.EntryOf(all)), nullptr);
  EXPECT_EQ(dialogs.asked.back().title, "Add Child Node");
  // The new node sits directly under Root.
  EXPECT_EQ(form.Store().Root.Children.size(), 1u);
}

}  // namespace

namespace {

TEST_F(MainFormTest, SideMenuListsTheMainMenuWithoutDebugAndEndsWithExit) {
  TMainForm form(services);
  form.SideMenu()->ShowMenu();
  QStringList entries = form.SideMenu()->EntryTexts();
  EXPECT_TRUE(entries.contains("ファイル"));  // the "(&F)" accelerator is dropped
  EXPECT_FALSE(entries.contains("DEBUG"));
  ASSERT_GE(entries.size(), 2);
  // The last two entries are a separator and then Exit.
  EXPECT_EQ(entries[entries.size() - 2], "----");
  EXPECT_EQ(entries.last(), "終了");
  EXPECT_EQ(form.SideMenu()->currentItem()->text(0), "フォルダを開く");  // entry 1 is selected
}

TEST_F(MainFormTest, SideMenuListsExitOnce) {
  TMainForm form(services);
  form.SideMenu()->ShowMenu();
  // The pattern allows leading whitespace, so an indented second Exit entry would also be counted.
  EXPECT_EQ(form.SideMenu()->EntryTexts().filter(QRegularExpression("^\\s*終了$")).size(), 1);
}

TEST_F(MainFormTest, ExitClosesEveryWindowAndEndsTheProgram) {
  TMainForm form(services);
  TReadMailForm reader(services);
  TFindForm find(services, form.Store());
  TShowTextForm text(dialogs, &form);
  int exits = 0;
  // OnExit counts the requests to end the program; it must run exactly once even with four windows
  // open.
  form.OnExit = [&exits] { ++exits; };
  for (QWidget* w : std::initializer_list<QWidget*>{&form, &reader, &find, &text}) w->show();
  form.Acts().Action_Exit->trigger();
  for (QWidget* w : std::initializer_list<QWidget*>{&form, &reader, &find, &text})
    EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
  EXPECT_EQ(exits, 1);
}

// Pixels of the widget's picture that are plainly red.
int RedPixels(QWidget* w) {
  // Pending events are processed first so that the grab reflects the latest option state.
  QApplication::processEvents();
  const QImage image = w->grab().toImage();
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // A pixel counts as red when red is above 180 and green and blue are both below 80; the
      // comparison adds 1 or 0.
      n += c.red() > 180 && c.green() < 80 && c.blue() < 80;
    }
  return n;
}

// Paint events a widget receives.
struct TPaintCounter : QObject {
  // Paint events seen since the filter was installed.
  int paints = 0;
  // Counts Paint events and returns false so that the widget still paints normally.
  bool eventFilter(QObject*, QEvent* e) override {
    paints += e->type() == QEvent::Paint;
    return false;
  }
};

TEST_F(MainFormTest, DisplayOptionsRepaintTheListsAndTheReaderTree) {
  TMainForm form(services);
  TReadMailForm reader(services);
  TFindForm find(services, form.Store());
  ConnectReader(form, reader);
  ConnectFindForm(form, find);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  LoadAll(form);
  // Execute fills the search window's list so that its viewport has rows to repaint.
  find.Execute(false);
  ASSERT_FALSE(find.FindResults().empty());
  TViewItem* beta = nullptr;
  for (auto& i : form.Store().AllItems())
    if (i->Subject == "beta") beta = i.get();
  // beta's X-Priority: 1 loads as a priority below 3, the case the reply-tree colouring draws in
  // red.
  ASSERT_TRUE(beta && beta->Priority < 3);
  form.OnOpenItem(beta);
  // Selecting alpha moves the selection off beta, so any red pixels come from the colouring and
  // not from the selection.
  reader.ReplyTreeView()->setCurrentItem(reader.ReplyTreeView()->topLevelItem(0));  // alpha; beta unselected
  for (QWidget* w : std::initializer_list<QWidget*>{&form, &reader, &find}) w->show();
  // Waiting lets the first paints finish, so the counters see only the repaints the option causes.
  QTest::qWait(100);  // the first paints are over

  // The delivery-time option reaches the search list and the reader, not only the main list.
  TPaintCounter searchPaints, readerPaints;
  find.ListView()->viewport()->installEventFilter(&searchPaints);
  reader.MimePartView()->viewport()->installEventFilter(&readerPaints);
  form.Acts().Action_DeliveryTimeCheck->trigger();
  QApplication::processEvents();
  EXPECT_GT(searchPaints.paints, 0);
  EXPECT_GT(readerPaints.paints, 0);

  // The reply-tree colouring shows the high-priority reply in red once the option is on.
  EXPECT_EQ(RedPixels(reader.ReplyTreeView()->viewport()), 0);
  form.Acts().Action_ShowColor_in_ReplyTree->trigger();
  // More than 20 red pixels once the option is on, and none again once it is toggled back off.
  EXPECT_GT(RedPixels(reader.ReplyTreeView()->viewport()), 20);
  form.Acts().Action_ShowColor_in_ReplyTree->trigger();
  EXPECT_EQ(RedPixels(reader.ReplyTreeView()->viewport()), 0);
}

TEST_F(MainFormTest, OptionsAreReadAtStartAndWrittenAtExit) {
  // The settings are written before the form exists, so its constructor reads them.
  ASSERT_TRUE(WriteSetting(kSettingDebugMode, "yes"));
  ASSERT_TRUE(WriteSetting(kSettingDeliveryTimeCheck, "2"));
  {
    TMainForm form(services);
    EXPECT_TRUE(form.DebugMode());
    // A stored value of 2 leaves the delivery-time action unchecked.
    EXPECT_FALSE(form.Acts().Action_DeliveryTimeCheck->isChecked());
    EXPECT_TRUE(form.Acts().Action_SaveFilterNode->isVisible());  // DEBUG actions show in debug mode
    form.Acts().Action_DeliveryTimeCheck->trigger();               // asks nothing, shows its message
    // rfind at position 0 checks that the message starts with [送信日時].
    EXPECT_EQ(dialogs.asked.back().text.rfind("[送信日時]", 0), 0u);
    // The options are written back when the form closes.
    form.close();
  }
  // The trigger turned the option on and it is written as 1; "yes" for debug mode comes back as 1,
  // and the find-form option, never set here, is written as 0.
  EXPECT_EQ(ReadSetting(kSettingDeliveryTimeCheck, ""), "1");
  EXPECT_EQ(ReadSetting(kSettingDebugMode, ""), "1");
  EXPECT_EQ(ReadSetting(kSettingBringToFrontFindForm, ""), "0");
}

}  // namespace

namespace {

// Reads the status label named StatusBar1.
std::string StatusText(TMainForm& form) {
  return form.findChild<QLabel*>("StatusBar1")->text().toStdString();
}

TEST_F(MainFormTest, ABrokenFileCostsNoOtherMessageItsReplyTreeNorTheFolderItsCounts) {
  const std::filesystem::path other = dataDir_ / "other";
  std::filesystem::create_directories(other);
  WriteFile(other / "x.eml", Message("x", "Mon, 01 Jan 2024 09:00:00 +0900"));
  // No blank line ends this header, so this file is never loaded.
  WriteFile(folder_ / "20240104.000000.broken.eml", "Subject: cut off before the blank line\r\nFrom: a");

  TMainForm form(services);
  TReadMailForm reader(services);
  ConnectReader(form, reader);
  ASSERT_TRUE(form.LoadFolder(other.string()));
  LoadAll(form);
  // The other folder holds one message and has no selection.
  EXPECT_EQ(StatusText(form), "-1/0/1");

  // Switching: the other folder's counts go at once, this folder's come once it is read.
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  // The old folder's counts are cleared as soon as the switch starts, before loading ends.
  EXPECT_NE(StatusText(form), "-1/0/1");
  LoadAll(form);
  ASSERT_TRUE(form.Store().AllLoaded());
  // AllLoaded is true even with one file still pending: the broken one.
  EXPECT_EQ(form.Store().PendingCount(), 1);  // the broken file stays unread
  // The total of 4 includes the broken file.
  EXPECT_EQ(StatusText(form), "-1/0/4");
  form.ListView()->selectRow(1);
  QTest::qWait(20);  // the posted count update
  EXPECT_EQ(StatusText(form), "1/1/4");

  TViewItem* beta = nullptr;
  for (auto& i : form.Store().AllItems())
    if (i->Subject == "beta") beta = i.get();
  ASSERT_NE(beta, nullptr);
  form.OnOpenItem(beta);
  ASSERT_EQ(reader.ReplyTreeView()->topLevelItemCount(), 1);
  EXPECT_TRUE(reader.ReplyTreeView()->topLevelItem(0)->text(0).startsWith("alpha"));
  EXPECT_EQ(reader.ReplyTreeView()->topLevelItem(0)->childCount(), 1);
}

// Checks that fixed column widths follow the font the forms were built with, and that sort clicks
// move the header's indicator.
TEST_F(MainFormTest, FixedFormColumnsFitTheirBoldTextAndTheSortedColumnShowsItsArrow) {
  const QFont appFont = QApplication::font();
  QFont large = appFont;
  large.setPointSize(20);
  // The application font is large only while the two forms are built, so any column widths fixed
  // at construction must fit the 20-point font.
  QApplication::setFont(large);
  TMainForm form(services);
  TFindForm find(services, form.Store());
  QApplication::setFont(appFont);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  LoadAll(form);

  QFont bold = form.ListView()->font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  TViewItem& item = *form.Store().ShownItems()[0];
  for (QTableView* list : {form.ListView(), find.ListView()}) {
    for (int column : {int(TMailListModel::ColDateTime), int(TMailListModel::ColSize)}) {
      // The Size column is checked against a nine-digit value with separators, DateTime against
      // the real text of row 0.
      const QString text = column == TMailListModel::ColSize ? "888,888,888" : TMailListModel::ColumnText(item, column);
      // Each column must be at least 8 pixels wider than its text in bold.
      EXPECT_GE(list->columnWidth(column), metrics.horizontalAdvance(text) + 8)
          << list->objectName().toStdString() << " column " << column;
    }
  }

  QHeaderView* header = form.ListView()->horizontalHeader();
  EXPECT_TRUE(header->isSortIndicatorShown());
  // After loading, the header shows DateTime descending.
  EXPECT_EQ(header->sortIndicatorSection(), TMailListModel::ColDateTime);  // loaded: newest first
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  const struct {
    int column;
    Qt::SortOrder order;
  } clicks[] = {
      {TMailListModel::ColSubject, Qt::DescendingOrder},  // first sort of Subject: descending
      {TMailListModel::ColSubject, Qt::AscendingOrder},
      {TMailListModel::ColSize, Qt::DescendingOrder},     // another column after a sort: largest first
      {TMailListModel::ColDateTime, Qt::DescendingOrder}, // newest first
      {TMailListModel::ColDateTime, Qt::AscendingOrder},
  };
  // The clicks run in order, because each expected direction depends on the sort before it.
  for (const auto& click : clicks) {
    form.SortByColumn(click.column);
    EXPECT_EQ(header->sortIndicatorSection(), click.column);
    EXPECT_EQ(header->sortIndicatorOrder(), click.order) << "column " << click.column;
  }
}

TEST_F(MainFormTest, SearchRowsCanBeDroppedOnTheSelectedTreeEntry) {
  TMainForm form(services);
  OpenWithWorkNode(form);
  form.show();
  QApplication::processEvents();
  QTreeWidgetItem* workEntry = form.TreeView()->topLevelItem(0)->child(1);
  ASSERT_EQ(workEntry->text(0), "Work");
  form.TreeView()->setCurrentItem(workEntry);
  ASSERT_EQ(form.Store().ShownItems().size(), 1u);

  // A row of the search window dragged onto the entry whose list is shown.
  QMimeData data;
  // The drag data lists file names, one per line.
  data.setData(kMessageNamesMimeType, "20240102.000000.b.eml\n");
  const QPoint at = form.TreeView()->visualItemRect(workEntry).center();
  // The drag must be accepted on enter before a drop on the viewport will be taken.
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.TreeView()->viewport(), &enter);
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.TreeView()->viewport(), &drop);
  ASSERT_FALSE(dialogs.asked.empty());
  // The move question names the target node and the count of messages.
  EXPECT_EQ(dialogs.asked.back().text, "[Work] に移動しますか?\r\n\r\n移動するメールの数: 1");
  // A move onto the entry it is shown from keeps what the entry had.
  TFilterNode* node = form.Store().Root.FindChild("Work");
  ASSERT_NE(node, nullptr);
  std::vector<std::string> names;
  node->ItemNames(names);
  // Work keeps alpha and gains beta.
  EXPECT_EQ(names, (std::vector<std::string>{"20240101.000000.a.eml", "20240102.000000.b.eml"}));
  // The shown list follows the node at once.
  EXPECT_EQ(form.Store().ShownItems().size(), 2u);
}

}  // namespace

// Checks that a large folder fills its list through the timer and queued calls both when it is
// first opened and when it is opened again.
TEST_F(MainFormTest, ALargeFolderOpenedAgainTakesItsRowsFromTheCacheReadWhileTheWindowRuns) {
  // Past the first screens of rows: the second open reads the row cache on a
  // thread of its own, which calls the window when it is done.
  const auto large = dataDir_ / "large";
  std::filesystem::create_directories(large);
  const int count = 3000;
  for (int i = 0; i < count; ++i)
    WriteFile(large / ("m" + std::to_string(10000 + i) + ".eml"),
              Message("s" + std::to_string(i), "Mon, 01 Jan 2024 09:00:00 +0900"));
  // The first open writes the row cache and the second reads it; both must finish through the
  // event loop alone.
  for (int open = 0; open < 2; ++open) {
    SCOPED_TRACE(open);
    TMainForm form(services);
    ASSERT_TRUE(form.LoadFolder(large.string()));
    // Only the timer and the queued calls of the cache reader and the workers.
    QTRY_VERIFY_WITH_TIMEOUT(form.Store().AllLoaded(), 60000);
    EXPECT_EQ(form.Store().PendingCount(), 0);
    ASSERT_EQ(form.ListModel()->rowCount(), count);
    // s2999 comes from m12999, the last file name, and it is shown first.
    EXPECT_EQ(form.ListModel()->data(form.ListModel()->index(0, 0), Qt::DisplayRole).toString(), "s2999");
  }
  // A non-empty rowcache folder shows that the cache was written.
  EXPECT_FALSE(std::filesystem::is_empty(dataDir_ / "data" / "rowcache"));
}
