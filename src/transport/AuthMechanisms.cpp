/*
 * Computes the text of POP3, IMAP4 and SMTP logins: hex digests and HMACs over OpenSSL, APOP,
 * CRAM, PLAIN and DIGEST-MD5 answers, IMAP4 astrings, and the OAuth2 bearer initial responses and
 * server errors. Every public function is a string computation, except that DigestMd5Response
 * draws a random client nonce and the provisional flag is process-wide. A DIGEST-MD5 answer flows
 * from the challenge through ParseDirectives and DigestMd5ResponseValue into a reply built with
 * QuoteDigest. An OAuth2 error challenge goes through DecodeOAuthServerError, whose result
 * OAuthErrorText turns into a message.
 */
#include "transport/AuthMechanisms.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <cctype>
#include <vector>

#include "mail/HeaderAccess.h"
#include "mail/MimeCodecs.h"

namespace brevilo {
namespace {

// Two lowercase hex digits per byte, high nibble first: byte 0xA7 gives "a7", so the result is
// always 2n characters long.
std::string ToHex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// Raw MD5 bytes, kept unhexed because the md5-sess HA1 hashes them again.
std::string Md5Raw(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), md, &len, EVP_md5(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// Key and message go to OpenSSL's one-shot HMAC; the key length is narrowed to int.
std::string HmacHex(const EVP_MD* md, std::string_view key, std::string_view text) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), out, &len);
  return ToHex(out, len);
}

// Drops the status word of a reply: "334 abc" gives "abc"; a reply without a space is returned
// whole.
std::string AfterFirstSpace(std::string_view s) {
  size_t p = s.find(' ');
  return std::string(p == std::string_view::npos ? s : s.substr(p + 1));
}

// Atomic because SetProvisionalMode and ProvisionalMode may be called from different threads.
std::atomic<bool> gProvisional{false};

// One "name=value" of a DIGEST-MD5 challenge, quoted strings unescaped.
struct TDirective {
  std::string name;
  std::string value;
};

// Walks the text once. It skips commas and control or space bytes and reads a name up to '=' or
// ','. The value is either quoted, with backslash escapes removed, or bare up to the next comma,
// then trimmed. Names are lowercased and empty ones are dropped. Example: realm="a\"b", NONCE=xyz
// gives realm a"b and nonce xyz.
std::vector<TDirective> ParseDirectives(std::string_view s) {
  std::vector<TDirective> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ',' || static_cast<unsigned char>(s[i]) <= 32)) ++i;
    size_t nameStart = i;
    while (i < s.size() && s[i] != '=' && s[i] != ',') ++i;
    TDirective d;
    d.name = std::string(TrimView(s.substr(nameStart, i - nameStart)));
    if (i < s.size() && s[i] == '=') {
      ++i;
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      if (i < s.size() && s[i] == '"') {
        ++i;
        // An unterminated quoted string takes the rest of the text as its value.
        while (i < s.size() && s[i] != '"') {
          if (s[i] == '\\' && i + 1 < s.size()) ++i;
          d.value += s[i++];
        }
        if (i < s.size()) ++i;  // closing quote
      } else {
        size_t vs = i;
        while (i < s.size() && s[i] != ',') ++i;
        d.value = std::string(TrimView(s.substr(vs, i - vs)));
      }
    }
    while (i < s.size() && s[i] != ',') ++i;
    for (auto& c : d.name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!d.name.empty()) out.push_back(std::move(d));
  }
  return out;
}

