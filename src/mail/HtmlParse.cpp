/*
 * Wraps libxml2's HTML parser. Every parse goes through InitParserOnce and one option set that
 * recovers from bad markup, reports nothing, stays off the network and ignores the encoding the
 * document declares. ParseHtml feeds it cleaned UTF-8, while HtmlMetaCharset reads the head as
 * Latin-1 to find a declared charset. HtmlPartUtf8 uses that charset when the part names none.
 * Visitors such as TMetaFinder read elements through HtmlName and HtmlAttribute during a WalkHtml
 * pass.
 */
#include "mail/HtmlParse.h"

#include <mutex>

#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

constexpr int kParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                              HTML_PARSE_NODEFDTD | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

// call_once runs libxml2's global setup exactly once, even when several threads parse at the same
// time.
void InitParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

// Valid UTF-8 without NUL bytes, at most kMaxHtmlBytes: libxml2 takes a bad
// sequence as a sign to switch the whole document to Latin-1.
std::string CleanUtf8(std::string_view text) {
  if (text.size() > kMaxHtmlBytes) {
    size_t cut = kMaxHtmlBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  // Invalid text takes a round trip through UTF-16, which replaces the bad sequences before
  // libxml2 sees them.
  std::string out = IsValidUtf8(text) ? std::string(text) : Utf16ToUtf8(Utf8ToUtf16(text));
  std::erase(out, '\0');
  return out;
}

// "text/html; charset=shift_jis" -> "shift_jis".
std::string CharsetOfContentType(std::string_view value) {
  const std::string lower = AsciiLower(value);
  size_t at = lower.find("charset");
  if (at == std::string::npos) return "";
  // at + 7 skips the word "charset". An "=" must follow after optional blanks, so "charsets"
  // without "=" gives "". For "charset = \"shift_jis\"" the value starts after the quote and ends
  // at the closing quote.
  at = lower.find_first_not_of(" \t", at + 7);
  if (at == std::string::npos || lower[at] != '=') return "";
  at = lower.find_first_not_of(" \t\"'", at + 1);
  if (at == std::string::npos) return "";
  const size_t end = lower.find_first_of(" \t\"';", at);
  // Offsets found in the lower-cased copy also index value, so the charset is returned in its
  // original case; with no delimiter, npos takes the rest of the text.
  return std::string(TrimView(std::string_view(value).substr(at, end == std::string::npos ? end : end - at)));
}

struct TMetaFinder {
  std::string charset;
  // The search stops at the first charset found. Only html and head are entered, so a meta inside
  // body is never seen. A meta's own charset attribute wins over its http-equiv content.
  bool Enter(xmlNode* node) {
    if (!charset.empty()) return false;
    const std::string_view name = HtmlName(node);
    if (name == "meta") {
      charset = TrimBytes(HtmlAttribute(node, "charset"));
      if (charset.empty() && AsciiEqualsIgnoreCase(TrimView(HtmlAttribute(node, "http-equiv")), "content-type"))
        charset = CharsetOfContentType(HtmlAttribute(node, "content"));
      return false;
    }
    return name == "html" || name == "head";
  }
  void Leave(xmlNode*) {}
};

}  // namespace

std::string_view HtmlName(const xmlNode* node) {
  if (!node || node->type != XML_ELEMENT_NODE || !node->name) return {};
  return reinterpret_cast<const char*>(node->name);
}

std::string HtmlAttribute(const xmlNode* node, const char* name) {
  if (!node || node->type != XML_ELEMENT_NODE) return "";
  xmlChar* value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!value) return "";
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

bool IsHiddenElement(const xmlNode* node) {
  // Elements without attributes skip the string work. Blanks are removed from style, so "display :
  // none" matches too.
  if (!node->properties) return false;
  if (xmlHasProp(node, reinterpret_cast<const xmlChar*>("hidden"))) return true;
  std::string style = AsciiLower(HtmlAttribute(node, "style"));
  std::erase_if(style, [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; });
  return style.find("display:none") != std::string::npos;
}

THtmlDoc ParseHtml(std::string_view utf8) {
  InitParserOnce();
  const std::string text = CleanUtf8(utf8);
  return THtmlDoc(htmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "UTF-8", kParseOptions));
}

std::string HtmlMetaCharset(std::string_view bytes) {
  InitParserOnce();
  // The declaration belongs in the head; Latin-1 keeps every byte as it is.
  const std::string head(bytes.substr(0, 64 * 1024));
  // Only the first 64 KiB are parsed for the declaration.
  THtmlDoc doc(htmlReadMemory(head.data(), static_cast<int>(head.size()), nullptr, "ISO-8859-1", kParseOptions));
  if (!doc) return "";
  TMetaFinder finder;
  // The document node is the top of the walk, so visiting starts at its children.
  WalkHtml(reinterpret_cast<xmlNode*>(doc.get()), finder);
  return finder.charset;
}

std::string HtmlPartUtf8(const TMimePart& part) {
  std::string charset = part.Charset();
  // The body is decoded for the meta search only when the part declares no charset; an empty
  // result leaves the choice to DecodedPartText.
  if (charset.empty()) {
    std::string bytes;
    part.DecodeBodyTo(bytes);
    charset = HtmlMetaCharset(bytes);
  }
  return DecodedPartText(part, charset);
}

}  // namespace brevilo
