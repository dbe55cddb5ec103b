/*
 * Tests the address-book picker window by writing a book file into the data folder, opening the
 * form, and driving its search field, group selector, copy buttons, keys, context menu and modal
 * entry point. Each test checks the list rows and the three recipient boxes afterwards. The
 * fixture helpers read rows from the list model, select rows through the view's selection model
 * and pick groups by their full path text. Answers to questions are queued on the shared dialogs
 * object before the action that asks, and the form takes them in order.
 */
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "AppTestSupport.h"
#include "addressbook/SelectMailAddressForm.h"
#include "addressbook/SelectMailAddressFormViews.h"
#include "mail/TextFile.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Written in front of every book by WriteBook.
const std::string kBom = "\xEF\xBB\xBF";
using Lines = std::vector<std::string>;

// A Japanese book: katakana and full-width names, nested groups, a note with
// a quoted line break, an entry for the sent-mail copy.
const char* const kBook =
    "DispName,Email,Group,Notes\r\n"
    "山田 太郎,taro@example.jp,営業部/第一課 ::: 同期,\"入社 2010\r\n旅行好き\"\r\n"
    "ヤマダ ハナコ,hanako@example.jp,営業部,\r\n"
    "ＳＵＺＵＫＩ Ｉｃｈｉｒｏ,ichiro@example.com,開発部/基盤/ネットワーク,\r\n"
    "#送信記録,me@example.jp,,\r\n"
    "\"Doe, John\",john@example.com,,\r\n";

// Each test starts from the base window fixture and keeps the data folder path, so books it writes
// are the files the form reads.
class SelectMailAddressFormTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // Taken only after the base setup has run; the panel titles checked below show this same
    // folder.
    data_ = DataFolder();
  }
  // Replaces any earlier file of that name, which lets a test rewrite a book and then reload it.
  void WriteBook(const std::string& name, const std::string& bytes) { WriteFile(JoinPath(data_, name), kBom + bytes); }

  // Opens a window on the book (shown, so the show steps have run).
  std::unique_ptr<TSelectMailAddressForm> Open() {
    // OpenWithShell is replaced so that no program is launched: each requested path is only
    // recorded in opened_ and reported as opened.
    auto form = std::make_unique<TSelectMailAddressForm>(services);
    form->OpenWithShell = [this](const std::string& path) {
      opened_.push_back(path);
      return true;
    };
    form->show();
    return form;
  }
  // Reads the display text of every row the list shows now, in model order, so the result reflects
  // the current search and group filter.
  static Lines Rows(TSelectMailAddressForm& form) {
    Lines out;
    for (int r = 0; r < form.ListModel()->rowCount(); ++r)
      out.push_back(S(form.ListModel()->index(r).data().toString()));
    return out;
  }
  static void SelectRows(TSelectMailAddressForm& form, std::initializer_list<int> rows) {
    // The old selection is cleared first so rows chosen in an earlier step do not stay selected;
    // each listed row is then added.
    form.ListView()->clearSelection();
    for (int r : rows)
      form.ListView()->selectionModel()->select(form.ListModel()->index(r), QItemSelectionModel::Select);
  }
  // Matches the whole item text, so a group must be given by its full path; a missing group fails
  // the test but lets it continue.
  static void SelectGroup(TSelectMailAddressForm& form, const std::string& path) {
    QComboBox* g = form.GroupSelector();
    for (int i = 0; i < g->count(); ++i)
      if (S(g->itemText(i)) == path) {
        g->setCurrentIndex(i);
        return;
      }
    ADD_FAILURE() << "no group " << path;
  }
  // A picture of the window when BREVILO_SCREENSHOT_DIR is set; held on screen for
  // BREVILO_SCREENSHOT_HOLD_MS so that a screen grab can include the window manager's frame.
  static void Look(TSelectMailAddressForm& form, const std::string& name) {
    Screenshot(form, name);
    // A hold value that atoi cannot read gives 0, so there is no wait.
    if (const char* hold = std::getenv("BREVILO_SCREENSHOT_HOLD_MS")) QTest::qWait(std::atoi(hold));
  }
  // The box's whole text with lines joined by newlines, as the expectations below write it.
  static std::string BoxText(TSelectMailAddressForm& form, TRecipientBox b) { return S(form.Box(b)->toPlainText()); }

  // The data folder the form reads its book from.
  std::string data_;
  // Paths passed to OpenWithShell, in call order.
  Lines opened_;
};

