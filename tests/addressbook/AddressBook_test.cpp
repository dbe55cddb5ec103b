/*
 * Tests address book loading and searching. A folder holds AddressBook.csv or the older
 * AddressBook.txt, and LoadAddressBook picks one, fills the entries, the mode and the group list,
 * and may offer to rewrite a file that lacks a BOM. SearchAddressBook then filters entries by
 * keywords and group, returning display text with an index into the entries. Also covered are
 * address translation through the book and a domain table, conversion from the old format to CSV,
 * creation of empty books, and field splitting.
 */
#include "addressbook/AddressBook.h"

#include <gtest/gtest.h>

#include "accounts/TestFiles.h"
#include "mail/TextFile.h"
#include "support/ScriptedDialogs.h"

namespace brevilo {
namespace {

using testing::CrLf;
using testing::ReadBytes;
using testing::TScriptedDialogs;
using testing::TTempFolder;
using testing::WriteBytes;

// The UTF-8 BOM. Books that start with it load without the rewrite question, which
// Utf8RewriteOffer shows by leaving it out.
const std::string kBom = "\xEF\xBB\xBF";

// Hit displays, in the order the search returns them.
std::vector<std::string> Displays(const std::vector<TAddressHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.Display);
  return out;
}

class AddressBookTest : public ::testing::Test {
 protected:
  TTempFolder dir;
  TScriptedDialogs dialogs;
  TAddressBook book;

