// The tokens of an account, as the workers ask for them. The front end
// installs the browser once at start (the keyring: InstallKeyring); one client per account
// keeps its tokens for the life of the process.
#pragma once
#include <memory>
#include <string>

#include "accounts/Keyring.h"
#include "oauth/OAuth2Client.h"
#include "oauth/TokenOutcome.h"

namespace brevilo {

class TEMailAccount;

struct TOAuth2Services {
  std::shared_ptr<IBrowser> browser;       // null: no browser (sign-in needs another front end)
  std::string signInHint;                  // what to do instead of the browser, in Japanese
};
// Set once by main(), before any worker runs; later calls replace the services for new clients.
void InstallOAuth2Services(TOAuth2Services services);
TOAuth2Services OAuth2Services();

// The account's provider: its preset or own endpoints, its client id or the
// build's default, and the client secret from the keyring or the build.
TOAuth2Provider AccountProvider(const TEMailAccount& account, ISecretStore& secrets);

// The account's token source: its token command when it has one, else its
// client (shared by every worker of the account).
// withBrowser false: a sign-in that needs the browser is not started (SignInNeeded).
TTokenSource AccountTokenSource(const TEMailAccount& account, bool withBrowser = true);
// The client of the account (made on first use).
std::shared_ptr<TOAuth2Client> AccountOAuth2Client(const TEMailAccount& account);
// Drops the account's clients with their tokens, in memory and in the keyring
// (account deleted, or the user signs out). Workers that still hold a client
// find it empty.
void ForgetAccountTokens(const TEMailAccount& account);

}  // namespace brevilo
