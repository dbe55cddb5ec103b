// Folding of user text for comparison: width first (full-width ASCII and
// half-width katakana to their ordinary forms), then letter case (Unicode
// simple case folding), then kana type (katakana to hiragana).
#include <unicode/uchar.h>

#include "mail/Iso2022Jp.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

char32_t FoldWidth(char32_t c) {
  // A fixed offset maps this range onto 0x21..0x7E, e.g. 0xFF21 - 0xFF01 + 0x21 = 0x41.
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFF01 + 0x21;
  if (c == 0x3000) return 0x20;
  switch (c) {
    case 0xFFE0: return 0x00A2;
    case 0xFFE1: return 0x00A3;
    case 0xFFE2: return 0x00AC;
    case 0xFFE3: return 0x00AF;
    case 0xFFE4: return 0x00A6;
    case 0xFFE5: return 0x00A5;
    case 0xFFE6: return 0x20A9;
    case 0xFFE8: return 0x2502;
    case 0xFFE9: return 0x2190;
    case 0xFFEA: return 0x2191;
    case 0xFFEB: return 0x2192;
    case 0xFFEC: return 0x2193;
    case 0xFFED: return 0x25A0;
    case 0xFFEE: return 0x25CB;
    default: return c;
  }
}

char32_t FoldKana(char32_t c) {
  // The same 0x60 shift applies to the whole range, e.g. 0x30A2 becomes 0x3042.
  if (c >= 0x30A1 && c <= 0x30F6) return c - 0x60;  // ァ..ヶ, including ヴ
  if (c == 0x30FD || c == 0x30FE) return c - 0x60;  // ヽ ヾ
  return c;
}

void Append(std::u16string& out, char32_t c) {
  // Code points above 0xFFFF become a surrogate pair: 0x1F600 minus 0x10000 is 0xF600, so the
  // result is 0xD800 + 0x3D = 0xD83D, then 0xDC00 + 0x200 = 0xDE00.
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(c));
  }
}

}  // namespace

std::u16string FoldTextWithOffsets(std::u16string_view s, unsigned flags, std::vector<size_t>* offsets) {
  std::u16string out;
  out.reserve(s.size());
  // offsets receives one entry for each output unit, the source index of the character that unit
  // came from, plus a final s.size(). This lets a position in the folded text be mapped back to
  // the source.
  if (offsets) {
    offsets->clear();
    offsets->reserve(s.size() + 1);
  }
  for (size_t i = 0; i < s.size();) {
    const size_t from = i;
    char32_t c = s[i++];
    if (c < 0x80) {
      // The common case: ASCII only ever changes case.
      if ((flags & CompareIgnoreCase) && c >= 'A' && c <= 'Z') c += 32;
    } else {
      // Only a well-formed high/low pair is joined; a lone surrogate passes through as a single
      // unit.
      if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
      if (flags & CompareIgnoreWidth) {
        if (c >= 0xFF61 && c <= 0xFF9F) {
          int consumed;
          c = jis::HalfToFullKatakana(static_cast<char16_t>(c), i < s.size() ? s[i] : 0, consumed);
          // i already points past c, so only the units consumed beyond the first are skipped. When
          // consumed is 2, the single output unit gets the first unit's index as its offset.
          i += consumed - 1;
        } else {
          c = FoldWidth(c);
        }
      }
      // Case folding runs after width folding, so a full-width capital is first moved to ASCII and
      // then lowered here.
      if (flags & CompareIgnoreCase) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
      if (flags & CompareIgnoreKana) c = FoldKana(c);
    }
    const size_t before = out.size();
    Append(out, c);
    if (offsets)
      for (size_t k = before; k < out.size(); ++k) offsets->push_back(from);
  }
  if (offsets) offsets->push_back(s.size());
  return out;
}

std::u16string FoldText(std::u16string_view text, unsigned flags) {
  return FoldTextWithOffsets(text, flags, nullptr);
}

int CompareText(std::u16string_view a, std::u16string_view b, unsigned flags) {
  // CompareExact skips folding and compares the raw code units directly.
  if (flags == CompareExact) return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  const std::u16string fa = FoldText(a, flags), fb = FoldText(b, flags);
  const int r = fa.compare(fb);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool TextEquals(std::u16string_view a, std::u16string_view b, unsigned flags) {
  if (flags == CompareExact) return a == b;
  return CompareText(a, b, flags) == 0;
}

bool TextEqualsUtf8(std::string_view a, std::string_view b, unsigned flags) {
  // Byte-equal texts are equal under any flags, so the UTF-16 conversion is skipped.
  if (a == b) return true;
  if (flags == CompareExact) return false;
  return TextEquals(Utf8ToUtf16(a), Utf8ToUtf16(b), flags);
}

}  // namespace brevilo
