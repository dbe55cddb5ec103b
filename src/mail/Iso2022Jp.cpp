// ISO-2022-JP and EUC-JP with the character set Windows uses for Japanese:
// JIS X 0208 positions are read through the CP932 table (NEC row 13, the
// NEC-selected IBM rows 89-92, CP932's choices for wave dash, minus sign and
// the like), and JIS X 0212 is the standard set plus the IBM extension kanji
// that it lacks, placed from row 83 (0x73) on in their CP932 order.
#include "mail/Iso2022Jp.h"

#include <iconv.h>

#include <array>
#include <vector>

#include "mail/Utf16.h"

namespace brevilo::jis {
namespace {

constexpr char16_t kReplacement = 0xFFFD;
constexpr unsigned char ESC = 0x1B, SO = 0x0E, SI = 0x0F;

// The forward tables are indexed by (row - 0x21) * 94 + (cell - 0x21) and give the UTF-16
// character; the reverse tables are indexed by the UTF-16 code unit and give (row << 8) | cell. In
// both, 0 means no entry.
struct TJisTables {
  std::array<char16_t, 94 * 94> x0208{};  // 0 = no character
  std::array<char16_t, 94 * 94> x0212{};
  std::vector<uint16_t> from0208 = std::vector<uint16_t>(0x10000, 0);  // (row << 8) | cell, 0 = none
  std::vector<uint16_t> from0212 = std::vector<uint16_t>(0x10000, 0);
};

// One character through iconv; 0 when the bytes are not exactly one BMP character.
char16_t DecodeOne(iconv_t cd, const char* bytes, size_t n) {
  // Resets the converter's shift state, so what one call leaves behind cannot affect the next
  // character.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char out[8];
  char* in = const_cast<char*>(bytes);
  char* o = out;
  size_t inLeft = n, outLeft = sizeof out;
  if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1) || inLeft != 0) return 0;
  // Exactly two output bytes means one BMP character; longer or shorter output gives 0. The bytes
  // are read little-endian to match the UTF-16LE target.
  if (o - out != 2) return 0;
  return static_cast<char16_t>(static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8));
}

// JIS row/cell (0x21..0x7E each) to Shift_JIS bytes.
void JisToSjis(int j1, int j2, char* s) {
  // Two JIS rows share one lead byte; odd rows use trail bytes 0x9F..0xFC, even rows 0x40..0x9E
  // with 0x7F skipped. Row 0x30, cell 0x21: r = 15, lead 7 + 0x81 = 0x88, trail 0x21 + 0x7E =
  // 0x9F. From r = 62 on, the leads start at 0xE0.
  int r = j1 - 0x21;
  s[0] = static_cast<char>((r >> 1) + (r < 62 ? 0x81 : 0xC1));
  s[1] = static_cast<char>((r & 1) ? j2 + 0x7E : j2 + (j2 < 0x60 ? 0x1F : 0x20));
}

