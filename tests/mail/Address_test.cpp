/*
 * Tests how address text is parsed, formatted and stored as a quoted list. ParseAddress splits
 * text into a name, a local part and a domain, and FormatAddress builds display text from those
 * parts, quoting names that need it. SplitQuoted and JoinQuoted convert between a comma list with
 * doubled quotes and its entries. DecodeAddressList turns a raw header value into that stored
 * list. The last test checks it against a reference built from SplitAddressList, SplitHeaderLines
 * and DecodeHeaderText, one line at a time.
 */
#include "mail/Address.h"

#include <gtest/gtest.h>

#include "mail/HeaderAccess.h"

namespace brevilo {
namespace {

// When ok is false, the name, local and domain fields are not compared.
struct ParseCase {
  std::string text;
  bool ok;
  std::string name, local, domain;
};

TEST(ParseAddress, AngleCommentAndBareForms) {
  // Worked cases: names in single quotes or nested quotes lose them, blanks around "@" are
  // trimmed, and an unclosed "(" stays inside the domain. Text with nothing before "@", or with no
  // "@" at all, fails.
  const std::vector<ParseCase> cases = {
      {"Taro Yamada <taro@example.jp>", true, "Taro Yamada", "taro", "example.jp"},
      {"  \"Yamada, Taro\" <taro@example.jp> (work)", true, "Yamada, Taro", "taro", "example.jp"},
      {"山田 太郎<taro@example.jp>", true, "山田 太郎", "taro", "example.jp"},
      {"<a@b> <taro@example.jp>", true, "<a@b>", "taro", "example.jp"},  // the last bracket pair wins
      {"taro@example.jp (Taro Yamada)", true, "Taro Yamada", "taro", "example.jp"},
      {"taro@example.jp", true, "", "taro", "example.jp"},
      {" taro @ example.jp ", true, "", "taro", "example.jp"},
      {"'Taro' <taro@example.jp>", true, "Taro", "taro", "example.jp"},
      {"\" \"Taro\" \" <taro@example.jp>", true, "Taro", "taro", "example.jp"},
      {"\"'Taro'\" <taro@example.jp>", true, "Taro", "taro", "example.jp"},
      {"taro@example.jp (", true, "", "taro", "example.jp ("},
      {"no address here", false, "", "", ""},
      {"@example.jp", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    TMailAddress a;
    ASSERT_EQ(ParseAddress(c.text, a), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(a.name, c.name) << c.text;
    EXPECT_EQ(a.local, c.local) << c.text;
    EXPECT_EQ(a.domain, c.domain) << c.text;
  }
}

// Text with no parsable address comes back unchanged.
TEST(AddressOf, AddressOrTextUnchanged) {
  EXPECT_EQ(AddressOf("Taro <taro@example.jp>"), "taro@example.jp");
  EXPECT_EQ(AddressOf("#送信記録"), "#送信記録");
}

TEST(FormatAddress, QuotesNamesWithSpecialCharacters) {
  // Names are trimmed and lose their outer quotes, and an empty name gives the bare address. A
  // comma, "@" or parentheses make the name quoted, but full-width brackets do not.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"Taro Yamada", "taro@example.jp", "Taro Yamada <taro@example.jp>"},
      {" \"Taro\" ", " taro@example.jp ", "Taro <taro@example.jp>"},
      {"", "taro@example.jp", "taro@example.jp"},
      {"\"\"", "taro@example.jp", "taro@example.jp"},
      {"Yamada, Taro", "taro@example.jp", "\"Yamada, Taro\" <taro@example.jp>"},
      {"taro@home", "taro@example.jp", "\"taro@home\" <taro@example.jp>"},
      {"山田（営業）", "taro@example.jp", "山田（営業） <taro@example.jp>"},  // full-width brackets are plain
  };
  for (const auto& [name, address, shown] : cases) EXPECT_EQ(FormatAddress(name, address), shown) << name;
  // The three-argument form joins the local part and domain with "@".
  EXPECT_EQ(FormatAddress("A (B)", "a", "example.jp"), "\"A (B)\" <a@example.jp>");
}

// With true the list is cleared before splitting, so "kept" disappears. An unclosed quote runs to
// the end, and an unquoted piece keeps its leading blank, as in " b".
TEST(QuotedList, SplitAndJoin) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"\"a\",\"b\"", {"a", "b"}},
      {"a, b", {"a", " b"}},
      {"\"x, y\",z", {"x, y", "z"}},
      {"\"say \"\"hi\"\"\",b", {"say \"hi\"", "b"}},
      {"\"open, never closed", {"open, never closed"}},
      {"", {""}},
      {",", {"", ""}},
  };
  for (const auto& [text, pieces] : cases) {
    std::vector<std::string> list = {"kept"};
    SplitQuoted(',', list, text, true);
    EXPECT_EQ(list, pieces) << text;
  }
  std::vector<std::string> list = {"kept"};
  // With false the pieces are appended after the existing "kept".
  SplitQuoted(';', list, "a;b", false);
  EXPECT_EQ(list, (std::vector<std::string>{"kept", "a", "b"}));

