/*
 * Runs one SMTP submission on a worker thread: greeting, EHLO or HELO, optional STARTTLS,
 * authentication, MAIL FROM, RCPT TO for each recipient, and DATA with the message lines, then
 * RSET when needed and QUIT. Each command goes through SendCommand, which logs it, waits for a
 * complete reply through TSmtpReplyReader, and records a typed failure when the reply is not
 * accepted. Authentication tries mechanisms in a fixed order and sorts each refusal, so
 * LoginFailed can tell a mechanism the server lacks from refused credentials. CheckInputs builds
 * Lines when a builder is set and checks each envelope argument.
 */
#include "transport/SmtpThread.h"

#include <cctype>

#include "transport/AuthMechanisms.h"
#include "transport/SmtpReply.h"
#include "mail/MimeCodecs.h"
#include "mail/TextFile.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

// Only the first character is judged: "250 OK" and "354" are accepted, and "535" is not.
bool Accepted(const std::string& reply) { return !reply.empty() && (reply[0] == '2' || reply[0] == '3'); }

// The bare address of a "<addr>" envelope argument.
std::string Bare(const std::string& r) {
  // Strips one pair of angle brackets: "<x>" gives "x", and anything else is returned unchanged.
  return r.size() >= 2 && r.front() == '<' && r.back() == '>' ? r.substr(1, r.size() - 2) : r;
}

}  // namespace

bool TSmtpWorker::CheckInputs() {
  if (BuildLines) {
    // The builder runs once and is cleared, and linesBuiltHere_ lets RunProtocol free the lines it
    // produced.
    Lines = BuildLines();
    BuildLines = nullptr;
    linesBuiltHere_ = true;
  }
  if (!CheckArgument("HELO name", HeloName)) return false;
  if (!CheckArgument("envelope sender", MailFrom)) return false;
  for (const auto& r : Recipients)
    if (!CheckArgument("recipient", r)) return false;
  if (!CheckArgument("user name", User)) return false;
  return true;
}

int TSmtpWorker::SmtpExchange(const std::string& command, std::string& reply, int silenceMs) {
  TSmtpReplyReader reader;
  return Exchange(command, reader, reply, silenceMs);
}

bool TSmtpWorker::SendCommand(const std::string& command, bool logIt, std::string& reply) {
  // Without TLS, every command is logged whatever the caller asked.
  if (!UsesTls()) logIt = true;
  if (logIt) AddLog(">" + command);
  // The empty command reads the greeting, so a failure there is named "greeting".
  const std::string name = command.empty() ? std::string("greeting") : command;
  if (SmtpExchange(command, reply, SilenceTimeoutMs) != 0) {
    FailCommand(name, reply);
    // The partial reply is cleared only after FailCommand has seen it.
    reply.clear();
    AddLog("ERROR: send " + command);
    AddError("ERROR: send " + command);
    return false;
  }
  if (logIt) AddLog(reply);
  if (!Accepted(reply)) {
    AddLog("ERROR: " + command);
    AddError("ERROR: " + command);
    // A refused recipient is named by its bare address: "RCPT TO:<x>" reports "x".
    if (command.rfind("RCPT TO:", 0) == 0)
      Fail(TOutcomeKind::ProtocolError, Where() + " が送信先 " + Bare(command.substr(8)) + " を受け付けませんでした",
           reply);
    else
      FailCommand(name, reply);
    return false;
  }
  return true;
}

bool TSmtpWorker::SendAuthStep(const std::string& command, bool logIt, std::string& reply,
                               const std::string& shownIn) {
  // shownIn keeps secret arguments out of the log: the password step of AUTH LOGIN shows only
  // "AUTH LOGIN".
  const std::string& shown = shownIn.empty() ? command : shownIn;
  if (logIt) AddLog(">" + shown);
  authReply_.clear();
  if (SmtpExchange(command, reply, SilenceTimeoutMs) != 0) {
    // Keeps the text up to the first space at or after index 5, so "AUTH CRAM-MD5" stays whole.
    FailCommand(shown.substr(0, shown.find(' ', 5)), reply);
    reply.clear();
    AddLog("ERROR: send " + shown);
    AddError("ERROR: send " + shown);
    return false;
  }
  // authReply_ holds the first line of the latest answer, so LoginFailed has a reply to show even
  // when no refusal was sorted.
  authReply_ = FirstReplyLine(reply);
  if (logIt) AddLog(reply);
  if (!Accepted(reply)) {
    // 504 "unrecognized authentication type" (RFC 4954), 502: AUTH not implemented.
    const bool mechanism = authReply_.rfind("504", 0) == 0 || authReply_.rfind("502", 0) == 0;
    (mechanism ? mechanismReply_ : credentialReply_) = authReply_;
    AddLog("Failure: " + shown);
    AddError("Failure: " + shown);
    return false;
  }
  return true;
}

