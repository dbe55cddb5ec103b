// OAuth2 sign-in of the POP3, IMAP4 and SMTP workers: SASL XOAUTH2 or
// OAUTHBEARER with a bearer token, only over verified TLS. A token the server
// refuses is refreshed once and tried again; after that the login counts as
// refused.
#pragma once
#include <optional>
#include <string>

#include "oauth/TokenOutcome.h"
#include "transport/AuthMechanisms.h"

namespace brevilo {

struct TOAuthLogin {
  bool enabled = false;  // sign in with a token instead of the password
  // Fixed mechanism; empty: OAUTHBEARER when the server offers it, else XOAUTH2.
  std::optional<TOAuthMechanism> mechanism;
  TTokenSource tokens;  // called on the worker's thread
  // Called on the worker's thread when even a fresh token was refused: the
  // stored refresh token is no good either.
  std::function<void()> refused;
  // Out: why the sign-in failed, in Japanese for the user (empty when it did not).
  std::string failure;
};

// One step of a SASL exchange as the protocol reported it.
enum class TSaslState {
  Challenge,  // a continuation ("+ ..." / "334 ...") with text
  Success,    // signed in
  Refused,    // the server's final refusal (tagged NO, -ERR, 5xx)
  Broken,     // the connection failed; nothing more can be sent
};
struct TSaslReply {
  TSaslState state = TSaslState::Broken;
  std::string text;  // the challenge (base64), or the server's refusal line
};

// The protocol's part of one attempt: send the initial response (and the
// mechanism), send one more line, and write to the logs.
class ISaslChannel {
 public:
  virtual ~ISaslChannel() = default;
  virtual TSaslReply Begin(TOAuthMechanism mechanism, const std::string& initialBase64) = 0;
  virtual TSaslReply Answer(const std::string& line) = 0;
  virtual void Note(const std::string& line) = 0;  // to the log and the status line
};

enum class TOAuthLoginResult { SignedIn, TokenRefused, Failed, Broken };

// Runs the attempt: token, initial response, and on an error challenge the
// acknowledgement that lets the server end the exchange. A refused token is
// refreshed and tried once more. failure (Japanese) is set unless signed in.
TOAuthLoginResult RunOAuthLogin(TOAuthLogin& login, TOAuthMechanism mechanism, const std::string& user,
                                const std::string& host, unsigned port, ISaslChannel& channel,
                                const std::function<bool()>& cancelled);

// The mechanism for a server's capability / EHLO text.
TOAuthMechanism ChooseOAuthMechanism(const TOAuthLogin& login, const std::string& capabilities);

}  // namespace brevilo
