#include "transport/Pop3Reply.h"

#include <algorithm>

namespace brevilo {

TReplyReader::TState TPop3ReplyReader::Scan(std::string_view data) {
  for (;;) {
    size_t eol = data.find("\r\n", std::max(lineStart_, searchFrom_));
    if (eol == std::string_view::npos) {
      // Message lines may be long; only the status line is held to the line limit.
      if (!haveStatus_ && LineTooLong(data, lineStart_)) return FailLongLine();
      // A long line arriving in pieces is searched once; a split "\r\n" stays in view.
      searchFrom_ = data.empty() ? 0 : data.size() - 1;
      return TState::More;
    }
    std::string_view line = data.substr(lineStart_, eol - lineStart_);
    lineStart_ = eol + 2;
    if (!haveStatus_) {
      haveStatus_ = true;
      if (line.empty() || line[0] != '+') return Complete(lineStart_);  // the caller judges it
      if (!multiLine_) return Complete(lineStart_);
      continue;
    }
    if (line == ".") return Complete(lineStart_);
  }
}

}  // namespace brevilo
