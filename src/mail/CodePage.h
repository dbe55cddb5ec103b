// Conversion by Windows code page number, below the charset-name layer.
// glibc iconv does most code pages, ICU the few it lacks, and the
// program's own tables the Japanese ISO-2022/EUC forms and Apple pages.
#pragma once
#include <string>
#include <string_view>

namespace brevilo::codepage {

// Appends the UTF-8 form of bytes of the code page; invalid bytes become
// U+FFFD. False (nothing appended) when the code page is not supported.
bool Decode(int codePage, std::string_view bytes, std::string& utf8);
// Appends valid UTF-8 text encoded in the code page; characters it cannot
// hold become '?'. False when the code page is not supported.
bool Encode(int codePage, std::string_view utf8, std::string& bytes);
bool IsSupported(int codePage);
// True when bytes 00..7F mean ASCII and pure ASCII text needs no conversion.
bool IsAsciiCompatible(int codePage);

}  // namespace brevilo::codepage
