/*
 * Checks the screening that flags script, iframe, javascript-link and meta-refresh strings in
 * HTML. It covers raw text, stored message files and archive members, plus the warning texts built
 * from the resulting flags. ScreenHtmlTextForForward and ScreenHtmlTextPart return bit flags;
 * FindTokens and HasMetaRefresh are the matching helpers beneath them. The file-based screens read
 * a message, take its first HTML part and screen it, or return ScreenNoHtmlPart or
 * ScreenUnreadable. HtmlPartWarnings and OpenWarningFindings turn flags into user-facing text.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "mail/HtmlScreen.h"
#include "mail/HtmlScreenWarnings.h"
#include "mail/TextCompare.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

// Each case gives the expected result of the forward screen and of the part screen; where the two
// differ, only the part screen reports iframes and meta refresh.
TEST(HtmlScreen, FlagsOfHtmlTexts) {
  const struct {
    const char* html;
    int forward;
    int part;
  } cases[] = {
      {"<p>plain</p>", 0, 0},
      {"<SCRIPT type=\"text/javascript\">x()", 1, 1},
      {"<  script>x()</script >", 3, 3},
      {"<noscript>no</noscript>", 0, 0},
      {"<scripts>", 0, 0},
      {"\xEF\xBC\x9C\xEF\xBD\x93\xEF\xBD\x83\xEF\xBD\x92\xEF\xBD\x89\xEF\xBD\x90\xEF\xBD\x94>", 1, 1},  // full-width "<script"
      {"<a href = \"javascript:alert(1)\">", 4, 4},
      {"<A\r\nHREF=\"JavaScript :x\">", 4, 4},
      {"<a hrefx=\"javascript:x\">", 0, 0},
      {"<a href='javascript:x'>", 0, 0},
      {"<iframe src=x></iframe>", 0, ScreenIframeStart | ScreenIframeEnd},
      {"<meta http-equiv='Refresh' content='0;url=x'>", 0, ScreenMetaRefresh},
      {"<script></script><iframe><a href=\"javascript:1\"><meta http-equiv=refresh>", 7, 7 | 8 | 256},
  };
  // Both screens see the same text, so any mismatch between the columns comes from which findings
  // each screen reports.
  for (const auto& c : cases) {
    EXPECT_EQ(ScreenHtmlTextForForward(c.html), c.forward) << c.html;
    EXPECT_EQ(ScreenHtmlTextPart(c.html), c.part) << c.html;
  }
}

// FindTokens returns a 1-based position counted in UTF-16 units, or -1 when nothing is found, and
// writes through length how many units of the text the match covered.
TEST(HtmlScreen, FindTokensPositionsAreUtf16) {
  int length = 0;
  // Two characters before the match; "< script" spans 8 units of the original.
  EXPECT_EQ(FindTokens("< script", "\xE3\x81\x82\xE3\x81\x84< script>", CompareIgnoreAll, true, 0, length), 3);
  EXPECT_EQ(length, 8);
  // Full-width letters match and the length counts the original units.
  EXPECT_EQ(FindTokens("script", "x \xEF\xBD\x93\xEF\xBD\x83\xEF\xBD\x92\xEF\xBD\x89\xEF\xBD\x90\xEF\xBD\x94",
                       CompareIgnoreAll, true, 0, length),
            3);
  EXPECT_EQ(length, 6);
  // The start position skips earlier matches.
  EXPECT_EQ(FindTokens("<a", "<a><a>", CompareIgnoreAll, true, 1, length), 4);
  EXPECT_EQ(FindTokens("<a", "<ab>", CompareIgnoreAll, true, 0, length), -1);
  EXPECT_EQ(FindTokens("<a", "<ab>", CompareIgnoreAll, false, 0, length), 1);
  // A pattern of only spaces, like an empty text, never matches.
  EXPECT_EQ(FindTokens("  ", "anything", CompareIgnoreAll, true, 0, length), -1);
  EXPECT_EQ(FindTokens("< script", "", CompareIgnoreAll, true, 0, length), -1);
}

// The meta tag needs http-equiv with the whole value refresh, in any case and spacing; longer
// words, a name attribute or a missing value do not count.
TEST(HtmlScreen, HasMetaRefresh) {
  const struct {
    const char* text;
    bool found;
  } cases[] = {
      {"<META\nHTTP-EQUIV = \"REFRESH\" content=\"0\">", true},
      {"< meta http-equiv=refresh", true},
      {"<meta http-equiv=\"refreshing\">", false},
      {"<metadata http-equiv=refresh>", false},
      {"<meta name=refresh>", false},
      {"<meta http-equiv=", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasMetaRefresh(c.text), c.found) << c.text;
}

TEST(HtmlScreen, ScreeningStoredMessages) {
  // The scratch directory holds the written messages for this test only.
  brevilo::testing::TScratchDir scratch("screen");
  const fs::path& dir = scratch.Path();
  // Writes the bytes in binary mode so the CRLF line ends stay as given, and returns the file's
  // path.
  const auto write = [&](const char* name, std::string_view bytes) {
    std::ofstream(dir / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return (dir / name).string();
  };
  // The plain part holds "<script>" too, but only the HTML part is screened. The HTML part is
  // quoted-printable, so "=3D" must be decoded before the meta refresh can be seen.
  const std::string withScript = write(
      "script.eml",
      "Content-Type: multipart/alternative; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain\r\n\r\n<script> in plain text is harmless\r\n"
      "--b\r\nContent-Type: text/html; charset=us-ascii\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<meta http-equiv=3D'refresh'><SCRIPT>x()</script>\r\n--b--\r\n");
  const std::string plainOnly = write("plain.eml", "Content-Type: text/plain\r\n\r\n<script>\r\n");
  const std::string missing = (dir / "missing.eml").string();

  std::string html;
  // With the flag true the HTML part is decoded and returned with result 1; with false the result
  // is 0. A missing file gives -1.
  EXPECT_EQ(FirstHtmlOfFile(withScript, html, true), 1);
  EXPECT_EQ(html, "<meta http-equiv='refresh'><SCRIPT>x()</script>\r\n");
  EXPECT_EQ(FirstHtmlOfFile(withScript, html, false), 0);
  EXPECT_EQ(FirstHtmlOfFile(missing, html, true), -1);

  // The forward screen reports only the script flags here, while the part screen below also
  // reports the meta refresh.
  EXPECT_EQ(ScreenHtmlForForward(withScript, html), ScreenScriptStart | ScreenScriptEnd);
  EXPECT_EQ(ScreenHtmlPart(withScript, html), ScreenScriptStart | ScreenScriptEnd | ScreenMetaRefresh);
  EXPECT_EQ(ScreenHtmlPart(plainOnly, html), ScreenNoHtmlPart);
  EXPECT_EQ(ScreenHtmlForForward(plainOnly, html), ScreenNoHtmlPart);
  EXPECT_EQ(ScreenHtmlPart(missing, html), ScreenUnreadable);
  EXPECT_EQ(ScreenHtmlForForward(missing, html), ScreenUnreadable);

  // Listed messages, archive members included, through the default reader.
  TMimePartBuilder::DefaultArchiveReader = [](const std::string& name, std::string& bytes) {
    bytes = "Content-Type: text/html\r\n\r\n<iframe src=x>\r\n";
    return name == "/box.zip/member.eml";
  };
  EXPECT_EQ(ScreenHtmlPart(TViewItem("/box.zip/member.eml", true), html), ScreenIframeStart);
  EXPECT_EQ(ScreenHtmlPart(TViewItem("/box.zip/other.eml", true), html), ScreenUnreadable);
  // The reader is static state, so it is reset here to keep later tests from reading through the
  // stub.
  TMimePartBuilder::DefaultArchiveReader = nullptr;
  EXPECT_EQ(ScreenHtmlForForward(TViewItem(withScript), html), ScreenScriptStart | ScreenScriptEnd);
}

// Each set of flags maps to one warning text per kind of finding. Script findings share one text
// that lists "<script" and "/script>" in that order, and meta refresh alone gives the generic
// text.
TEST(HtmlWarnings, TextsFollowTheScreeningFlags) {
  struct Case {
    int flags;
    std::vector<std::string> boxes;
  } cases[] = {
      {ScreenMetaRefresh, {"HTMLパート内に異常が検出されました"}},
      {ScreenScriptEnd, {"HTMLパート内に、Scriptが疑われる文字列,\r\n  \"/script>\"\r\nが検出されました"}},
      {ScreenScriptStart | ScreenScriptEnd | ScreenMetaRefresh,
       {"HTMLパート内に、Scriptが疑われる文字列,\r\n  \"<script\"\r\n  \"/script>\"\r\nが検出されました"}},
      {ScreenIframeStart | ScreenJavascriptLink,
       {"HTMLパート内に、Iframe が疑われる文字列,\r\n  \"<iframe\"\r\nが検出されました",
        "HTMLパート内に、javascriptが疑われる文字列,\r\nhref=\"javascript:～\"\r\nが検出されました"}},
  };
  for (const Case& c : cases) EXPECT_EQ(HtmlPartWarnings(c.flags), c.boxes) << c.flags;
  // The findings come out in a fixed order (script, iframe, javascript link, meta refresh) however
  // the flags were combined.
  EXPECT_EQ(OpenWarningFindings(ScreenMetaRefresh | ScreenJavascriptLink | ScreenIframeEnd | ScreenScriptStart),
            (std::vector<std::string>{"\"<script\"", "\"/iframe>\"", "\"href=\"javascript:～\"",
                                      "\"<meta http-equiv=refresh\""}));
}