  // Returns the path that LoadAddressBook chose, or "" when it found no book.
  std::string Load(const std::string& name, const std::string& bytes) {
    WriteBytes(dir / name, bytes);
    return LoadAddressBook(book, dialogs, dir.Path());
  }
};

TEST_F(AddressBookTest, CsvPreferredOverOldFormat) {
  // With no file present yet, the book path is named as the .txt file.
  EXPECT_EQ(AddressBookPath(dir.Path()), dir / "AddressBook.txt");
  WriteBytes(dir / "AddressBook.txt", kBom + CrLf({"a@b.c", "d@e.f"}));
  WriteBytes(dir / "AddressBook.csv", kBom + CrLf({"DispName,Email,Group", "Taro,taro@example.jp,"}));
  // When both files exist, the CSV file is loaded.
  EXPECT_EQ(LoadAddressBook(book, dialogs, dir.Path()), dir / "AddressBook.csv");
  EXPECT_EQ(book.Mode, TAddressBookMode::Csv);
  // A CSV hit reads as a quoted "Name<address>", a comma, then the group. An empty group leaves a
  // trailing comma, and the header row is never a hit.
  EXPECT_EQ(Displays(SearchAddressBook(book, "", "", false, false)),
            (std::vector<std::string>{"\"Taro<taro@example.jp>\","}));
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(AddressBookTest, MissingBookLoadsNothing) {
  EXPECT_EQ(LoadAddressBook(book, dialogs, dir.Path()), "");
  EXPECT_TRUE(book.Entries.empty());
  EXPECT_TRUE(SearchAddressBook(book, "", "", false, false).empty());
}

TEST_F(AddressBookTest, ExportedColumnNamesQuotedBreaksAndCommas) {
  // Column names of a common contacts export; notes hold a quoted line break,
  // a name holds a comma inside quotes.
  Load("AddressBook.csv",
       kBom + CrLf({"Name,Given Name,Notes,E-mail 1 - Value,Group Membership",
                    "Taro Yamada,Taro,\"first line", "second line\",taro@example.jp,* myContacts ::: 友人",
                    "\"Doe, John\",John,,john@example.com,Work/Team",
                    "NoAddress,,,,"}));
  ASSERT_EQ(book.Entries.size(), 4u);
  // The quoted line break joins two physical lines with CR LF, so five lines give four entries:
  // the header, Taro, Doe and NoAddress.
  EXPECT_EQ(book.Entries[1], "Taro Yamada,Taro,\"first line\r\nsecond line\",taro@example.jp,* myContacts ::: 友人");
  // NoAddress has no e-mail value, so it is not listed; the name and address column names of the
  // export are recognised.
  EXPECT_EQ(Displays(SearchAddressBook(book, "", "", false, false)),
            (std::vector<std::string>{"\"Taro Yamada<taro@example.jp>\",* myContacts ::: 友人",
                                      "\"Doe, John<john@example.com>\",Work/Team"}));
  // Notes are searched only with all-text on.
  EXPECT_TRUE(SearchAddressBook(book, "second", "", false, false).empty());
  EXPECT_EQ(SearchAddressBook(book, "second", "", false, true).size(), 1u);
  // Here the group name is both the keyword and the group filter, and it matches the one entry in
  // that group.
  EXPECT_EQ(SearchAddressBook(book, "友人", "友人", false, false).size(), 1u);
  // " ::: " separates one entry's groups. A parent such as " Work" is listed even though no entry
  // belongs to it directly, and its subgroup follows with a "- " prefix.
  EXPECT_EQ(book.GroupList,
            (std::vector<std::string>{"（指定無し）", " * myContacts", " 友人", " Work", "- Work/Team"}));
}

// The header has no group column and its names differ from the expected set, so no row is a hit.
TEST_F(AddressBookTest, CsvWithoutTheThreeColumnsListsNothing) {
  Load("AddressBook.csv", kBom + CrLf({"Name,Email", "Taro,taro@example.jp"}));
  EXPECT_TRUE(SearchAddressBook(book, "", "", false, false).empty());
}

TEST_F(AddressBookTest, GroupListAndGroupSelection) {
  Load("AddressBook.csv", kBom + CrLf({"DispName,Email,Group",
                                       "One,one@example.jp,A/B",
                                       "Two,two@example.jp,A/C",
                                       "Three,three@example.jp,D",
                                       "Four,four@example.jp,A/B/X ::: C",
                                       "Five,five@example.jp,A"}));
  // Top-level groups appear in the order first met (A from One, D from Three, C from Four), each
  // followed by its subgroups. "+" marks a line with a later sibling and "-" the last one; A/B/X
  // gets "+-" because A/B still has the sibling A/C.
  EXPECT_EQ(book.GroupList, (std::vector<std::string>{"（指定無し）", " A", "+ A/B", "+- A/B/X", "- A/C", " D", " C"}));
  // GroupOfListItem drops the tree prefix, and the first item stands for no group.
  EXPECT_EQ(GroupOfListItem(book.GroupList[0]), "");
  EXPECT_EQ(GroupOfListItem(book.GroupList[3]), "A/B/X");

  auto names = [&](const std::string& group, bool recursive) {
    std::vector<std::string> out;
    for (const auto& h : SearchAddressBook(book, "", group, recursive, false))
      out.push_back(h.Display.substr(1, h.Display.find('<') - 1));
    return out;
  };
  EXPECT_EQ(names("A/B/X", false), (std::vector<std::string>{"Four"}));
  EXPECT_EQ(names("A/B", false), (std::vector<std::string>{"One"}));
  // A recursive search adds subgroups, and hits keep entry order: One (entry 1) comes before Four
  // (entry 4).
  EXPECT_EQ(names("A/B", true), (std::vector<std::string>{"One", "Four"}));
  EXPECT_EQ(names("A", false), (std::vector<std::string>{"Five"}));
  EXPECT_EQ(names("A", true), (std::vector<std::string>{"One", "Two", "Four", "Five"}));
  // The top-level "C" matches Four through its second group but not Two's A/C, so groups are
  // compared as whole paths.
  EXPECT_EQ(names("C", false), (std::vector<std::string>{"Four"}));
  EXPECT_EQ(names("", false).size(), 5u);
  // Indexes point into the entries.
  EXPECT_EQ(SearchAddressBook(book, "", "D", false, false)[0].Index, 3);
}

TEST_F(AddressBookTest, KeywordsIgnoreCaseWidthAndKana) {
  Load("AddressBook.csv", kBom + CrLf({"DispName,Email,Group", "ヤマダ Taro,taro@example.jp,", "Other,o@example.jp,"}));
  // Full-width letters and hiragana match ASCII and katakana in any case. Every keyword must
  // match, so "taro nobody" finds nothing.
  EXPECT_EQ(SearchAddressBook(book, "ＴＡＲＯ やまだ", "", false, false).size(), 1u);
  EXPECT_EQ(SearchAddressBook(book, "taro nobody", "", false, false).size(), 0u);
}

TEST_F(AddressBookTest, OldFormatSearchAndGroups) {
  // The "* Brevilo, AddressBook" line marks the old format. After the address, fields that begin
  // with '/' are groups and other fields are notes. The "<<" line and the line without an address
  // are not hits.
  Load("AddressBook.txt", kBom + CrLf({"* Brevilo, AddressBook",
                                       "\"Yamada, Taro\" <taro@example.jp>,/Work/Dev,memo",
                                       "<<hidden@example.jp",
                                       "hanako@example.jp,/Work,/Home",
                                       "plain line without address"}));
  EXPECT_EQ(book.Mode, TAddressBookMode::Old);
  EXPECT_EQ(book.GroupList, (std::vector<std::string>{"（指定無し）", " Work", "- Work/Dev", " Home"}));
  auto all = SearchAddressBook(book, "", "", false, false);
  ASSERT_EQ(all.size(), 2u);
  // An old-format hit shows the whole line unchanged, and its index counts the header as 0.
  EXPECT_EQ(all[0].Display, "\"Yamada, Taro\" <taro@example.jp>,/Work/Dev,memo");
  EXPECT_EQ(all[0].Index, 1);
  // Non-recursive "Work" finds only hanako; the recursive search adds Taro from /Work/Dev.
  EXPECT_EQ(SearchAddressBook(book, "", "Work", false, false).size(), 1u);
  EXPECT_EQ(SearchAddressBook(book, "", "Work", true, false).size(), 2u);
  // The note field "memo" is searched, here together with the group filter.
  EXPECT_EQ(SearchAddressBook(book, "memo", "Work/Dev", false, false).size(), 1u);
}

// A book of a single line is kept as its only entry but gets no mode and no groups.
TEST_F(AddressBookTest, OneLineBookIsNotProcessed) {
  EXPECT_EQ(Load("AddressBook.txt", "taro@example.jp,/G\r\n"), dir / "AddressBook.txt");
  EXPECT_EQ(book.Entries, (std::vector<std::string>{"taro@example.jp,/G"}));
  EXPECT_EQ(book.Mode, TAddressBookMode::None);
  EXPECT_TRUE(book.GroupList.empty());
  EXPECT_TRUE(dialogs.asked.empty());  // no rewrite offer
}

// The file has no BOM, so loading it asks once whether to rewrite it.
TEST_F(AddressBookTest, Utf8RewriteOffer) {
  const std::string text = CrLf({"DispName,Email,Group", "山田,yamada@example.jp,"});
  // Declined: not asked again while the window lives.
  dialogs.AnswerMessage(TDialogResult::No);
  Load("AddressBook.csv", text);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "AddressBook.csv を BOM付きUTF-8（文字コード）で上書きしますか?");
  EXPECT_EQ(dialogs.asked[0].title, "AddressBook.csv の文字コード");
  // The answer No clears OfferUtf8 on this book object, so reloading into the same book does not
  // ask again, and the file bytes stay unchanged.
  EXPECT_FALSE(book.OfferUtf8);
  LoadAddressBook(book, dialogs, dir.Path());
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(ReadBytes(dir / "AddressBook.csv"), text);

  // Accepted: rewritten with BOM, then told so.
  TAddressBook fresh;
  dialogs.AnswerMessage(TDialogResult::Yes);
  // A fresh book asks again (question 2); Yes rewrites the file and then shows a notice (question
  // 3).
  LoadAddressBook(fresh, dialogs, dir.Path());
  ASSERT_EQ(dialogs.asked.size(), 3u);
  EXPECT_EQ(dialogs.asked[2].text, "AddressBook.csv を上書きしました\r\n（文字コードをUTF-8に変更）");
  EXPECT_EQ(ReadBytes(dir / "AddressBook.csv"), kBom + text);
  EXPECT_EQ(fresh.Entries.size(), 2u);
}

TEST_F(AddressBookTest, TranslateAddress) {
  Load("AddressBook.csv", kBom + CrLf({"DispName,Email,Group", "山田太郎,Taro@Example.JP,"}));
  // The lookup ignores case in both the local part and the domain. The result puts the book's name
  // before the address as given, with the domain in lower case ("EXAMPLE.jp" becomes
  // "example.jp").
  EXPECT_EQ(TranslateAddress(book, "TARO@example.jp"), "山田太郎<TARO@example.jp>");
  EXPECT_EQ(TranslateAddress(book, "Someone <taro@EXAMPLE.jp>"), "山田太郎<taro@example.jp>");
  // An address not in the book, or text that is no address, comes back unchanged.
  EXPECT_EQ(TranslateAddress(book, "other@example.jp"), "other@example.jp");
  EXPECT_EQ(TranslateAddress(book, "not an address"), "not an address");

  // Old format: the book's first field as written.
  TTempFolder old;
  WriteBytes(old / "AddressBook.txt", kBom + CrLf({"* Brevilo, AddressBook", "\"Yamada, Taro\" <taro@example.jp>,/G"}));
  TAddressBook ob;
  LoadAddressBook(ob, dialogs, old.Path());
  // In old format, the result is the book's whole first field, not the address as given.
  EXPECT_EQ(TranslateAddress(ob, "Taro@Example.jp"), "\"Yamada, Taro\" <taro@example.jp>");

  // A domain equivalence folds listed subdomains, with its exceptions.
  std::vector<TDomainEquivalence> table = {{"example.jp", {"dev.example.jp", "ml.example.jp"}, "ml.example.jp", "", {"info"}}};
  EXPECT_EQ(NormalizeDomain("taro", "DEV.example.jp", table), "example.jp");
  EXPECT_EQ(NormalizeDomain("taro", "ml.example.jp", table), "ml.example.jp");
  EXPECT_EQ(NormalizeDomain("ta.ro", "dev.example.jp", table), "dev.example.jp");
  EXPECT_EQ(NormalizeDomain("info-desk", "dev.example.jp", table), "dev.example.jp");
  EXPECT_EQ(NormalizeDomain("infodesk", "dev.example.jp", table), "dev.example.jp");
  // The query domain is folded before lookup, and the folded domain appears in the result; a kept
  // domain finds no entry.
  EXPECT_EQ(TranslateAddress(book, "taro@dev.example.jp", table), "山田太郎<taro@example.jp>");
  EXPECT_EQ(TranslateAddress(book, "taro@ml.example.jp", table), "taro@ml.example.jp");
  TAddressBook devBook;
  devBook.Mode = TAddressBookMode::Csv;
  devBook.Entries = {"DispName,Email,Group", "Dev Taro,taro@dev.example.jp,"};
  // Book entries are folded too, so the dev address in the book matches a query for the base
  // domain.
  EXPECT_EQ(TranslateAddress(devBook, "taro@example.jp", table), "Dev Taro<taro@example.jp>");
}

TEST_F(AddressBookTest, ConvertOldFormatToCsv) {
  // With no old-format file there is nothing to convert: a message names the file and the call
  // returns false.
  EXPECT_FALSE(ConvertAddressBookToCsv(dialogs, dir.Path()));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "File Not Exists: AddressBook.txt");

