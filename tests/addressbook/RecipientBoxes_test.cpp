/*
 * Tests the helpers behind the To, Cc and Bcc boxes: splitting a typed field into addresses,
 * completions from the address book, drawing search rows and reading their address, finding
 * recipients already in a box, and adding rows with a question about duplicates. TRecipientBoxes
 * holds one list of lines per box, indexed in To, Cc, Bcc order. AddRowsToBox uses
 * FindDuplicateRecipients to build its question and changes the boxes according to the answer.
 */
#include "addressbook/RecipientBoxes.h"

#include <gtest/gtest.h>

#include "addressbook/AddressBook.h"
#include "support/ScriptedDialogs.h"

namespace brevilo {
namespace {

using testing::TScriptedDialogs;
using Lines = std::vector<std::string>;

// These match CSV search hit displays: a quoted "name<address>", then a comma and the group.
const std::string kHanako = "\"花子<hanako@example.jp>\",友人";
const std::string kTaro = "\"Taro Yamada<Taro@Example.JP>\",Work/Team";
const std::string kDoe = "\"Doe, John<john@example.com>\",";

TEST(RecipientBoxesTest, TypedFieldSplitsOutsideQuotesAndAngles) {
  const std::pair<std::string, Lines> rows[] = {
      {"a@example.jp; b@example.jp", {"a@example.jp", "b@example.jp"}},
      {"\"Doe, John\" <jd@example.com>, 花子 <hanako@example.jp>,", {"\"Doe, John\" <jd@example.com>", "花子 <hanako@example.jp>"}},
      {"<odd,angle@example.jp>;;  ", {"<odd,angle@example.jp>"}},
      {"", {}},
  };
  // Commas and semicolons split the field only outside quotes and angle brackets. Pieces are
  // trimmed, and empty pieces are dropped.
  for (const auto& [text, entries] : rows) EXPECT_EQ(SplitRecipientField(text), entries) << text;
}

TEST(RecipientBoxesTest, CompletionsAreTheBooksAddressesOnce) {
  TAddressBook book;
  book.Mode = TAddressBookMode::Csv;
  book.Entries = {kCsvHeader, "花子,hanako@example.jp,友人", "Taro,taro@example.jp,", "花子,hanako@example.jp,Work",
                  "no address,,x"};
  BuildAddressGroups(book);
  // Each completion reads "name <address>". A repeated address appears once, with its first row,
  // while the header and rows without an address are skipped.
  EXPECT_EQ(RecipientCompletions(book), (Lines{"花子 <hanako@example.jp>", "Taro <taro@example.jp>"}));
}

TEST(RecipientBoxesTest, RowTextAndRowAddress) {
  struct Case {
    // drawn is the row's text without the quotes around its first field, with each later field put
    // in quotes.
    std::string display, drawn, address;  // address "" when the row is no address
  } cases[] = {
      {kHanako, "花子<hanako@example.jp>,\"友人\"", "hanako@example.jp"},
      {kDoe, "Doe, John<john@example.com>,\"\"", "john@example.com"},
      {"taro@example.jp,/Work,memo", "taro@example.jp,\"/Work\",\"memo\"", "taro@example.jp"},
      {"taro@example.jp", "taro@example.jp", "taro@example.jp"},
      {"\"No address<>\",Group.x@", "No address<>,\"Group.x@\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    EXPECT_EQ(AddressRowText(c.display), c.drawn);
    TMailAddress a;
    // Empty brackets mean no address, even though the group field holds '@'.
    EXPECT_EQ(ParseRowAddress(c.display, a), !c.address.empty());
    if (!c.address.empty()) {
      EXPECT_EQ(a.local + "@" + a.domain, c.address);
    }
  }
}

TEST(RecipientBoxesTest, DuplicatesAreFoundPerBoxInBoxOrder) {
  TMailAddress taro, hanako;
  ASSERT_TRUE(ParseRowAddress(kTaro, taro));
  ASSERT_TRUE(ParseRowAddress(kHanako, hanako));
  struct Case {
    const char* name;
    // The three lists are To, Cc and Bcc, in that order.
    TRecipientBoxes boxes;
    Lines expected;
  } cases[] = {
      {"none", {Lines{"someone@example.jp"}, Lines{}, Lines{"x <other@example.jp>"}}, {}},
      {"case of local part and domain ignored",
       {Lines{}, Lines{"T <taro@example.jp>"}, Lines{}},
       {"  Cc: Taro Yamada <Taro@Example.JP>"}},
      // Bcc is met before To in the walk; the question still lists To first.
      {"To before Bcc",
       {Lines{"hanako@example.jp"}, Lines{}, Lines{"taro@EXAMPLE.jp", "hanako@example.jp"}},
       {"  To: 花子 <hanako@example.jp>", "  Bcc: Taro Yamada <Taro@Example.JP>", "  Bcc: 花子 <hanako@example.jp>"}},
      {"one line per box even when a box repeats it",
       {Lines{"taro@example.jp", "Taro <taro@example.jp>"}, Lines{}, Lines{}},
       {"  To: Taro Yamada <Taro@Example.JP>"}},
      {"lines that are no address never match", {Lines{"taro", "", "@example.jp"}, Lines{}, Lines{}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each line is "  Box: name <address>" and uses the name and letter case of the row being
    // added, not those of the line in the box.
    EXPECT_EQ(FindDuplicateRecipients(c.boxes, {taro, hanako}), c.expected);
  }
}

TEST(RecipientBoxesTest, AddRowsAnswersYesNoCancel) {
  const TRecipientBoxes start = {Lines{"", "first@example.jp", "  "}, Lines{"Old Name <TARO@example.jp>", "keep@x.jp"},
                                 Lines{}};
  struct Case {
    TDialogResult answer;
    bool result;
    TRecipientBoxes expected;
  } cases[] = {
      {TDialogResult::Yes, true,
       {Lines{"first@example.jp", "Taro Yamada <Taro@Example.JP>"}, Lines{"keep@x.jp"}, Lines{}}},
      {TDialogResult::No, true,
       {Lines{"first@example.jp", "Taro Yamada <Taro@Example.JP>"}, Lines{"Old Name <TARO@example.jp>", "keep@x.jp"},
        Lines{}}},
      {TDialogResult::Cancel, false, start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    TScriptedDialogs dialogs;
    dialogs.AnswerMessage(c.answer);
    TRecipientBoxes boxes = start;
    // Taro is added to To while Cc already holds him, and the broken row is dropped. Yes also
    // removes the Cc line, No keeps it, and Cancel returns false with the boxes unchanged. For Yes
    // and No, To loses its blank lines.
    EXPECT_EQ(AddRowsToBox(boxes, BoxTo, {kTaro, "\"broken<>\","}, dialogs), c.result);
    EXPECT_EQ(boxes, c.expected);
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].title, "重複するメールアドレスの置換");
    EXPECT_EQ(dialogs.asked[0].text,
              "既に登録済みのメールアドレスが1個あります\r\n重複する既登録のメールアドレスを削除しますか？\r\n"
              "  Cc: Taro Yamada <Taro@Example.JP>");
    EXPECT_EQ(dialogs.asked[0].buttons, TDialogButtons::YesNoCancel);
  }
}

TEST(RecipientBoxesTest, AddRowsWithoutDuplicatesAsksNothingAndKeepsListOrder) {
  TScriptedDialogs dialogs;
  TRecipientBoxes boxes = {Lines{}, Lines{"", "a@b.jp", ""}, Lines{}};
  EXPECT_TRUE(AddRowsToBox(boxes, BoxCc, {kHanako, kDoe}, dialogs));
  // Blank lines in Cc are removed and rows are appended in the given order. Doe's name is quoted
  // because it holds a comma.
  EXPECT_EQ(boxes[BoxCc], (Lines{"a@b.jp", "花子 <hanako@example.jp>", "\"Doe, John\" <john@example.com>"}));
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST(RecipientBoxesTest, TranslateUsesTheBooksName) {
  TAddressBook book;
  book.Mode = TAddressBookMode::Csv;
  book.Entries = {"DispName,Email,Group", "山田 太郎,taro@example.jp,"};
  Lines lines = {"TARO@example.jp", "x@y.jp", ""};
  TranslateRecipientLines(book, lines);
  // Lines are translated in place through the book; unmatched and empty lines stay as they are.
  EXPECT_EQ(lines, (Lines{"山田 太郎<TARO@example.jp>", "x@y.jp", ""}));
}

TEST(RecipientBoxesTest, BoxTextRoundTrip) {
  // Both CR LF and LF end a line, and an empty inner line is kept. Empty text gives no lines, and
  // joining uses LF only.
  EXPECT_EQ(SplitBoxText("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_TRUE(SplitBoxText("").empty());
  EXPECT_EQ(JoinBoxText({"a", "", "b"}), "a\n\nb");
}

}  // namespace
}  // namespace brevilo
