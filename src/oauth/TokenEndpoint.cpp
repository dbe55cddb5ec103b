/*
 * Talks to the OAuth2 token endpoint with libcurl. The two grant helpers build name/value forms,
 * and PostTokenRequest checks the URL, posts the percent-encoded form and sorts the JSON answer
 * into tokens, a refusal or a failure. AuthorizationUrl builds the browser address from the same
 * provider record. Curl is set up once per process, and each request uses its own easy handle.
 */
#include "oauth/TokenEndpoint.h"

#include <curl/curl.h>

#include <mutex>
#include <nlohmann/json.hpp>

#include "oauth/Pkce.h"

namespace brevilo {
namespace {

size_t Collect(char* data, size_t size, size_t count, void* target) {
  auto* body = static_cast<std::string*>(target);
  // A token answer is small; a flood is cut off here.
  if (body->size() + size * count > (1u << 20)) return 0;
  body->append(data, size * count);
  return size * count;
}

std::string HostOf(const std::string& url, std::string& scheme) {
  size_t colon = url.find("://");
  if (colon == std::string::npos) return {};
  scheme = url.substr(0, colon);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.find('@') != std::string::npos) return {};  // no user info in an endpoint
  // With no closing bracket find gives npos, npos + 1 wraps to 0, and the host comes back empty,
  // so the URL is refused.
  if (!authority.empty() && authority[0] == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

std::string FormBody(const std::vector<std::pair<std::string, std::string>>& form) {
  std::string body;
  for (const auto& [name, value] : form) {
    // Empty values are left out, so a client with no secret or a provider with no scope sends no
    // such field at all.
    if (value.empty()) continue;
    if (!body.empty()) body += '&';
    body += PercentEncode(name) + "=" + PercentEncode(value);
  }
  return body;
}

std::string JsonText(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only fixed-word error codes are shown; a description could echo anything.
std::string SafeWord(const std::string& text) {
  std::string out;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
  // Example: "invalid_grant" passes whole; spaces, quotes and markup are dropped, and the result
  // is cut to 64 characters.
  return out.substr(0, 64);
}

}  // namespace

bool SafeEndpointUrl(const std::string& url) {
  std::string scheme;
  std::string host = HostOf(url, scheme);
  if (host.empty()) return false;
  if (scheme == "https") return true;
  // Loopback names are compared exactly as HostOf returns them, so "localhost" must be lowercase
  // and the IPv6 form must keep its brackets.
  return scheme == "http" && (host == "127.0.0.1" || host == "[::1]" || host == "localhost");
}

TTokenReply PostTokenRequest(const std::string& tokenUrl, const std::vector<std::pair<std::string, std::string>>& form) {
  TTokenReply reply;
  // reply.kind starts as Failed, so each early return below is a failure that carries only a
  // message.
  if (!SafeEndpointUrl(tokenUrl)) {
    reply.message = "トークンの取得先 " + tokenUrl + " は https ではありません。アカウントの OAuth2 の設定を確かめてください。";
    return reply;
  }
  static std::once_flag curlReady;
  // curl_global_init must run once before any easy handle is made, and call_once keeps concurrent
  // first callers from running it twice.
  std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    reply.message = "HTTP の準備ができませんでした。";
    return reply;
  }
  std::string body = FormBody(form);
  std::string answer;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, tokenUrl.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // a redirect could carry the form elsewhere
  // Set for use from worker threads: without it curl may raise signals for its timeouts and name
  // lookups.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // POSTFIELDS does not copy the data, so body must stay alive until curl_easy_perform returns, as
  // it does here.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // The form held codes and secrets; it is wiped before any of the returns below.
  std::fill(body.begin(), body.end(), '\0');
  if (rc != CURLE_OK) {
    reply.message = "トークンの取得先 " + tokenUrl + " に接続できませんでした: " +
                    (errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc))) +
                    "。ネットワークを確かめてください。";
    return reply;
  }
  // allow_exceptions is false, so a body that is not JSON yields a discarded value, which fails
  // is_object.
  const nlohmann::json json = nlohmann::json::parse(answer, nullptr, false);
  if (status == 200 && json.is_object() && !JsonText(json, "access_token").empty()) {
    reply.kind = TTokenReplyKind::Tokens;
    reply.accessToken = JsonText(json, "access_token");
    reply.refreshToken = JsonText(json, "refresh_token");
    auto expires = json.find("expires_in");
    if (expires != json.end() && expires->is_number()) reply.expiresIn = expires->get<long long>();
    // Some endpoints send expires_in as a string; atoll turns "3600" into 3600 and text that is
    // not a number into 0.
    if (expires != json.end() && expires->is_string()) reply.expiresIn = std::atoll(expires->get<std::string>().c_str());
    return reply;
  }
  std::string error = json.is_object() ? SafeWord(JsonText(json, "error")) : std::string();
  // 400 and 401 mean the grant itself was rejected; any other status, or a 200 without an access
  // token, stays Failed.
  if (status == 400 || status == 401) {
    reply.kind = TTokenReplyKind::Refused;
    reply.message = "トークンの取得先がサインインの情報を受け付けませんでした (" +
                    (error.empty() ? "HTTP " + std::to_string(status) : error) +
                    ")。もう一度ブラウザでサインインしてください。";
    return reply;
  }
  reply.message = "トークンの取得先 " + tokenUrl + " から使えない答えが返りました (HTTP " + std::to_string(status) +
                  (error.empty() ? "" : ", " + error) + ")。しばらくしてからやり直してください。";
  return reply;
}

TTokenReply ExchangeAuthorizationCode(const TOAuth2Provider& provider, const std::string& code,
                                      const std::string& verifier, const std::string& redirectUri) {
  // An empty client_secret is dropped by FormBody, so a public client sends only the PKCE
  // verifier.
  return PostTokenRequest(provider.tokenUrl, {{"grant_type", "authorization_code"},
                                              {"code", code},
                                              {"redirect_uri", redirectUri},
                                              {"client_id", provider.clientId},
                                              {"client_secret", provider.clientSecret},
                                              {"code_verifier", verifier}});
}

TTokenReply RefreshAccessToken(const TOAuth2Provider& provider, const std::string& refreshToken) {
  return PostTokenRequest(provider.tokenUrl, {{"grant_type", "refresh_token"},
                                              {"refresh_token", refreshToken},
                                              {"client_id", provider.clientId},
                                              {"client_secret", provider.clientSecret},
                                              {"scope", provider.scope}});
}

std::string AuthorizationUrl(const TOAuth2Provider& provider, const std::string& redirectUri, const std::string& state,
                             const std::string& challenge, const std::string& loginHint) {
  std::string url = provider.authUrl;
  // Example: an authUrl that already has "?tenant=x" gets "&response_type=..." appended instead of
  // a second '?'.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += "response_type=code&client_id=" + PercentEncode(provider.clientId) +
         "&redirect_uri=" + PercentEncode(redirectUri) + "&scope=" + PercentEncode(provider.scope) +
         "&state=" + PercentEncode(state) + "&code_challenge=" + PercentEncode(challenge) +
         "&code_challenge_method=S256";
  // Google hands out a refresh token only when asked for offline access.
  if (provider.authUrl.find("accounts.google.com") != std::string::npos) url += "&access_type=offline&prompt=consent";
  if (!loginHint.empty()) url += "&login_hint=" + PercentEncode(loginHint);
  return url;
}

}  // namespace brevilo
