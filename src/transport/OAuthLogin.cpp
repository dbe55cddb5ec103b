// The OAuth2 login step of the POP3, IMAP4 and SMTP workers, and the SASL
// exchange they share.
#include "transport/OAuthLogin.h"

#include "mail/MimeCodecs.h"
#include "mail/TextFile.h"
#include "transport/ImapResponse.h"
#include "transport/Imap4Thread.h"
#include "transport/Pop3Reply.h"
#include "transport/Pop3Thread.h"
#include "transport/SmtpReply.h"
#include "transport/SmtpThread.h"

namespace brevilo {
namespace {

// A token is sent inside a command line: anything but printable ASCII would
// break the line (or smuggle a command).
bool TokenFitsLine(const std::string& token) {
  // An empty token is refused as well; the range rejects space, control bytes, DEL and every byte
  // with the high bit set.
  if (token.empty()) return false;
  for (unsigned char c : token)
    if (c < 0x21 || c > 0x7E) return false;
  return true;
}

// Text after the first "prefixLength" bytes of a continuation line (whole:
// the challenge is decoded, not shown).
std::string ChallengeText(const std::string& reply, size_t prefixLength) {
  // Only the first line counts: for "+ abc\r\n" with prefix 1 the result is "abc" after trimming,
  // and a line no longer than the prefix gives empty text.
  const std::string line = reply.substr(0, reply.find_first_of("\r\n"));
  return line.size() > prefixLength ? std::string(TrimView(line.substr(prefixLength))) : std::string();
}

// The end of an attempt, alike for the three protocols. A token refused even
// after a refresh is a refused login.
bool FinishOAuth(TMailThread& worker, const TOAuthLogin& login, TOAuthLoginResult result) {
  if (result == TOAuthLoginResult::SignedIn) {
    worker.AddLog("OK: OAuth2");
    worker.SetStatus("OK: OAuth2");
    return true;
  }
  // The reason is the user's to read: it names the server and what to do, never a token.
  worker.AddLog("ERROR: Authentication (OAuth2): " + login.failure);
  worker.AddError("ERROR: Authentication (OAuth2): " + login.failure);
  worker.SetStatus(login.failure);
  // Only a token the server refused after a refresh counts as a refused login.
  const TOutcomeKind kind = result == TOAuthLoginResult::TokenRefused ? TOutcomeKind::LoginRefused
                            : result == TOAuthLoginResult::Broken    ? TOutcomeKind::NetworkError
                                                                     : TOutcomeKind::ProtocolError;
  // Besides the refused-login case, a Broken result is recorded as a network error and Failed as a
  // protocol error.
  worker.Fail(kind, login.failure);
  return false;
}

// Nothing secret goes over a connection whose certificate was not verified.
bool RefuseWithoutTls(TMailThread& worker, TOAuthLogin& login) {
  // Runs before any command is sent, so neither the token source nor a channel is touched, and the
  // run fails as TlsRefused.
  worker.AddLog("ERROR: OAuth2 needs a verified TLS connection");
  worker.AddError("ERROR: OAuth2 needs a verified TLS connection");
  login.failure = "OAuth2 のトークンは、証明書を確かめた TLS の接続でしか送りません。"
                  "アカウントの受信/送信の方式を SSL か STARTTLS にしてください。";
  worker.Fail(TOutcomeKind::TlsRefused, login.failure);
  return false;
}

}  // namespace

TOAuthMechanism ChooseOAuthMechanism(const TOAuthLogin& login, const std::string& capabilities) {
  // A mechanism fixed in the account wins over what the server advertises.
  if (login.mechanism) return *login.mechanism;
  return MechanismAdvertised(capabilities, "OAUTHBEARER") ? TOAuthMechanism::OAuthBearer : TOAuthMechanism::XOAuth2;
}

TOAuthLoginResult RunOAuthLogin(TOAuthLogin& login, TOAuthMechanism mechanism, const std::string& user,
                                const std::string& host, unsigned port, ISaslChannel& channel,
                                const std::function<bool()>& cancelled) {
  const std::string name = OAuthMechanismName(mechanism);
  // Cleared first, so a reason left by an earlier run never outlives a sign-in.
  login.failure.clear();
  // At most two passes: the second happens only after the server refused the token on the first,
  // and it asks the source for a refreshed token (attempt > 0 is the refresh flag).
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!login.tokens) {
      login.failure = "OAuth2 のトークンを得る手段がアカウントにありません。";
      return TOAuthLoginResult::Failed;
    }
    channel.Note(attempt == 0 ? "OAuth2: アクセストークンを用意しています (ブラウザが開いたらサインインしてください)"
                              : "OAuth2: アクセストークンを更新しています");
    // The refresh flag and the cancellation check go to the token source unchanged.
    TTokenOutcome outcome = login.tokens(attempt > 0, cancelled);
    if (outcome.kind != TTokenOutcomeKind::Token) {
      // A source that gives no message gets a generic reason.
      login.failure = outcome.message.empty() ? "OAuth2 のトークンを得られませんでした。" : outcome.message;
      return TOAuthLoginResult::Failed;
    }
    // Checked before the token is built into the initial response.
    if (!TokenFitsLine(outcome.token)) {
      login.failure = "OAuth2 のトークンに送れない文字が含まれています。プロバイダーの設定を確かめてください。";
      return TOAuthLoginResult::Failed;
    }
    if (attempt > 0) channel.Note("Try... " + name + " with a refreshed token");
    // The initial response is built from user, token, host and port, then base64-encoded before
    // the channel sends it.
    std::string initial = Base64Encode(OAuthInitialResponse(mechanism, user, outcome.token, host, port));
    TSaslReply reply = channel.Begin(mechanism, initial);
    if (reply.state == TSaslState::Success) return TOAuthLoginResult::SignedIn;
    if (reply.state == TSaslState::Broken) {
      login.failure = host + ":" + std::to_string(port) + " との接続が " + name + " のサインイン中に切れました。";
      return TOAuthLoginResult::Broken;
    }
    TOAuthServerError error;
    // The server's error details arrive as a challenge; when they cannot be decoded the status
    // shows as "?".
    if (reply.state == TSaslState::Challenge) {
      error = DecodeOAuthServerError(reply.text);
      channel.Note("Failure: " + name + " (status: " + (error.decoded ? error.status : std::string("?")) + ")");
      // The server waits for the client to end the exchange before it refuses.
      TSaslReply last = channel.Answer(OAuthErrorAcknowledgement(mechanism));
      // If the link drops after the acknowledgement, the decoded error still becomes the reason.
      if (last.state == TSaslState::Broken) {
        login.failure = OAuthErrorText(error, host, port);
        return TOAuthLoginResult::Broken;
      }
    } else {
      // Without a challenge the error stays default-constructed, and only the reply's first line
      // is logged.
      channel.Note("Failure: " + name + ": " + FirstReplyLine(reply.text));
    }
    // A refusal not about the token ends at once as Failed. A token refusal on the first pass
    // loops to refresh. On the second pass it becomes TokenRefused and fires the refused callback.
    if (!error.tokenRefused || attempt > 0) {
      login.failure = error.decoded ? OAuthErrorText(error, host, port)
                                    : host + ":" + std::to_string(port) + " は " + name +
                                          " のサインインを断りました: " + FirstReplyLine(reply.text);
      if (!error.tokenRefused) return TOAuthLoginResult::Failed;
      if (login.refused) login.refused();
      return TOAuthLoginResult::TokenRefused;
    }
  }
  return TOAuthLoginResult::Failed;
}

