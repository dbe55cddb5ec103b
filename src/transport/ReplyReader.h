// How a worker knows that a server reply is complete. A reader is handed all
// bytes received for the reply so far, each time more arrive, and resumes its
// scan where it stopped, so a reply costs linear time however it is split.
// Readers also enforce the limits that keep a hostile server from growing a
// reply without end.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

class TReplyReader {
 public:
  enum class TState {
    More,     // incomplete: read on
    Done,     // complete (the caller judges what it says)
    Refused,  // complete, and a refusal the exchange itself reports as failed
    Failed,   // the bytes break the protocol or a limit: Error() says how
  };
  virtual ~TReplyReader() = default;

  // data: every byte received for this reply, a prefix of the next call's data.
  virtual TState Scan(std::string_view data) = 0;
  // Whether bytes that came unasked before the command may stay in front of its reply.
  virtual bool MayPrecedeCommand(std::string_view early) const { return early.empty(); }

  // Length of the reply once complete; bytes after it were not part of it.
  size_t End() const { return end_; }
  const std::string& Error() const { return error_; }

  size_t MaxLineBytes = 16u << 20;    // a line outside message text
  size_t MaxReplyBytes = 256u << 20;  // the whole reply, message text included

 protected:
  TState Complete(size_t end, TState state = TState::Done) {
    end_ = end;
    return state;
  }
  TState Fail(std::string text) {
    error_ = std::move(text);
    return TState::Failed;
  }
  // Fails when an unfinished line from `from` on is longer than the line limit.
  bool LineTooLong(std::string_view data, size_t from);
  TState FailLongLine();

 private:
  size_t end_ = 0;
  std::string error_;
};

// Complete when the bytes received end with the terminator (an empty one:
// whatever the first read brought). The reply is all bytes received.
class TTerminatorReader : public TReplyReader {
 public:
  explicit TTerminatorReader(std::string terminator) : terminator_(std::move(terminator)) {}
  TState Scan(std::string_view data) override;

 private:
  std::string terminator_;
};

}  // namespace brevilo
