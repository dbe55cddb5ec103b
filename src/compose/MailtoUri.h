// "mailto:" links (RFC 6068) as the desktop hands them to a mail program:
// addresses before "?", then to, cc, bcc, subject, body and in-reply-to
// fields, all percent-encoded UTF-8.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "compose/ComposeData.h"

namespace brevilo {

struct TMailtoFields {
  std::vector<std::string> to, cc, bcc;
  std::string subject;
  std::string inReplyTo;
  std::string body;  // line breaks as given (CR LF in a well-formed link)
};

// True when text starts with "mailto:" (ASCII case ignored).
bool IsMailtoUri(std::string_view text);
// Parses a mailto URI; false when it is not one. Line breaks in header fields
// become spaces (only the body may hold them); other fields are ignored.
bool ParseMailtoUri(std::string_view uri, TMailtoFields& fields);
// Puts the fields into a prepared compose window's data (recipients are
// appended after what the data already holds).
void ApplyMailto(TComposeData& data, const TMailtoFields& fields);

}  // namespace brevilo
