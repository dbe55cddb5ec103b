/*
 * Keeps one process-wide secret store behind a mutex and runs the password steps on top of it.
 * Secrets are keyed by the account's file path, or by its display name before it has a file. Every
 * lookup goes through ProcessKeyring, which hands out its own reference to the store.
 */
#include "accounts/KeyringPassword.h"

#include <mutex>

#include "accounts/EMailAccount.h"

namespace brevilo {
namespace {

std::mutex gMutex;
std::shared_ptr<ISecretStore> gKeyring;  // guarded by gMutex

std::string KeyOf(const TEMailAccount& account) {
  return account.FileName.empty() ? account.DispName : account.FileName;
}

}  // namespace

void InstallKeyring(std::shared_ptr<ISecretStore> store) {
  std::lock_guard<std::mutex> lock(gMutex);
  gKeyring = std::move(store);
}

std::shared_ptr<ISecretStore> ProcessKeyring() {
  std::lock_guard<std::mutex> lock(gMutex);
  // The caller's copy of the pointer keeps the store alive even if InstallKeyring replaces it
  // meanwhile. With none installed, each call returns a new empty store.
  return gKeyring ? gKeyring : NoKeyring();
}

bool LoadRememberedPassword(TEMailAccount& account) {
  if (!account.GetPassword().empty()) return true;
  if (!account.RememberPassword) return false;
  std::string stored;
  if (!ProcessKeyring()->Load(KeyOf(account), TSecretKind::Password, stored)) return false;
  account.SetPassword(stored);
  std::fill(stored.begin(), stored.end(), '\0');
  return !account.GetPassword().empty();
}

bool EnsureAccountPassword(TEMailAccount& account, IUserDialogs& dialogs, bool sending) {
  // Sending needs no password when SMTP authentication is off or uses OAuth2; receiving needs none
  // when POP uses OAuth2.
  if (sending ? (!account.SMTPAuth || account.SmtpOAuth2) : account.PopOAuth2) return true;
  if (LoadRememberedPassword(account)) return true;
  std::shared_ptr<ISecretStore> keyring = ProcessKeyring();
  if (!PromptPassword(account, dialogs)) return false;
  if (account.RememberPassword) {
    std::string typed = account.GetPassword();
    keyring->Store(KeyOf(account), TSecretKind::Password,
                   "Brevilo: " + account.POP3User + " (" + account.POP3Host + ")", typed);
    std::fill(typed.begin(), typed.end(), '\0');
  }
  return true;
}

void ForgetRefusedPassword(TEMailAccount& account) {
  account.SetPassword("");
  if (account.RememberPassword) ProcessKeyring()->Remove(KeyOf(account), TSecretKind::Password);
}

void ForgetDeletedAccount(const TEMailAccount& account) { ForgetAccountSecrets(*ProcessKeyring(), KeyOf(account)); }

}  // namespace brevilo
