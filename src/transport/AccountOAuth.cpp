/*
 * Builds one side's OAuth2 login from an account: the enabled flag, the mechanism, the token
 * source and, when needed, a hook for a refused token.
 */
#include "transport/AccountOAuth.h"

#include "accounts/EMailAccount.h"
#include "oauth/AccountTokens.h"

namespace brevilo {

TOAuthLogin AccountOAuthLogin(const TEMailAccount& account, bool sending, bool withBrowser) {
  TOAuthLogin login;
  login.enabled = sending ? account.SmtpOAuth2 : account.PopOAuth2;
  if (!login.enabled) return login;
  if (account.OAuth2.Mechanism == "XOAUTH2") login.mechanism = TOAuthMechanism::XOAuth2;
  if (account.OAuth2.Mechanism == "OAUTHBEARER") login.mechanism = TOAuthMechanism::OAuthBearer;
  login.tokens = AccountTokenSource(account, withBrowser);
  // Without a token command, a server refusal calls Forget on the account's OAuth2 client.
  if (account.OAuth2.TokenCommand.empty()) {
    std::shared_ptr<TOAuth2Client> client = AccountOAuth2Client(account);
    login.refused = [client] { client->Forget(); };
  }
  return login;
}

}  // namespace brevilo