// Search folding: hiragana matches katakana, half-width matches full-width, case is ignored, and
// every word must be found.
TEST_F(SelectMailAddressFormTest, SearchFoldsKanaWidthAndCase) {
  WriteBook("AddressBook.csv", kBook);
  auto form = Open();
  // The panel title names the full path of the book that was loaded.
  EXPECT_EQ(S(form->Panel()->title()), "アドレス帳 （ \"" + JoinPath(data_, "AddressBook.csv") + "\" ファイルから検索）");
  // One row per entry: the five lines after the header.
  EXPECT_EQ(Rows(*form).size(), 5u);
  // A row shows name<address>, then the group path in quotes.
  EXPECT_EQ(Rows(*form)[0], "山田 太郎<taro@example.jp>,\"営業部/第一課 ::: 同期\"");

  // Each case sets the all-text box, types the keywords, and compares the addresses of the rows
  // left.
  struct Case {
    const char* keywords;
    bool allText;
    Lines firstFields;  // addresses of the rows found
  } cases[] = {
      {"やまだ", false, {"hanako@example.jp"}},          // hiragana finds katakana
      {"suzuki", false, {"ichiro@example.com"}},         // half-width finds full-width
      {"ｙａｍａｄａ 太郎", false, {}},                   // every word is needed
      {"山田　taro", false, {"taro@example.jp"}},    // an ideographic space separates words
      {"EXAMPLE.JP 営業", false, {"taro@example.jp", "hanako@example.jp"}},
      {"旅行好き", false, {}},                           // notes only with all text
      {"旅行好き", true, {"taro@example.jp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keywords);
    form->AllTextBox()->setChecked(c.allText);
    form->SearchEdit()->setText(QString::fromUtf8(c.keywords));
    Lines found;
    for (int r = 0; r < form->ListModel()->rowCount(); ++r) {
      TMailAddress a;
      // The address is parsed back out of the hit's display text, so the case lists need only the
      // address and not the whole row.
      ParseRowAddress(form->ListModel()->Hit(r).Display, a);
      found.push_back(a.local + "@" + a.domain);
    }
    EXPECT_EQ(found, c.firstFields);
  }
  // The hint follows the all-text box.
  EXPECT_EQ(S(form->AllTextBox()->toolTip()), "一覧に表示しないテキストも含めて検索します");
  // Unchecking switches the hint back to the one for the displayed text only.
  form->AllTextBox()->setChecked(false);
  EXPECT_EQ(S(form->AllTextBox()->toolTip()), "\"宛先表示\"<メールアドレス>　から検索します");

  // Typing narrows the list keystroke by keystroke; the completer offers names folded the same way.
  form->SearchEdit()->clear();
  // keyClicks sends one key at a time, so the filter runs after "j" and again after "jo"; only the
  // Doe, John row is left.
  QTest::keyClicks(form->SearchEdit(), "jo");
  EXPECT_EQ(Rows(*form), (Lines{"Doe, John<john@example.com>,\"\""}));
  form->SearchEdit()->clear();
  // Full-width input is folded before matching, giving two completions for the one entry: the name
  // first, then the address.
  form->Completer()->Update("ｊｏｈ");
  ASSERT_EQ(form->Completer()->completionModel()->rowCount(), 2);
  EXPECT_EQ(form->Completer()->completionModel()->index(0, 0).data().toString(), "Doe, John");
  form->Completer()->Update("x ｊｏｈ");
  EXPECT_EQ(form->Completer()->pathFromIndex(form->Completer()->completionModel()->index(1, 0)),
            "x john@example.com");
}

// Group tree building and the recursive filter.
TEST_F(SelectMailAddressFormTest, GroupTreeAndRecursion) {
  WriteBook("AddressBook.csv", kBook);
  auto form = Open();
  QComboBox* g = form->GroupSelector();
  Lines items;
  // GroupItemRole holds the path drawn with its depth: top-level groups start with a space, and
  // each level below adds a dash. The " ::: " separator in the first entry makes 同期 a group of its
  // own.
  for (int i = 0; i < g->count(); ++i) items.push_back(S(g->itemData(i, GroupItemRole).toString()));
  EXPECT_EQ(items, (Lines{"（指定無し）", " 営業部", "- 営業部/第一課", " 同期", " 開発部", "- 開発部/基盤",
                          "-- 開発部/基盤/ネットワーク"}));

  // Recursive 営業部 counts the entry in 営業部/第一課 as well as the one in 営業部 (2). Non-recursive 開発部
  // finds 0 because its only entry sits two levels down. The no-group item shows all 5.
  struct Case {
    const char* group;
    bool recursive;
    size_t rows;
  } cases[] = {
      {"営業部", true, 2},  {"営業部", false, 1},         {"営業部/第一課", false, 1}, {"同期", false, 1},
      {"開発部", false, 0}, {"開発部", true, 1},          {"開発部/基盤/ネットワーク", false, 1},
      {"（指定無し）", false, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.group) + (c.recursive ? " recursive" : ""));
    // The recursive box is set before the group is picked, and the row count is read after the
    // pick.
    form->RecursiveBox()->setChecked(c.recursive);
    SelectGroup(*form, c.group);
    EXPECT_EQ(Rows(*form).size(), c.rows);
  }
  SelectGroup(*form, "営業部");
  // SetBoxes takes the To, Cc and Bcc lines in that order.
  form->SetBoxes({Lines{"山田 太郎 <taro@example.jp>"}, Lines{}, Lines{}});
  g->showPopup();
  Look(*form, "address_groups");
  g->hidePopup();
}

// Copying an address already present in another box asks once. Yes moves it (removes the Cc copy),
// No keeps both, and Cancel copies nothing and leaves the boxes exactly as set, blank lines
// included.
TEST_F(SelectMailAddressFormTest, CopyingADuplicateAsksAndObeysEachAnswer) {
  WriteBook("AddressBook.csv", kBook);
  struct Case {
    TDialogResult answer;
    std::string to, cc;
  } cases[] = {
      {TDialogResult::Yes, "first@x.jp\n山田 太郎 <taro@example.jp>", "other@x.jp"},
      {TDialogResult::No, "first@x.jp\n山田 太郎 <taro@example.jp>", "Taro <TARO@example.jp>\nother@x.jp"},
      {TDialogResult::Cancel, "\nfirst@x.jp\n", "Taro <TARO@example.jp>\nother@x.jp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    // A fresh window per case, so each answer starts from the same boxes.
    auto form = Open();
    form->SetBoxes({Lines{"", "first@x.jp", ""}, Lines{"Taro <TARO@example.jp>", "other@x.jp"}, Lines{}});
    // The copy button stays disabled until a row is selected.
    EXPECT_FALSE(form->CopyButton(BoxTo)->isEnabled());
    SelectRows(*form, {0});
    EXPECT_TRUE(form->CopyButton(BoxTo)->isEnabled());
    // Cleared so that the one question of this case is asked[0].
    dialogs.asked.clear();
    dialogs.AnswerMessage(c.answer);
    form->CopyButton(BoxTo)->click();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].text,
              "既に登録済みのメールアドレスが1個あります\r\n重複する既登録のメールアドレスを削除しますか？\r\n"
              "  Cc: 山田 太郎 <taro@example.jp>");
    EXPECT_EQ(BoxText(*form, BoxTo), c.to);
    EXPECT_EQ(BoxText(*form, BoxCc), c.cc);
  }
}

