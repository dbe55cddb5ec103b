/*
 * Supplies an account's OAuth2 access token in this order: the kept token while more than two
 * minutes of its life remain, then a refresh with the stored refresh token, then a browser sign-in
 * with PKCE through a loopback listener. Each of the four public methods takes the one mutex, so a
 * refresh, or a sign-in lasting up to SignInTimeoutMs, blocks other callers of the same client.
 * Accept is the only place where new tokens enter. It sets the access token and its expiry and
 * stores the refresh token in the keyring, keeping it in memory only when the keyring does not
 * take it.
 */
#include "oauth/OAuth2Client.h"

#include "oauth/LoopbackListener.h"
#include "oauth/Pkce.h"
#include "oauth/TokenEndpoint.h"

namespace brevilo {
namespace {

// A token that would expire during a long download is renewed beforehand.
constexpr std::chrono::seconds kRenewMargin{120};

TTokenOutcome Fail(TTokenOutcomeKind kind, std::string message) { return {kind, "", std::move(message)}; }

}  // namespace

TOAuth2Client::TOAuth2Client(TOAuth2Provider provider, std::string account, std::string user,
                             std::shared_ptr<ISecretStore> secrets, std::shared_ptr<IBrowser> browser)
    : provider_(std::move(provider)),
      account_(std::move(account)),
      user_(std::move(user)),
      secrets_(secrets ? std::move(secrets) : NoKeyring()),
      browser_(std::move(browser)) {}

TTokenOutcome TOAuth2Client::KeptOrRefreshed(bool refresh, bool& refused) {
  refused = false;
  // Example: with 100 s of life left, the 120 s margin check fails, so the token is renewed now
  // rather than during a transfer.
  if (!refresh && !access_.empty() && Now() + kRenewMargin < expiry_) return {TTokenOutcomeKind::Token, access_, ""};
  access_.clear();
  return Refresh(refused);
}

TTokenOutcome TOAuth2Client::Token(bool refresh, const std::function<bool()>& cancelled) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool refused = false;
  TTokenOutcome token = KeptOrRefreshed(refresh, refused);
  // Only a refused or missing refresh token leads to the browser; other refresh failures are
  // returned as they are, so a passing outage does not start a sign-in.
  if (token.kind == TTokenOutcomeKind::Token || !refused) return token;
  return SignInLocked(cancelled);
}

TTokenOutcome TOAuth2Client::TokenWithoutBrowser(bool refresh) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool refused = false;
  TTokenOutcome token = KeptOrRefreshed(refresh, refused);
  if (token.kind == TTokenOutcomeKind::Token || !refused) return token;
  return Fail(TTokenOutcomeKind::SignInNeeded,
              "OAuth2 のサインインが必要です。サーバーのメールボックスの画面から一度サインインしてください。");
}

TTokenOutcome TOAuth2Client::SignIn(const std::function<bool()>& cancelled) {
  std::lock_guard<std::mutex> lock(mutex_);
  return SignInLocked(cancelled);
}

void TOAuth2Client::Forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  access_.clear();
  refresh_.clear();
  // Because this takes the mutex, it waits for any refresh or sign-in in progress to finish before
  // clearing.
  secrets_->Remove(account_, TSecretKind::RefreshToken);
}

TTokenOutcome TOAuth2Client::Refresh(bool& refused) {
  refused = false;
  std::string token = refresh_;
  // The in-memory token, set only when the keyring would not keep it, comes first; otherwise the
  // keyring is read.
  if (token.empty() && !secrets_->Load(account_, TSecretKind::RefreshToken, token)) {
    refused = true;  // nothing to refresh with: the browser it is
    return Fail(TTokenOutcomeKind::SignInNeeded, "");
  }
  TTokenReply reply = RefreshAccessToken(provider_, token);
  if (reply.kind == TTokenReplyKind::Refused) {
    // Revoked or expired: it will never work again.
    refused = true;
    refresh_.clear();
    secrets_->Remove(account_, TSecretKind::RefreshToken);
    return Fail(TTokenOutcomeKind::SignInNeeded, reply.message);
  }
  if (reply.kind != TTokenReplyKind::Tokens) return Fail(TTokenOutcomeKind::Failed, reply.message);
  // Reusing the old token here also means Accept stores it again.
  if (reply.refreshToken.empty()) reply.refreshToken = token;  // the provider keeps the old one valid
  return Accept(reply);
}

TTokenOutcome TOAuth2Client::Accept(const TTokenReply& reply) {
  access_ = reply.accessToken;
  // Without a lifetime the token is used once and asked for again next time.
  expiry_ = Now() + std::chrono::seconds(reply.expiresIn > 0 ? reply.expiresIn : 0);
  if (!reply.refreshToken.empty()) {
    bool kept = secrets_->Store(account_, TSecretKind::RefreshToken, "Brevilo OAuth2: " + user_, reply.refreshToken);
    // After a successful store, refresh_ is emptied so the keyring copy is the only one Refresh
    // reads.
    refresh_ = kept ? std::string() : reply.refreshToken;
  }
  return {TTokenOutcomeKind::Token, access_, ""};
}

TTokenOutcome TOAuth2Client::SignInLocked(const std::function<bool()>& cancelled) {
  if (provider_.clientId.empty() || provider_.authUrl.empty() || provider_.tokenUrl.empty())
    return Fail(TTokenOutcomeKind::Failed,
                "アカウントに OAuth2 のクライアント ID または取得先が設定されていません。アカウントの設定を確かめてください。");
  if (!SafeEndpointUrl(provider_.authUrl))
    return Fail(TTokenOutcomeKind::Failed, "OAuth2 のサインイン先が https ではありません。アカウントの設定を確かめてください。");
  // The listener is opened before the URL is built, because the redirect URI carries its port.
  TLoopbackListener listener;
  if (listener.Port() == 0)
    return Fail(TTokenOutcomeKind::Failed, "ブラウザからの戻り先 (127.0.0.1) を開けませんでした。");
  const std::string verifier = MakeCodeVerifier();
  const std::string state = MakeOAuthState();
  const std::string url =
      AuthorizationUrl(provider_, listener.RedirectUri(), state, CodeChallengeS256(verifier), user_);
  if (!browser_ || !browser_->Open(url))
    return Fail(TTokenOutcomeKind::SignInNeeded,
                "OAuth2 のサインインにはブラウザが要りますが、開けませんでした。" +
                    (SignInHint.empty() ? std::string("表示のある環境で Brevilo を起動してサインインしてください。")
                                        : SignInHint));
  // Timeouts and refused, denied or foreign redirects all become Failed; only cancellation keeps
  // its own kind.
  TRedirectResult redirect = listener.Wait(state, SignInTimeoutMs, cancelled);
  switch (redirect.kind) {
    case TRedirectKind::Code:
      break;
    case TRedirectKind::Cancelled:
      return Fail(TTokenOutcomeKind::Cancelled, redirect.message);
    default:
      return Fail(TTokenOutcomeKind::Failed, redirect.message);
  }
  // The verifier never left this method; only its challenge went out in the URL. The exchange
  // sends the verifier with the same redirect URI.
  TTokenReply reply = ExchangeAuthorizationCode(provider_, redirect.code, verifier, listener.RedirectUri());
  if (reply.kind != TTokenReplyKind::Tokens) return Fail(TTokenOutcomeKind::Failed, reply.message);
  return Accept(reply);
}

}  // namespace brevilo
