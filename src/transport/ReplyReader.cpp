/*
 * The shared line-limit check of reply readers, and the terminator reader's completion test.
 * Because each call gets every byte received so far, the test looks only at the tail of the data,
 * so each call costs only the terminator's length.
 */
#include "transport/ReplyReader.h"

namespace brevilo {

bool TReplyReader::LineTooLong(std::string_view data, size_t from) {
  return data.size() > from && data.size() - from > MaxLineBytes;
}

TReplyReader::TState TReplyReader::FailLongLine() {
  return Fail("ERROR: the server sent a line longer than " + std::to_string(MaxLineBytes) + " bytes");
}

TReplyReader::TState TTerminatorReader::Scan(std::string_view data) {
  if (terminator_.empty()) return Complete(data.size());
  if (data.size() >= terminator_.size() &&
      data.compare(data.size() - terminator_.size(), terminator_.size(), terminator_) == 0)
    return Complete(data.size());
  return TState::More;
}

}  // namespace brevilo