TJisTables Build() {
  TJisTables t;
  // If a converter cannot be opened, its tables stay empty apart from the fixed forms added at the
  // end, and lookups give U+FFFD when decoding and '?' when encoding.
  iconv_t sjis = iconv_open("UTF-16LE", "CP932");
  iconv_t euc = iconv_open("UTF-16LE", "EUC-JP");
  for (int j1 = 0x21; j1 <= 0x7E; ++j1) {
    for (int j2 = 0x21; j2 <= 0x7E; ++j2) {
      const int idx = (j1 - 0x21) * 94 + (j2 - 0x21);
      if (sjis != reinterpret_cast<iconv_t>(-1)) {
        char s[2];
        JisToSjis(j1, j2, s);
        char16_t c = DecodeOne(sjis, s, 2);
        t.x0208[idx] = c;
        // Ascending order: standard rows win over their NEC duplicates.
        if (c && !t.from0208[c]) t.from0208[c] = static_cast<uint16_t>((j1 << 8) | j2);
      }
      if (euc != reinterpret_cast<iconv_t>(-1)) {
        // JIS X 0212 positions are read through EUC-JP's three-byte form: 0x8F, then row and cell
        // with the high bit set.
        const char e[3] = {'\x8F', static_cast<char>(j1 | 0x80), static_cast<char>(j2 | 0x80)};
        char16_t c = DecodeOne(euc, e, 3);
        t.x0212[idx] = c;
        if (c && !t.from0212[c]) t.from0212[c] = static_cast<uint16_t>((j1 << 8) | j2);
      }
    }
  }
  // IBM extension characters that neither standard set holds go to 0x7321 on.
  if (sjis != reinterpret_cast<iconv_t>(-1)) {
    // next counts the free JIS X 0212 slots handed out, in Shift_JIS code order over the lead
    // bytes FA..FC.
    int next = 0;
    for (int lead = 0xFA; lead <= 0xFC; ++lead) {
      for (int trail = 0x40; trail <= 0xFC; ++trail) {
        if (trail == 0x7F) continue;
        const char s[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char16_t c = DecodeOne(sjis, s, 2);
        if (!c) continue;
        uint16_t at = t.from0208[c];
        // A character already has a place when from0208 puts it outside row 0x2D and at or below
        // row 0x74, or when from0212 holds it; positions in row 0x2D or above 0x74 do not count.
        bool standard0208 = at && (at >> 8) != 0x2D && (at >> 8) <= 0x74;
        if (standard0208 || t.from0212[c]) continue;
        // Slots run row by row from 0x7321: next = 94 gives 0x7421. Once the rows are used up, the
        // inner loop ends at the first further candidate.
        int j1 = 0x73 + next / 94, j2 = 0x21 + next % 94;
        ++next;
        if (j1 > 0x7E) break;
        t.x0212[(j1 - 0x21) * 94 + (j2 - 0x21)] = c;
        t.from0212[c] = static_cast<uint16_t>((j1 << 8) | j2);
      }
    }
  }
  // Unicode forms of JIS characters that CP932 maps elsewhere, for output.
  static const std::pair<char16_t, uint16_t> kJisForms[] = {
      {0x301C, 0x2141}, {0x2016, 0x2142}, {0x2212, 0x215D}, {0x2014, 0x213D},
      {0x00A2, 0x2171}, {0x00A3, 0x2172}, {0x00AC, 0x224C}};
  // Fills only Unicode values that CP932 left unmapped, so existing mappings are kept; the decode
  // tables are not touched, so these entries only affect encoding.
  for (auto [u, code] : kJisForms)
    if (!t.from0208[u]) t.from0208[u] = code;
  if (sjis != reinterpret_cast<iconv_t>(-1)) iconv_close(sjis);
  if (euc != reinterpret_cast<iconv_t>(-1)) iconv_close(euc);
  return t;
}

const TJisTables& Tables() {
  // Built on the first call; later calls share the same tables.
  static const TJisTables tables = Build();
  return tables;
}

void AppendPair(std::string& out, const std::array<char16_t, 94 * 94>& table, int b1, int b2) {
  // A byte outside 0x21..0x7E or an empty slot gives U+FFFD.
  char16_t c = (b1 >= 0x21 && b1 <= 0x7E && b2 >= 0x21 && b2 <= 0x7E) ? table[(b1 - 0x21) * 94 + (b2 - 0x21)] : 0;
  AppendUtf8(out, c ? c : kReplacement);
}

// Full-width forms for U+FF61..U+FF9F, indexed by c - 0xFF61.
constexpr char16_t kHalfToFull[63] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

}  // namespace

