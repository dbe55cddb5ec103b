// The desktop keyring (freedesktop Secret Service, through libsecret): the
// remembered password of an account, its OAuth2 refresh token and client
// secret. Secrets live only there and in memory, never in a file.
#pragma once
#include <memory>
#include <string>

namespace brevilo {

enum class TSecretKind { Password, RefreshToken, ClientSecret };

class ISecretStore {
 public:
  virtual ~ISecretStore() = default;
  // False when there is nothing stored or no keyring answers.
  virtual bool Load(const std::string& account, TSecretKind kind, std::string& secret) = 0;
  // False when no keyring took it (the caller then keeps it in memory only).
  virtual bool Store(const std::string& account, TSecretKind kind, const std::string& label,
                     const std::string& secret) = 0;
  virtual void Remove(const std::string& account, TSecretKind kind) = 0;
};

// The Secret Service of the session bus. Calls block on D-Bus: not on the UI
// thread for long, and harmless when no service runs (they just fail).
std::shared_ptr<ISecretStore> DesktopKeyring();
// Keeps nothing: the user said no, or there is no desktop session.
std::shared_ptr<ISecretStore> NoKeyring();

// Every secret of an account (by its file path) out of the keyring, when it is deleted.
void ForgetAccountSecrets(ISecretStore& store, const std::string& account);

}  // namespace brevilo
