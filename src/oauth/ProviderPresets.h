// Where an account gets its tokens: the provider's endpoints, scopes and the
// client registration, or a command of the user's that prints a token.
// Presets hold the documented endpoints of the two large providers; the
// client id (and secret) come from the account or from the build.
#pragma once
#include <string>
#include <vector>

namespace brevilo {

struct TOAuth2Provider {
  std::string authUrl;   // authorization endpoint (the browser goes here)
  std::string tokenUrl;  // token endpoint (code and refresh-token grants)
  std::string scope;     // space-separated scopes
  std::string clientId;
  std::string clientSecret;  // secret: only in memory or the keyring
};

struct TOAuth2Preset {
  const char* name;  // shown in the editor and stored in the account
  const char* authUrl;
  const char* tokenUrl;
  const char* scope;
};

// "Google", "Microsoft".
const std::vector<TOAuth2Preset>& OAuth2Presets();
// The preset of that name, or null.
const TOAuth2Preset* FindOAuth2Preset(const std::string& name);
// The client id and secret a distributor built in for a preset ("" when none).
std::string BuiltInClientId(const std::string& presetName);
std::string BuiltInClientSecret(const std::string& presetName);

}  // namespace brevilo
