// The choices an account stores for its outgoing mail (and a compose window
// offers), by their captions, in menu order; the first is the default.
#pragma once

namespace brevilo {

inline constexpr const char* kSubjectEncodings[] = {"UTF-8", "ISO-2022-JP", "UTF-8 SingleLine"};
inline constexpr const char* kTextEncodings[] = {
    "UTF-8 + Base64", "UTF-8 + QuatedPrintable", "UTF-8", "UTF-7", "UTF-7 + Base64", "ISO-2022-JP",
    "ISO-2022-JP + Base64"};
inline constexpr const char* kFilenameEncodings[] = {"UTF-8 (RFC2231)", "ISO-2022-JP (RFC2231)", "UTF-8 (RFC2047)",
                                                     "ISO-2022-JP (RFC2047)", "ASCII Chars"};
inline constexpr const char* kFileExtProtections[] = {"Exclude from Encoding", "Separated Line", "None"};

}  // namespace brevilo
