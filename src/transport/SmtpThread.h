// SMTP workers: one message to all its recipients in one transaction, over
// TLS (TSMTPsThread) or a plain socket (TSMTPThread). The password and every
// encoding of it stay out of Log and ErrorLog.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "transport/MailThread.h"
#include "transport/OAuthLogin.h"

namespace brevilo {

class TSmtpWorker : public TMailThread {
 public:
  std::string User;
  std::string Password;
  bool UseEHLO = true;
  std::string HeloName;
  bool UseAuth = true;
  TOAuthLogin OAuth;  // with UseAuth: sign in with a token instead (TLS only)
  std::string MailFrom;                 // sent after "MAIL FROM:"
  std::vector<std::string> Recipients;  // each sent after "RCPT TO:"
  std::vector<std::string> Lines;       // the message, without line breaks or dot-stuffing
  // When set, called on the worker's thread before connecting; its result
  // becomes Lines (a large message is assembled off the caller's thread) and
  // is freed there again once sent.
  std::function<std::vector<std::string>()> BuildLines;

  // Runs on the worker's thread once the server took the message, while
  // Lines still hold exactly what went out.
  TThreadEvent OnDelivered;

  // Limit for the extra read after an EHLO reply without an "AUTH=" line.
  int ExtraReadTimeoutMs = 1000;

  // A reply is accepted when it starts with "2" or "3".
  bool SendCommand(const std::string& command, bool logIt, std::string& reply);
  // As SendCommand, but a refusal writes "Failure: " (not an error of the run).
  // shown replaces the command in the texts when it must not be logged.
  bool SendAuthStep(const std::string& command, bool logIt, std::string& reply, const std::string& shown = "");

 protected:
  explicit TSmtpWorker(bool tls) : TMailThread(tls) {}
  bool RunProtocol() override;
  bool CheckInputs() override;
  void ClearOwnEvents() override { OnDelivered = nullptr; }

 private:
  int SmtpExchange(const std::string& command, std::string& reply, int silenceMs);
  // STARTTLS (RFC 3207), the switch to TLS and EHLO again into ehlo.
  bool NegotiateStartTls(std::string& ehlo);
  bool Authenticate(const std::string& ehlo);
  bool AuthenticatePlainFamily(const std::string& ehlo);
  bool AuthenticateOAuth(const std::string& ehlo);  // in OAuthLogin.cpp
  bool TryCram(const std::string& command, bool sha1, bool& refusedOutright);
  bool TryDigestMd5(bool& refusedOutright);
  bool SendData();
  // A refused login, or the server does not offer the mechanism (504): then
  // the password is not to blame.
  void LoginFailed();
  bool linesBuiltHere_ = false;
  std::string authReply_;        // the server's last answer to a login step
  std::string credentialReply_;  // a refusal of the credentials themselves
  std::string mechanismReply_;   // a refusal of a mechanism (504, 502)
};

class TSMTPsThread : public TSmtpWorker {
 public:
  TSMTPsThread() : TSmtpWorker(true) {}
};
class TSMTPThread : public TSmtpWorker {
 public:
  TSMTPThread() : TSmtpWorker(false) {}
};

}  // namespace brevilo
