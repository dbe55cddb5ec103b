// OAuth2 sign-in against Dovecot's oauth2 passdb, with oauth_provider.py as
// the provider: the first sign-in goes through the (scripted) browser and the
// loopback listener; later ones use the stored tokens; an expired access
// token is refreshed without the browser; a revoked refresh token sends the
// user back to the browser. XOAUTH2 and OAUTHBEARER over IMAPS, POP3S and
// submission with STARTTLS.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "accounts/EMailAccount.h"
#include "accounts/KeyringPassword.h"
#include "oauth/AccountTokens.h"
#include "transport/AccountOAuth.h"
#include "transport/ImapIdle.h"
#include "transport/Imap4Thread.h"
#include "transport/MailboxController.h"
#include "transport/OAuthServers.h"
#include "transport/SmtpThread.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

class OAuthDovecot : public TServerSuite<> {
 protected:
  // The order of construction matters. The PKI comes first because Dovecot takes its server
  // certificate from it. The provider and the relay come before Dovecot because Dovecot's
  // configuration embeds the provider's introspection URL and the relay's port.
  static void SetUpTestSuite() {
    StartPki();
    provider_ = new TOAuthProvider(*dir_ / "provider");
    relay_ = new TSmtpTestServer(*dir_ / "relay", TSmtpServerOptions{});
    dovecot_ = new TOAuthDovecot(*pki_, *dir_ / "dovecot", *provider_, relay_->Port());
  }
  // Deletes in the reverse order of construction, so Dovecot stops before the provider and relay
  // it talks to. The pointers are reset so no later test sees a stale one, and the base suite's
  // teardown runs last.
  static void TearDownTestSuite() {
    delete dovecot_;
    delete relay_;
    delete provider_;
    dovecot_ = nullptr;
    relay_ = nullptr;
    provider_ = nullptr;
    TServerSuite<>::TearDownTestSuite();
  }
  // Each test gets a fresh browser and keyring, so neither the open count nor the stored tokens
  // carry over from an earlier test; tests still compare `opened` against a snapshot taken inside
  // the test.
  void SetUp() override {
    browser_ = std::make_shared<TRedirectingBrowser>();
    keyring_ = std::make_shared<TMemoryKeyring>();
    InstallOAuth2Services({browser_, ""});
    InstallKeyring(keyring_);
  }
  // Uninstalls the test browser and keyring so code running after this suite does not reach them.
  void TearDown() override {
    InstallOAuth2Services({});
    InstallKeyring(nullptr);
  }

  TEMailAccount Account(const std::string& receiveLogin, int port, const std::string& mechanism) {
    TEMailAccount a;
    ParseAccountKeys(a, {"POP3Host=localhost", "POP3Port=" + std::to_string(port), "POP3User=user",
                         "POP3Login=" + receiveLogin, "SMTPHost=localhost",
                         "SMTPPort=" + std::to_string(dovecot_->SubmissionPort()),
                         "SMTPLogin=ESMTP by OAuth2 (XOAUTH2 or OAUTHBEARER) over STARTTLS",
                         "OAuth2AuthUrl=" + provider_->Url("/authorize"), "OAuth2TokenUrl=" + provider_->Url("/token"),
                         "OAuth2Scope=mail", "OAuth2ClientId=test-client", "OAuth2Mechanism=" + mechanism});
    a.FileName = *dir_ / "account.txt";
    return a;
  }
  // Runs a List through the mailbox controller. The controller's last log and the outcome message
  // are joined into `log`, both for failure output and so the caller can search it for the AUTH
  // line or for leaked tokens.
  bool List(TEMailAccount& account, std::string& log) {
    TMailboxController box(account);
    const TRunOutcome outcome = RunMailboxCommand(box, {.command = TMailboxCommand::List});
    log = box.LastLog() + "\n" + outcome.Message();
    return outcome.Ok();
  }
  // Sends one fixed message through submission with the token login built from the account. `log`
  // joins the normal log, the error log and the OAuth failure text, so the leak checks cover all
  // three.
  bool Send(TEMailAccount& account, std::string& log) {
    TSMTPsThread w;
    w.Host = account.SMTPHost;
    w.Port = static_cast<uint16_t>(account.SMTPPort);
    w.StartTls = account.SmtpStartTls;
    w.User = account.POP3User;
    w.OAuth = AccountOAuthLogin(account, true);
    w.HeloName = "client.test";
    w.MailFrom = "<user@test.local>";
    w.Recipients = {"<friend@test.local>"};
    w.Lines = {"Subject: oauth", "", "sent with a token"};
    w.Execute();
    log = w.Log + "\n" + w.ErrorLog + "\n" + w.OAuth.failure;
    return w.Outcome().Ok();
  }
  // These are static and shared by every test in the suite, so Dovecot's mailbox and the
  // provider's counters persist from test to test.
  static inline TOAuthProvider* provider_ = nullptr;
  static inline TSmtpTestServer* relay_ = nullptr;
  static inline TOAuthDovecot* dovecot_ = nullptr;
  std::shared_ptr<TRedirectingBrowser> browser_;
  std::shared_ptr<TMemoryKeyring> keyring_;
};

