/*
 * Converts between UTF-8 and UTF-16 and checks UTF-8 well-formedness, all on one sequence decoder
 * that rejects overlong forms, surrogates and values past U+10FFFF. Bad input never stops a
 * conversion: each failing byte or lone surrogate becomes U+FFFD. It also recognises the UTF-16
 * MIME charset names and turns such bytes into UTF-8, taking the byte order from the name and a
 * leading mark.
 */
#include "mail/Utf16.h"

#include <cstdint>
#include <cstring>

namespace brevilo {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns the code point or -1, and the length consumed.
int DecodeOne(std::string_view s, size_t i, size_t& len) {
  // The caller keeps i below s.size(). len starts at 1 so that every failure consumes only the
  // lead byte.
  const auto b0 = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b0 < 0x80) return b0;
  int need;
  char32_t cp;
  // C0, C1 and F5 to FF never start a sequence, since C0 and C1 could only give overlong two-byte
  // forms. Example E3 81 82: cp starts at 3, then becomes 0xC1, then 0x3042.
  if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { need = 2; cp = b0 & 0x0F; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { need = 3; cp = b0 & 0x07; }
  else return -1;
  for (int k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Reject overlongs, surrogates and values past U+10FFFF.
  if ((need == 2 && cp < 0x800) || (need == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return -1;
  len = need + 1;
  return static_cast<int>(cp);
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // UTF-16 never needs more units than UTF-8 has bytes, so this reserve is enough.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len;
    int cp = DecodeOne(s, i, len);
    if (cp < 0) cp = 0xFFFD;
    if (cp >= 0x10000) {
      // U+1F600 gives 0xF600 here, then the pair D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size() * 3 / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // ASCII runs need no decoding: eight bytes at a time while no high bit is set.
    std::uint64_t eight;
    // memcpy reads the eight bytes with no alignment requirement; the mask tests the top bit of
    // each byte.
    if (i + 8 <= s.size() && (std::memcpy(&eight, s.data() + i, 8), (eight & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    if (DecodeOne(s, i, len) < 0) return false;
    i += len;
  }
  return true;
}

namespace {

// "utf-16", "utf16le" and the like: the part after "utf-16", or npos when it is not one.
std::string_view Utf16Suffix(std::string_view charset, bool& ok) {
  std::string lower;
  for (char c : charset) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  ok = false;
  for (std::string_view head : {"utf-16", "utf16"})
    if (std::string_view(lower).starts_with(head)) {
      // The rest comes from the original text, which the ASCII-only lowering leaves the same
      // length, so its case is kept: only le, LE, be or BE is accepted, yet a rest is returned
      // even when rejected.
      const std::string_view rest = charset.substr(head.size());
      ok = rest.empty() || rest == "le" || rest == "LE" || rest == "be" || rest == "BE";
      return rest;
    }
  return {};
}

}  // namespace

bool IsUtf16Charset(std::string_view charset) {
  bool ok;
  Utf16Suffix(charset, ok);
  return ok;
}

std::string Utf16BytesToUtf8(std::string_view charset, std::string_view bytes) {
  bool ok;
  const std::string_view order = Utf16Suffix(charset, ok);
  // Any order other than le, including a rejected suffix, reads as big-endian.
  bool little = order == "le" || order == "LE";
  const bool marked = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') ||
                                            (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  if (marked) {
    const bool markLittle = bytes[0] == '\xFF';
    if (order.empty()) little = markLittle;
    // A mark that contradicts the named order stays in: for utf-16le with FE FF it decodes as
    // U+FFFE.
    if (markLittle == little) bytes.remove_prefix(2);
  }
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    units += static_cast<char16_t>(little ? (b << 8 | a) : (a << 8 | b));
  }
  std::string out = Utf16ToUtf8(units);
  // The odd last byte is left out of the pairs above and marked only after the conversion.
  if (bytes.size() % 2) AppendUtf8(out, 0xFFFD);
  return out;
}

}  // namespace brevilo