bool TSmtpWorker::TryCram(const std::string& command, bool sha1, bool& refusedOutright) {
  refusedOutright = false;
  std::string reply;
  AddLog("try " + command);
  if (!SendAuthStep(command, true, reply)) {
    // Only a refusal of the AUTH command itself counts as outright; a refused response leaves the
    // flag false.
    refusedOutright = true;
    return false;
  }
  std::string challenge = SmtpChallenge(reply);
  AddLog("timestamp: " + challenge);
  std::string response = CramResponse(User, Password, challenge, sha1);
  AddLog("before Base64: " + response);
  if (SendAuthStep(Base64Encode(response), true, reply)) {
    // Without TLS the status drops the "AUTH " prefix, as in "OK: CRAM-MD5".
    SetStatus("OK: " + (UsesTls() ? command : command.substr(5)));
    return true;
  }
  return false;
}

bool TSmtpWorker::TryDigestMd5(bool& refusedOutright) {
  const std::string command = "AUTH DIGEST-MD5";
  std::string reply;
  refusedOutright = false;
  AddLog("try " + command);
  SetStatus("try " + command);
  if (!SendAuthStep(command, true, reply)) {
    AddLog("_SendSSL(" + command + ") <> 0");
    SetStatus("_SendSSL(" + command + ") <> 0");
    refusedOutright = true;
    return false;
  }
  AddLog("_SendSSL(" + command + ") = 0");
  SetStatus("_SendSSL(" + command + ") = 0");
  // RFC 2831 puts "AUTHENTICATE" into A2 whatever the protocol.
  TDigestMd5Input in{reply, "AUTHENTICATE", User, Password, "smtp/" + Host, ""};
  std::string response = DigestMd5Response(in);
  AddLog("(before Base64)>" + response);
  SetStatus("(before Base64)>" + response);
  bool ok = SendAuthStep(Base64Encode(response), true, reply);
  // The server proves itself with "334 rspauth=..."; an empty line finishes.
  if (ok && reply.compare(0, 3, "334") == 0) ok = WriteRaw("\r\n") && SendAuthStep("", true, reply);
  SetStatus(reply);
  if (ok) {
    AddLog("OK: " + command);
    SetStatus("OK: " + command);
  } else {
    AddLog("Failure: " + command);
    SetStatus("Failure: " + command);
  }
  if (Failed()) {
    AddLog("Error in " + command + " process");
    SetStatus("Error in " + command + " process");
  }
  return ok;
}

bool TSmtpWorker::Authenticate(const std::string& ehlo) {
  credentialReply_.clear();
  mechanismReply_.clear();
  // Order of mechanisms: DIGEST-MD5 (provisional mode only), CRAM-SHA1, CRAM-MD5, LOGIN, PLAIN;
  // each one runs only when no earlier one succeeded.
  bool done = false;
  bool refused = false;
  if (ProvisionalMode() && MechanismAdvertised(ehlo, "DIGEST-MD5")) {
    // A refused "AUTH DIGEST-MD5" is a failed login; a refused answer goes on.
    done = TryDigestMd5(refused);
    if (refused) {
      LoginFailed();
      return false;
    }
  }
  if (!done && MechanismAdvertised(ehlo, "CRAM-SHA1")) {
    done = TryCram("AUTH CRAM-SHA1", true, refused);
    if (refused) {
      LoginFailed();
      return false;
    }
  }
  if (!done) {
    // CRAM-MD5 is tried even when it is not advertised; an outright refusal then falls through to
    // LOGIN and PLAIN instead of failing the login.
    bool advertised = MechanismAdvertised(ehlo, "CRAM-MD5");
    done = TryCram("AUTH CRAM-MD5", false, refused);
    // A server that does not offer CRAM-MD5 refuses it for that reason alone.
    if (refused && advertised) {
      LoginFailed();
      return false;
    }
  }
  if (!done && MechanismAdvertised(ehlo, "LOGIN")) {
    std::string reply;
    AddLog("try AUTH LOGIN");
    // The password step is logged only as "AUTH LOGIN", so the encoded password never reaches the
    // log.
    if (SendAuthStep("AUTH LOGIN", true, reply) && SendAuthStep(Base64Encode(User), true, reply) &&
        SendAuthStep(Base64Encode(Password), false, reply, "AUTH LOGIN")) {
      done = true;
      SetStatus("OK: AUTH LOGIN");
    }
  }
  if (!done && MechanismAdvertised(ehlo, "PLAIN")) {
    std::string reply;
    AddLog("try AUTH PLAIN");
    // PLAIN sends both credentials in one command, which the log shows only as "AUTH PLAIN".
    if (SendAuthStep(PlainAuthLine(User, Password), false, reply, "AUTH PLAIN")) {
      done = true;
      SetStatus("OK: AUTH PLAIN");
    }
  }
  if (!done) {
    AddLog("ERROR: Authentication...");
    AddError("ERROR: Authentication...");
    LoginFailed();
  }
  return done;
}

