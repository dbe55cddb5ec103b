// Byte-level tests on raw (unencoded) Japanese header text: which charset a
// run of 8-bit bytes can be, and whether it begins or ends with a wide
// (non-ASCII) character.
#pragma once
#include <string_view>

namespace brevilo {

// Every byte sequence is an EUC-JP character: ASCII, a JIS X 0208 pair,
// 8E and a half-width katakana, or 8F and a JIS X 0212 pair.
bool IsWellFormedEucJp(std::string_view s);
// Every byte sequence is a Shift_JIS (CP932) character: ASCII, a half-width
// katakana, or a lead byte with its trail byte.
bool IsWellFormedCp932(std::string_view s);

// True when the raw text ends with a non-ASCII character: UTF-8, EUC-JP,
// Shift_JIS (whose trail byte may look like ASCII), or ISO-2022-JP whose last
// character before the return to ASCII was a two-byte one.
bool EndsInWideChar(std::string_view raw);
// True when the raw text begins with a non-ASCII character (an 8-bit byte or
// an ISO-2022-JP escape into a two-byte set).
bool StartsWithWideChar(std::string_view raw);

}  // namespace brevilo
