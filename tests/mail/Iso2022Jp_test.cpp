#include <gtest/gtest.h>

#include "mail/Charset.h"
#include "mail/Iso2022Jp.h"

using namespace brevilo;

namespace {

const std::string J = "\x1B$B";  // to JIS X 0208
const std::string A = "\x1B(B";  // back to ASCII

struct TCase {
  std::string input;
  std::string expected;
};

}  // namespace

// The three extension-row codes decode to the characters written for them.
TEST(Iso2022Jp, RepairedCodesDecodeToTheirCharacters) {
  const TCase cases[] = {
      {J + "|b" + A, "\u9AD9"},
      {J + "yu" + A, "\uFA11"},
      {J + "{J" + A, "\uFA1C"},
      {J + "F||bK\\" + A + " x", "日\u9AD9本 x"},
      {"|b yu", "|b yu"},  // ASCII mode: not a pair
      {"\x1B$@|b" + A, "\u9AD9"},
      {"\x1B$(D" "0!" + A, "丂"},  // JIS X 0212 read directly
      {"\x1B$(Dt)" + A, "\u9AD9"},  // the JIS X 0212 codes the repair writes
      {"\x1B$(DsI" + A, "\uFA11"},
      {"\x1B$(Dsf" + A, "\uFA1C"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CodePageToUtf8(50220, c.input), c.expected) << c.input;
    EXPECT_EQ(CodePageToUtf8(0, c.input), c.expected) << c.input;
  }
}

TEST(Iso2022Jp, RepairRewritesOnlyPairsInJisX0208Mode) {
  const std::string D = "\x1B$(D";
  const TCase cases[] = {
      {J + "|b" + A, J + D + "t)" + J + A},
      {J + "F|yu{J" + A, J + "F|" + D + "sI" + J + D + "sf" + J + A},
      {J + "F" + "|b" + A, J + "F|b" + A},  // "|b" straddles two pairs
      {J + "F" + A + "|b", J + "F" + A + "|b"},  // odd byte: the escape still ends the mode
      {"|b" + J + A + "yu", "|b" + J + A + "yu"},
      {"\x1B$@|b", "\x1B$@|b"},  // only ESC "$B" counts
  };
  for (const auto& c : cases) EXPECT_EQ(jis::RepairIso2022JpBytes(c.input), c.expected) << c.input;
}

TEST(Iso2022Jp, WritesTheExtensionCodesAndSubstitutions) {
  const TCase cases[] = {
      {"\u9AD9", J + "|b" + A},
      {"\uFA11", J + "yu" + A},
      {"\uFA1C", J + "{J" + A},
      {"a\u9AD9b", "a" + J + "|b" + A + "b"},
      {"\u9AD9橋", J + "|b" + A + J + "66" + A},
      {"～", J + "!A" + A},  // full-width tilde becomes the wave dash
      {"〜", J + "!A" + A},
      {"－", J + "!]" + A},  // full-width hyphen-minus becomes the minus sign
      {"鷗", J + "2*" + A},  // written as 鴎
      {"日本 mail", J + "F|K\\" + A + " mail"},
      {"abc", "abc"},
      {"", ""},
      {"①Ⅲ㈱", J + "-!-7-j" + A},  // NEC row 13
      {"纊", J + "y!" + A},           // IBM kanji through the NEC-selected rows
      {"ｶﾞｷﾟﾊﾟｱ", J + "%,%-!,%Q%\"" + A},  // half-width kana become full-width, marks combined
      {"€", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToIso2022Jp(c.input), c.expected) << c.input;
}

TEST(Iso2022Jp, EncodedTextDecodesBack) {
  const std::string text = "お世話になっております。\u9AD9\uFA11\uFA1C①№∵≒纊ー～、ａｂｃ ABC\r\n次の行";
  const std::string back = CodePageToUtf8(50220, Utf8ToIso2022Jp(text));
  EXPECT_EQ(back, text);
  // The minus sign is written as JIS 1-61, which Windows reads as the full-width minus.
  EXPECT_EQ(CodePageToUtf8(50220, Utf8ToIso2022Jp("−")), "－");
}

TEST(Iso2022Jp, ReadsHalfWidthKatakanaForms) {
  const TCase cases[] = {
      {"\x1B(I\x31\x5E" + A + "a", "ｱﾞa"},
      {"a\x0E\x36\x37\x0F" "b", "aｶｷb"},
      {"\xB1\xB2", "ｱｲ"},  // eight-bit JIS X 0201
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(50220, c.input), c.expected);
  EXPECT_EQ(Utf8ToCodePage(50221, "aｱｲb"), "a\x1B(I\x31\x32" + A + "b");
  EXPECT_EQ(Utf8ToCodePage(50222, "aｱｲb日"), "a\x0E\x31\x32\x0F" "b" + J + "F|" + A);
  EXPECT_EQ(CodePageToUtf8(50222, Utf8ToCodePage(50222, "ｱｲ日ｳ")), "ｱｲ日ｳ");
}

TEST(Iso2022Jp, BrokenInputBecomesReplacementCharacters) {
  const TCase cases[] = {
      {J + "F", "\xEF\xBF\xBD"},                      // half a pair
      {J + "F|" + "\x80", "日\xEF\xBF\xBD"},           // eight-bit byte outside JIS X 0201
      {J + "\x7F\x7F" + A, "\x7F\x7F"},                // DEL passes as a control
      {J + "\x21\x7F" + A, "\xEF\xBF\xBD\x7F"},         // cell out of range
      {"\x1B$Zab", "\x1B$Zab"},                       // unknown escape passes through
      {J + "\x2F\x21" + A, "\xEF\xBF\xBD"},            // unassigned row
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(50220, c.input), c.expected) << c.input;
}

TEST(EucJp, UsesTheWindowsJapaneseCharacterSet) {
  const TCase cases[] = {
      {"\xC6\xFC\xCB\xDC", "日本"},
      {"\x8E\xB1", "ｱ"},
      {"\x8F\xB0\xA1", "丂"},
      {"\xAD\xA1", "①"},
      {"\xA1\xC1", "～"},
      {"\x8F\xF4\xA9", "\u9AD9"},
      {"\xC6", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(CodePageToUtf8(20932, c.input), c.expected) << c.input;
  EXPECT_EQ(Utf8ToCodePage(20932, "日ｱ丂①〜"), "\xC6\xFC\x8E\xB1\x8F\xB0\xA1\xAD\xA1\xA1\xC1");
}
