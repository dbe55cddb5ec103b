/*
 * Adapts the freedesktop Secret Service, through libsecret's synchronous password calls, to
 * ISecretStore, and adds a store that keeps nothing. Each secret is found by two string
 * attributes: the account key, and a kind name from KindName. So one account can hold up to three
 * secrets side by side. ForgetAccountSecrets clears all three kinds through whichever store it is
 * handed.
 */
#include "accounts/Keyring.h"

#include <libsecret/secret.h>

#include <cstring>

namespace brevilo {
namespace {

const SecretSchema* Schema() {
  // Built once, on the first call. The attribute list ends with a null name, as libsecret
  // requires. Every lookup, store and clear below names the same two attributes.
  static const SecretSchema schema = {
      "org.brevilo.Brevilo.Secret",
      SECRET_SCHEMA_NONE,
      {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"kind", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

const char* KindName(TSecretKind kind) {
  switch (kind) {
    case TSecretKind::Password:
      return "password";
    case TSecretKind::RefreshToken:
      return "oauth2-refresh-token";
    case TSecretKind::ClientSecret:
      return "oauth2-client-secret";
  }
  // Reached only for a value outside the three enumerators; such a value maps to the password
  // entry.
  return "password";
}

class TSecretService : public ISecretStore {
 public:
  bool Load(const std::string& account, TSecretKind kind, std::string& secret) override {
    GError* error = nullptr;
    gchar* found = secret_password_lookup_sync(Schema(), nullptr, &error, "account", account.c_str(), "kind",
                                               KindName(kind), nullptr);
    // Errors are dropped, so a failed or absent service reads as nothing stored.
    if (error) g_error_free(error);
    if (!found) return false;
    secret.assign(found);
    secret_password_free(found);  // wipes the copy libsecret held
    // An empty stored secret also counts as nothing stored.
    return !secret.empty();
  }
  bool Store(const std::string& account, TSecretKind kind, const std::string& label,
             const std::string& secret) override {
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                             nullptr, &error, "account", account.c_str(), "kind", KindName(kind),
                                             nullptr);
    if (error) g_error_free(error);
    return ok;
  }
  void Remove(const std::string& account, TSecretKind kind) override {
    GError* error = nullptr;
    secret_password_clear_sync(Schema(), nullptr, &error, "account", account.c_str(), "kind", KindName(kind), nullptr);
    if (error) g_error_free(error);
  }
};

class TNoKeyring : public ISecretStore {
 public:
  bool Load(const std::string&, TSecretKind, std::string&) override { return false; }
  bool Store(const std::string&, TSecretKind, const std::string&, const std::string&) override { return false; }
  void Remove(const std::string&, TSecretKind) override {}
};

}  // namespace

std::shared_ptr<ISecretStore> DesktopKeyring() { return std::make_shared<TSecretService>(); }
std::shared_ptr<ISecretStore> NoKeyring() { return std::make_shared<TNoKeyring>(); }

void ForgetAccountSecrets(ISecretStore& store, const std::string& account) {
  for (TSecretKind kind : {TSecretKind::Password, TSecretKind::RefreshToken, TSecretKind::ClientSecret})
    store.Remove(account, kind);
}

}  // namespace brevilo
