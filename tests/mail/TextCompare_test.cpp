/*
 * Each case in the first test compares two strings under a set of fold flags, once through the
 * UTF-8 entry point and once after converting both sides to UTF-16, and both paths must give the
 * expected answer. The second test checks that CompareText gives a strcmp-style sign once folding
 * is applied. The third checks that FoldTextWithOffsets records the source index of every folded
 * unit, plus one closing entry equal to the source length.
 */
#include <gtest/gtest.h>

#include "mail/TextCompare.h"
#include "mail/Utf16.h"

using namespace brevilo;

namespace {

// One table row: the two texts, the flags combined with bitwise or, and whether they must count as
// equal.
struct TCase {
  const char* a;
  const char* b;
  unsigned flags;
  bool equal;
};

}  // namespace

TEST(TextCompare, FoldsCaseWidthAndKanaAsAsked) {
  // Rows that drop a flag prove that folding happens only on request, for example the Latin pair
  // under width and kana folding only stays unequal.
  const TCase cases[] = {
      {"Mail", "mAIL", CompareIgnoreCase, true},
      {"Mail", "mAIL", CompareExact, false},
      {"Mail", "mAIL", CompareIgnoreWidth | CompareIgnoreKana, false},
      {"ÉCOLE Ÿ", "école ÿ", CompareIgnoreCase, true},
      {"ŁÓDŹ Ő", "łódź ő", CompareIgnoreCase, true},
      {"ΑΒΓ ΣΟΦΟΣ", "αβγ σοφος", CompareIgnoreCase, true},
      {"σοφός", "ΣΟΦΌς", CompareIgnoreCase, true},  // final sigma
      {"ПРИВЕТ Ё", "привет ё", CompareIgnoreCase, true},
      {"Ａｂｃ１２３！", "Abc123!", CompareIgnoreWidth, true},
      {"Ａｂｃ", "abc", CompareIgnoreWidth, false},
      {"Ａｂｃ", "abc", CompareIgnoreWidth | CompareIgnoreCase, true},
      {"ＡＢＣ", "ａｂｃ", CompareIgnoreCase, true},  // full-width pairs fold without width
      {"a\u3000b", "a b", CompareIgnoreWidth, true},
      {"￥１００", "¥100", CompareIgnoreWidth, true},
      {"ｶﾞｷﾞｸﾞ ﾊﾟﾋﾟ", "ガギグ パピ", CompareIgnoreWidth, true},
      {"ｳﾞｧｲｵﾘﾝ", "ヴァイオリン", CompareIgnoreWidth, true},
      {"ｷﾟ", "キ゜", CompareIgnoreWidth, true},  // no precomposed form: the mark stays
      {"ｶﾞ", "ガ", CompareExact, false},
      {"ｶﾀｶﾅ", "カタカナ", CompareIgnoreKana, false},
      {"カタカナ", "かたかな", CompareIgnoreKana, true},
      {"ヴェニス", "ゔぇにす", CompareIgnoreKana, true},
      {"ヽヾヵヶ", "ゝゞゕゖ", CompareIgnoreKana, true},
      {"カタカナ", "かたかな", CompareIgnoreCase | CompareIgnoreWidth, false},
      {"ｶﾀｶﾅ ﾃﾞｰﾀ", "かたかな でーた", CompareIgnoreAll, true},
      {"ﾒｰﾙＢＯＸ", "めーるbox", CompareIgnoreAll, true},
      {"日本", "日本", CompareExact, true},
      {"", "", CompareIgnoreAll, true},
      {"𠮷a", "𠮷A", CompareIgnoreCase, true},
  };
  for (const auto& c : cases) {
    // The streamed text names the failing row, since the loop would otherwise report only the
    // expected value.
    EXPECT_EQ(TextEqualsUtf8(c.a, c.b, c.flags), c.equal) << c.a << " / " << c.b << " flags " << c.flags;
    // The same row through the UTF-16 routine, so both entry points must fold alike.
    EXPECT_EQ(TextEquals(Utf8ToUtf16(c.a), Utf8ToUtf16(c.b), c.flags), c.equal) << c.a;
  }
}

TEST(TextCompare, OrdersLikeStrcmpAfterFolding) {
  EXPECT_LT(CompareText(u"abc", u"abd", CompareExact), 0);
  EXPECT_GT(CompareText(u"b", u"A", CompareExact), 0);
  EXPECT_LT(CompareText(u"a", u"B", CompareIgnoreCase), 0);
  // A string that is a prefix of the other sorts first after folding, as with strcmp.
  EXPECT_LT(CompareText(u"ab", u"ABC", CompareIgnoreCase), 0);
  EXPECT_EQ(CompareText(u"ＡＢ", u"ab", CompareIgnoreAll), 0);
  // Under CompareExact nothing is composed, so the half-width form, whose code units lie above the
  // katakana block, sorts after the precomposed one.
  EXPECT_GT(CompareText(u"ｶﾞ", u"ガ", CompareExact), 0);
}

// Each folded unit points back at the source unit it came from.
TEST(TextCompare, OffsetsMapFoldedUnitsToTheSource) {
  std::vector<size_t> offsets;
  std::u16string folded = FoldTextWithOffsets(u"aｶﾞＢ𠮷ﾊﾟx", CompareIgnoreAll, &offsets);
  EXPECT_EQ(folded, u"aがb𠮷ぱx");
  // Source indices are a0, ｶ1, ﾞ2, Ｂ3, 𠮷4-5, ﾊ6, ﾟ7, x8, length 9; the two units of 𠮷 both map to
  // 4, each voiced pair maps to its base, and the closing 9 is the length.
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 1, 3, 4, 4, 6, 8, 9}));
  // The offsets vector is reused; with no folding each unit maps to itself and the closing entry
  // is the length 2.
  folded = FoldTextWithOffsets(u"ｶﾞ", CompareExact, &offsets);
  EXPECT_EQ(folded, u"ｶﾞ");
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(FoldText(u"ÀÉÎ", CompareIgnoreCase), u"àéî");
}