  WriteBytes(dir / "AddressBook.txt",
             kBom + CrLf({"* Brevilo, AddressBook", "\"Yamada, Taro\" <taro@example.jp>,/Work/Dev,\"memo \"\"x\"\"\",/Home",
                          "", "hanako@example.jp"}));
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadTextLines(lines, dir / "AddressBook.txt"));
  // The result is a CSV header row, then one row per old line, and blank lines are dropped. The
  // old header line becomes a row with no name or address and "AddressBook" as a note. Groups lose
  // their leading '/' and are joined with " ::: ", and a note's quotes are doubled again inside
  // quotes.
  EXPECT_EQ(OldAddressBookToCsv(lines),
            (std::vector<std::string>{"DispName,Email,Group", ",,\"\",\"AddressBook\"",
                                      "\"Yamada, Taro\",\"taro@example.jp\",\"Work/Dev ::: Home\",\"memo \"\"x\"\"\"",
                                      "\"\",\"hanako@example.jp\",\"\","}));

  // An empty path from the save dialog means cancel, and nothing is written.
  dialogs.AnswerPath("");  // cancelled
  EXPECT_FALSE(ConvertAddressBookToCsv(dialogs, dir.Path()));
  dialogs.AnswerPath(dir / "AddressBook.csv");
  ASSERT_TRUE(ConvertAddressBookToCsv(dialogs, dir.Path()));
  EXPECT_EQ(ReadBytes(dir / "AddressBook.csv").substr(0, 3), kBom);

  // The converted book reads back with the same people and groups.
  LoadAddressBook(book, dialogs, dir.Path());
  EXPECT_EQ(book.Mode, TAddressBookMode::Csv);
  EXPECT_EQ(Displays(SearchAddressBook(book, "", "Work", true, false)),
            (std::vector<std::string>{"\"Yamada, Taro<taro@example.jp>\",Work/Dev ::: Home"}));
  EXPECT_EQ(SearchAddressBook(book, "", "", false, false).size(), 2u);
}

