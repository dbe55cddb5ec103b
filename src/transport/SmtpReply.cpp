/*
 * Finds where a multi-line SMTP reply ends, resuming across reads, and tests an EHLO reply for an
 * extension keyword by the first word after each line's code and separator.
 */
#include "transport/SmtpReply.h"
#include "mail/TextFile.h"

#include <algorithm>
#include <cctype>


namespace brevilo {

TReplyReader::TState TSmtpReplyReader::Scan(std::string_view data) {
  for (;;) {
    // The search starts at the later of the current line start and the saved position, so bytes
    // already scanned are not searched again.
    size_t eol = data.find("\r\n", std::max(lineStart_, searchFrom_));
    if (eol == std::string_view::npos) {
      if (LineTooLong(data, lineStart_)) return FailLongLine();
      // Backs up one byte because the last byte may be the CR of a CRLF whose LF has not arrived
      // yet.
      searchFrom_ = data.empty() ? 0 : data.size() - 1;
      return TState::More;
    }
    std::string_view line = data.substr(lineStart_, eol - lineStart_);
    lineStart_ = eol + 2;
    // "250-SIZE" continues the reply; "250 OK", "250" or a shorter line ends it.
    if (line.size() >= 4 && line[3] == '-') continue;
    return Complete(lineStart_);  // the caller judges the reply code
  }
}

bool SmtpExtensionOffered(std::string_view ehloReply, std::string_view keyword) {
  for (const std::string& line : SplitTextLines(ehloReply)) {
    if (line.size() < 4) continue;
    std::string_view rest = std::string_view(line).substr(4);
    size_t sp = rest.find(' ');
    std::string_view word = rest.substr(0, sp);
    if (word.size() == keyword.size() &&
        std::equal(word.begin(), word.end(), keyword.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
        }))
      return true;
  }
  return false;
}

}  // namespace brevilo
