/*
 * Turns the screening flags into the texts shown to the user: a flat list of findings for the open
 * warning, and one warning box per kind of construct for the HTML part view. Both functions only
 * test bits with &, so they keep no state and can be called in any order.
 */
#include "mail/HtmlScreenWarnings.h"

#include "mail/HtmlScreen.h"

namespace brevilo {

// Each set flag adds its quoted construct once, in a fixed order that is not the order of the flag
// values: the iframe entries come before the javascript link.
std::vector<std::string> OpenWarningFindings(int flags) {
  std::vector<std::string> findings;
  if (flags & ScreenScriptStart) findings.push_back("\"<script\"");
  if (flags & ScreenScriptEnd) findings.push_back("\"/script>\"");
  if (flags & ScreenIframeStart) findings.push_back("\"<iframe\"");
  if (flags & ScreenIframeEnd) findings.push_back("\"/iframe>\"");
  if (flags & ScreenJavascriptLink) findings.push_back("\"href=\"javascript:～\"");
  if (flags & ScreenMetaRefresh) findings.push_back("\"<meta http-equiv=refresh\"");
  return findings;
}

std::vector<std::string> HtmlPartWarnings(int flags) {
  std::vector<std::string> boxes;
  // A start/end pair shares one box that lists both texts on separate lines when both flags are
  // set, and only the one found otherwise; flags 1 alone gives a box with just "<script".
  auto pair = [&](int start, int end, const char* head, const char* open, const char* close) {
    if (!(flags & (start | end))) return;
    std::string found;
    if ((flags & start) && (flags & end))
      found = std::string("  ") + open + "\r\n  " + close;
    else
      found = std::string("  ") + ((flags & start) ? open : close);
    boxes.push_back(std::string(head) + found + "\r\n" + "が検出されました");
  };
  pair(ScreenScriptStart, ScreenScriptEnd, "HTMLパート内に、Scriptが疑われる文字列,\r\n", "\"<script\"",
       "\"/script>\"");
  pair(ScreenIframeStart, ScreenIframeEnd, "HTMLパート内に、Iframe が疑われる文字列,\r\n", "\"<iframe\"",
       "\"/iframe>\"");
  if (flags & ScreenJavascriptLink)
    boxes.push_back("HTMLパート内に、javascriptが疑われる文字列,\r\nhref=\"javascript:～\"\r\nが検出されました");
  const int named = ScreenScriptStart | ScreenScriptEnd | ScreenJavascriptLink | ScreenIframeStart | ScreenIframeEnd;
  // Meta refresh gets the generic box only when no named construct was found; when any other flag
  // is set it adds no box of its own.
  if ((flags & ScreenMetaRefresh) && !(flags & named)) boxes.push_back("HTMLパート内に異常が検出されました");
  return boxes;
}

}  // namespace brevilo