// These texts must match exactly what `ParseAccountKeys` accepts for the receive login kind; they
// select the protocol as well as TLS from the start.
const std::string kImap = "IMAP4 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL";
const std::string kPop3 = "POP3 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL";

TEST_F(OAuthDovecot, BothMechanismsOverImapPop3AndSubmissionWithOneBrowserSignIn) {
  dovecot_->AddMessage("From: a@test.local\r\nSubject: hello\r\n\r\nbody\r\n");
  // Tokens are forgotten at the start of each iteration, so each mechanism starts from nothing and
  // must cost exactly one browser sign-in.
  for (const std::string mechanism : {"XOAUTH2", "OAUTHBEARER"}) {
    SCOPED_TRACE(mechanism);
    // Forgetting through the IMAP account also clears the POP3 and submission tokens, since all
    // accounts here share one `FileName`.
    ForgetAccountTokens(Account(kImap, dovecot_->ImapsPort(), mechanism));
    const int opened = browser_->opened;
    std::string log;
    TEMailAccount imap = Account(kImap, dovecot_->ImapsPort(), mechanism);
    EXPECT_TRUE(List(imap, log)) << log << dovecot_->Log();
    // The log shows the mechanism followed by an ellipsis in place of the initial response, which
    // carries the token.
    EXPECT_NE(log.find("AUTHENTICATE " + mechanism + " …"), std::string::npos) << log;
    TEMailAccount pop3 = Account(kPop3, dovecot_->Pop3sPort(), mechanism);
    EXPECT_TRUE(List(pop3, log)) << log << dovecot_->Log();
    EXPECT_NE(log.find("AUTH " + mechanism + " …"), std::string::npos) << log;
    EXPECT_TRUE(Send(pop3, log)) << log << dovecot_->Log();
    EXPECT_NE(log.find("AUTH " + mechanism + " …"), std::string::npos) << log;
    // One sign-in in the browser served all three; the PKCE challenge went along.
    EXPECT_EQ(browser_->opened, opened + 1);
    EXPECT_NE(browser_->lastUrl.find("code_challenge_method=S256"), std::string::npos);
    // The redirect URI is percent-encoded and points at a loopback listener on 127.0.0.1.
    EXPECT_NE(browser_->lastUrl.find("redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
    // The refresh token went to the keyring; no token reached a log.
    std::string refresh;
    ASSERT_TRUE(keyring_->Load(*dir_ / "account.txt", TSecretKind::RefreshToken, refresh));
    // Here `log` holds the output of `Send`, its last assignment, so the leak checks apply to the
    // submission exchange.
    EXPECT_EQ(log.find(refresh), std::string::npos);
    EXPECT_EQ(log.find("at-"), std::string::npos);
  }
  // Both iterations relay a message; only the first relayed session is checked for the body text.
  EXPECT_NE(relay_->SessionFile(1, "data.raw").find("sent with a token"), std::string::npos);
}

TEST_F(OAuthDovecot, ExpiredTokenIsRefreshedWithoutTheBrowser) {
  TEMailAccount account = Account(kImap, dovecot_->ImapsPort(), "");
  ForgetAccountTokens(account);
  std::string log;
  // The first List signs in through the browser and stores the tokens.
  ASSERT_TRUE(List(account, log)) << log;
  const int opened = browser_->opened;
  const int refreshes = provider_->Count("refresh");
  // The provider's control path expires the current access token, so the next List must refresh it
  // before Dovecot's introspection accepts it.
  provider_->Get("/control/expire");
  ASSERT_TRUE(List(account, log)) << log;
  EXPECT_EQ(browser_->opened, opened);
  // Exactly one refresh grant, and no browser open, served the second List.
  EXPECT_EQ(provider_->Count("refresh"), refreshes + 1);
  EXPECT_NE(log.find("with a refreshed token"), std::string::npos) << log;
}

TEST_F(OAuthDovecot, RevokedRefreshTokenSendsTheUserBackToTheBrowser) {
  TEMailAccount account = Account(kPop3, dovecot_->Pop3sPort(), "XOAUTH2");
  ForgetAccountTokens(account);
  std::string log;
  ASSERT_TRUE(List(account, log)) << log;
  const int opened = browser_->opened;
  provider_->Get("/control/expire");
  // The refresh token is also revoked, so the refresh attempted after expiry is refused and only a
  // new browser sign-in can succeed.
  provider_->Get("/control/revoke");
  const int refused = provider_->Count("refresh_refused");
  ASSERT_TRUE(List(account, log)) << log;
  EXPECT_EQ(provider_->Count("refresh_refused"), refused + 1);
  EXPECT_EQ(browser_->opened, opened + 1);
}

TEST_F(OAuthDovecot, IdleWatcherRefreshesTokensButNeverOpensTheBrowser) {
  TEMailAccount account = Account(kImap, dovecot_->ImapsPort(), "");
  ForgetAccountTokens(account);
  const int opened = browser_->opened;
  // A direct idle session without stored tokens fails with the sign-in-needed text and must not
  // open the browser.
  std::unique_ptr<TImap4IdleThread> first = MakeIdleSession(account);
  first->Execute();
  EXPECT_EQ(browser_->opened, opened);
  EXPECT_NE(first->Outcome().text.find("サインインが必要です"), std::string::npos) << first->Outcome().Message();
  {
    // A watcher without tokens ends at once instead of trying again and again.
    std::vector<TIdleEvent::TKind> kinds;
    std::mutex m;
    // The event callback runs on the watcher's thread, so the vector is filled under the mutex.
    TImapIdle idle([account] { return MakeIdleSession(account); }, [&](TIdleEvent e) {
      std::lock_guard<std::mutex> lock(m);
      kinds.push_back(e.kind);
    });
    idle.Start();
    // Polls for up to about 10 s (1000 × 10 ms) for the watcher to stop by itself; `Stop` is still
    // called in case it has not.
    for (int i = 0; i < 1000 && idle.Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    idle.Stop();
    // A single `Stopped` event means the watcher gave up at once instead of reconnecting.
    EXPECT_EQ(kinds, std::vector<TIdleEvent::TKind>{TIdleEvent::TKind::Stopped});
    EXPECT_EQ(browser_->opened, opened);
  }

  std::string log;
  ASSERT_TRUE(List(account, log)) << log;  // the user signs in once, in the browser
  // The token expires after the browser sign-in, so the watcher's session has to refresh before it
  // can idle.
  provider_->Get("/control/expire");
  const int refreshes = provider_->Count("refresh");
  std::mutex mutex;
  std::condition_variable changed;
  bool idling = false;
  TImapIdle idle([account] { return MakeIdleSession(account); }, [&](TIdleEvent e) {
    std::lock_guard<std::mutex> lock(mutex);
    // The flag is sticky: once an `Idling` event has been seen it stays true, whatever events
    // follow.
    idling = idling || e.kind == TIdleEvent::TKind::Idling;
    changed.notify_all();
  });
  idle.Start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits up to 10 s. The predicate also covers a notification that fired before the wait began,
    // and spurious wakeups.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return idling; }));
  }
  idle.Stop();
  EXPECT_EQ(browser_->opened, opened + 1);
  EXPECT_EQ(provider_->Count("refresh"), refreshes + 1);
}

TEST_F(OAuthDovecot, WithoutABrowserTheUserIsToldWhatToDo) {
  // No browser is installed, only a message telling the user where to sign in.
  InstallOAuth2Services({nullptr, "brevilo を起動してサインインしてください。"});
  TEMailAccount account = Account(kImap, dovecot_->ImapsPort(), "");
  ForgetAccountTokens(account);
  TImap4FolderListThread w;
  w.Host = "localhost";
  w.Port = static_cast<uint16_t>(dovecot_->ImapsPort());
  w.User = "user";
  w.OAuth = AccountOAuthLogin(account, false);
  w.Execute();
  EXPECT_FALSE(w.Outcome().Ok());
  // A missing token must not yield an outcome that forgets the stored password.
  EXPECT_FALSE(w.Outcome().ForgetsPassword());
  EXPECT_NE(w.OAuth.failure.find("brevilo を起動して"), std::string::npos) << w.OAuth.failure;
  // Without a token the worker never started the AUTHENTICATE exchange.
  EXPECT_EQ(w.Log.find("AUTHENTICATE"), std::string::npos);  // nothing was sent without a token
}

}  // namespace
}  // namespace brevilo
