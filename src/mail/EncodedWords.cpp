// Turning raw header values into UTF-8: RFC 2047 encoded words, raw
// ISO-2022-JP, raw UTF-8 and raw EUC-JP text, and the two word decoders.
#include <array>

#include "mail/Charset.h"
#include "mail/HeaderAccess.h"
#include "mail/RawJapanese.h"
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

// Raw text outside encoded words. ISO-2022-JP is recognised by its kanji
// escape; 8-bit text that is already well-formed UTF-8 is taken as it is
// (a decode from EUC-JP would always "succeed" and garble it); other 8-bit
// text is read as EUC-JP, unless only Shift_JIS (CP932, as Windows mailers
// write it) makes sense of it.
void AppendRawText(std::string& out, std::string_view raw) {
  if (raw.find(EscKanji) != std::string_view::npos) {
    AppendCodePageAsUtf8(out, CodePageIso2022Jp, raw);
  } else if (IsAscii(raw) || IsValidUtf8(raw)) {
    out += raw;
  } else if (!IsWellFormedEucJp(raw) && IsWellFormedCp932(raw)) {
    AppendCodePageAsUtf8(out, CodePageShiftJis, raw);
  } else {
    AppendCodePageAsUtf8(out, CodePageEucJp, raw);
  }
}

// Where the encoded word that starts at or after s's first "=?" ends: the
// index of its "?=", or npos when there is no complete word. start: its "=?".
size_t FindEncodedWord(std::string_view s, size_t& start) {
  start = s.find("=?");
  if (start == std::string_view::npos) return std::string_view::npos;
  const size_t q = s.find('?', start + 2);
  if (q == std::string_view::npos || q + 3 > s.size()) return std::string_view::npos;
  return s.find("?=", q + 3);
}

bool IsBlank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

void AppendDecodedHeaderText(std::string& out, std::string_view s) {
  bool afterWord = false;
  while (!s.empty()) {
    // A complete word: "=?" charset "?" letter "?" text "?=".
    size_t start;
    const size_t end = FindEncodedWord(s, start);
    if (end == std::string_view::npos) {
      AppendRawText(out, s);
      break;
    }
    // White space between two encoded words is not part of the text (RFC 2047 6.2).
    if (start > 0 && !(afterWord && IsBlank(s.substr(0, start)))) AppendRawText(out, s.substr(0, start));
    AppendEncodedWord(out, s.substr(start + 2, end - start - 2));
    s.remove_prefix(end + 2);
    afterWord = true;
  }
}

}  // namespace

std::string DecodeRawText(std::string_view raw) {
  std::string out;
  AppendRawText(out, raw);
  return out;
}

void AppendBase64DecodedLines(std::string& out, std::string_view encoded) {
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
  const size_t n = joined.size();
  size_t at = out.size();
  out.resize(at + (n + 3) / 4 * 3);
  char* dst = out.data();
  for (size_t i = 0; i < n; i += 4) {
    unsigned v = 0;
    const size_t have = n - i < 4 ? n - i : 4;
    for (size_t k = 0; k < 4; ++k) {
      const int d = k < have ? Base64Table[static_cast<unsigned char>(joined[i + k])] : 0;
      v = (v << 6) | static_cast<unsigned>(d);
    }
    const size_t bytes = have * 6 / 8;
    if (bytes >= 1) dst[at++] = static_cast<char>((v >> 16) & 0xFF);
    if (bytes >= 2) dst[at++] = static_cast<char>((v >> 8) & 0xFF);
    if (bytes >= 3) dst[at++] = static_cast<char>(v & 0xFF);
  }
  out.resize(at);
}

std::string Base64DecodeLines(std::string_view encoded) {
  std::string out;
  AppendBase64DecodedLines(out, encoded);
  return out;
}

void AppendQDecoded(std::string& out, std::string_view encoded, bool underscoreIsSpace) {
  out.reserve(out.size() + encoded.size());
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
}

std::string QDecode(std::string_view encoded, bool underscoreIsSpace) {
  std::string out;
  AppendQDecoded(out, encoded, underscoreIsSpace);
  return out;
}

void AppendEncodedWord(std::string& out, std::string_view inner) {
  const size_t q = inner.find('?');
  std::string_view rest = q == std::string_view::npos ? std::string_view() : inner.substr(q + 1);
  if (q == std::string_view::npos || rest.size() < 2 || rest[1] != '?') {
    out += inner;
    return;
  }
  // Charset names are short; a long one is still matched, just not without a copy.
  char lowered[32];
  std::string longName;
  std::string_view charset;
  if (q <= sizeof lowered) {
    for (size_t i = 0; i < q; ++i) {
      const char c = inner[i];
      lowered[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    charset = std::string_view(lowered, q);
  } else {
    longName = AsciiLower(inner.substr(0, q));
    charset = longName;
  }
  const char letter = rest[0];
  const std::string_view text = rest.substr(2);

  // Words are decoded one after another into one buffer per thread.
  thread_local std::string bytes;
  bytes.clear();
  if (letter == 'B' || letter == 'b') AppendBase64DecodedLines(bytes, text);
  else if (letter == 'Q' || letter == 'q') AppendQDecoded(bytes, text, true);
  else bytes.assign(text);
  std::string_view decoded = bytes;
  decoded = decoded.substr(0, decoded.find('\0'));

  if (charset.size() > 7 && charset.starts_with("iso-2") && charset.ends_with("2-jp"))
    AppendCodePageAsUtf8(out, CodePageIso2022Jp, decoded);
  else
    AppendCharsetAsUtf8(out, charset, decoded);
}

std::string DecodeEncodedWord(std::string_view inner) {
  std::string out;
  AppendEncodedWord(out, inner);
  return out;
}

std::string DecodeHeaderText(std::string_view s) {
  std::string out;
  AppendDecodedHeaderText(out, s);
  return TrimBytes(out);
}

std::string_view DecodeHeaderTextView(std::string_view s, std::string& scratch) {
  // Most values are plain ASCII or UTF-8 without encoded words: they decode
  // to themselves, trimmed, and need no copy.
  if (s.find("=?") == std::string_view::npos && s.find(EscKanji) == std::string_view::npos &&
      (IsAscii(s) || IsValidUtf8(s)))
    return TrimView(s);
  scratch.clear();
  AppendDecodedHeaderText(scratch, s);
  return TrimView(scratch);
}

}  // namespace brevilo