// ---- IMAP4: AUTHENTICATE, the initial response after the first "+" ------------

namespace {

// The IMAP4 channel sends AUTHENTICATE under a new tag and waits for the "+" continuation. It then
// writes the base64 initial response as a raw line, and the tagged OK or NO ends the exchange.
class TImapSasl : public ISaslChannel {
 public:
  using TExchange = std::function<int(const std::string& command, TReplyReader& reader, std::string& reply)>;
  TImapSasl(TImap4Thread& worker, TExchange exchange, std::function<bool(std::string_view)> raw)
      : worker_(worker), exchange_(std::move(exchange)), raw_(std::move(raw)) {}

  TSaslReply Begin(TOAuthMechanism mechanism, const std::string& initial) override {
    // Each attempt takes a fresh tag, so the refreshed attempt's replies are matched against their
    // own tag only.
    tag_ = worker_.NextTag();
    std::string command = tag_ + " AUTHENTICATE " + OAuthMechanismName(mechanism);
    worker_.AddLog(">" + command + " …");
    worker_.SetStatus(command + " …");
    TSaslReply first = Step(command);
    if (first.state != TSaslState::Challenge) return first;
    return Answer(initial);
  }
  TSaslReply Answer(const std::string& line) override {
    // A continuation answer is written raw with CR LF rather than as a tagged command; a failed
    // write is Broken without reading anything.
    if (!raw_(line + "\r\n")) return {TSaslState::Broken, ""};
    // The empty command makes Step only read the answer to the line just written.
    return Step("");
  }
  void Note(const std::string& text) override {
    worker_.AddLog(text);
    worker_.SetStatus(text);
  }

