/*
 * Tests keyword and wildcard matching and the keyword history. MatchKeywords takes a keyword
 * string of blank-separated words and quoted phrases, and the cases expect every word to be found
 * somewhere in the text, in any order. The fold flags decide whether case, width and kana
 * differences are ignored, and the last argument turns on "?" and "*" wildcards. WildcardFind
 * works on UTF-16 text from a start position and returns an index and length, with -1 when nothing
 * is found. TKeywordHistory keeps a bounded, most-recent-first list of distinct entries.
 */
#include "store/KeywordMatch.h"

#include <gtest/gtest.h>

#include "store/KeywordHistory.h"

using namespace brevilo;

namespace {
// Full folding. The rows with fewer flags show which flag each folding depends on.
constexpr unsigned kAll = CompareIgnoreAll;
}

TEST(MatchKeywords, WordsPhrasesAndBlanks) {
  struct Case {
    const char* keywords;
    const char* text;
    unsigned flags;
    bool wildcards;
    bool expected;
  };
  // Each row needs every word: "abc def" matches "xx def yy abc" but not "only abc here".
  // Blank-only or empty keywords match anything. Inside quotes a doubled quote stands for one
  // quote character, so the phrase searched is: say "hi".
  const Case cases[] = {
      {"abc def", "xx def yy abc", kAll, true, true},
      {"abc def", "only abc here", kAll, true, false},
      {"", "anything", kAll, true, true},
      {"   ", "anything", kAll, false, true},
      {"\"foo bar\"", "a foo bar b", kAll, false, true},
      {"\"foo bar\"", "bar foo", kAll, false, false},
      {"\"say \"\"hi\"\"\"", "they say \"hi\" twice", kAll, false, true},
      // Two blanks in a row: an empty word, never found with wildcards.
      {"abc  def", "abc def", kAll, true, false},
      {"abc  def", "abc def", kAll, false, true},
      {"ABC", "xabcx", kAll, false, true},
      {"ABC", "xabcx", CompareIgnoreWidth | CompareIgnoreKana, false, false},
      {"ｱｲｳ", "アイウ", kAll, false, true},
      {"ｱｲｳ", "アイウ", CompareIgnoreCase, false, false},
      {"かな", "カナ", kAll, false, true},
      {"かな", "カナ", CompareIgnoreCase | CompareIgnoreWidth, false, false},
      // Ideographic space splits words only when width is ignored.
      {"abc\u3000def", "def abc", kAll, false, true},
      {"abc\u3000def", "def abc", CompareIgnoreCase, false, false},
      {"\u3000abc", "abc", kAll, true, true},
      // Wildcards.
      {"a?c", "xa-cx", kAll, true, true},
      {"a?c", "xa-cx", kAll, false, false},
      {"a?c", "a?c", kAll, false, true},
      {"a*c", "a long way to c", kAll, true, true},
      {"a\uFF0Ac", "a long way to c", kAll, true, true},
      {"a\uFF0Ac", "a long way to c", kAll, false, false},
      {"a\uFF1Fc", "abc", kAll, true, true},
      {"a\uFF1Fc", "abc", CompareIgnoreCase, true, false},
      {"***", "anything", kAll, true, false},
      // ASCII text against words of other forms.
      {"multipart/", "Multipart/Mixed; boundary=x", kAll, false, true},
      {"multipart/", "Multipart/Mixed", CompareIgnoreWidth, false, false},
      {"ｍｕｌｔｉ", "MULTIPART/mixed", kAll, false, true},
      {"ｍｕｌｔｉ", "multipart/mixed", CompareIgnoreCase, false, false},
      {"é", "cafe", kAll, false, false},
      {"abc  def", "xdefabc", kAll, false, true},
      {"abcd", "abc", kAll, false, false},
  };
  // The fields are streamed into the failure message so a failing row can be identified.
  for (const auto& c : cases)
    EXPECT_EQ(MatchKeywords(std::string(c.keywords), std::string(c.text), c.flags, c.wildcards), c.expected)
        << c.keywords << " in " << c.text << " flags " << c.flags << " wildcards " << c.wildcards;
}

