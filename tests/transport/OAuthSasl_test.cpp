// XOAUTH2 and OAUTHBEARER: the initial responses, the server's error status,
// and the exchange played against scripted servers, including the
// acknowledgement after an error, the refresh of a refused token, and the
// refusal to send a token over a connection without verified TLS.
#include <gtest/gtest.h>

#include <memory>

#include "mail/MimeCodecs.h"
#include "transport/AuthMechanisms.h"
#include "transport/Imap4Thread.h"
#include "transport/LoginWorkers.h"
#include "transport/OAuthLogin.h"
#include "transport/Pop3Thread.h"
#include "transport/ScriptedServer.h"
#include "transport/SmtpThread.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// XOAUTH2 joins `user=` and `auth=Bearer` fields with \x01 and ends with two \x01. OAUTHBEARER
// starts with a header `n,a=<user>,` where ',' and '=' in the user are escaped, and it adds host
// and port fields. For example, "a,b=c" becomes "a=2Cb=3Dc". After a server error, OAUTHBEARER
// expects "AQ==" from the client, while XOAUTH2 expects an empty line.
TEST(OAuthInitialResponse, LayoutsOfBothMechanisms) {
  EXPECT_EQ(OAuthInitialResponse(TOAuthMechanism::XOAuth2, "u@example.com", "tok", "h", 993),
            std::string("user=u@example.com\x01" "auth=Bearer tok\x01\x01"));
  EXPECT_EQ(OAuthInitialResponse(TOAuthMechanism::OAuthBearer, "a,b=c", "tok", "imap.example.com", 993),
            std::string("n,a=a=2Cb=3Dc,\x01host=imap.example.com\x01port=993\x01" "auth=Bearer tok\x01\x01"));
  EXPECT_EQ(OAuthErrorAcknowledgement(TOAuthMechanism::OAuthBearer), "AQ==");
  EXPECT_EQ(OAuthErrorAcknowledgement(TOAuthMechanism::XOAuth2), "");
}

