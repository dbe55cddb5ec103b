// Login computations for POP3, IMAP4 and SMTP: digests, HMACs, APOP,
// CRAM-MD5/CRAM-SHA1, DIGEST-MD5, LOGIN and PLAIN lines, and the order in
// which each protocol tries the mechanisms. User name and password are used
// as the bytes typed (UTF-8), without normalisation.
#pragma once
#include <string>
#include <string_view>

namespace brevilo {

// MD5 of the bytes as 32 lowercase hex characters.
std::string Md5Hex(std::string_view text);
// RFC 2104 HMAC (key = password, message = challenge) as lowercase hex.
std::string HmacMd5Hex(std::string_view key, std::string_view text);
std::string HmacSha1Hex(std::string_view key, std::string_view text);

// The APOP command for a POP3 greeting: "APOP user md5(<timestamp>password)".
// A greeting without "<" is digested whole, line break included.
std::string ApopCommand(std::string_view greeting, std::string_view user, std::string_view password);
// Only the digest part of the above.
std::string ApopDigest(std::string_view greeting, std::string_view password);

// Challenge of a CRAM continuation. SMTP: text after the first space of the
// "334 ..." reply; IMAP4: the reply without its leading "+", trimmed, and after
// its first space when one remains. Both base64-decoded.
std::string SmtpChallenge(std::string_view reply);
std::string ImapChallenge(std::string_view reply);

// "user hmac-hex" before base64, for CRAM-MD5 (sha1 false) and CRAM-SHA1.
std::string CramResponse(std::string_view user, std::string_view password, std::string_view challenge, bool sha1);

// The single "AUTH PLAIN <base64(user NUL user NUL password)>" line.
std::string PlainAuthLine(std::string_view user, std::string_view password);

// Inputs of one DIGEST-MD5 answer (RFC 2831).
struct TDigestMd5Input {
  std::string challengeReply;  // continuation reply; text up to its first space is dropped
  std::string methodWord;      // "AUTHENTICATE" (IMAP4) or "AUTH" (SMTP)
  std::string user;
  std::string password;
  std::string digestUri;       // "imap/host" or "smtp/host"
  std::string cnonce;          // empty: a fresh random client nonce
};
// The response text before base64. The challenge is parsed with quoted
// strings honoured; qop "auth" is chosen; md5-sess is used when offered.
std::string DigestMd5Response(const TDigestMd5Input& input);
// Just the response= value, for given fields (tests, and the text above).
std::string DigestMd5ResponseValue(std::string_view user, std::string_view realm, std::string_view password,
                                   std::string_view nonce, std::string_view cnonce, std::string_view nc,
                                   std::string_view qop, std::string_view digestUri, std::string_view methodWord,
                                   bool md5Sess);

// True when mechanism occurs in the upper-cased capability/EHLO text.
bool MechanismAdvertised(std::string_view capabilities, std::string_view mechanism);

// IMAP4 astring for a user name or password: a quoted string, or a
// synchronising literal ("{n}\r\n" + bytes) when the text holds CR, LF, NUL or
// 8-bit bytes. needsLiteral tells the caller to wait for "+" after the prefix.
struct TImapString {
  bool literal = false;
  std::string text;  // quoted form, or the literal's bytes
};
TImapString ImapAString(std::string_view value);

// Process-wide provisional mode (debug mode and the provisional switch both on):
// lets DIGEST-MD5 be tried first.
void SetProvisionalMode(bool on);
bool ProvisionalMode();

// ---- OAuth2 bearer tokens (XOAUTH2, OAUTHBEARER of RFC 7628) ----------------

enum class TOAuthMechanism { XOAuth2, OAuthBearer };
// "XOAUTH2" or "OAUTHBEARER".
const char* OAuthMechanismName(TOAuthMechanism mechanism);

// The initial client response before base64. XOAUTH2:
// "user=" user ^A "auth=Bearer " token ^A ^A. OAUTHBEARER: the GS2 header
// "n,a=user," then host, port and "auth=Bearer token", each ended by ^A, and
// a final ^A. A "," or "=" in the user name is escaped as "=2C" / "=3D".
std::string OAuthInitialResponse(TOAuthMechanism mechanism, std::string_view user, std::string_view token,
                                 std::string_view host, unsigned port);

// What a server's error challenge (base64 of a JSON object, RFC 7628 3.2.2)
// says. XOAUTH2 servers send an HTTP-like status ("401"), OAUTHBEARER ones
// "invalid_token" and the like.
struct TOAuthServerError {
  bool decoded = false;  // the challenge was a JSON object
  std::string status;
  std::string scope;
  // The token was not accepted (expired, revoked or not for this user): a
  // fresh one may do. False for a scope problem or an unknown status.
  bool tokenRefused = false;
};
TOAuthServerError DecodeOAuthServerError(std::string_view base64Challenge);

// A Japanese text for the user: what the server refused and what to do.
std::string OAuthErrorText(const TOAuthServerError& error, std::string_view host, unsigned port);

// The client's answer to an error challenge, after which the server sends
// its final refusal: an empty line for XOAUTH2, "AQ==" (a single ^A,
// base64) for OAUTHBEARER.
std::string OAuthErrorAcknowledgement(TOAuthMechanism mechanism);

}  // namespace brevilo
