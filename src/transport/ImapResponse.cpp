/*
 * Scans an IMAP reply held in one buffer that grows between calls. Scan keeps its place in pos_
 * and skips announced literals byte for byte. It answers More until the greeting, a "+"
 * continuation or the tagged status line is reached. MayPrecedeCommand judges bytes that came
 * before a command, and ImapCapabilityListed searches untagged CAPABILITY lines word by word.
 */
#include "transport/ImapResponse.h"
#include "mail/TextFile.h"

#include <algorithm>
#include <cctype>


namespace brevilo {
namespace {

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool SameAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

TReplyReader::TState TImapResponseReader::Scan(std::string_view data) {
  for (;;) {
    if (literalLeft_) {
      // The whole buffer is passed on every call, so pos_ is an offset into it. A literal longer
      // than what has arrived takes all of it and waits for more.
      size_t take = static_cast<size_t>(std::min<unsigned long long>(data.size() - pos_, literalLeft_));
      pos_ += take;
      literalLeft_ -= take;
      if (literalLeft_) return TState::More;
    }
    size_t eol = data.find("\r\n", std::max(pos_, searchFrom_));
    if (eol == std::string_view::npos) {
      if (LineTooLong(data, pos_)) return FailLongLine();
      // The next search starts one byte back, so a CR that arrived last is still found once its LF
      // comes in the next read.
      searchFrom_ = data.empty() ? 0 : data.size() - 1;
      return TState::More;
    }
    std::string_view line = data.substr(pos_, eol - pos_);
    pos_ = eol + 2;
    if (tag_.empty() && !wantContinuation_) return Complete(pos_);
    if (!line.empty() && line.back() == '}') {
      size_t open = line.rfind('{');
      if (open != std::string_view::npos) {
        // A line ending "{n}" announces n raw bytes. For example, "* 1 FETCH (BODY[] {5}" sets
        // literalLeft_ to 5, and the next pass skips "hello" whole, even a CR LF inside it. The
        // text after the literal, such as ")", is then read as the next line.
        std::string_view digits = line.substr(open + 1, line.size() - open - 2);
        if (!digits.empty() && digits.back() == '+') digits.remove_suffix(1);
        if (AllDigits(digits)) {
          // A number of at most 18 digits stays below 10^18, so stoull cannot overflow before the
          // comparison with the limit.
          if (digits.size() > 18 || std::stoull(std::string(digits)) > MaxReplyBytes)
            return Fail("ERROR: the server announced a literal of " + std::string(digits) +
                        " bytes, more than the limit of " + std::to_string(MaxReplyBytes));
          literalLeft_ = std::stoull(std::string(digits));
          if (!haveLiteral_) {
            haveLiteral_ = true;
            literalStart_ = pos_;
            literalLength_ = static_cast<size_t>(literalLeft_);
          }
          continue;
        }
      }
    }
    if (wantContinuation_ && !line.empty() && line[0] == '+') return Complete(pos_);
    if (!tag_.empty() && line.size() > tag_.size() && line.compare(0, tag_.size(), tag_) == 0 &&
        line[tag_.size()] == ' ') {
      // When a continuation is wanted, the tagged line always counts as Refused, because the
      // awaited "+" never came.
      bool ok = line.substr(tag_.size() + 1, 2) == "OK" && !wantContinuation_;
      return Complete(pos_, ok ? TState::Done : TState::Refused);
    }
  }
}

bool TImapResponseReader::MayPrecedeCommand(std::string_view early) const {
  for (const std::string& line : SplitTextLines(early))
    if (line.empty() || line[0] != '*') return false;
  return true;
}

bool ImapCapabilityListed(std::string_view response, std::string_view capability) {
  for (const std::string& line : SplitTextLines(response)) {
    if (line.rfind("* ", 0) != 0) continue;
    std::string_view rest = std::string_view(line).substr(2);
    size_t start = 0;
    bool first = true;
    while (start <= rest.size()) {
      size_t sp = rest.find(' ', start);
      if (sp == std::string_view::npos) sp = rest.size();
      std::string_view word = rest.substr(start, sp - start);
      if (first) {
        if (!SameAsciiCase(word, "CAPABILITY")) break;
        first = false;
      } else if (SameAsciiCase(word, capability)) {
        return true;
      }
      start = sp + 1;
    }
  }
  return false;
}

}  // namespace brevilo
