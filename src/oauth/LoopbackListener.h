// The one-shot receiver of the browser's redirect (RFC 8252 7.3): listens on
// 127.0.0.1 only, accepts one request, checks its state value, answers the
// browser with a short page and closes.
#pragma once
#include <functional>
#include <string>

namespace brevilo {

enum class TRedirectKind {
  Code,       // code holds the authorization code
  Denied,     // the provider sent an error (the user said no): message
  Refused,    // the request was not ours (state wrong or missing, no code)
  TimedOut,
  Cancelled,
  Failed,     // the listener could not be opened
};

struct TRedirectResult {
  TRedirectKind kind = TRedirectKind::Failed;
  std::string code;     // secret
  std::string message;  // Japanese, for the user
};

class TLoopbackListener {
 public:
  TLoopbackListener();  // opens the socket; Port() is 0 when that failed
  ~TLoopbackListener();
  TLoopbackListener(const TLoopbackListener&) = delete;
  TLoopbackListener& operator=(const TLoopbackListener&) = delete;

  int Port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string RedirectUri() const;
  // Waits for the one request; the listener is closed afterwards whatever came.
  TRedirectResult Wait(const std::string& expectedState, int timeoutMs, const std::function<bool()>& cancelled);

 private:
  void Close();
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace brevilo