// With only a mechanism refusal recorded, the outcome is MechanismNotOffered; otherwise the login
// is refused, showing the credential reply or, when none was sorted, the last auth reply.
void TSmtpWorker::LoginFailed() {
  // The password is to blame only when the server judged it.
  if (credentialReply_.empty() && !mechanismReply_.empty())
    Fail(TOutcomeKind::MechanismNotOffered, Where() + " はこの認証方式に対応していません", mechanismReply_);
  else
    RefuseLogin(credentialReply_.empty() ? authReply_ : credentialReply_);
}

// Used without TLS: only the CRAM mechanisms are tried, and CRAM-MD5 is tried even when it is not
// advertised.
bool TSmtpWorker::AuthenticatePlainFamily(const std::string& ehlo) {
  credentialReply_.clear();
  mechanismReply_.clear();
  bool done = false;
  bool refused = false;
  if (MechanismAdvertised(ehlo, "CRAM-SHA1")) done = TryCram("AUTH CRAM-SHA1", true, refused);
  if (!done) done = TryCram("AUTH CRAM-MD5", false, refused);
  if (!done) {
    AddLog("ERROR: Authentication...");
    AddError("ERROR: Authentication...");
    LoginFailed();
  }
  return done;
}

bool TSmtpWorker::SendData() {
  // Entries are split again at any line break they hold, so no entry can end
  // the data early or smuggle commands; then each line is dot-stuffed.
  std::string chunk;
  size_t lineIndex = 0;
  bool failed = false;
  auto flush = [&]() {
    // An empty chunk writes nothing and counts as success.
    if (chunk.empty()) return true;
    bool ok = WriteRaw(chunk);
    chunk.clear();
    if (!ok) {
      std::string text = "ERROR: Data[" + std::to_string(lineIndex) + "]";
      AddLog(text);
      AddError(text);
      Fail(TOutcomeKind::NetworkError, Where() + " にメール本文を送っている途中で接続が切れました");
    }
    return ok;
  };
  for (size_t i = 0; i < Lines.size() && !Terminated() && !failed; ++i) {
    lineIndex = i;
    // An entry holding "a\r\n.b" becomes two lines, and the second is sent as "..b".
    std::vector<std::string> parts = SplitTextLines(Lines[i]);
    // An empty entry still sends one empty line.
    if (parts.empty()) parts.emplace_back();
    for (const auto& part : parts) {
      if (!part.empty() && part[0] == '.') chunk += '.';
      chunk += part;
      chunk += "\r\n";
    }
    // Lines are batched and written once 32768 bytes have collected; a failed write stops the
    // loop.
    if (chunk.size() >= 32768 && !flush()) failed = true;
    // The status is updated on every 16th entry, counting from 0.
    if (i % 16 == 0) SetStatus("OK: DATA " + std::to_string(i) + "/" + std::to_string(Lines.size()));
  }
  // Whatever is left is written after the loop, also when the loop was stopped by Terminated.
  if (!failed && !flush()) failed = true;
  return !failed;
}

