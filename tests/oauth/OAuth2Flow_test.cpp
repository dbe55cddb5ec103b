// The pieces of the OAuth2 sign-in without a mail server: PKCE, the
// authorization address, the one-shot loopback listener and its state check,
// the token client's refresh rules against the test provider, and the token
// command.
#include <gtest/gtest.h>

#include <future>

#include "oauth/LoopbackListener.h"
#include "oauth/OAuth2Client.h"
#include "oauth/Pkce.h"
#include "oauth/TokenCommand.h"
#include "oauth/TokenEndpoint.h"
#include "transport/OAuthServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

TEST(Pkce, Rfc7636ExampleAndFreshValues) {
  // As Python computes it: urlsafe_b64encode(sha256(verifier)) without "=".
  EXPECT_EQ(CodeChallengeS256("dBjftJeZ4CVP-mJ92IZwuA3Kbx3Dx3ar3hNSeUXVCVk"), "tJ8lN-buYLeNR0OqMHlVcuG2nlc7GRrgjd9tDfgrB4g");
  std::string a = MakeCodeVerifier(), b = MakeCodeVerifier();
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE(MakeOAuthState(), MakeOAuthState());
}

TEST(AuthorizationUrl, CarriesEveryParameterEncoded) {
  TOAuth2Provider p{"https://login.example/authorize", "https://login.example/token", "a b", "id&1", ""};
  std::string url = AuthorizationUrl(p, "http://127.0.0.1:5000/", "st", "ch", "u@example.com");
  EXPECT_EQ(url,
            "https://login.example/authorize?response_type=code&client_id=id%261&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2F"
            "&scope=a%20b&state=st&code_challenge=ch&code_challenge_method=S256&login_hint=u%40example.com");
  EXPECT_TRUE(SafeEndpointUrl("https://oauth2.googleapis.com/token"));
  EXPECT_TRUE(SafeEndpointUrl("http://127.0.0.1:8080/token"));
  EXPECT_FALSE(SafeEndpointUrl("http://oauth2.example.com/token"));
  EXPECT_FALSE(SafeEndpointUrl("http://127.0.0.1@evil.example/token"));
}

// One request to the listener; what it answered and what it decided.
TRedirectResult Redirect(const std::string& query, std::string* page = nullptr) {
  TLoopbackListener listener;
  EXPECT_GT(listener.Port(), 0);
  auto answer = std::async(std::launch::async, [&] { return TOAuthProvider::HttpGet(listener.RedirectUri() + query, false); });
  TRedirectResult r = listener.Wait("good-state", 5000, {});
  std::string body = answer.get();
  if (page) *page = body;
  // One request only: the port is closed now.
  EXPECT_FALSE(PortAccepts(listener.Port()));
  return r;
}

TEST(LoopbackListener, AcceptsOnlyItsOwnStateOnce) {
  struct Case {
    std::string query;
    TRedirectKind kind;
  } cases[] = {
      {"?code=abc&state=good-state", TRedirectKind::Code},
      {"?code=abc&state=bad-state", TRedirectKind::Refused},
      {"?code=abc", TRedirectKind::Refused},
      {"?state=good-state", TRedirectKind::Refused},
      {"?error=access_denied%3Cscript%3E&state=good-state", TRedirectKind::Denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string page;
    TRedirectResult r = Redirect(c.query, &page);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.code, c.kind == TRedirectKind::Code ? "abc" : "");
    EXPECT_EQ(r.message.find('<'), std::string::npos);
    EXPECT_NE(page.find("Brevilo"), std::string::npos);
  }
}

TEST(LoopbackListener, StopsWhenCancelledOrTimedOut) {
  TLoopbackListener a;
  EXPECT_EQ(a.Wait("s", 60000, [] { return true; }).kind, TRedirectKind::Cancelled);
  TLoopbackListener b;
  EXPECT_EQ(b.Wait("s", 300, {}).kind, TRedirectKind::TimedOut);
}

class TokenClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TTempDir();
    provider_ = new TOAuthProvider(*dir_ / "provider", 60);  // shorter than the renewal margin
  }
  static void TearDownTestSuite() {
    delete provider_;
    delete dir_;
  }
  TOAuth2Provider Provider() const {
    return {provider_->Url("/authorize"), provider_->Url("/token"), "mail", "test-client", ""};
  }
  static inline TTempDir* dir_ = nullptr;
  static inline TOAuthProvider* provider_ = nullptr;
};

TEST_F(TokenClient, ShortLivedTokensAreRenewedAheadAndTheBrowserIsUsedOnce) {
  auto browser = std::make_shared<TRedirectingBrowser>();
  auto keyring = std::make_shared<TMemoryKeyring>();
  TOAuth2Client client(Provider(), "acct", "user", keyring, browser);
  TTokenOutcome first = client.Token(false, {});
  ASSERT_EQ(first.kind, TTokenOutcomeKind::Token) << first.message;
  const int refreshes = provider_->Count("refresh");
  // A 60-second token is within the renewal margin: the next ask refreshes it.
  TTokenOutcome second = client.Token(false, {});
  ASSERT_EQ(second.kind, TTokenOutcomeKind::Token) << second.message;
  EXPECT_NE(second.token, first.token);
  EXPECT_EQ(provider_->Count("refresh"), refreshes + 1);
  EXPECT_EQ(browser->opened, 1);
  // Another client of the same account (a new start) finds the refresh token in the keyring.
  TOAuth2Client again(Provider(), "acct", "user", keyring, nullptr);
  EXPECT_EQ(again.Token(false, {}).kind, TTokenOutcomeKind::Token);
  // Revoked: no browser, so the user is told what to do; the dead refresh token is gone.
  provider_->Get("/control/revoke");
  again.SignInHint = "表示のある端末で実行してください。";
  TTokenOutcome none = again.Token(true, {});
  EXPECT_EQ(none.kind, TTokenOutcomeKind::SignInNeeded);
  EXPECT_NE(none.message.find("表示のある端末"), std::string::npos);
  std::string left;
  EXPECT_FALSE(keyring->Load("acct", TSecretKind::RefreshToken, left));
}

TEST_F(TokenClient, EndpointRefusalAndUnreachableEndpointAreToldApart) {
  TOAuth2Provider wrongClient = Provider();
  wrongClient.clientId = "someone-else";
  TTokenReply refused = RefreshAccessToken(wrongClient, "rt-x");
  EXPECT_EQ(refused.kind, TTokenReplyKind::Refused);
  TOAuth2Provider gone = Provider();
  gone.tokenUrl = "http://127.0.0.1:" + std::to_string(FreePort()) + "/token";
  TTokenReply failed = RefreshAccessToken(gone, "rt-x");
  EXPECT_EQ(failed.kind, TTokenReplyKind::Failed);
  EXPECT_NE(failed.message.find("接続できませんでした"), std::string::npos) << failed.message;
  EXPECT_EQ(failed.message.find("rt-x"), std::string::npos);
}

TEST(TokenCommand, FirstLineOfOutputArgumentsAsGiven) {
  TTokenOutcome ok = RunTokenCommand({"/bin/echo", "tok;$(id)"}, 5000, {});
  ASSERT_EQ(ok.kind, TTokenOutcomeKind::Token);
  EXPECT_EQ(ok.token, "tok;$(id)");  // no shell saw it
  EXPECT_EQ(RunTokenCommand({"/bin/false"}, 5000, {}).kind, TTokenOutcomeKind::Failed);
  EXPECT_EQ(RunTokenCommand({"/no/such/helper"}, 5000, {}).kind, TTokenOutcomeKind::Failed);
  EXPECT_EQ(RunTokenCommand({"/bin/sleep", "10"}, 200, {}).kind, TTokenOutcomeKind::Failed);
  EXPECT_EQ(RunTokenCommand({"/bin/true"}, 5000, {}).kind, TTokenOutcomeKind::Failed);  // printed nothing
}

}  // namespace
}  // namespace brevilo
