// Proof Key for Code Exchange (RFC 7636, method S256) and the random state
// value that ties a browser redirect to the request that caused it.
#pragma once
#include <string>

namespace brevilo {

// 43 characters of the unreserved set (32 random bytes, base64url).
std::string MakeCodeVerifier();
// base64url(SHA-256(verifier)) without padding.
std::string CodeChallengeS256(const std::string& verifier);
// An unguessable state value (base64url of 16 random bytes).
std::string MakeOAuthState();

// base64url without padding (RFC 4648 5).
std::string Base64Url(const std::string& bytes);
// Percent-encoding of everything outside the unreserved set (RFC 3986).
std::string PercentEncode(const std::string& text);
// A query or form value: "+" is a space, "%XX" a byte.
std::string QueryDecode(const std::string& text);

}  // namespace brevilo