 private:
  TSaslReply Step(const std::string& command) {
    TImapResponseReader reader(tag_, true);
    std::string reply;
    int r = exchange_(command, reader, reply);
    worker_.AddLog(FirstReplyLine(reply));
    // A reply starting with "+" from a successful exchange is a continuation; the text after the
    // "+" is the challenge.
    if (r == 0 && !reply.empty() && reply[0] == '+') return {TSaslState::Challenge, ChallengeText(reply, 1)};
    for (const std::string& line : SplitTextLines(reply)) {
      // Untagged lines are skipped. The first line starting with the tag and a space decides: "OK"
      // is success, anything else (NO, BAD) is a refusal.
      if (line.compare(0, tag_.size() + 1, tag_ + " ") != 0) continue;
      bool ok = line.compare(tag_.size() + 1, 2, "OK") == 0;
      return {ok ? TSaslState::Success : TSaslState::Refused, line};
    }
    // No tagged line, from a failed or timed-out exchange, counts as a broken connection.
    return {TSaslState::Broken, reply};
  }
  TImap4Thread& worker_;
  TExchange exchange_;
  std::function<bool(std::string_view)> raw_;
  std::string tag_;
};

}  // namespace

bool TImap4Thread::LogInOAuth(const std::string& capabilities) {
  if (!TlsActive()) return RefuseWithoutTls(*this, OAuth);
  TImapSasl channel(
      *this,
      [this](const std::string& command, TReplyReader& reader, std::string& reply) {
        return Exchange(command, reader, reply, SilenceTimeoutMs);
      },
      [this](std::string_view data) { return WriteRaw(data); });
  // The capability text decides between OAUTHBEARER and XOAUTH2 unless the account fixes one.
  return FinishOAuth(*this, OAuth, RunOAuthLogin(OAuth, ChooseOAuthMechanism(OAuth, capabilities), User, Host, Port, channel,
                                   [this] { return Terminated(); }));
}

// ---- POP3: AUTH (RFC 5034), the response after "+ " ------------------------------

namespace {

// POP3 and SMTP answer one line per step; only the codes differ.
class TLineSasl : public ISaslChannel {
 public:
  using TExchange = std::function<int(const std::string& command, std::string& reply)>;
  using TClassify = std::function<TSaslReply(int result, const std::string& reply)>;
  // inlineInitial puts the initial response on the AUTH line itself (SMTP). Without it the
  // response follows the first continuation (POP3).
  TLineSasl(TMailThread& worker, TExchange exchange, TClassify classify, bool inlineInitial)
      : worker_(worker), exchange_(std::move(exchange)), classify_(std::move(classify)), inline_(inlineInitial) {}