// Focus moves between the search field and the list, and Enter, Escape and double clicks copy
// rows.
TEST_F(SelectMailAddressFormTest, KeysAndDoubleClicks) {
  WriteBook("AddressBook.csv", kBook);
  auto form = Open();
  form->activateWindow();
  // Waiting for activation first makes the hasFocus checks meaningful.
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_TRUE(form->SearchEdit()->hasFocus());

  // Up in the search field: the last row, in the list; Down there returns.
  QTest::keyClick(form->SearchEdit(), Qt::Key_Up);
  EXPECT_TRUE(form->ListView()->hasFocus());
  // Up from the search field lands on the last row, index 4 of five.
  EXPECT_EQ(form->ListView()->currentIndex().row(), 4);
  QTest::keyClick(form->ListView(), Qt::Key_Down);
  EXPECT_TRUE(form->SearchEdit()->hasFocus());
  // Down: the first row; Up there returns; Esc returns without closing.
  QTest::keyClick(form->SearchEdit(), Qt::Key_Down);
  EXPECT_EQ(form->ListView()->currentIndex().row(), 0);
  QTest::keyClick(form->ListView(), Qt::Key_Up);
  EXPECT_TRUE(form->SearchEdit()->hasFocus());
  // Return in the search field moves into the list without copying.
  QTest::keyClick(form->SearchEdit(), Qt::Key_Return);
  EXPECT_TRUE(form->ListView()->hasFocus());
  // Escape in the list does not close the window; it only returns focus to the search field.
  QTest::keyClick(form->ListView(), Qt::Key_Escape);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(form->SearchEdit()->hasFocus());

  // Enter in the list copies to To and goes back to the search field.
  QTest::keyClick(form->SearchEdit(), Qt::Key_Down);
  // The copied address takes the form name <address>, with a space, unlike the row text.
  QTest::keyClick(form->ListView(), Qt::Key_Return);
  EXPECT_EQ(BoxText(*form, BoxTo), "山田 太郎 <taro@example.jp>");
  EXPECT_TRUE(form->SearchEdit()->hasFocus());
  EXPECT_TRUE(form->isVisible());

  // Shift with one row: the entry's fields one a line, and nothing is copied.
  SelectRows(*form, {0});
  dialogs.AnswerEditText(true, "changed");
  form->ListViewDblClick(true);
  ASSERT_EQ(dialogs.asked.back().kind, "edit");
  EXPECT_EQ(dialogs.asked.back().title, "山田 太郎<taro@example.jp>,\"営業部/第一課 ::: 同期\"");
  EXPECT_EQ(dialogs.asked.back().text, "山田 太郎\ntaro@example.jp\n営業部/第一課 ::: 同期\n入社 2010\r\n旅行好き\n");
  EXPECT_EQ(BoxText(*form, BoxTo), "山田 太郎 <taro@example.jp>");
  EXPECT_EQ(form->Book().Entries[1].find("changed"), std::string::npos);

  // Double clicks: "#" goes to Cc alone; several rows go to To; no address is never copied.
  SelectRows(*form, {3});
  form->ListViewDblClick(false);
  EXPECT_EQ(BoxText(*form, BoxCc), "#送信記録 <me@example.jp>");
  // Rows 3 and 4 go to To. A name containing a comma is quoted on copying.
  SelectRows(*form, {3, 4});
  dialogs.AnswerMessage(TDialogResult::No);  // "#送信記録" is in Cc already: keep it there too
  form->ListViewDblClick(false);
  EXPECT_EQ(BoxText(*form, BoxTo),
            "山田 太郎 <taro@example.jp>\n#送信記録 <me@example.jp>\n\"Doe, John\" <john@example.com>");
}

