// The tokens of one account: the access token in memory, refreshed shortly
// before it expires or when a server refused it; the refresh token in the
// keyring (or in memory without one); the browser only when there is no
// refresh token or the provider refused it. Safe to call from any thread.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "accounts/Keyring.h"
#include "oauth/ProviderPresets.h"
#include "oauth/TokenOutcome.h"

namespace brevilo {

// Opens the provider's sign-in page. The desktop program uses
// QDesktopServices; a front end without a display returns false.
class IBrowser {
 public:
  virtual ~IBrowser() = default;
  virtual bool Open(const std::string& url) = 0;
};

class TOAuth2Client {
 public:
  using TNow = std::function<std::chrono::system_clock::time_point()>;
  // account: the account's file path (the keyring's key); user: the login hint.
  TOAuth2Client(TOAuth2Provider provider, std::string account, std::string user, std::shared_ptr<ISecretStore> secrets,
                std::shared_ptr<IBrowser> browser);

  // A usable access token; refresh: the last one was refused by a server.
  TTokenOutcome Token(bool refresh, const std::function<bool()>& cancelled);
  // The same, but never through the browser: SignInNeeded instead (background work).
  TTokenOutcome TokenWithoutBrowser(bool refresh);
  // Sign-in through the browser, whatever is stored.
  TTokenOutcome SignIn(const std::function<bool()>& cancelled);
  // Forgets every token, in memory and in the keyring.
  void Forget();

  // For tests: the clock, and how long the browser sign-in may take.
  TNow Now = [] { return std::chrono::system_clock::now(); };
  int SignInTimeoutMs = 5 * 60 * 1000;
  // What the browser-less front end tells the user to run instead.
  std::string SignInHint;

 private:
  TTokenOutcome Refresh(bool& refused);
  // The kept access token while it is good (and refresh is false), else a
  // refreshed one; refused tells that the refresh token itself was refused.
  TTokenOutcome KeptOrRefreshed(bool refresh, bool& refused);
  TTokenOutcome SignInLocked(const std::function<bool()>& cancelled);
  TTokenOutcome Accept(const struct TTokenReply& reply);
  std::mutex mutex_;
  TOAuth2Provider provider_;
  std::string account_;
  std::string user_;
  std::shared_ptr<ISecretStore> secrets_;
  std::shared_ptr<IBrowser> browser_;
  std::string access_;
  std::chrono::system_clock::time_point expiry_{};
  std::string refresh_;  // in memory when no keyring took it
};

}  // namespace brevilo
