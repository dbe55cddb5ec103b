/*
 * Checks the conversion of HTML parts into plain text and the choice of which part a message
 * shows. HtmlToText lays out block elements, lists, tables, links and entities. HtmlPartText first
 * settles the charset from the part header or the document's own meta declaration. MessageBodyText
 * and FindMessageBody pick between plain and HTML parts of a parsed tree. Hostile and real-world
 * inputs check that the output stays bounded, valid UTF-8 and free of markup.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "mail/AtomicFile.h"
#include "mail/Charset.h"
#include "mail/HtmlParse.h"
#include "mail/HtmlToText.h"
#include "mail/MessageBody.h"
#include "mail/Utf16.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

// Drops carriage returns so that expectations can be written with bare "\n" whatever line ends the
// converter produces.
std::string Lf(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Parses a whole raw message into a new part tree; callers own the returned root.
std::unique_ptr<TMimePart> Parsed(const std::string& message) {
  auto root = std::make_unique<TMimePart>();
  TMimePartBuilder(*root).Parse(message);
  return root;
}

// No markup or script text may reach the text form.
void ExpectNoMarkup(const std::string& text) {
  // The leak list covers tag openings, closing tags, script calls and CSS braces, any of which in
  // the text would mean markup was copied through.
  for (const char* leak : {"<p", "<div", "<td", "<br", "</", "<script", "alert(", "document.", "font-face", "{"})
    EXPECT_EQ(text.find(leak), std::string::npos) << "leaked " << leak << " in:\n" << text;
}

}  // namespace

// Links keep their text followed by the address in angle brackets, unless the text already equals
// the address or the mailto address. Javascript and fragment links keep only their text. An image
// without alt text leaves nothing.
TEST(HtmlToText, LayoutOfTheCommonElements) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>one</p><p>two</p>", "one\n\ntwo\n"},
      {"a<br>b<br><br>c", "a\nb\n\nc\n"},
      {"<div>  spaced \n  words </div><div>next</div>", "spaced words\nnext\n"},
      {"<h1>Title</h1>body", "Title\n\nbody\n"},
      {"<ul><li>a</li><li>b<ul><li>c</li></ul></li></ul>", "- a\n- b\n  - c\n"},
      {"<ol><li>first</li><li>second</li></ol>", "1. first\n2. second\n"},
      {"<table><tr><th>item</th><th>price</th></tr><tr><td>apple</td><td>120</td></tr></table>",
       "item | price\napple | 120\n"},
      {"see <a href=\"https://x.example/a?b=1&amp;c=2\">the page</a>.", "see the page <https://x.example/a?b=1&c=2>.\n"},
      {"<a href=\"https://x.example/\">https://x.example/</a>", "https://x.example/\n"},
      {"<a href=\"mailto:a@x.example\">a@x.example</a>", "a@x.example\n"},
      {"<a href=\"javascript:evil()\">click</a> <a href=\"#top\">top</a>", "click top\n"},
      {"<img src=\"cid:x\" alt=\"Logo\"> and <img src=\"http://x/p.gif\">", "Logo and\n"},
      {"<blockquote>quoted<br>lines</blockquote>after", "> quoted\n> lines\n\nafter\n"},
      {"<pre>  keep\n    this</pre>", "  keep\n    this\n"},
      {"x<script>var a = '<p>';</script><style>p { color: red }</style>y", "xy\n"},
      {"<div style=\"display: none\">preview</div><p hidden>h</p>shown", "shown\n"},
      {"&amp; &lt;b&gt; &eacute; &#x3042; &#12354; a&nbsp;b &unknown;", "& <b> \xC3\xA9 \xE3\x81\x82 \xE3\x81\x82 a b &unknown;\n"},
      {"a&zwnj;&shy;b", "ab\n"},
      {"<title>T</title><body>only body</body>", "only body\n"},
      {"", ""},
  };
  // The empty case must give empty output, with no trailing newline added.
  for (const auto& c : cases) EXPECT_EQ(Lf(HtmlToText(c.html)), c.text) << c.html;
}

// The part's charset wins; without one, the document's own declaration.
TEST(HtmlToText, CharsetOfThePartOrItsMeta) {
  // Both strings are compared after decoding: every case must yield the UTF-8 text in hello
  // followed by one newline.
  const std::string sjisHello = "\x82\xb1\x82\xf1\x82\xc9\x82\xbf\x82\xcd";  // こんにちは in Shift_JIS
  const std::string hello = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
  const struct {
    const char* name;
    std::string contentType;
    std::string body;
  } cases[] = {
      {"part charset", "text/html; charset=Shift_JIS", "<p>" + sjisHello + "</p>"},
      {"meta charset", "text/html", "<html><head><meta charset=\"shift_jis\"></head><p>" + sjisHello + "</p>"},
      {"http-equiv", "text/html",
       "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\"><p>" + sjisHello + "</p>"},
      {"part over meta", "text/html; charset=shift_jis", "<meta charset=\"utf-8\"><p>" + sjisHello + "</p>"},
      {"utf-8 without any", "text/html", "<p>" + hello + "</p>"},
  };
  // Each part is built by hand from a header line and a body, without going through the message
  // parser.
  for (const auto& c : cases) {
    TMimePart part;
    part.Header = {"Content-Type: " + c.contentType};
    part.SetBody(c.body);
    EXPECT_EQ(Lf(HtmlPartText(part)), hello + "\n") << c.name;
  }
}

// Hostile parts end quickly with bounded, valid output (the fuzz target
// checks the same over random input).
TEST(HtmlToText, HostilePartsStayBounded) {
  // Deep nesting tests recursion and stack limits, and the attribute of one unterminated tag is 1
  // MiB long. The entity chain would grow to 10^5 characters if expanded.
  std::string deep;
  for (int i = 0; i < 200000; ++i) deep += "<div><span>";
  deep += "bottom";
  std::string oneTag = "<a title=\"" + std::string(1 << 20, 'x');
  std::string bomb = "<!DOCTYPE html [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                     "<p>&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;</p>";
  std::string invalid = "<p>\xff\xfe\xc3(\xed\xa0\x80 ok</p>";
  // The NUL is appended as a char, since a string literal would end at it and drop everything
  // after.
  invalid += '\0';
  invalid += "<p>after nul</p>";
  std::string huge;
  for (int i = 0; i < 600000; ++i) huge += "<p>word</p>";  // 6.6 MB of HTML, more than is parsed
  std::string links;
  // Fifty thousand links with no text, each carrying a URL of about 120 characters, push the URL
  // part of the output far past the text limit.
  for (int i = 0; i < 50000; ++i) links += "<a href=\"https://x.example/" + std::string(100, 'q') + "\"></a>";
  for (const std::string* html : {&deep, &oneTag, &bomb, &invalid, &huge, &links}) {
    const std::string text = HtmlToText(*html);
    EXPECT_LE(text.size(), kMaxHtmlTextBytes);
    EXPECT_TRUE(IsValidUtf8(text));
    // Twenty a's in a row could only come from expanding the declared entities.
    EXPECT_EQ(text.find("aaaaaaaaaaaaaaaaaaaa"), std::string::npos);  // no entity was expanded
  }
  // Invalid bytes and the NUL must not cut off the readable text on either side of them.
  EXPECT_NE(HtmlToText(invalid).find("ok"), std::string::npos);
  EXPECT_NE(HtmlToText(invalid).find("after nul"), std::string::npos);
}

// HTML parts of third-party test mail (Python's e-mail tests) and of mail made
// here for the cases above: readable text present, no markup, links kept.
TEST(HtmlToText, RealWorldMail) {
  // Python's own e-mail test files are read from a fixed install path; a missing file fails the
  // ASSERT below rather than being skipped.
  const std::string python = "/usr/lib/python3.11/test/test_email/data/";
  const std::string here = std::string(BREVILO_SOURCE_DIR) + "/tests/mail/html/";
  const struct {
    std::string path;
    std::vector<std::string> present;
  } cases[] = {
      {python + "msg_10.txt", {"This is a 7bit encoded message."}},  // the plain part comes first
      {python + "msg_15.txt", {"Some removed test."}},
      {python + "msg_40.txt", {}},
      {here + "newsletter.eml",
       {"週刊ニュース 第12号", "こんにちは、山田さん。今週のお知らせです & おすすめ。", "今週の写真", "今週のトピック",
        "- 新しい機能のご紹介 <https://example.com/features?id=1&ref=mail>", "- セール開催中: 30%オフ",
        "1. 申し込む", "商品 | 価格", "りんご | 120円", "配信停止はこちら <http://127.0.0.1:PORT/unsubscribe>。", "ロゴ"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string bytes;
    ASSERT_TRUE(ReadWholeFile(c.path, bytes));
    const auto root = Parsed(bytes);
    // MessageBodyText takes the plain part when there is one, so msg_10 is checked against its
    // 7bit text rather than its HTML.
    const std::string text = MessageBodyText(*root);
    for (const std::string& want : c.present) EXPECT_NE(text.find(want), std::string::npos) << want << " in:\n" << text;
    ExpectNoMarkup(text);
    // The newsletter hides a preview line with CSS, and it must not appear in the text.
    EXPECT_EQ(text.find("プレビュー用"), std::string::npos);  // hidden preview line
    // The HTML part alone reads the same way.
    if (const TMimePart* html = FindMessageBody(*root).Html) ExpectNoMarkup(HtmlPartText(*html));
  }
  // msg_10's HTML part: quoted-printable Latin-1.
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(python + "msg_10.txt", bytes));
  const auto root = Parsed(bytes);
  ASSERT_NE(FindMessageBody(*root).Html, nullptr);
  // The Latin-1 quoted-printable body must be both transfer-decoded and charset-converted; the
  // leading character becomes a two-byte UTF-8 sequence.
  EXPECT_EQ(Lf(HtmlPartText(*FindMessageBody(*root).Html)), "\xC2\xA1This is a Quoted Printable encoded message!\n");
}

// ShowsHtml takes whether HTML is preferred. In an alternative set the plain part is shown unless
// HTML is preferred. An HTML part beside a plain one in multipart/mixed is treated as an
// attachment and never shown. A non-HTML text type is returned as is.
TEST(MessageBody, PlainFirstThenTheTextFormOfHtml) {
  const std::string alternative =
      "Content-Type: multipart/alternative; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nplain\r\n"
      "--B\r\nContent-Type: text/html\r\n\r\n<p>rich</p>\r\n--B--\r\n";
  const std::string htmlOnly =
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<h1>\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B</h1>\r\n--B\r\nContent-Type: application/pdf\r\n\r\nx\r\n--B--\r\n";
  const std::string mixed =
      "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
      "--B\r\nContent-Type: text/html\r\n\r\n<p>attached page</p>\r\n--B--\r\n";
  const std::string single = "Content-Type: text/html\r\n\r\n<b>bold</b> text\r\n";
  const std::string enriched = "Content-Type: text/enriched\r\n\r\n<bold>x</bold>\r\n";
  const struct {
    const char* name;
    const std::string& message;
    std::string text;
    bool showsHtml, showsHtmlWhenPreferred;
  } cases[] = {
      {"alternative", alternative, "plain\n", false, true},
      {"html only", htmlOnly, "\xE3\x81\x8A\xE7\x9F\xA5\xE3\x82\x89\xE3\x81\x9B\n", true, true},
      {"plain beside an html attachment", mixed, "body\n", false, false},
      {"single html part", single, "bold text\n", true, true},
      {"other text type", enriched, "<bold>x</bold>\n", false, false},
  };
  // Each message is parsed once, and the same tree feeds both the text extraction and the body
  // choice.
  for (const auto& c : cases) {
    const auto root = Parsed(c.message);
    const TMessageBody body = FindMessageBody(*root);
    EXPECT_EQ(Lf(MessageBodyText(*root)), c.text) << c.name;
    EXPECT_EQ(body.ShowsHtml(false), c.showsHtml) << c.name;
    EXPECT_EQ(body.ShowsHtml(true), c.showsHtmlWhenPreferred) << c.name;
  }
}