  // Each entry is quoted with its inner quotes doubled. An empty entry leaves nothing between two
  // commas.
  EXPECT_EQ(JoinQuoted({"a", "say \"hi\"", "", "b"}), "\"a\",\"say \"\"hi\"\"\",,\"b\"");
  EXPECT_EQ(JoinQuoted({}), "");
  // Join then split gives the list back.
  const std::vector<std::string> entries = {"Taro <t@example.jp>", "\"q\" x", "c,d"};
  std::vector<std::string> back;
  SplitQuoted(',', back, JoinQuoted(entries), true);
  EXPECT_EQ(back, entries);
}

// Entries are trimmed as a whole, split on commas and joined with CRLF plus the prefix. " b@y"
// keeps its blank, and blank entries vanish.
TEST(QuotedList, SplitAddressListWithPrefix) {
  EXPECT_EQ(SplitAddressList(" a@x, b@y,c@z "), "a@x\r\n b@y\r\nc@z");
  EXPECT_EQ(SplitAddressList("a@x,b@y", "Cc: "), "a@x\r\nCc: b@y");
  EXPECT_EQ(SplitAddressList(" , "), "");
}

// Encoded words are decoded, the quotes around a name are removed, and each entry is requoted
// whole. Empty entries are dropped.
TEST(DecodeAddressList, StoredForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Taro Yamada <taro@example.jp>, hanako@example.jp",
       "\"Taro Yamada <taro@example.jp>\",\"hanako@example.jp\""},
      {"\"Yamada, Taro\" <taro@example.jp>", "\"Yamada, Taro <taro@example.jp>\""},
      {"=?UTF-8?B?5bGx55SwLCDlpKrpg44=?= <taro@example.jp>", "\"山田, 太郎 <taro@example.jp>\""},
      {"=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>", "\"山田 <yamada@example.jp>\""},
      {" , ,, ", ""},
      {"", ""},
      {"a@x,,  ,b@y", "\"a@x\",\"b@y\""},
  };
  for (const auto& [raw, stored] : cases) EXPECT_EQ(DecodeAddressList(raw), stored) << raw;
}

// The list as the stored form is defined: split into entries, joined by line
// breaks and trimmed as a whole, split into lines again, each decoded.
std::string DecodeByLines(std::string_view raw) {
  std::vector<std::string> decoded;
  std::string_view text = raw;
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  // SplitAddressList puts each entry on its own CRLF line, and SplitHeaderLines splits those lines
  // apart again.
  for (const std::string& entry : SplitHeaderLines(SplitAddressList(text))) {
    // An entry made only of bytes up to 32 is skipped, just as DecodeAddressList drops blank
    // entries.
    bool blank = true;
    for (char c : entry) blank = blank && static_cast<unsigned char>(c) <= 32;
    if (!blank) decoded.push_back(DecodeHeaderText(entry));
  }
  return JoinQuoted(decoded);
}

TEST(DecodeAddressList, OneBufferPathGivesTheStoredFormOfTheLineSplit) {
  // Quotes, blanks and escapes at every place where the whole-list trim, the
  // entry split or the quote handling could differ.
  const std::vector<std::string> values = {
      "  \"a, b\" <a@x>  ,  c@y  ",
      " ,\t, \x1b$B8+\x1b(B <k@x>, ",
      "\x1b$B;3ED\x1b(B <y@x>",
      "\"unclosed, name <u@x>",
      "\"ends in quote\"\"",
      "\"\"\"doubled\"\"\" <d@x>,\"\"",
      "=?UTF-8?B?5bGx55SwLCDlpKrpg44=?= <taro@example.jp>,   =?UTF-8?Q?a_b?= <q@x>  ",
      ",,,",
      "a@x,\x01,b@y\x02",
      "\t=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>\t",
  };
  // Each value must give the same stored form by both paths.
  for (const std::string& v : values) EXPECT_EQ(DecodeAddressList(v), DecodeByLines(v)) << v;
}

}  // namespace
}  // namespace brevilo