TEST_F(AddressBookTest, CreateMissingBookFiles) {
  // A new CSV gets the BOM and a header row, and a new .txt gets the BOM and the marker line; an
  // existing file is left as it is.
  EXPECT_EQ(CreateAddressBookFile(dir.Path(), true), dir / "AddressBook.csv");
  EXPECT_EQ(ReadBytes(dir / "AddressBook.csv"), kBom + "DispName,Email,Group\r\n");
  EXPECT_EQ(CreateAddressBookFile(dir.Path(), false), dir / "AddressBook.txt");
  EXPECT_EQ(ReadBytes(dir / "AddressBook.txt"), kBom + "* Brevilo, AddressBook\r\n");
  WriteBytes(dir / "AddressBook.csv", "kept");
  CreateAddressBookFile(dir.Path(), true);
  EXPECT_EQ(ReadBytes(dir / "AddressBook.csv"), "kept");
}

TEST(AddressFields, SplitRules) {
  struct Case {
    std::string entry;
    std::vector<std::string> fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"a, b ,  c \r", {"a", " b ", "c"}},
      {"a,", {"a", ""}},
      {"", {}},
  };
  // Commas split fields outside quotes, and a doubled quote inside quotes stands for one quote. A
  // trailing comma gives an empty last field, and an empty entry gives no fields; the fourth case
  // shows blanks and CR dropped from the first and last field while " b " keeps its spaces.
  for (const auto& c : cases) EXPECT_EQ(SplitAddressFields(c.entry), c.fields) << c.entry;
  // Lines are joined with CR LF while a quote is still open, and an empty line stays as its own
  // entry.
  EXPECT_EQ(CutAddressEntries({"a,\"b", "c\",d", "e", ""}), (std::vector<std::string>{"a,\"b\r\nc\",d", "e", ""}));
}

}  // namespace
}  // namespace brevilo
