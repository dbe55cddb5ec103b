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

// The values that make one assembled message unique. Assembling the same
// data with the same stamp gives the same text, so whoever keeps a copy of a
// sent message can store exactly what was transmitted.
struct TMessageStamp {
  std::string Date;       // "Date:" value; no line when empty
  std::string MessageId;  // "<...@domain>"; no line when empty
  std::string Boundary;   // multipart boundary
};
// Fresh values for a message from the sender entry from: the local date and
// time now, an id whose right-hand side is the sender's domain.
TMessageStamp NewMessageStamp(std::string_view from);

// Appends the whole message to output. Empty To and Cc entries are deleted
// from data (the only change made to it). body replaces data.Body when given;
// stamp gives the Date, Message-ID and boundary (fresh ones when absent).
// Line breaks typed into header values are turned into spaces here; call
// CheckHeaderInput first to refuse them with a message.
void BuildMessageLines(TComposeData& data, std::vector<std::string>& output,
                       const std::vector<std::string>* body = nullptr, const TMessageStamp* stamp = nullptr);

// The parts of data that an ISO-2022-JP choice cannot carry and that go out
// in UTF-8 instead; the bits are those of TCharsetFallback.
enum TCharsetFallback : unsigned { FallbackSubject = 1, FallbackBody = 2, FallbackFileName = 4 };
unsigned Iso2022JpFallbacks(const TComposeData& data);
// What the compose window tells the user about those fallbacks; "" for none.
std::string Iso2022JpFallbackNote(unsigned fallbacks);
// True when ISO-2022-JP (JIS X 0208 as every reader decodes it) holds every
// character of text unchanged.
bool FitsIso2022Jp(std::string_view text);

// "" when the header values of data can be written; otherwise the message for
// the user (a line break in a header field, an address that is neither
// parseable nor a plain address).
std::string CheckHeaderInput(const TComposeData& data);

// One address as written in a header: "<local@domain>" after the display
// name and a space; the name as atoms or a quoted string when it is plain
// ASCII, else as UTF-8 encoded words. An entry that does not parse is written
// as typed (trimmed).
std::string HeaderAddress(std::string_view entry);

// RFC 2047 B words of whole characters, each at most 75 characters long (the
// first shorter, so that it fits after a field name), joined by CR LF +
// foldChar. A subject (isName false) is trimmed; the ISO-2022-JP encoder takes
// names untrimmed.
std::string EncodeWordsUtf8(std::string_view text, bool isName, char foldChar);
std::string EncodeWordsIso2022Jp(std::string_view text, bool isName, char foldChar);
// UTF-8 B words of up to 75 characters each, joined by CR LF TAB; "" for "".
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

// The agent text: the "User-Agent" setting trimmed, else the program title and
// the build's version ("Brevilo 0.1").
std::string UserAgentText();

// A new multipart boundary for a subject; differs on every call.
std::string MakeBoundary(std::string_view subject);
// A new "<...@domain>" message id; differs on every call.
std::string MakeMessageId(std::string_view domain);

}  // namespace brevilo