// Characters outside the half-width range come back unchanged, with consumed = 1.
char16_t HalfToFullKatakana(char16_t c, char16_t next, int& consumed) {
  consumed = 1;
  if (c < 0xFF61 || c > 0xFF9F) return c;
  char16_t full = kHalfToFull[c - 0xFF61];
  if (next == 0xFF9E) {  // voiced mark
    // The voiced form is the next code point, and in the row stepped by 3 from 0x30CF the
    // semi-voiced form is the one after that (0x30CF gives 0x30D0 and 0x30D1). A mark that cannot
    // combine is left in place with consumed = 1.
    char16_t voiced = 0;
    if ((full >= 0x30AB && full <= 0x30C2 && (full & 1)) || (full >= 0x30C4 && full <= 0x30C8 && !(full & 1)))
      voiced = full + 1;  // カ..チ are odd, ツ..ト even
    else if (full >= 0x30CF && full <= 0x30DB && (full - 0x30CF) % 3 == 0)
      voiced = full + 1;
    else if (full == 0x30A6)
      voiced = 0x30F4;
    else if (full == 0x30EF)
      voiced = 0x30F7;
    else if (full == 0x30F2)
      voiced = 0x30FA;
    if (voiced) {
      consumed = 2;
      return voiced;
    }
  } else if (next == 0xFF9F && full >= 0x30CF && full <= 0x30DB && (full - 0x30CF) % 3 == 0) {
    consumed = 2;
    return full + 2;
  }
  return full;
}

std::string RepairIso2022JpBytes(std::string_view b) {
  std::string out;
  RepairIso2022JpBytes(b, out);
  return out;
}

void RepairIso2022JpBytes(std::string_view b, std::string& out) {
  out.clear();
  out.reserve(b.size() + 16);
  // mode holds the two bytes after the last ESC, and only ESC $ B turns on pair handling. An ESC
  // near the end copies only the bytes that remain.
  char mode[2] = {0, 0};
  for (size_t i = 0; i < b.size();) {
    if (static_cast<unsigned char>(b[i]) == ESC) {
      size_t n = std::min<size_t>(3, b.size() - i);
      out.append(b.substr(i, n));
      mode[0] = n > 1 ? b[i + 1] : 0;
      mode[1] = n > 2 ? b[i + 2] : 0;
      i += n;
      continue;
    }
    // A pair never swallows an ESC: after an odd byte the escape must still switch modes.
    if (mode[0] == '$' && mode[1] == 'B' && i + 1 < b.size() && static_cast<unsigned char>(b[i + 1]) != ESC) {
      const char* replacement = nullptr;
      // Each replacement switches to JIS X 0212 for one pair and then back to ESC $ B, so the
      // bytes that follow decode as before.
      if (b[i] == 0x7C && b[i + 1] == 0x62) replacement = "\x1B$(Dt)\x1B$B";
      else if (b[i] == 0x79 && b[i + 1] == 0x75) replacement = "\x1B$(DsI\x1B$B";
      else if (b[i] == 0x7B && b[i + 1] == 0x4A) replacement = "\x1B$(Dsf\x1B$B";
      if (replacement) out += replacement;
      else out.append(b.substr(i, 2));
      // Moving on by whole pairs keeps the alignment, so a matching byte that is the second half
      // of a pair is never read as the start of one.
      i += 2;
      continue;
    }
    out.push_back(b[i++]);
  }
}

