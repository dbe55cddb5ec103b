// UTF-8 <-> UTF-16 conversion for position work on user text.
#pragma once
#include <string>
#include <string_view>

namespace brevilo {

// Invalid UTF-8 sequences become U+FFFD, one per offending byte.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Lone surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void AppendUtf8(std::string& out, char32_t codePoint);
// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view bytes);

// True for the MIME names of UTF-16 text: "utf-16", "utf-16le", "utf-16be"
// (ASCII case and the hyphen after "utf" ignored).
bool IsUtf16Charset(std::string_view charset);
// UTF-16 bytes of such a charset to UTF-8. "utf-16" follows its byte order
// mark and is big-endian without one (RFC 2781); a leading mark that agrees
// with the order is dropped. An odd last byte becomes U+FFFD.
std::string Utf16BytesToUtf8(std::string_view charset, std::string_view bytes);

}  // namespace brevilo
