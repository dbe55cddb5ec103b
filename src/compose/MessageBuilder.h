// Outgoing message text: header lines in a fixed order, a text body in one of
// seven encodings and one base64 part per attached file. The result is a list
// of lines without terminators; an entry may hold CR LF where a header value
// is folded, so whoever writes the list joins the entries with CR LF.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "compose/ComposeData.h"
#include "mail/MailDate.h"

namespace brevilo {

// Program title and version label of the default agent text.
inline constexpr const char* kVersionLabel = "ver. 2021.5.10";

// Appends the whole message to output. Empty To and Cc entries are deleted
// from data (the only change made to it). body replaces data.Body when given.
// Line breaks typed into header values are turned into spaces here; call
// CheckHeaderInput first to refuse them with a message.
void BuildMessageLines(TComposeData& data, std::vector<std::string>& output,
                       const std::vector<std::string>* body = nullptr);

// "" when the header values of data can be written; otherwise the message for
// the user (a line break in a header field, an address that is neither
// parseable nor a plain address).
std::string CheckHeaderInput(const TComposeData& data);

// One address as written in a header: the display name as one or more UTF-8
// encoded words directly followed by "<local@domain>". An entry that does not
// parse is written as typed (trimmed).
std::string HeaderAddress(std::string_view entry);

// RFC 2047 B words, pieces of 11 then 13 UTF-16 units (13 then 16 for
// ISO-2022-JP), joined by CR LF + foldChar. A subject (isName false) is
// trimmed and ends in an encoded space. A piece never ends inside a surrogate pair.
std::string EncodeWordsUtf8(std::string_view text, bool isName, char foldChar);
std::string EncodeWordsIso2022Jp(std::string_view text, bool isName, char foldChar);
// UTF-8 B words of 32 UTF-16 units, joined by CR LF TAB; "" for "".
std::string EncodeSingleLineUtf8(std::string_view text);

// The two text/plain header lines, an empty line and the body by data.TextEncoding.
void BodyPartLines(const TComposeData& data, std::vector<std::string>& output,
                   const std::vector<std::string>& body);
// Header lines, an empty line and the base64 lines of one attachment.
void AttachmentPartLines(const TAttachFile& file, const TComposeData& data, std::vector<std::string>& output);
// "Content-Type: <type>;" for a file name by its extension: FileContentType.ini
// of the data folder first, then the built-in table.
std::string ContentTypeForFile(std::string_view path);
// Same with the table lines given (tests, callers that read the file once).
std::string ContentTypeForFile(std::string_view path, const std::vector<std::string>& tableLines);

// Appends base64 lines of 76 characters (57-byte groups) of bytes to output.
void AppendBase64Lines(std::string_view bytes, std::vector<std::string>& output);

// "Wed, 16 Dec 2026 10:23:12 +0900" for a local date-time, English names.
std::string RfcDate(TDateTime t);

// The agent text: the "User-Agent" setting trimmed, else "Brevilo ver. 2021.5.10".
std::string UserAgentText();

// A new multipart boundary for a subject; differs on every call.
std::string MakeBoundary(std::string_view subject);

}  // namespace brevilo
