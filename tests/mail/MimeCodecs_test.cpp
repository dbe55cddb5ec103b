/*
 * Checks the MIME codecs against fixed vectors and round trips: base64 encoding without line
 * breaks, the line-oriented and text base64 decoders, quoted-printable encoding against QDecode,
 * and percent decoding with its lenient handling of bad escapes.
 */
#include <gtest/gtest.h>

#include "mail/MimeCodecs.h"

using namespace brevilo;

TEST(MimeCodecs, Base64EncodeVectors) {
  const struct {
    std::string in;
    const char* out;
  } cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"foobar", "Zm9vYmFy"},
      {"\xFF\xFE\xFD", "//79"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

TEST(MimeCodecs, EncodersRoundTripEveryByte) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths 256, 255 and 254 leave remainders 1, 0 and 2 modulo 3, so every base64 tail is
  // exercised: two '=', none, and one.
  for (size_t cut : {all.size(), all.size() - 1, all.size() - 2}) {
    const std::string bytes = all.substr(0, cut);
    const std::string b64 = Base64Encode(bytes);
    EXPECT_EQ(b64.find_first_of("\r\n"), std::string::npos);
    // The lenient decoder reads "=" as data, so padding is stripped first.
    EXPECT_EQ(Base64DecodeLines(b64.substr(0, b64.find('='))), bytes);
    // QDecode with false must reverse QpEncode for all 256 byte values, including CR, LF, '=' and
    // '?'.
    EXPECT_EQ(QDecode(QpEncode(bytes), false), bytes);
  }
}

TEST(MimeCodecs, QpEncode) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a=b?c", "a=3Db=3Fc"},
      {"\xE3\x81\x82", "=E3=81=82"},
      {"tab\tand space \r\n_x", "tab\tand space \r\n_x"},  // no soft breaks, nothing else escaped
  };
  for (const auto& c : cases) EXPECT_EQ(QpEncode(c.in), c.out) << c.in;
  const std::string longLine(200, '\xA4');
  // 200 escaped bytes give a 600-character line, and it still contains no soft line break.
  EXPECT_EQ(QpEncode(longLine).find('\n'), std::string::npos);
}

TEST(MimeCodecs, Base64DecodeText) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"PDEyMzQ1QGV4YW1wbGU+", "<12345@example>"},
      {"  YWJj  \r\nZGVm\r\n", "abcdef"},
      {"YWI=", "ab"},
      {Base64Encode(std::string("ab\0cd", 5)), "ab"},  // ends at the first NUL
      {"", ""},
  };
  // Spaces and CR LF between groups are skipped, so the second row decodes as a single run.
  for (const auto& c : cases) EXPECT_EQ(Base64DecodeText(c.in), c.out) << c.in;
}

TEST(MimeCodecs, PercentDecode) {
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"%41%42c", "ABc"},
      {"%e3%81%82.txt", "\xE3\x81\x82.txt"},
      {"  %41  ", "A"},
      {"%zz", std::string(1, '\0')},  // a non-hex digit counts as 0
      {"%4g", "@"},
      {"50%", "50%"},
      {"x%4", "x%4"},
  };
  // Surrounding spaces are trimmed. '%4g' gives 0x40, which is '@', because its bad second digit
  // counts as 0. A '%' followed by fewer than two characters is kept as text.
  for (const auto& c : cases) EXPECT_EQ(PercentDecode(c.in), c.out) << c.in;
}
