// IMAP4 responses (RFC 3501 2.2.2, 4.3): lines up to the tagged status line,
// with literals ("{n}" at a line end, then n bytes) counted and skipped, so
// message text can never end a response early. A literal larger than the
// reply limit is refused when announced, before its bytes are read.
#pragma once
#include <string>
#include <string_view>

#include "transport/ReplyReader.h"

namespace brevilo {

class TImapResponseReader : public TReplyReader {
 public:
  // tag empty: complete at the first line (the greeting). wantContinuation:
  // complete at a "+" line; the tagged line then counts as refused.
  // Otherwise a tagged OK is done, a tagged NO or BAD refused.
  TImapResponseReader(std::string tag, bool wantContinuation)
      : tag_(std::move(tag)), wantContinuation_(wantContinuation) {}
  TState Scan(std::string_view data) override;
  // Untagged lines ("* ...") may come unasked; anything else may not.
  bool MayPrecedeCommand(std::string_view early) const override;

  // The first literal of the response, once complete.
  bool HaveLiteral() const { return haveLiteral_; }
  size_t LiteralStart() const { return literalStart_; }
  size_t LiteralLength() const { return literalLength_; }

 private:
  std::string tag_;
  bool wantContinuation_;
  size_t pos_ = 0;
  size_t searchFrom_ = 0;
  unsigned long long literalLeft_ = 0;
  bool haveLiteral_ = false;
  size_t literalStart_ = 0;
  size_t literalLength_ = 0;
};

// Whether a CAPABILITY response names the capability as one of its words, ASCII case ignored.
bool ImapCapabilityListed(std::string_view capabilityResponse, std::string_view capability);

}  // namespace brevilo