void DecodeIso2022Jp(std::string_view b, std::string& out) {
  // mode follows the last recognized escape and shifted follows SO/SI; while shifted, bytes
  // 0x21..0x7E are read as half-width kana whatever the mode.
  enum { Ascii, Kana, X0208, X0212 } mode = Ascii;
  bool shifted = false;  // SO .. SI: half-width katakana
  const TJisTables& t = Tables();
  out.reserve(out.size() + b.size() * 3 / 2);
  for (size_t i = 0; i < b.size();) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == ESC) {
      // substr stops at the end of the input, so an escape cut short matches nothing and the ESC
      // is copied as it stands.
      std::string_view rest = b.substr(i + 1, 3);
      size_t len = 0;
      if (rest.starts_with("(B") || rest.starts_with("(J") || rest.starts_with("(H")) { mode = Ascii; len = 2; }
      else if (rest.starts_with("(I")) { mode = Kana; len = 2; }
      else if (rest.starts_with("$@") || rest.starts_with("$B")) { mode = X0208; len = 2; }
      else if (rest.starts_with("$(B") || rest.starts_with("$(@")) { mode = X0208; len = 3; }
      else if (rest.starts_with("$(D")) { mode = X0212; len = 3; }
      else if (rest.starts_with("&@")) { len = 2; }  // JIS X 0208-1990 announcer
      if (len) {
        i += 1 + len;
        continue;
      }
      // An unknown escape keeps its ESC byte, and the bytes after it are decoded in the current
      // mode.
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == SO) {
      shifted = true;
      ++i;
    } else if (c == SI) {
      shifted = false;
      ++i;
    } else if (c < 0x21 || c == 0x7F) {
      // Control bytes and DEL are copied in every mode and change no state.
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c >= 0x80) {
      // A raw 8-bit byte in A1..DF is taken as half-width kana (0xA1 gives U+FF61); any other
      // gives U+FFFD.
      AppendUtf8(out, c >= 0xA1 && c <= 0xDF ? 0xFF61 + (c - 0xA1) : kReplacement);
      ++i;
    } else if (shifted || mode == Kana) {
      // In kana mode 0x21..0x5F map to U+FF61..U+FF9F; higher bytes give U+FFFD.
      AppendUtf8(out, c <= 0x5F ? 0xFF61 + (c - 0x21) : kReplacement);
      ++i;
    } else if (mode == X0208 || mode == X0212) {
      // A first byte whose partner is missing or out of range becomes one U+FFFD, and the next
      // byte is decoded on its own.
      if (i + 1 < b.size() && static_cast<unsigned char>(b[i + 1]) >= 0x21 && static_cast<unsigned char>(b[i + 1]) <= 0x7E) {
        AppendPair(out, mode == X0208 ? t.x0208 : t.x0212, c, static_cast<unsigned char>(b[i + 1]));
        i += 2;
      } else {
        AppendUtf8(out, kReplacement);
        ++i;
      }
    } else {
      out.push_back(static_cast<char>(c));
      ++i;
    }
  }
}

void DecodeEucJp(std::string_view b, std::string& out) {
  const TJisTables& t = Tables();
  out.reserve(out.size() + b.size() * 3 / 2);
  // at() returns 0 past the end, so a cut-short sequence fails the range tests and gives one
  // U+FFFD per byte.
  auto at = [&](size_t k) { return k < b.size() ? static_cast<unsigned char>(b[k]) : 0; };
  for (size_t i = 0; i < b.size();) {
    const unsigned c = at(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == 0x8E && at(i + 1) >= 0xA1 && at(i + 1) <= 0xDF) {
      AppendUtf8(out, 0xFF61 + (at(i + 1) - 0xA1));
      i += 2;
    } else if (c == 0x8F && at(i + 1) >= 0xA1 && at(i + 2) >= 0xA1 && at(i + 1) < 0xFF && at(i + 2) < 0xFF) {
      // & 0x7F turns the A1..FE bytes back into JIS 0x21..0x7E.
      AppendPair(out, t.x0212, at(i + 1) & 0x7F, at(i + 2) & 0x7F);
      i += 3;
    } else if (c >= 0xA1 && c <= 0xFE && at(i + 1) >= 0xA1 && at(i + 1) <= 0xFE) {
      AppendPair(out, t.x0208, c & 0x7F, at(i + 1) & 0x7F);
      i += 2;
    } else {
      AppendUtf8(out, kReplacement);
      ++i;
    }
  }
}

namespace {

// Characters Windows writes as a near ASCII equivalent.
char AsciiBestFit(char32_t c) {
  // Returns 0 for every other character, which leaves it unchanged.
  switch (c) {
    case 0x00A5: return '\\';
    case 0x203E: return '~';
    default: return 0;
  }
}

// Joins a valid surrogate pair into one code point; a lone surrogate is returned as it is and
// later finds no mapping.
char32_t NextCodePoint(std::u16string_view s, size_t& i) {
  char32_t c = s[i++];
  if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
    c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
  return c;
}

}  // namespace