// Wraps in double quotes, putting a backslash before each quote or backslash, so ParseDirectives
// would read the value back unchanged.
std::string QuoteDigest(std::string_view v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Case-insensitive membership in a comma list with trimmed items; only the item is lowercased, so
// word must be passed in lowercase. "MD5-sess, md5" contains "md5-sess". The <= bound lets an
// empty list or a trailing comma yield one last empty item.
bool ListContains(std::string_view list, std::string_view word) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view item = TrimView(list.substr(start, comma - start));
    if (item.size() == word.size()) {
      bool same = true;
      for (size_t k = 0; k < item.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(item[k])) != word[k]) same = false;
      if (same) return true;
    }
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string Md5Hex(std::string_view text) {
  std::string raw = Md5Raw(text);
  return ToHex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string HmacMd5Hex(std::string_view key, std::string_view text) { return HmacHex(EVP_md5(), key, text); }
std::string HmacSha1Hex(std::string_view key, std::string_view text) { return HmacHex(EVP_sha1(), key, text); }

// The stamp runs from the first '<' to the first '>' after it, or to the end when no '>' follows.
// For "+OK ready <1.2@h>" the digest covers "<1.2@h>" followed by the password.
std::string ApopDigest(std::string_view greeting, std::string_view password) {
  std::string_view stamp = greeting;
  size_t lt = stamp.find('<');
  if (lt != std::string_view::npos) {
    stamp.remove_prefix(lt);
    size_t gt = stamp.find('>');
    if (gt != std::string_view::npos) stamp = stamp.substr(0, gt + 1);
  }
  std::string text(stamp);
  text.append(password);
  return Md5Hex(text);
}

std::string ApopCommand(std::string_view greeting, std::string_view user, std::string_view password) {
  return "APOP " + std::string(user) + " " + ApopDigest(greeting, password);
}

std::string SmtpChallenge(std::string_view reply) { return Base64DecodeText(AfterFirstSpace(reply)); }

// "+ abc" loses its '+' and trims to "abc"; no space is left, so "abc" is decoded.
std::string ImapChallenge(std::string_view reply) {
  std::string_view s = reply;
  if (!s.empty()) s.remove_prefix(1);
  s = TrimView(s);
  size_t sp = s.find(' ');
  if (sp != std::string_view::npos) s.remove_prefix(sp + 1);
  return Base64DecodeText(s);
}

// The password is the HMAC key and the decoded challenge the message.
std::string CramResponse(std::string_view user, std::string_view password, std::string_view challenge, bool sha1) {
  return std::string(user) + " " + (sha1 ? HmacSha1Hex(password, challenge) : HmacMd5Hex(password, challenge));
}

// The user name fills both the authorisation and the authentication identity, each field
// NUL-separated.
std::string PlainAuthLine(std::string_view user, std::string_view password) {
  std::string blob(user);
  blob += '\0';
  blob.append(user);
  blob += '\0';
  blob.append(password);
  return "AUTH PLAIN " + Base64Encode(blob);
}

// HA1 is the MD5 hex of user:realm:password. With md5Sess, it is instead the raw MD5 of that
// string, joined with nonce and cnonce, hashed and hexed. HA2 hashes method:uri, with 32 zero
// digits appended for auth-int and auth-conf. The result is the MD5 hex of
// HA1:nonce:nc:cnonce:qop:HA2.
std::string DigestMd5ResponseValue(std::string_view user, std::string_view realm, std::string_view password,
                                   std::string_view nonce, std::string_view cnonce, std::string_view nc,
                                   std::string_view qop, std::string_view digestUri, std::string_view methodWord,
                                   bool md5Sess) {
  std::string base = std::string(user) + ":" + std::string(realm) + ":" + std::string(password);
  std::string ha1;
  if (md5Sess)
    ha1 = Md5Hex(Md5Raw(base) + ":" + std::string(nonce) + ":" + std::string(cnonce));
  else
    ha1 = Md5Hex(base);
  std::string a2 = std::string(methodWord) + ":" + std::string(digestUri);
  if (qop == "auth-int" || qop == "auth-conf") a2 += ":00000000000000000000000000000000";
  std::string ha2 = Md5Hex(a2);
  return Md5Hex(ha1 + ":" + std::string(nonce) + ":" + std::string(nc) + ":" + std::string(cnonce) + ":" +
                std::string(qop) + ":" + ha2);
}

// The base64 after the reply's first space is decoded and parsed; only the first realm, nonce,
// qop, algorithm and charset count, and later duplicates are ignored.
std::string DigestMd5Response(const TDigestMd5Input& in) {
  std::string challenge = Base64DecodeText(std::string(TrimView(AfterFirstSpace(in.challengeReply))));
  std::string realm, nonce, qopOptions, algorithm, charset;
  bool haveRealm = false, haveQop = false;
  for (const auto& d : ParseDirectives(challenge)) {
    if (d.name == "realm" && !haveRealm) {
      realm = d.value;
      haveRealm = true;
    } else if (d.name == "nonce" && nonce.empty()) {
      nonce = d.value;
    } else if (d.name == "qop" && !haveQop) {
      qopOptions = d.value;
      haveQop = true;
    } else if (d.name == "algorithm" && algorithm.empty()) {
      algorithm = d.value;
    } else if (d.name == "charset" && charset.empty()) {
      charset = d.value;
    }
  }
  std::string cnonce = in.cnonce;
  // A fresh client nonce is 16 random bytes as 32 hex characters; if the generator fails, the
  // empty string is returned and no answer is built.
  if (cnonce.empty()) {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return "";
    cnonce = ToHex(bytes, sizeof bytes);
  }
  const std::string qop = "auth";
  (void)haveQop;
  (void)qopOptions;
  bool md5Sess = ListContains(algorithm, "md5-sess");
  // nc 00000001 marks the first use of the server's nonce.
  const std::string nc = "00000001";
  std::string value = DigestMd5ResponseValue(in.user, realm, in.password, nonce, cnonce, nc, qop, in.digestUri,
                                             in.methodWord, md5Sess);
  std::string out = "username=" + QuoteDigest(in.user);
  // realm is echoed only when the challenge named one, and charset=utf-8 only when the server's
  // charset list holds it.
  if (haveRealm) out += ",realm=" + QuoteDigest(realm);
  out += ",nonce=" + QuoteDigest(nonce) + ",nc=" + nc + ",cnonce=" + QuoteDigest(cnonce) +
         ",digest-uri=" + QuoteDigest(in.digestUri) + ",response=" + value + ",qop=" + qop;
  if (ListContains(charset, "utf-8")) out += ",charset=utf-8";
  return out;
}

// A substring test on the upper-cased text, so mechanism must be given in upper case.
bool MechanismAdvertised(std::string_view capabilities, std::string_view mechanism) {
  std::string upper(capabilities);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.find(mechanism) != std::string::npos;
}

// Any CR, LF, NUL or byte from 0x80 up makes the value a literal, returned as its raw bytes;
// otherwise it is quoted with '"' and '\' backslash-escaped.
TImapString ImapAString(std::string_view value) {
  TImapString out;
  for (unsigned char c : value) {
    if (c == '\r' || c == '\n' || c == 0 || c >= 0x80) out.literal = true;
  }
  if (out.literal) {
    out.text = std::string(value);
    return out;
  }
  out.text = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out.text += '\\';
    out.text += c;
  }
  out.text += '"';
  return out;
}

