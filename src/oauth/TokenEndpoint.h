// The provider's token endpoint (RFC 6749 4.1.3, 6): an authorization code or
// a refresh token in, access and refresh tokens out. HTTPS with the system's
// trusted roots; plain HTTP only to a loopback address.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "oauth/ProviderPresets.h"

namespace brevilo {

enum class TTokenReplyKind {
  Tokens,   // accessToken (and maybe refreshToken) set
  Refused,  // the endpoint refused the grant (invalid_grant and the like): sign in again
  Failed,   // network, TLS, or an answer that was not a token
};

struct TTokenReply {
  TTokenReplyKind kind = TTokenReplyKind::Failed;
  std::string accessToken;   // secret
  std::string refreshToken;  // secret; empty when the endpoint kept the old one
  long long expiresIn = 0;   // seconds; 0 when not given
  std::string message;       // Japanese, for the user; never a secret
};

// POSTs the form (name, value pairs) to the endpoint. Blocks: call it off the UI thread.
TTokenReply PostTokenRequest(const std::string& tokenUrl, const std::vector<std::pair<std::string, std::string>>& form);

// The authorization-code grant with its PKCE verifier.
TTokenReply ExchangeAuthorizationCode(const TOAuth2Provider& provider, const std::string& code,
                                      const std::string& verifier, const std::string& redirectUri);
// The refresh-token grant.
TTokenReply RefreshAccessToken(const TOAuth2Provider& provider, const std::string& refreshToken);

// The address the browser opens: response_type=code, client id, redirect,
// scope, state, S256 challenge, and the user as a login hint.
std::string AuthorizationUrl(const TOAuth2Provider& provider, const std::string& redirectUri, const std::string& state,
                             const std::string& challenge, const std::string& loginHint);

// Whether the URL may carry a secret: https, or http to 127.0.0.1, ::1 or localhost.
bool SafeEndpointUrl(const std::string& url);

}  // namespace brevilo