// Each JSON payload is base64-encoded as a server would send it. Status "401" and "invalid_token"
// count as a refused token, which is worth a refresh; "insufficient_scope" and "invalid_request"
// do not. Text that is not JSON is not decoded at all. Every error text must name host:port, plus
// the fragment for its case.
TEST(OAuthServerError, StatusesAndTheirTexts) {
  struct Case {
    std::string json;
    bool decoded, tokenRefused;
    const char* inText;
  } cases[] = {
      {R"({"status":"401","schemes":"bearer","scope":"https://mail.google.com/"})", true, true, "期限が切れた"},
      {R"({"status":"invalid_token","scope":"a b"})", true, true, "status: invalid_token"},
      {R"({"status":"insufficient_scope","scope":"imap"})", true, false, "必要: imap"},
      {R"({"status":"invalid_request"})", true, false, "設定を確かめて"},
      {"not json", false, false, "読めませんでした"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    TOAuthServerError e = DecodeOAuthServerError(Base64Encode(c.json));
    EXPECT_EQ(e.decoded, c.decoded);
    EXPECT_EQ(e.tokenRefused, c.tokenRefused);
    std::string text = OAuthErrorText(e, "mail.example.com", 993);
    EXPECT_NE(text.find("mail.example.com:993"), std::string::npos) << text;
    EXPECT_NE(text.find(c.inText), std::string::npos) << text;
  }
}

// Tokens handed out in order; records whether each call asked for a refresh.
struct TTokenScript {
  std::vector<std::string> tokens;
  std::vector<bool> refreshes;
  // The closure captures `this`, so the script must outlive any worker holding it. Call n
  // (counting from 1) returns `tokens[n-1]`, and a call beyond the list returns `SignInNeeded`.
  // With tokens {"old","new"}: call 1 gives "old", call 2 gives "new", and call 3 asks for a
  // sign-in. The second parameter is ignored.
  TTokenSource Source() {
    return [this](bool refresh, const std::function<bool()>&) {
      refreshes.push_back(refresh);
      if (refreshes.size() > tokens.size()) return TTokenOutcome{TTokenOutcomeKind::SignInNeeded, "", "サインインが要ります"};
      return TTokenOutcome{TTokenOutcomeKind::Token, tokens[refreshes.size() - 1], ""};
    };
  }
};

// These are error payloads in the base64 form servers put after the continuation marker.
const std::string kErr401 = Base64Encode(R"({"status":"401","schemes":"bearer"})");
const std::string kErrScope = Base64Encode(R"({"status":"insufficient_scope"})");

// `MakeLoginWorker` picks the worker type from the protocol letter, so the login is installed
// through whichever base the result turns out to be. The IMAP worker also gets a fixed tag prefix,
// matching the "t.0002"-style tags in the scripts.
std::unique_ptr<TMailThread> OAuthWorker(char protocol, TTokenScript& script, TOAuthMechanism mechanism) {
  auto w = MakeLoginWorker<TImap4FolderListThread>(protocol, "unused");
  TOAuthLogin login;
  login.enabled = true;
  login.mechanism = mechanism;
  login.tokens = script.Source();
  if (auto* p = dynamic_cast<TPop3Worker*>(w.get())) p->OAuth = login;
  if (auto* m = dynamic_cast<TImap4Thread*>(w.get())) {
    m->OAuth = login;
    m->TagPrefix = "t.";  // the scripts answer continuation lines, which carry no tag
  }
  if (auto* s = dynamic_cast<TSmtpWorker*>(w.get())) s->OAuth = login;
  return w;
}

// This mirrors the casts in `OAuthWorker`. The final cast is to a reference, so a worker of none
// of the three kinds throws `std::bad_cast`.
const TOAuthLogin& LoginOf(TMailThread& w) {
  if (auto* p = dynamic_cast<TPop3Worker*>(&w)) return p->OAuth;
  if (auto* m = dynamic_cast<TImap4Thread*>(&w)) return m->OAuth;
  return dynamic_cast<TSmtpWorker&>(w).OAuth;
}

// These exchanges need only the PKI for the scripted servers' certificates; no Dovecot is started.
class OAuthExchange : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() { StartPki(); }
};

TEST_F(OAuthExchange, ErrorAcknowledgedThenRefreshedTokenAccepted) {
  struct Case {
    const char* name;
    char protocol;
    TOAuthMechanism mechanism;
    std::vector<std::string> rows;
    std::string ack;  // the line the client must send after the error
  } cases[] = {
      {"IMAP4 XOAUTH2", 'I', TOAuthMechanism::XOAuth2,
       {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=XOAUTH2\\r\\n$tag OK done",
        "C: AUTHENTICATE XOAUTH2", "S: +", "C: dXNlcj", "S: + " + kErr401, "C: ", "S: t.0002 NO bad token",
        "C: AUTHENTICATE XOAUTH2", "S: +", "C: dXNlcj", "S: t.0003 OK signed in", "C: LIST", "S: $tag OK listed",
        "C: LOGOUT", "S: $tag OK bye"},
       ""},
      {"POP3 OAUTHBEARER", 'P', TOAuthMechanism::OAuthBearer,
       {"tls", "S: +OK ready", "C: AUTH OAUTHBEARER", "S: + ", "C: bixhPXVzZXIs", "S: + " + kErr401, "C: AQ==",
        "S: -ERR refused", "C: AUTH OAUTHBEARER", "S: + ", "C: bixhPXVzZXIs", "S: +OK signed in", "C: LIST",
        "S: +OK\\r\\n.", "C: UIDL", "S: +OK\\r\\n.", "C: QUIT", "S: +OK bye"},
       "AQ=="},
      {"SMTP XOAUTH2", 'S', TOAuthMechanism::XOAuth2,
       {"tls", "S: 220 ready", "C: EHLO", "S: 250-hi\\r\\n250 AUTH XOAUTH2", "C: AUTH XOAUTH2 dXNlcj",
        "S: 334 " + kErr401, "C: ", "S: 535 refused", "C: AUTH XOAUTH2 dXNlcj", "S: 235 ok", "C: MAIL FROM",
        "S: 250 ok", "C: RCPT TO", "S: 250 ok", "C: DATA", "S: 354 go", "C: Subject", "C: ", "C: x", "C: .",
        "S: 250 queued", "C: QUIT", "S: 221 bye"},
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TScriptedServer server(c.rows, pki_->Cert("server"), pki_->Key("server"));
    // Expected token calls are {false, true}: the first token is fetched plainly, and the second
    // is a refresh after the server refused the first.
    TTokenScript script{{"old-token", "new-token"}, {}};
    auto w = OAuthWorker(c.protocol, script, c.mechanism);
    w->Host = "localhost";
    w->Port = server.Port();
    w->Execute();
    server.Join();
    // An empty `StoppedAt` means the whole script was played, so the client sent every expected
    // line in order.
    EXPECT_EQ(server.StoppedAt(), "") << server.ReceivedText() << w->Log;
    EXPECT_TRUE(w->Outcome().Ok()) << w->Log;
    EXPECT_TRUE(w->Outcome().Ok()) << w->ErrorLog;
    EXPECT_EQ(script.refreshes, (std::vector<bool>{false, true}));
    // The acknowledgement line came right after the error, and no token reached the log.
    std::vector<std::string> sent = server.Received();
    auto auth = std::find_if(sent.begin(), sent.end(), [](const std::string& l) { return l.find("AUTH") != std::string::npos; });
    ASSERT_NE(auth, sent.end());
    // In SMTP the initial response rides on the AUTH line itself, so the acknowledgement is the
    // next line (+1). IMAP and POP3 send the AUTH command, then the response, then the
    // acknowledgement (+2). For IMAP, `sent[auth]` is "AUTHENTICATE XOAUTH2" and `sent[auth+2]`
    // must be "".
    size_t afterErr = static_cast<size_t>(auth - sent.begin()) + (c.protocol == 'S' ? 1 : 2);
    ASSERT_LT(afterErr, sent.size());
    EXPECT_EQ(sent[afterErr], c.ack);
    EXPECT_EQ(w->Log.find("old-token"), std::string::npos);
    EXPECT_EQ(w->Log.find("new-token"), std::string::npos);
    // The log names the mechanism with an ellipsis instead of the response; IMAP's command is
    // AUTHENTICATE, while POP3 and SMTP use AUTH.
    EXPECT_NE(w->Log.find(std::string("AUTH") + (c.protocol == 'I' ? "ENTICATE " : " ") +
                          OAuthMechanismName(c.mechanism) + " …"),
              std::string::npos)
        << w->Log;
    // "Bearer" only appears inside the initial response, so finding it in a sent line would mean
    // the response went out unencoded.
    for (const auto& l : sent) EXPECT_EQ(l.find("Bearer"), std::string::npos);  // only base64 leaves
  }
}

TEST_F(OAuthExchange, ScopeRefusalIsNotRetriedAndSaysWhatToDo) {
  TScriptedServer server({"tls", "S: * OK ready", "C: CAPABILITY",
                          "S: * CAPABILITY IMAP4rev1 AUTH=OAUTHBEARER AUTH=XOAUTH2\\r\\n$tag OK done",
                          "C: AUTHENTICATE OAUTHBEARER", "S: +", "C: bixhPXVzZXIs", "S: + " + kErrScope, "C: AQ==",
                          "S: t.0002 NO refused", "C: LOGOUT", "S: $tag OK bye"},
                         pki_->Cert("server"), pki_->Key("server"));
  TTokenScript script{{"tok", "tok2"}, {}};
  auto w = OAuthWorker('I', script, TOAuthMechanism::XOAuth2);
  // With no mechanism preset, the worker chooses from the capabilities; the server offers both,
  // and the script expects OAUTHBEARER.
  dynamic_cast<TImap4Thread&>(*w).OAuth.mechanism.reset();  // chosen from the capabilities
  w->Host = "localhost";
  w->Port = server.Port();
  w->Execute();
  server.Join();
  EXPECT_EQ(server.StoppedAt(), "") << server.ReceivedText();
  EXPECT_FALSE(w->Outcome().Ok());
  EXPECT_FALSE(w->Outcome().ForgetsPassword());
  // "insufficient_scope" is not a refused token, so no refresh is asked for and the login fails
  // after one token.
  EXPECT_EQ(script.refreshes.size(), 1u);
  EXPECT_NE(LoginOf(*w).failure.find("権限が足りない"), std::string::npos) << LoginOf(*w).failure;
}

// Both attempts get a 401 error. The second refusal comes after the refreshed token, so the
// outcome forgets the credentials and the failure text asks for a new sign-in. The script then
// expects QUIT, not a third attempt.
TEST_F(OAuthExchange, TokenRefusedTwiceIsARefusedLogin) {
  TScriptedServer server({"tls", "S: +OK ready", "C: AUTH XOAUTH2", "S: + ", "C: dXNlcj", "S: + " + kErr401, "C: ",
                          "S: -ERR no", "C: AUTH XOAUTH2", "S: + ", "C: dXNlcj", "S: + " + kErr401, "C: ",
                          "S: -ERR no", "C: QUIT", "S: +OK bye"},
                         pki_->Cert("server"), pki_->Key("server"));
  TTokenScript script{{"a", "b"}, {}};
  auto w = OAuthWorker('P', script, TOAuthMechanism::XOAuth2);
  w->Host = "localhost";
  w->Port = server.Port();
  w->Execute();
  server.Join();
  EXPECT_EQ(server.StoppedAt(), "") << server.ReceivedText();
  EXPECT_TRUE(w->Outcome().ForgetsPassword());
  EXPECT_NE(LoginOf(*w).failure.find("もう一度サインイン"), std::string::npos);
}

TEST_F(OAuthExchange, NoTokenLeavesWithoutVerifiedTls) {
  // A plain POP3 worker and a server whose certificate is not trusted: the
  // token source is never asked, so no token can leave.
  TTokenScript script{{"secret-token"}, {}};
  {
    // Without a "tls" row the connection stays plain, so the worker must refuse to authenticate
    // with a token at all.
    TScriptedServer server({"S: +OK ready", "C: QUIT", "S: +OK bye"});
    auto p = std::make_unique<TPOP3TopThread>();
    p->User = "user";
    p->OAuth.enabled = true;
    p->OAuth.tokens = script.Source();
    p->Host = "127.0.0.1";
    p->Port = server.Port();
    p->Execute();
    server.Join();
    EXPECT_FALSE(p->Outcome().Ok());
    // The failure text names TLS as the reason.
    EXPECT_NE(p->OAuth.failure.find("TLS"), std::string::npos);
    EXPECT_EQ(server.ReceivedText().find("AUTH"), std::string::npos) << server.ReceivedText();
  }
  {
    // The server presents a certificate from a CA the client does not trust, so TLS verification
    // fails before any AUTHENTICATE.
    TScriptedServer server({"tls", "S: * OK ready"}, pki_->Cert("unknown-ca"), pki_->Key("unknown-ca"));
    auto w = OAuthWorker('I', script, TOAuthMechanism::XOAuth2);
    w->Host = "localhost";
    w->Port = server.Port();
    w->Execute();
    server.Join();
    EXPECT_FALSE(w->Outcome().Ok());
  }
  // Both blocks share one script, and an empty `refreshes` proves the token source was never
  // called in either.
  EXPECT_TRUE(script.refreshes.empty());
}

}  // namespace
}  // namespace brevilo