void SetProvisionalMode(bool on) { gProvisional = on; }
bool ProvisionalMode() { return gProvisional; }

// Any value other than XOAuth2 names OAUTHBEARER.
const char* OAuthMechanismName(TOAuthMechanism mechanism) {
  return mechanism == TOAuthMechanism::XOAuth2 ? "XOAUTH2" : "OAUTHBEARER";
}

std::string OAuthInitialResponse(TOAuthMechanism mechanism, std::string_view user, std::string_view token,
                                 std::string_view host, unsigned port) {
  // bearer already ends in ^A, so the one appended after it gives the ^A^A that closes both forms.
  const std::string bearer = "auth=Bearer " + std::string(token) + "\x01";
  if (mechanism == TOAuthMechanism::XOAuth2) return "user=" + std::string(user) + "\x01" + bearer + "\x01";
  // RFC 5801 saslname: "," and "=" would end the authzid early.
  std::string name;
  for (char c : user) {
    if (c == ',')
      name += "=2C";
    else if (c == '=')
      name += "=3D";
    else
      name += c;
  }
  return "n,a=" + name + ",\x01" + "host=" + std::string(host) + "\x01" + "port=" + std::to_string(port) + "\x01" +
         bearer + "\x01";
}

// Parsed without exceptions; invalid JSON or a non-object leaves decoded false and every field
// empty.
TOAuthServerError DecodeOAuthServerError(std::string_view base64Challenge) {
  TOAuthServerError error;
  const nlohmann::json json = nlohmann::json::parse(Base64DecodeText(base64Challenge), nullptr, false);
  if (!json.is_object()) return error;
  error.decoded = true;
  // A missing key gives an empty string and a non-string value its JSON text, so a numeric 401
  // becomes "401".
  auto text = [&json](const char* key) {
    auto it = json.find(key);
    if (it == json.end()) return std::string();
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  error.status = text("status");
  error.scope = text("scope");
  // 400 and 401 are what XOAUTH2 servers send for an expired or unknown token.
  error.tokenRefused = error.status == "invalid_token" || error.status == "401" || error.status == "400";
  return error;
}

// Picks one of four messages: the challenge could not be read, the token was refused, the scope is
// insufficient (also status 403, naming the needed scope when given), or a general refusal. Each
// starts with host:port, and all but the first show the status.
std::string OAuthErrorText(const TOAuthServerError& error, std::string_view host, unsigned port) {
  const std::string where = std::string(host) + ":" + std::to_string(port);
  if (!error.decoded)
    return where + " は OAuth2 のトークンを受け付けませんでした (サーバーの応答を読めませんでした)。"
                   "アカウントの OAuth2 の設定を確かめてください。";
  const std::string status = " (status: " + error.status + ")";
  if (error.tokenRefused)
    return where + " は OAuth2 のアクセストークンを受け付けませんでした" + status +
           "。トークンの期限が切れたか取り消されました。もう一度サインインしてください。";
  if (error.status == "insufficient_scope" || error.status == "403")
    return where + " は OAuth2 のトークンの権限が足りないと答えました" + status +
           "。アカウントの OAuth2 のスコープ" + (error.scope.empty() ? "" : " (必要: " + error.scope + ")") +
           " を確かめ、もう一度サインインしてください。";
  return where + " は OAuth2 のサインインを断りました" + status +
         "。アカウントの OAuth2 の設定を確かめてください。";
}

// Empty for XOAUTH2; for OAUTHBEARER, the base64 of one ^A byte.
std::string OAuthErrorAcknowledgement(TOAuthMechanism mechanism) {
  return mechanism == TOAuthMechanism::XOAuth2 ? std::string() : Base64Encode("\x01");
}

}  // namespace brevilo
