/*
 * Reads and writes the program's own text files as lists of UTF-8 lines. Loading picks the
 * decoding from a byte order mark or from UTF-8 validity, then splits at any line break. Saving
 * ends every line with CR LF, encodes by the chosen name and writes through an atomic file writer.
 */
#include "mail/TextFile.h"

#include "mail/AtomicFile.h"
#include "mail/Charset.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

// The bigEndian flag only picks which byte of each pair is the high one: little-endian 41 00 and
// big-endian 00 41 both give U+0041.
std::u16string Utf16FromBytes(std::string_view b, bool bigEndian) {
  std::u16string u;
  u.reserve(b.size() / 2 + 1);
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(b[i + (bigEndian ? 1 : 0)]);
    const auto hi = static_cast<unsigned char>(b[i + (bigEndian ? 0 : 1)]);
    u.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  if (b.size() % 2) u.push_back(0xFFFD);  // a stray last byte
  return u;
}

std::string Utf16ToBytes(std::u16string_view u, bool bigEndian) {
  std::string b;
  b.reserve(u.size() * 2);
  for (char16_t c : u) {
    const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
    b.push_back(bigEndian ? hi : lo);
    b.push_back(bigEndian ? lo : hi);
  }
  return b;
}

}  // namespace

std::string DecodeTextFileBytes(const std::string& bytes) {
  std::string_view b(bytes);
  // A UTF-8 mark is dropped and the rest checked as below; a UTF-16 mark fixes the byte order and
  // the rest is converted without any check.
  if (b.starts_with("\xEF\xBB\xBF")) b.remove_prefix(3);
  else if (b.starts_with("\xFF\xFE")) return Utf16ToUtf8(Utf16FromBytes(b.substr(2), false));
  else if (b.starts_with("\xFE\xFF")) return Utf16ToUtf8(Utf16FromBytes(b.substr(2), true));
  if (IsValidUtf8(b)) return std::string(b);
  // Bytes that are not valid UTF-8 go through UTF-16 and back, so each bad byte turns into U+FFFD
  // while the valid parts stay.
  return Utf16ToUtf8(Utf8ToUtf16(b));
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one break: "a\r\nb" gives a and b, while "a\n\nb" gives a, an empty line and
    // b.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool LoadTextLines(std::vector<std::string>& lines, const std::string& path) {
  lines.clear();
  std::string bytes;
  if (!ReadWholeFile(path, bytes)) return false;
  lines = SplitTextLines(DecodeTextFileBytes(bytes));
  return true;
}

bool SaveTextLines(const std::vector<std::string>& lines, const std::string& path, const std::string& encoding) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    // Unlike JoinCrLf, the last line is ended too; SplitTextLines drops that final break again on
    // load.
    text += "\r\n";
  }
  std::string data;
  if (AsciiEqualsIgnoreCase(encoding, "ASCII")) data = std::move(text);
  else if (AsciiEqualsIgnoreCase(encoding, "SHIFT-JIS")) data = Utf8ToCodePage(932, text);
  else if (AsciiEqualsIgnoreCase(encoding, "UTF-8")) data = "\xEF\xBB\xBF" + text;
  else if (AsciiEqualsIgnoreCase(encoding, "Unicode Big Endian")) data = "\xFE\xFF" + Utf16ToBytes(Utf8ToUtf16(text), true);
  else data = "\xFF\xFE" + Utf16ToBytes(Utf8ToUtf16(text), false);
  TAtomicFileWriter writer(path);
  return writer.Ok() && writer.Write(data) && writer.Commit();
}

std::string JoinCrLf(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

std::string GroupDigits(long long n) {
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // For 1234567 (seven digits) a comma goes before indexes 1 and 4, where 6 and 3 digits remain,
    // giving 1,234,567.
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

}  // namespace brevilo
