// What a worker gets when it asks for an OAuth2 access token: the token, or
// why there is none. Asked on the worker's own thread, never the UI thread.
#pragma once
#include <functional>
#include <string>

namespace brevilo {

enum class TTokenOutcomeKind {
  Token,         // token holds a bearer token
  SignInNeeded,  // no usable refresh token and no browser: the user must sign in
  Cancelled,     // the user stopped the sign-in
  Failed,        // the provider or the network failed; message says how
};

struct TTokenOutcome {
  TTokenOutcomeKind kind = TTokenOutcomeKind::Failed;
  std::string token;    // secret: never logged or shown
  std::string message;  // Japanese, for the user; never holds a secret
};

// refresh: the server refused the last token, so a cached one will not do.
// cancelled: polled while the source waits (a browser sign-in), true to stop.
using TTokenSource = std::function<TTokenOutcome(bool refresh, const std::function<bool()>& cancelled)>;

}  // namespace brevilo