TEST_F(SelectMailAddressFormTest, TranslatePerBoxAndForAll) {
  WriteBook("AddressBook.csv", kBook);
  auto form = Open();
  form->SetBoxes({Lines{"TARO@example.jp"}, Lines{"Hanako@Example.jp", "nobody@x.jp"}, Lines{"john@EXAMPLE.com"}});
  // Opening the popup on the Cc box limits Translate to that box, so To stays as typed.
  form->PreparePopup(BoxCc);
  form->MenuActions().Translate->trigger();
  EXPECT_EQ(BoxText(*form, BoxTo), "TARO@example.jp");
  EXPECT_EQ(BoxText(*form, BoxCc), "ヤマダ ハナコ<Hanako@example.jp>\nnobody@x.jp");
  form->PreparePopup(-1);  // opened on the list: all three boxes
  form->MenuActions().Translate->trigger();
  EXPECT_EQ(BoxText(*form, BoxTo), "山田 太郎<TARO@example.jp>");
  EXPECT_EQ(BoxText(*form, BoxBcc), "Doe, John<john@example.com>");

  // Sets up a filtered, selected list for the picture taken below.
  form->SearchEdit()->setText("example.jp");
  SelectRows(*form, {1});
  Look(*form, "address_window");
}

// Open CSV and Open TXT appear only when their file exists, and Convert only for a TXT book with
// no CSV. In these four cases, Load appears only with a CSV in debug mode. Translate and Open
// Folder are always shown.
TEST_F(SelectMailAddressFormTest, MenuVisibilityFollowsFilesAndDebugMode) {
  struct Case {
    bool csv, txt, debug;
    bool openCsv, openTxt, convert, load;
  } cases[] = {
      {false, false, false, false, false, false, false},
      {true, false, true, true, false, false, true},
      {false, true, false, false, true, true, false},
      {true, true, false, true, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.csv) + std::to_string(c.txt) + std::to_string(c.debug));
    // Both files are removed first so that each case starts with exactly the files it names;
    // remove returns false for a missing file.
    std::filesystem::remove(JoinPath(data_, "AddressBook.csv"));
    std::filesystem::remove(JoinPath(data_, "AddressBook.txt"));
    if (c.csv) WriteBook("AddressBook.csv", kBook);
    if (c.txt) WriteBook("AddressBook.txt", "a@b.jp\r\nc@d.jp\r\n");
    auto form = Open();
    // Set after Open but before PreparePopup, which reads it when deciding what to show.
    form->DebugMode = [&c] { return c.debug; };
    form->PreparePopup(-1);
    const auto& a = form->MenuActions();
    EXPECT_EQ(a.OpenCsv->isVisible(), c.openCsv);
    EXPECT_EQ(a.OpenTxt->isVisible(), c.openTxt);
    EXPECT_EQ(a.Convert->isVisible(), c.convert);
    EXPECT_EQ(a.Load->isVisible(), c.load);
    EXPECT_TRUE(a.Translate->isVisible());
    EXPECT_TRUE(a.OpenFolder->isVisible());
  }
}

