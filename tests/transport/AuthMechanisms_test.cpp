/*
 * Checks the mail authentication helpers against fixed answers: HMAC and MD5 digests, the APOP
 * command, CRAM challenges and responses, Base64 with the PLAIN line, DIGEST-MD5 and IMAP string
 * quoting. Each test calls the helpers directly with known inputs. The one exception is the
 * DIGEST-MD5 case with an empty client nonce, where two calls are compared with each other.
 */
#include "transport/AuthMechanisms.h"
#include "mail/MimeCodecs.h"

#include <gtest/gtest.h>

namespace brevilo {
namespace {

TEST(AuthDigests, HmacMatchesRfc2202Vectors) {
  struct Case {
    std::string key, data, md5, sha1;
  } cases[] = {
      {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d", ""},
      {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      // Keys longer than the 64-byte block are hashed first.
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd", "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HmacMd5Hex(c.key, c.data), c.md5) << c.data;
    // An empty expected SHA-1 skips that check for the case.
    if (!c.sha1.empty()) EXPECT_EQ(HmacSha1Hex(c.key, c.data), c.sha1) << c.data;
  }
  // MD5 of empty input, a basic check of the digest itself.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(AuthApop, DigestsTheBracketedTimestampOrTheWholeGreeting) {
  // RFC 1939 example.
  EXPECT_EQ(ApopCommand("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n", "mrose", "tanstaaf"),
            "APOP mrose c4c9334bac560ecc979e58001b3e22fb");
  // No "<": the whole line, break included, then the password.
  EXPECT_EQ(ApopDigest("+OK ready\r\n", "pw"), Md5Hex("+OK ready\r\npw"));
  // "<" without ">": the tail from "<" on.
  EXPECT_EQ(ApopDigest("+OK <abc\r\n", "pw"), Md5Hex("<abc\r\npw"));
}

TEST(AuthCram, Rfc2195ExampleOverSmtpAndImapReplies) {
  const std::string b64 = "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+";
  const std::string challenge = "<1896.697170952@postoffice.reston.mci.net>";
  // The SMTP form drops the "334 " code, the IMAP form drops the "+ " prefix, and both then
  // Base64-decode the rest.
  EXPECT_EQ(SmtpChallenge("334 " + b64 + "\r\n"), challenge);
  EXPECT_EQ(ImapChallenge("+ " + b64 + "\r\n"), challenge);
  // The last argument picks the hash: false gives HMAC-MD5, true gives HMAC-SHA1, as the next
  // check shows.
  std::string response = CramResponse("tim", "tanstaaftanstaaf", challenge, false);
  EXPECT_EQ(response, "tim b913a602c7eda7a495b4e6e7334d3890");
  EXPECT_EQ(Base64Encode(response), "dGltIGI5MTNhNjAyYzdlZGE3YTQ5NWI0ZTZlNzMzNGQzODkw");
  std::string sha = CramResponse("tim", "tanstaaftanstaaf", challenge, true);
  EXPECT_EQ(sha, "tim " + HmacSha1Hex("tanstaaftanstaaf", challenge));
  // 4 bytes for "tim " plus 40 hex digits of a 20-byte SHA-1.
  EXPECT_EQ(sha.size(), 4u + 40u);
}

TEST(ChallengeBase64, EncodesPaddingAndDecodesLeniently) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  // Spaces and line breaks are skipped, and padding in mid-text does not stop decoding.
  EXPECT_EQ(Base64DecodeText(" Zm9v\r\nYmFy== \r\n"), "foobar");
  EXPECT_EQ(Base64DecodeText("YQBi"), "a");  // cut at the NUL byte
  // PLAIN carries user NUL user NUL password.
  EXPECT_EQ(PlainAuthLine("a", "b"), "AUTH PLAIN YQBhAGI=");
}

TEST(AuthDigestMd5, Rfc2831ExampleAndResponseLayout) {
  // Arguments: user, realm, password, nonce, client nonce, nonce count, qop, digest-uri and the
  // command, with the final flag passed as true.
  EXPECT_EQ(DigestMd5ResponseValue("chris", "elwood.innosoft.com", "secret", "OA6MG9tEQGm2hh", "OA6MHXh6VqTrRk",
                                   "00000001", "auth", "imap/elwood.innosoft.com", "AUTHENTICATE", true),
            "d388dad90d4bbd760a152321f2143af7");

  std::string challenge =
      "realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth,auth-int\",algorithm=md5-sess,"
      "charset=utf-8";
  // Fields: the server's "+ " line with the Base64 challenge, the command, user, password,
  // digest-uri and a fixed client nonce.
  TDigestMd5Input in{"+ " + Base64Encode(challenge), "AUTHENTICATE", "chris", "secret",
                     "imap/elwood.innosoft.com", "OA6MHXh6VqTrRk"};
  // qop=auth is picked from the offered "auth,auth-int", and charset=utf-8 is echoed back because
  // the challenge offered it.
  EXPECT_EQ(DigestMd5Response(in),
            "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",nc=00000001,"
            "cnonce=\"OA6MHXh6VqTrRk\",digest-uri=\"imap/elwood.innosoft.com\","
            "response=d388dad90d4bbd760a152321f2143af7,qop=auth,charset=utf-8");

  // Without a given client nonce a fresh one is made each time.
  in.cnonce.clear();
  // Each call makes its own client nonce, so two responses are not equal.
  EXPECT_NE(DigestMd5Response(in), DigestMd5Response(in));
}

TEST(AuthImapString, QuotesOrFallsBackToLiteral) {
  EXPECT_EQ(ImapAString("joe").text, "\"joe\"");
  // Quotes and backslashes inside a quoted string get a backslash each.
  EXPECT_EQ(ImapAString("a\"b\\c").text, "\"a\\\"b\\\\c\"");
  // A space alone still fits a quoted string.
  EXPECT_FALSE(ImapAString("a b").literal);
  // Line breaks or non-ASCII bytes force a literal.
  EXPECT_TRUE(ImapAString("pa\r\nss").literal);
  EXPECT_TRUE(ImapAString("p\xc3\xa4ss").literal);
  // Mechanism names match without regard to case.
  EXPECT_TRUE(MechanismAdvertised("250-auth cram-md5 plain", "CRAM-MD5"));
  EXPECT_FALSE(MechanismAdvertised("250-AUTH PLAIN", "LOGIN"));
}

}  // namespace
}  // namespace brevilo
