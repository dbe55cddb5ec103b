/*
 * Encoders and decoders for the byte-to-text transfer forms of MIME bodies and authentication
 * exchanges. Each function takes a string_view and builds a new string; they share only the two
 * constant digit tables and the hex helper.
 */
#include "mail/MimeCodecs.h"

namespace brevilo {
namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Any non-hex byte counts as 0, so "%G1" decodes to the byte 0x01 rather than failing.
int HexValueOrZero(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Four output characters are reserved for each started group of three bytes: 4 input bytes
  // reserve (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // With 4 input bytes, one full group is written and rest is 1, which gives two more characters
  // and "==".
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string QpEncode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 128 || c == '=' || c == '?') {
      out += '=';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string Base64DecodeText(std::string_view text) {
  std::string joined;
  joined.reserve(text.size());
  size_t pos = 0;
  // The <= lets an empty text run once, and the break below ends the loop at the last line, so a
  // text without a final break still has its last line read.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimView(text.substr(pos, end - pos));
    while (!line.empty() && line.back() == '=') line.remove_suffix(1);
    joined += line;
    if (end == text.size()) break;
    pos = end + 1;
  }
  std::string decoded = Base64DecodeLines(joined);
  // Everything after the first NUL byte is dropped, so a decoded "ab\0cd" becomes "ab".
  const size_t nul = decoded.find('\0');
  if (nul != std::string::npos) decoded.resize(nul);
  return decoded;
}

std::string PercentDecode(std::string_view text) {
  text = TrimView(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two bytes must follow the "%": in "a%4" the "%" is copied unchanged, while "a%41" decodes.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(HexValueOrZero(text[i + 1]) * 16 + HexValueOrZero(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace brevilo
