// SMTP replies (RFC 5321 4.2): lines "ddd-text" continue the reply, the line
// "ddd text" (or "ddd") ends it. A reply starting with "2" or "3" is accepted.
#pragma once
#include <string_view>

#include "transport/ReplyReader.h"

namespace brevilo {

class TSmtpReplyReader : public TReplyReader {
 public:
  TState Scan(std::string_view data) override;

 private:
  size_t lineStart_ = 0;
  size_t searchFrom_ = 0;
};

// Whether an EHLO reply names the extension keyword on one of its lines
// ("250-STARTTLS"), ASCII case ignored.
bool SmtpExtensionOffered(std::string_view ehloReply, std::string_view keyword);

}  // namespace brevilo
