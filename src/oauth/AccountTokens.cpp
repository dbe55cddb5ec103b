/*
 * Keeps one shared OAuth2 client per account and provider settings for the life of the process, in
 * a map guarded by a mutex together with the installed browser services. AccountTokenSource is the
 * entry point: it returns a callable that runs the account's token command if one is set, or else
 * asks the cached client. AccountOAuth2Client makes that client from the provider that
 * AccountProvider merges from the preset, the account's fields and the keyring.
 * InstallOAuth2Services empties the cache so later clients pick up the new services, and
 * ForgetAccountTokens drops an account's clients and its stored refresh token.
 */
#include "oauth/AccountTokens.h"

#include <map>
#include <mutex>
#include <vector>

#include "accounts/EMailAccount.h"
#include "accounts/KeyringPassword.h"
#include "mail/Address.h"
#include "oauth/TokenCommand.h"

namespace brevilo {
namespace {

std::mutex gMutex;  // guards the two below
TOAuth2Services gServices;
std::map<std::string, std::shared_ptr<TOAuth2Client>> gClients;  // by account file and provider

std::string AccountKey(const TEMailAccount& account) {
  // The file name identifies the account in the keyring; an account without one falls back to its
  // display name.
  return account.FileName.empty() ? account.DispName : account.FileName;
}

std::string ClientKey(const TEMailAccount& account, const TOAuth2Provider& provider) {
  // The key starts with the account key and a newline so ForgetAccountTokens can match by prefix;
  // a changed token endpoint, client id or user gives a new client instead of reusing one with old
  // settings.
  return AccountKey(account) + "\n" + provider.tokenUrl + "\n" + provider.clientId + "\n" + account.POP3User;
}

}  // namespace

void InstallOAuth2Services(TOAuth2Services services) {
  std::lock_guard<std::mutex> lock(gMutex);
  gServices = std::move(services);
  // A client keeps the browser it was built with, so the cache is emptied; workers already holding
  // a client keep using it.
  gClients.clear();
}

TOAuth2Services OAuth2Services() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gServices;
}

TOAuth2Provider AccountProvider(const TEMailAccount& account, ISecretStore& secrets) {
  const TAccountOAuth2& s = account.OAuth2;
  TOAuth2Provider p;
  if (const TOAuth2Preset* preset = FindOAuth2Preset(s.Preset)) {
    p.authUrl = preset->authUrl;
    p.tokenUrl = preset->tokenUrl;
    p.scope = preset->scope;
  }
  // The account's own values win over the preset's.
  if (!s.AuthUrl.empty()) p.authUrl = s.AuthUrl;
  if (!s.TokenUrl.empty()) p.tokenUrl = s.TokenUrl;
  if (!s.Scope.empty()) p.scope = s.Scope;
  p.clientId = s.ClientId.empty() ? BuiltInClientId(s.Preset) : s.ClientId;
  // A stored secret always wins; the build's secret is used only with the built-in client id, so
  // an account with its own id and no stored secret gets an empty secret.
  if (!secrets.Load(AccountKey(account), TSecretKind::ClientSecret, p.clientSecret) && s.ClientId.empty())
    p.clientSecret = BuiltInClientSecret(s.Preset);
  return p;
}

std::shared_ptr<TOAuth2Client> AccountOAuth2Client(const TEMailAccount& account) {
  // Services, keyring and provider are gathered before gMutex is taken, because OAuth2Services
  // locks the same non-recursive mutex.
  TOAuth2Services services = OAuth2Services();
  std::shared_ptr<ISecretStore> secrets = ProcessKeyring();
  TOAuth2Provider provider = AccountProvider(account, *secrets);
  const std::string key = ClientKey(account, provider);
  std::lock_guard<std::mutex> lock(gMutex);
  auto& client = gClients[key];
  if (!client) {
    client = std::make_shared<TOAuth2Client>(provider, AccountKey(account), account.POP3User, secrets, services.browser);
    client->SignInHint = services.signInHint;
  }
  return client;
}

TTokenSource AccountTokenSource(const TEMailAccount& account, bool withBrowser) {
  if (!account.OAuth2.TokenCommand.empty()) {
    std::vector<std::string> argv;
    SplitQuoted(',', argv, account.OAuth2.TokenCommand, true);
    // The command ignores the refresh flag and runs again on every call, with the caller's cancel
    // check passed through.
    return [argv](bool, const std::function<bool()>& cancelled) { return RunTokenCommand(argv, 60000, cancelled); };
  }
  std::shared_ptr<TOAuth2Client> client = AccountOAuth2Client(account);
  if (!withBrowser)
    return [client](bool refresh, const std::function<bool()>&) { return client->TokenWithoutBrowser(refresh); };
  return [client](bool refresh, const std::function<bool()>& cancelled) { return client->Token(refresh, cancelled); };
}

void ForgetAccountTokens(const TEMailAccount& account) {
  std::vector<std::shared_ptr<TOAuth2Client>> dropped;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    const std::string prefix = AccountKey(account) + "\n";
    for (auto it = gClients.begin(); it != gClients.end();) {
      if (it->first.compare(0, prefix.size(), prefix) != 0) {
        ++it;
        continue;
      }
      dropped.push_back(std::move(it->second));
      it = gClients.erase(it);
    }
  }
  // Outside the lock: a client may be busy refreshing on a worker's thread.
  for (const auto& client : dropped) client->Forget();
  // The keyring entry is also removed directly, which covers an account whose client was never
  // made in this process.
  ProcessKeyring()->Remove(AccountKey(account), TSecretKind::RefreshToken);
}

}  // namespace brevilo
