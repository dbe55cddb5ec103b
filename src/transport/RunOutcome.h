// How a run against a mail server ended, as one typed value: decided by the
// worker in one place (TMailThread) and read by every caller, window or
// command line. The text names what failed (host and port, the system's
// reason, the server's reply, the certificate problem) in Japanese.
#pragma once
#include <string>

namespace brevilo {

enum class TOutcomeKind {
  Done,
  LoginRefused,         // the server refused the user name or password
  MechanismNotOffered,  // the server does not offer the chosen login mechanism
  ProtocolError,        // the server refused a command or broke the protocol
  NetworkError,         // no connection, or it broke off
  Timeout,              // no answer within the time limit
  TlsRefused,           // TLS could not be set up or the certificate was refused
  Cancelled,            // the user stopped it
  StoreFailed,          // a received message could not be written to disk
  InputRefused,         // an input holds a line break and is never sent
};

struct TRunOutcome {
  TOutcomeKind kind = TOutcomeKind::Done;
  std::string text;   // what failed, with host:port and the reason
  std::string reply;  // the server's own reply, when it gave one

  bool Ok() const { return kind == TOutcomeKind::Done; }
  // Only a refusal by the server says the password is wrong.
  bool ForgetsPassword() const { return kind == TOutcomeKind::LoginRefused; }
  // The whole text for the user: what failed, the server's reply and what to do.
  std::string Message() const;
};

// "host:port", with brackets around an IPv6 address.
std::string HostAndPort(const std::string& host, unsigned port);
// The first line of a server reply, without its line break, at most 200 bytes.
std::string FirstReplyLine(const std::string& reply);

}  // namespace brevilo
