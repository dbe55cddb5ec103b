#include "transport/ReplyReader.h"

namespace brevilo {

std::vector<std::string> SplitReplyLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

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