bool TSmtpWorker::NegotiateStartTls(std::string& ehlo) {
  if (Terminated()) return false;
  // Without STARTTLS in the EHLO reply, nothing is sent and the run ends refused.
  if (!SmtpExtensionOffered(ehlo, "STARTTLS")) {
    RefuseStartTls("the server does not offer it");
    return false;
  }
  std::string reply;
  if (!SendCommand("STARTTLS", true, reply)) {
    RefuseStartTls("the server refused it", reply);
    return false;
  }
  if (!SwitchToTls()) return false;
  // What the server offered before TLS may have been forged: only the second EHLO counts.
  ehlo.clear();
  if (Terminated() || !SendCommand("EHLO " + HeloName, true, reply)) return false;
  SetStatus("OK: EHLO");
  ehlo = reply;
  return true;
}

bool TSmtpWorker::RunProtocol() {
  const bool tls = UsesTls();
  bool success = false;
  std::string reply;
  std::string ehlo;
  const bool startTls = tls && StartTls;
  bool go = SendCommand("", true, reply) && !Terminated();
  if (go) {
    if (UseEHLO || startTls) {  // STARTTLS is an extension: only EHLO learns of it
      go = SendCommand("EHLO " + HeloName, true, reply);
      if (go) {
        SetStatus("OK: EHLO");
        ehlo = reply;
      }
    } else {
      go = SendCommand("HELO " + HeloName, true, reply);
      if (go) {
        SetStatus("OK: HELO");
        // After HELO on a TLS run the reply is not kept, so authentication sees no advertised
        // mechanisms.
        ehlo = tls ? std::string() : reply;
      }
    }
  }
  if (go && startTls && !NegotiateStartTls(ehlo)) {
    if (!TlsActive()) return false;  // nothing more goes to a server that is not behind TLS
    go = false;
  }
  if (go && tls) {
    if (Terminated()) {
      go = false;
    } else {
      AddLog("SEhlo = " + ehlo);
      // AsciiUpper makes the test case-insensitive, and "AUTH=" is looked for anywhere in the EHLO
      // text.
      if (AsciiUpper(ehlo).find("AUTH=") == std::string::npos) {
        // Some servers send their AUTH= line late; wait briefly and keep what came.
        std::string more;
        // A failed or timed-out extra read leaves ehlo as it was.
        if (SmtpExchange("", more, ExtraReadTimeoutMs) == 0) ehlo += more;
        AddLog("(null) = " + more);
      }
    }
  }
  if (go && UseAuth && !Terminated())
    go = OAuth.enabled ? AuthenticateOAuth(ehlo) : tls ? Authenticate(ehlo) : AuthenticatePlainFamily(ehlo);
  if (go && !Terminated()) {
    go = SendCommand("MAIL FROM:" + MailFrom, true, reply);
    if (go) SetStatus("OK: MAIL FROM");
    if (go && !Terminated()) {
      for (const auto& r : Recipients) {
        if (Terminated()) break;
        std::string command = "RCPT TO:" + r;
        // A refused recipient breaks off the loop while go stays true; SendCommand has already
        // recorded the failure.
        if (!SendCommand(command, true, reply)) break;
        SetStatus("OK: " + command);
      }
    }
    if (go && !Failed() && !Terminated() && SendCommand("DATA", true, reply)) {
      SetStatus("OK: DATA");
      // The final "." is sent only when every data write succeeded.
      if (SendData() && !Failed() && !Terminated() && SendCommand(".", true, reply)) {
        SetStatus("OK: DATA finish");
        success = !Terminated();
      }
    }
  }
  // With TLS, any run short of success sends RSET; without TLS, only a run for which Failed() is
  // true does.
  bool reset = tls ? !success : Failed();
  if (reset && SendCommand("RSET", true, reply)) SetStatus("OK: RSET");
  // Once the server took the message it is sent: a lost QUIT must not make
  // the user send it again.
  if (success) {
    SealOutcome();
    RunHook(OnDelivered);
  }
  // QUIT is skipped after a cancel, and its failure no longer changes success.
  if (!Terminated() && SendCommand("QUIT", true, reply)) SetStatus("OK: QUIT");
  // Lines assembled here are freed here too: a large message would otherwise
  // be freed on the thread that deletes the worker.
  if (linesBuiltHere_) std::vector<std::string>().swap(Lines);
  return success;
}

}  // namespace brevilo