// mode is the designation in effect and shifted the SO state; toAscii closes both and is used
// before every ASCII byte and at the end.
void EncodeIso2022Jp(std::u16string_view s, int codePage, std::string& out) {
  enum { Ascii, Kana, X0208 } mode = Ascii;
  bool shifted = false;
  const TJisTables& t = Tables();
  auto toAscii = [&] {
    if (shifted) { out.push_back(static_cast<char>(SI)); shifted = false; }
    if (mode != Ascii) { out += "\x1B(B"; mode = Ascii; }
  };
  for (size_t i = 0; i < s.size();) {
    char32_t c = NextCodePoint(s, i);
    if (c >= 0xFF61 && c <= 0xFF9F && codePage != 50220) {
      // In 50222 the kana are shifted out from ASCII mode, so an open double-byte designation is
      // closed first.
      if (codePage == 50222) {
        if (mode != Ascii) { out += "\x1B(B"; mode = Ascii; }
        if (!shifted) { out.push_back(static_cast<char>(SO)); shifted = true; }
      } else if (mode != Kana) {
        out += "\x1B(I";
        mode = Kana;
      }
      // U+FF61..U+FF9F are written as 0x21..0x5F; U+FF71 gives 0x31.
      out.push_back(static_cast<char>(c - 0xFF61 + 0x21));
      continue;
    }
    if (c >= 0xFF61 && c <= 0xFF9F) {
      int consumed;
      // NextCodePoint has already passed c, so i moves on only when HalfToFullKatakana also used
      // the following mark.
      c = HalfToFullKatakana(static_cast<char16_t>(c), i < s.size() ? s[i] : 0, consumed);
      i += consumed - 1;
    }
    if (char fit = AsciiBestFit(c)) c = static_cast<unsigned char>(fit);
    // Only BMP characters have a table entry; characters above the BMP and unmapped ones are
    // written as '?' in ASCII mode.
    uint16_t code = c < 0x80 ? 0 : (c < 0x10000 ? t.from0208[c] : 0);
    if (c < 0x80 || !code) {
      toAscii();
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
      continue;
    }
    // ESC $ B is written only when the mode changes, so a run of double-byte characters needs one
    // escape.
    if (shifted) { out.push_back(static_cast<char>(SI)); shifted = false; }
    if (mode != X0208) { out += "\x1B$B"; mode = X0208; }
    out.push_back(static_cast<char>(code >> 8));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  toAscii();
}

// Tries JIS X 0208 before JIS X 0212, so a character in both gets the two-byte form; half-width
// kana always use 0x8E, and there is no shift state to close.
void EncodeEucJp(std::u16string_view s, std::string& out) {
  const TJisTables& t = Tables();
  for (size_t i = 0; i < s.size();) {
    char32_t c = NextCodePoint(s, i);
    if (char fit = AsciiBestFit(c)) c = static_cast<unsigned char>(fit);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xFF61 && c <= 0xFF9F) {
      out.push_back('\x8E');
      out.push_back(static_cast<char>(c - 0xFF61 + 0xA1));
    } else if (uint16_t code = c < 0x10000 ? t.from0208[c] : 0) {
      out.push_back(static_cast<char>((code >> 8) | 0x80));
      out.push_back(static_cast<char>((code & 0xFF) | 0x80));
    } else if (uint16_t code2 = c < 0x10000 ? t.from0212[c] : 0) {
      out.push_back('\x8F');
      out.push_back(static_cast<char>((code2 >> 8) | 0x80));
      out.push_back(static_cast<char>((code2 & 0xFF) | 0x80));
    } else {
      out.push_back('?');
    }
  }
}

}  // namespace brevilo::jis