// With no book, the search field and group selector are disabled and focus starts in the To box.
TEST_F(SelectMailAddressFormTest, NoBookThenOpenCreatesItAndReloadFindsIt) {
  auto form = Open();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  EXPECT_EQ(S(form->Panel()->title()), "アドレス帳の読込み失敗");
  EXPECT_FALSE(form->SearchEdit()->isEnabled());
  EXPECT_FALSE(form->GroupSelector()->isEnabled());
  EXPECT_TRUE(form->Box(BoxTo)->hasFocus());

  // Open Folder passes the data folder, and Open CSV passes the book path, creating the book first
  // when it is missing.
  form->MenuActions().OpenFolder->trigger();
  form->MenuActions().OpenCsv->trigger();
  EXPECT_EQ(opened_, (Lines{data_, JoinPath(data_, "AddressBook.csv")}));
  // The new book holds its header only; after the user adds a line, Load finds it.
  Lines created;
  // The created book holds only a header, without the Notes column.
  ASSERT_TRUE(LoadTextLines(created, JoinPath(data_, "AddressBook.csv")));
  EXPECT_EQ(created, Lines{"DispName,Email,Group"});
  // Rewritten behind the form's back; only Load makes the new row appear and re-enables search.
  WriteBook("AddressBook.csv", "DispName,Email,Group\r\n鈴木,suzuki@example.jp,\r\n");
  form->MenuActions().Load->trigger();
  EXPECT_TRUE(form->SearchEdit()->isEnabled());
  EXPECT_EQ(Rows(*form), (Lines{"鈴木<suzuki@example.jp>,\"\""}));
}

// A TXT book shows its lines as typed, fields quoted.
TEST_F(SelectMailAddressFormTest, ConvertOldBookThenShowsTheCsv) {
  WriteBook("AddressBook.txt", "山田 太郎 <taro@example.jp>,/営業部/第一課,メモ\r\nhanako@example.jp\r\n");
  auto form = Open();
  // The book still holds only the TXT lines here; the CSV rows appear only after Convert.
  EXPECT_EQ(Rows(*form), (Lines{"山田 太郎 <taro@example.jp>,\"/営業部/第一課\",\"メモ\"", "hanako@example.jp"}));
  // The answered path is where Convert writes the CSV.
  dialogs.AnswerPath(JoinPath(data_, "AddressBook.csv"));
  form->MenuActions().Convert->trigger();
  EXPECT_EQ(form->Book().Mode, TAddressBookMode::Csv);
  EXPECT_EQ(Rows(*form), (Lines{"山田 太郎<taro@example.jp>,\"営業部/第一課\"", "<hanako@example.jp>,\"\""}));
}

// EditRecipients opens the form modally and writes the boxes back into the lists only on accept.
TEST_F(SelectMailAddressFormTest, EditRecipientsReturnsTheBoxesOnOkOnly) {
  WriteBook("AddressBook.csv", kBook);
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    Lines to = {"  a@x.jp  "}, cc = {"b@x.jp"}, bcc;
    std::string title;
    // A zero-delay timer runs inside the modal loop once the dialog is up, which is the only point
    // where the test can drive it.
    QTimer::singleShot(0, [&] {
      auto* form = qobject_cast<TSelectMailAddressForm*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr);
      title = S(form->windowTitle());
      // The box shows the To line trimmed of its spaces.
      EXPECT_EQ(S(form->Box(BoxTo)->toPlainText()), "a@x.jp");
      SelectRows(*form, {1});
      form->AddSelectedTo(BoxBcc);
      form->Box(BoxCc)->setPlainText("b@x.jp\n\n  ");
      ok ? form->accept() : form->reject();
    });
    // On reject the lists come back untouched: to keeps its spaces and bcc stays empty. On accept,
    // to is trimmed, the blank and space-only lines added to Cc are dropped, and Bcc gets row 1.
    EXPECT_EQ(EditRecipients(services, nullptr, "メールの送信先の編集 ", to, cc, bcc), ok);
    EXPECT_EQ(title, "メールの送信先の編集 ");
    EXPECT_EQ(to, Lines{ok ? "a@x.jp" : "  a@x.jp  "});
    EXPECT_EQ(cc, Lines{"b@x.jp"});
    EXPECT_EQ(bcc, ok ? Lines{"ヤマダ ハナコ <hanako@example.jp>"} : Lines{});
  }
}

}  // namespace
