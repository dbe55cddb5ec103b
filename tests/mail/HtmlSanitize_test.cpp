/*
 * Checks ScreenHtmlForDisplay, which turns a mail's HTML into markup for the rich-text view and
 * returns the cleaned Html together with the RemoteUrls it found. The first test runs a table of
 * inputs with remote content blocked. For each input it checks substrings that must survive,
 * substrings that must be gone, and the exact list of remote addresses. The second test turns
 * remote content on and checks that scripts and event handlers are still stripped while links,
 * images and styles stay.
 */
#include "mail/HtmlSanitize.h"

#include <gtest/gtest.h>

using namespace brevilo;

namespace {
// Plain substring test, so an expectation only pins a fragment of the output, not its whole form
// or position.
bool Has(const std::string& html, const std::string& part) { return html.find(part) != std::string::npos; }
}  // namespace

// What the rich-text view gets: nothing that runs, submits or reaches out,
// unless remote content was asked for.
TEST(ScreenHtmlForDisplay, DropsWhatRunsAndBlocksWhatIsRemote) {
  // Each case lists what must appear in the output, what must not appear, and the ordered remote
  // addresses; an empty remote list means none may be reported.
  const struct {
    const char* html;
    std::vector<const char*> kept, gone, remote;
  } cases[] = {
      {"<p onclick=\"x()\" style=\"color:red\">hi</p><script>evil()</script>",
       {"<p style=\"color:red\">hi</p>"}, {"onclick", "evil", "script"}, {}},
      {"<img src=\"http://t.example/p.gif\" alt=\"Pic\"><img src=\"cid:a@b\"><img src=\"file:///etc/x\">",
       {"[Pic]", "<img src=\"cid:a@b\">"}, {"<img src=\"http", "file:"}, {"http://t.example/p.gif"}},
      {"<link rel=\"stylesheet\" href=\"https://t.example/s.css\"><link rel=\"icon\" href=\"https://t.example/i\">",
       {}, {"<link", "s.css"}, {"https://t.example/s.css"}},
      {"<style>@import url(\"https://t.example/a.css\"); td { background: url('https://t.example/b.png') }</style>",
       {"td { background: none }"}, {"@import", "b.png"}, {"https://t.example/a.css", "https://t.example/b.png"}},
      {"<td background=\"//t.example/bg.png\" style=\"background-image:url(http://t.example/c.png)\">x</td>",
       {"background-image:none"}, {"bg.png", "c.png"}, {"https://t.example/bg.png", "http://t.example/c.png"}},
      {"<form action=\"https://t.example/f\"><input name=q><button>Go</button></form>", {"<div>"},
       {"action", "<input", "<form"}, {}},
      {"<iframe src=\"https://t.example/\"></iframe><object data=x></object><meta http-equiv=refresh content=0>",
       {}, {"iframe", "object", "refresh"}, {}},
      {"<a href=\"https://t.example/\">a</a><a href=\"file:///x\">b</a><a href=\"javascript:y()\">c</a>",
       {"<a href=\"https://t.example/\">a</a>", "<a>b</a>", "href=\"javascript:y()\""}, {"file:"}, {}},
      {"<section><p>x &lt;y&gt; &amp;</p></section><style>p{}</style><style></style></style>",
       {"<div><p>x &lt;y&gt; &amp;</p></div>"}, {"section"}, {}},
      {"<div style=\"display:none\">preview</div>shown", {"shown"}, {"preview"}, {}},
  };
  // Every case is screened with remote content blocked; the allowed mode is checked separately
  // below.
  for (const auto& c : cases) {
    const THtmlDisplay blocked = ScreenHtmlForDisplay(c.html, false);
    for (const char* k : c.kept) EXPECT_TRUE(Has(blocked.Html, k)) << k << " in " << blocked.Html;
    for (const char* g : c.gone) EXPECT_FALSE(Has(blocked.Html, g)) << g << " in " << blocked.Html;
    EXPECT_EQ(blocked.RemoteUrls, std::vector<std::string>(c.remote.begin(), c.remote.end())) << c.html;
  }
}

// Allowing remote content keeps the stylesheet link, the CSS url() and the image source untouched.
// The onerror handler and the script are still removed, and the image is not replaced by its "[P]"
// alt text.
TEST(ScreenHtmlForDisplay, RemoteContentStaysWhenAllowed) {
  const char* html =
      "<link rel=stylesheet href=\"https://t.example/s.css\"><style>b { background: url(https://t.example/b.png) }"
      "</style><img src=\"https://t.example/p.gif\" alt=\"P\" onerror=\"x()\"><script>y()</script>";
  // Allowing remote content does not change what is collected: all three addresses are still
  // reported in RemoteUrls.
  const THtmlDisplay shown = ScreenHtmlForDisplay(html, true);
  for (const char* k : {"<link rel=\"stylesheet\" href=\"https://t.example/s.css\">",
                        "url(https://t.example/b.png)", "<img src=\"https://t.example/p.gif\" alt=\"P\">"})
    EXPECT_TRUE(Has(shown.Html, k)) << k << " in " << shown.Html;
  for (const char* g : {"onerror", "y()", "[P]"}) EXPECT_FALSE(Has(shown.Html, g)) << g;
  EXPECT_EQ(shown.RemoteUrls.size(), 3u);
  // A closing tag inside style text cannot end the style element early.
  EXPECT_FALSE(Has(ScreenHtmlForDisplay("<style>a{content:\"</style><script>\"}</style>", false).Html, "</style><script>"));
}
