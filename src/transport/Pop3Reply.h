// POP3 replies (RFC 1939): a status line, and for multi-line commands the
// lines that follow up to a line holding only ".". A negative status line
// ("-ERR ...") is a whole reply even after a multi-line command.
#pragma once
#include "transport/ReplyReader.h"

namespace brevilo {

class TPop3ReplyReader : public TReplyReader {
 public:
  explicit TPop3ReplyReader(bool multiLine) : multiLine_(multiLine) {}
  TState Scan(std::string_view data) override;

 private:
  bool multiLine_;
  bool haveStatus_ = false;
  size_t lineStart_ = 0;   // start of the first line not yet complete
  size_t searchFrom_ = 0;  // where the search for its end goes on
};

}  // namespace brevilo
