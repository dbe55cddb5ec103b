/*
 * Maps an account's OAuth2 settings to and from named keys; parsing also normalises the mechanism
 * name.
 */
#include "accounts/OAuth2Settings.h"

#include "mail/TextCompare.h"

namespace brevilo {

std::vector<std::pair<const char*, std::string>> OAuth2Keys(const TAccountOAuth2& s) {
  return {{"OAuth2Preset", s.Preset},     {"OAuth2AuthUrl", s.AuthUrl},     {"OAuth2TokenUrl", s.TokenUrl},
          {"OAuth2Scope", s.Scope},       {"OAuth2ClientId", s.ClientId},   {"OAuth2Mechanism", s.Mechanism},
          {"OAuth2TokenCommand", s.TokenCommand}};
}

TAccountOAuth2 ParseOAuth2Keys(const std::function<std::string(const char*)>& get) {
  TAccountOAuth2 s;
  s.Preset = get("OAuth2Preset");
  s.AuthUrl = get("OAuth2AuthUrl");
  s.TokenUrl = get("OAuth2TokenUrl");
  s.Scope = get("OAuth2Scope");
  s.ClientId = get("OAuth2ClientId");
  s.Mechanism = AsciiUpper(get("OAuth2Mechanism"));
  // Case is folded first, so "xoauth2" becomes "XOAUTH2"; any other name, such as "PLAIN", becomes
  // "".
  if (s.Mechanism != "XOAUTH2" && s.Mechanism != "OAUTHBEARER") s.Mechanism.clear();
  s.TokenCommand = get("OAuth2TokenCommand");
  return s;
}

// A case-insensitive substring test: "OAuth2 (XOAUTH2)" and "oauth2" both count.
bool LoginUsesOAuth2(const std::string& caption) { return AsciiUpper(caption).find("OAUTH2") != std::string::npos; }

}  // namespace brevilo