// Between "a" and "z" the star may cover 100 units. One more "x" breaks the match.
TEST(WildcardFind, StarSpansAtMostOneHundredCharacters) {
  const std::u16string gap100(100, u'x');
  // 1 for "a" + 100 for the gap + 1 for "z" = 102.
  EXPECT_EQ(WildcardFind(u"a*z", u"a" + gap100 + u"z", 0, 0).length, 102);
  EXPECT_EQ(WildcardFind(u"a*z", u"a" + gap100 + u"xz", 0, 0).index, -1);
  // A later start of the first piece may still succeed.
  auto m = WildcardFind(u"a*z", u"a" + gap100 + u"xa-z", 0, 0);
  // The "a" after the 101-unit gap sits at 0 + 1 + 101 = 102, and "a-z" is 3 units long.
  EXPECT_EQ(m.index, 102);
  EXPECT_EQ(m.length, 3);
  // The field separator of the search is longer than any span.
  std::string sep = "\r\n" + std::string(100, '\t') + "\r\n";
  EXPECT_FALSE(MatchKeywords(std::string("a*z"), "from a" + sep + "z to", kAll, true));
}

// The start argument skips earlier hits: from 2, "b?d" finds "bxd" at 4. Leading and trailing
// stars and blanks are dropped, so "*b*" is just "b". With flags 0, case counts and "B*D" fails.
// For "a*b*c" on "a b a c b c", the match runs from the first "a" to the "c" at 6, length 7.
TEST(WildcardFind, PositionsAndStart) {
  struct Case {
    std::u16string pattern, text;
    size_t start;
    unsigned flags;
    std::ptrdiff_t index, length;
  };
  const Case cases[] = {
      {u"b?d", u"abcdbxd", 0, 0, 1, 3},
      {u"b?d", u"abcdbxd", 2, 0, 4, 3},
      {u"*b*", u"abc", 0, 0, 1, 1},
      {u"  b  ", u"abc", 0, 0, 1, 1},
      {u"B*D", u"abcd", 0, kAll, 1, 3},
      {u"B*D", u"abcd", 0, 0, -1, 0},
      {u"a*b*c", u"a b a c b c", 0, 0, 0, 7},
      {u"", u"abc", 0, 0, -1, 0},
      {u"abc", u"ab", 0, 0, -1, 0},
      {u"c", u"abc", 9, 0, -1, 0},
      // Positions refer to the text as given, even where folding joins units.
      {u"ﾊﾞ*ﾄ", u"xｶﾞﾊﾞｲﾄ", 0, kAll, 3, 4},
  };
  // In the last row the half-width voiced marks count as their own units: ﾊ is at 3 and ﾄ at 6,
  // which gives length 4.
  for (const auto& c : cases) {
    auto m = WildcardFind(c.pattern, c.text, c.start, c.flags);
    EXPECT_EQ(m.index, c.index);
    // Length is only checked for hits.
    if (c.index >= 0) EXPECT_EQ(m.length, c.length);
  }
}

TEST(WildcardFind, ManyPiecesStayFast) {
  // Pieces that almost match everywhere must not make the search explode.
  std::u16string text(1000, u'a');
  // 1000 units of "a" with no "b". Each piece matches at almost every position, yet the result
  // must still come back as -1.
  auto m = WildcardFind(u"a*a*a*a*a*b", text, 0, 0);
  EXPECT_EQ(m.index, -1);
}

// k0..k11 overflow the cap of ten, so k0 and k1 fall out. The empty string is not stored,
// otherwise it would sit at index 1. Re-adding k5 moves it to the front instead of duplicating it.
TEST(KeywordHistory, MostRecentFirstWithoutDuplicates) {
  TKeywordHistory history;
  for (int i = 0; i < 12; ++i) history.Add("k" + std::to_string(i));
  history.Add("");
  history.Add("k5");
  ASSERT_EQ(history.Entries().size(), 10u);
  EXPECT_EQ(history.Entries()[0], "k5");
  EXPECT_EQ(history.Entries()[1], "k11");
  EXPECT_EQ(history.Entries().back(), "k2");
  history.Add("K5");  // exact comparison: a different text
  EXPECT_EQ(history.Entries()[0], "K5");
  EXPECT_EQ(history.Entries()[1], "k5");
}
