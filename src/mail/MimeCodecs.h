// Transfer codecs for MIME bodies and authentication exchanges.
// The lenient decoders Base64DecodeLines and QDecode live in HeaderAccess.h.
#pragma once
#include <string>
#include <string_view>

#include "mail/HeaderAccess.h"

namespace brevilo {

// Standard alphabet, "=" padding to a multiple of four, no line breaks.
std::string Base64Encode(std::string_view bytes);

// Every byte >= 128, "=" and "?" becomes "=XX" (upper-case hex); everything else,
// CR, LF, TAB and spaces included, is copied. No soft line breaks.
std::string QpEncode(std::string_view bytes);

// Each line trimmed and stripped of trailing "=", all lines decoded together as
// one base64 text; the result ends at the first NUL byte.
std::string Base64DecodeText(std::string_view text);

// Trims, then turns each "%" and the two bytes after it into the byte they spell
// in hex (a byte that is not a hex digit counts as 0). A "%" with fewer than two
// bytes after it is copied as it stands.
std::string PercentDecode(std::string_view text);

}  // namespace brevilo
