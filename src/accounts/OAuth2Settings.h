// An account's OAuth2 settings: which provider (a preset or the account's
// own endpoints), the client id, the SASL mechanism, or a token command of
// the user's. None of them is secret; the client secret and the tokens live
// in the keyring.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brevilo {

struct TAccountOAuth2 {
  std::string Preset;        // "OAuth2Preset": "Google", "Microsoft", or "" for the fields below
  std::string AuthUrl;       // "OAuth2AuthUrl"
  std::string TokenUrl;      // "OAuth2TokenUrl"
  std::string Scope;         // "OAuth2Scope"
  std::string ClientId;      // "OAuth2ClientId"; empty: the build's default for the preset
  std::string Mechanism;     // "OAuth2Mechanism": "", "XOAUTH2" or "OAUTHBEARER"
  std::string TokenCommand;  // "OAuth2TokenCommand": program and arguments, a quoted comma list
  bool operator==(const TAccountOAuth2&) const = default;
};

// The keys above, in the order the editor writes them, with their values.
std::vector<std::pair<const char*, std::string>> OAuth2Keys(const TAccountOAuth2& settings);
// Reads the keys through get (key name -> value, "" when missing).
TAccountOAuth2 ParseOAuth2Keys(const std::function<std::string(const char*)>& get);

// Whether a receive / send login caption chooses OAuth2.
bool LoginUsesOAuth2(const std::string& caption);

}  // namespace brevilo
