/*
 * Builds the PKCE verifier, its S256 challenge and the state value from OpenSSL random bytes and
 * SHA-256, all rendered as unpadded base64url, plus the percent-encoding and query-decoding
 * helpers that the token and redirect code use. Base64Url sits under all three token makers, so
 * its alphabet is what keeps verifier and state inside the unreserved set.
 */
#include "oauth/Pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "mail/MimeCodecs.h"

namespace brevilo {
namespace {

std::string RandomBytes(size_t n) {
  std::string bytes(n, '\0');
  // RAND_bytes reports success as 1; anything else throws rather than handing out a predictable
  // value.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no random bytes for OAuth2");
  return bytes;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Base64Url(const std::string& bytes) {
  std::string text = Base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

std::string MakeCodeVerifier() { return Base64Url(RandomBytes(32)); }

std::string CodeChallengeS256(const std::string& verifier) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // len receives the digest size, 32 bytes for SHA-256, so the challenge is always 43 characters.
  EVP_Digest(verifier.data(), verifier.size(), md, &len, EVP_sha256(), nullptr);
  return Base64Url(std::string(reinterpret_cast<char*>(md), len));
}

std::string MakeOAuthState() { return Base64Url(RandomBytes(16)); }

std::string PercentEncode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::string QueryDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace brevilo