  TSaslReply Begin(TOAuthMechanism mechanism, const std::string& initial) override {
    std::string command = std::string("AUTH ") + OAuthMechanismName(mechanism);
    worker_.AddLog(">" + command + " …");
    worker_.SetStatus(command + " …");
    // For example "AUTH XOAUTH2 <base64>" in one step, answered by 235 or 334.
    if (inline_) return Step(command + " " + initial);
    TSaslReply first = Step(command);
    if (first.state != TSaslState::Challenge) return first;
    return Answer(initial);
  }
  // The line goes to the exchange as is; both exchange lambdas turn an empty line into a bare CR
  // LF.
  TSaslReply Answer(const std::string& line) override { return Step(line); }
  void Note(const std::string& text) override {
    worker_.AddLog(text);
    worker_.SetStatus(text);
  }

 private:
  TSaslReply Step(const std::string& command) {
    std::string reply;
    int r = exchange_(command, reply);
    worker_.AddLog(FirstReplyLine(reply));
    return classify_(r, reply);
  }
  TMailThread& worker_;
  TExchange exchange_;
  TClassify classify_;
  bool inline_;
};

}  // namespace

bool TPop3Worker::LogInOAuth() {
  if (!TlsActive()) return RefuseWithoutTls(*this, OAuth);
  TLineSasl channel(
      *this,
      [this](const std::string& command, std::string& reply) {
        TPop3ReplyReader reader(false);
        // An empty answer line is written as a bare CR LF here; the empty command then only reads
        // the server's reply.
        if (command.empty() && !WriteRaw("\r\n")) return -1;
        return Exchange(command, reader, reply, SilenceTimeoutMs);
      },
      [](int r, const std::string& reply) -> TSaslReply {
        // "+OK" is tested before "+", since both start with "+".
        if (reply.compare(0, 3, "+OK") == 0) return {TSaslState::Success, reply};
        if (reply.compare(0, 1, "+") == 0) return {TSaslState::Challenge, ChallengeText(reply, 1)};
        // "-ERR" counts as a refusal only after a successful exchange; a timeout or any other text
        // is Broken.
        if (r == 0 && reply.compare(0, 4, "-ERR") == 0) return {TSaslState::Refused, reply};
        return {TSaslState::Broken, reply};
      },
      false);
  // POP3 does not consult capabilities, so an unfixed mechanism is XOAUTH2.
  TOAuthMechanism mechanism = OAuth.mechanism.value_or(TOAuthMechanism::XOAuth2);
  return FinishOAuth(*this, OAuth, RunOAuthLogin(OAuth, mechanism, User, Host, Port, channel, [this] { return Terminated(); }));
}

// ---- SMTP: AUTH with the initial response (RFC 4954) -------------------------------

bool TSmtpWorker::AuthenticateOAuth(const std::string& ehlo) {
  if (!TlsActive()) return RefuseWithoutTls(*this, OAuth);
  TLineSasl channel(
      *this,
      [this](const std::string& command, std::string& reply) {
        if (command.empty() && !WriteRaw("\r\n")) return -1;
        return SmtpExchange(command, reply, SilenceTimeoutMs);
      },
      [](int r, const std::string& reply) -> TSaslReply {
        // A failed exchange, or a reply too short to hold a three-digit code, is Broken.
        if (r != 0 || reply.size() < 3) return {TSaslState::Broken, reply};
        if (reply.compare(0, 3, "334") == 0) return {TSaslState::Challenge, ChallengeText(reply, 3)};
        // Any 2xx code is success; every other code, 4xx and 5xx included, is a refusal.
        if (reply[0] == '2') return {TSaslState::Success, reply};
        return {TSaslState::Refused, reply};
      },
      true);
  return FinishOAuth(*this, OAuth, RunOAuthLogin(OAuth, ChooseOAuthMechanism(OAuth, ehlo), User, Host, Port, channel,
                                   [this] { return Terminated(); }));
}

}  // namespace brevilo
