/*
 * Holds the fixed endpoint table for the two presets and looks up a preset, its built-in client id
 * and its secret by name.
 */
#include "oauth/ProviderPresets.h"

namespace brevilo {

const std::vector<TOAuth2Preset>& OAuth2Presets() {
  // A function-local static is built once, on first call, so the pointers FindOAuth2Preset returns
  // stay valid for the rest of the program.
  static const std::vector<TOAuth2Preset> presets = {
      {"Google", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
       "https://mail.google.com/"},
      // offline_access is what makes Microsoft hand out a refresh token.
      {"Microsoft", "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
       "https://login.microsoftonline.com/common/oauth2/v2.0/token",
       "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/POP.AccessAsUser.All "
       "https://outlook.office.com/SMTP.Send offline_access"},
  };
  return presets;
}

const TOAuth2Preset* FindOAuth2Preset(const std::string& name) {
  // Names compare exactly and case-sensitively.
  for (const auto& p : OAuth2Presets())
    if (name == p.name) return &p;
  return nullptr;
}

std::string BuiltInClientId(const std::string& presetName) {
  // Expands the build-time macro for that preset; any other name gets an empty string.
  if (presetName == "Google") return BREVILO_OAUTH2_GOOGLE_CLIENT_ID;
  if (presetName == "Microsoft") return BREVILO_OAUTH2_MICROSOFT_CLIENT_ID;
  return {};
}

std::string BuiltInClientSecret(const std::string& presetName) {
  // Microsoft's public desktop clients have no secret.
  if (presetName == "Google") return BREVILO_OAUTH2_GOOGLE_CLIENT_SECRET;
  return {};
}

}  // namespace brevilo
