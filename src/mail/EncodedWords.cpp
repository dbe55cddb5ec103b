// Turning raw header values into UTF-8: RFC 2047 encoded words, raw
// ISO-2022-JP, raw UTF-8 and raw EUC-JP text, and the two word decoders.
#include <array>

#include "mail/Charset.h"
#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

constexpr int CodePageIso2022Jp = 50220;
constexpr int CodePageEucJp = 20932;
constexpr int CodePageShiftJis = 932;

constexpr std::string_view EscKanji = "\x1b$B";

constexpr std::array<signed char, 256> MakeBase64Table() {
  std::array<signed char, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = static_cast<signed char>(c - 'A');
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<signed char>(c - 'a' + 26);
  for (int c = '0'; c <= '9'; ++c) t[c] = static_cast<signed char>(c - '0' + 52);
  t['+'] = 62;
  t['/'] = 63;
  return t;
}
constexpr auto Base64Table = MakeBase64Table();

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool InRange(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Every byte sequence is an EUC-JP character: ASCII, a JIS X 0208 pair,
// 8E and a half-width katakana, or 8F and a JIS X 0212 pair.
bool IsWellFormedEucJp(std::string_view s) {
  auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = at(i);
    if (c < 0x80) ++i;
    else if (c == 0x8E && InRange(at(i + 1), 0xA1, 0xDF)) i += 2;
    else if (c == 0x8F && InRange(at(i + 1), 0xA1, 0xFE) && InRange(at(i + 2), 0xA1, 0xFE)) i += 3;
    else if (InRange(c, 0xA1, 0xFE) && InRange(at(i + 1), 0xA1, 0xFE)) i += 2;
    else return false;
  }
  return true;
}

// Every byte sequence is a Shift_JIS (CP932) character: ASCII, a half-width
// katakana, or a lead byte with its trail byte.
bool IsWellFormedCp932(std::string_view s) {
  auto at = [&](size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0; };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = at(i);
    const unsigned char t = at(i + 1);
    if (c < 0x80 || InRange(c, 0xA1, 0xDF)) ++i;
    else if ((InRange(c, 0x81, 0x9F) || InRange(c, 0xE0, 0xFC)) && (InRange(t, 0x40, 0x7E) || InRange(t, 0x80, 0xFC)))
      i += 2;
    else return false;
  }
  return true;
}

// Raw text outside encoded words. ISO-2022-JP is recognised by its kanji
// escape; 8-bit text that is already well-formed UTF-8 is taken as it is
// (a decode from EUC-JP would always "succeed" and garble it); other 8-bit
// text is read as EUC-JP, unless only Shift_JIS (CP932, as Windows mailers
// write it) makes sense of it.
void AppendRawText(std::string& out, std::string_view raw) {
  if (raw.find(EscKanji) != std::string_view::npos) {
    out += CodePageToUtf8(CodePageIso2022Jp, raw);
  } else if (IsAscii(raw) || IsValidUtf8(raw)) {
    out += raw;
  } else if (!IsWellFormedEucJp(raw) && IsWellFormedCp932(raw)) {
    out += CodePageToUtf8(CodePageShiftJis, raw);
  } else {
    out += CodePageToUtf8(CodePageEucJp, raw);
  }
}

}  // namespace

std::string Base64DecodeLines(std::string_view encoded) {
  // Join the trimmed lines, then decode four characters at a time.
  std::string lines;
  std::string_view joined;
  if (encoded.find('\r') == std::string_view::npos && encoded.find('\n') == std::string_view::npos) {
    joined = TrimView(encoded);  // one line (every encoded word): nothing to join
  } else {
    lines.reserve(encoded.size());
    size_t start = 0;
    while (start <= encoded.size()) {
      size_t end = encoded.find_first_of("\r\n", start);
      if (end == std::string_view::npos) end = encoded.size();
      lines += TrimView(encoded.substr(start, end - start));
      start = end + 1;
    }
    joined = lines;
  }
  std::string out;
  out.reserve(joined.size() / 4 * 3 + 3);
  const size_t n = joined.size();
  for (size_t i = 0; i < n; i += 4) {
    unsigned v = 0;
    const size_t have = n - i < 4 ? n - i : 4;
    for (size_t k = 0; k < 4; ++k) {
      const int d = k < have ? Base64Table[static_cast<unsigned char>(joined[i + k])] : 0;
      v = (v << 6) | static_cast<unsigned>(d);
    }
    const size_t bytes = have * 6 / 8;
    if (bytes >= 1) out += static_cast<char>((v >> 16) & 0xFF);
    if (bytes >= 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (bytes >= 3) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

std::string QDecode(std::string_view encoded, bool underscoreIsSpace) {
  std::string out;
  out.reserve(encoded.size());
  const size_t n = encoded.size();
  for (size_t i = 0; i < n; ++i) {
    const char c = encoded[i];
    if (c == '=' && i + 2 < n) {
      const int hi = HexValue(encoded[i + 1]), lo = HexValue(encoded[i + 2]);
      if (hi >= 0 && lo >= 0) out += static_cast<char>(hi * 16 + lo);
      i += 2;  // also swallows a soft line break "=\r\n"
    } else if (c == '_' && underscoreIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeEncodedWord(std::string_view inner) {
  const size_t q = inner.find('?');
  if (q == std::string_view::npos) return std::string(inner);
  const std::string charset = AsciiLower(inner.substr(0, q));
  std::string_view rest = inner.substr(q + 1);
  if (rest.size() < 2 || rest[1] != '?') return std::string(inner);
  const char letter = rest[0];
  std::string_view text = rest.substr(2);

  std::string bytes;
  if (letter == 'B' || letter == 'b') bytes = Base64DecodeLines(text);
  else if (letter == 'Q' || letter == 'q') bytes = QDecode(text, true);
  else bytes = std::string(text);
  const size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);

  if (charset.size() > 7 && charset.starts_with("iso-2") && charset.ends_with("2-jp"))
    return CodePageToUtf8(CodePageIso2022Jp, bytes);
  return ConvertCharsetToUtf8(charset, bytes);
}

std::string DecodeHeaderText(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    // A complete word: "=?" charset "?" letter "?" text "?=".
    size_t end = std::string_view::npos;
    const size_t start = s.find("=?");
    if (start != std::string_view::npos) {
      const size_t q = s.find('?', start + 2);
      if (q != std::string_view::npos && q + 3 <= s.size()) end = s.find("?=", q + 3);
    }
    if (end == std::string_view::npos) {
      AppendRawText(out, s);
      break;
    }
    if (start > 0) AppendRawText(out, s.substr(0, start));
    out += DecodeEncodedWord(s.substr(start + 2, end - start - 2));
    s.remove_prefix(end + 2);
  }
  return TrimBytes(out);
}

}  // namespace brevilo
