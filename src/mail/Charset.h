// Charset names, code page numbers and conversions to and from UTF-8.
// Code page numbers are the Windows ones; every conversion goes through UTF-16
// and never fails: invalid input becomes replacement characters.
#pragma once
#include <string>
#include <string_view>

#include "mail/DecodingContext.h"

namespace brevilo {

// The user's charset table (see DecodingContext.h) is consulted before (or,
// for CharsetToCodePage, after) the built-in alias tables. The forms without
// a table read the thread's active decoding context.

// Decodes bytes of a code page. 65001 returns the bytes unchanged; 50220 and 0
// apply the ISO-2022-JP repair first. An unsupported code page gives "".
std::string CodePageToUtf8(int codePage, std::string_view bytes);
// The same, appended to out (nothing appended for an unsupported code page).
void AppendCodePageAsUtf8(std::string& out, int codePage, std::string_view bytes);
// Encodes text into a code page; unmappable characters become its default character.
std::string Utf8ToCodePage(int codePage, std::string_view text);
// ISO-2022-JP with the wave-dash/minus substitutions and the three extension codes.
std::string Utf8ToIso2022Jp(std::string_view text);
// Charset name from mail to UTF-8; unknown names decode as ISO-2022-JP.
std::string ConvertCharsetToUtf8(std::string_view charset, std::string_view bytes);
void AppendCharsetAsUtf8(std::string& out, std::string_view charset, std::string_view bytes);
void AppendCharsetAsUtf8(std::string& out, std::string_view charset, std::string_view bytes,
                         const TCharsetTable& table);
// Charset name to code page number, 0 when unknown.
int CharsetToCodePage(std::string_view name);
int CharsetToCodePage(std::string_view name, const TCharsetTable& table);

}  // namespace brevilo
