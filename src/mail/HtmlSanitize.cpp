/*
 * Builds the display copy by walking the parsed tree once with TScreener and writing new markup
 * instead of editing the tree. Enter writes escaped text and kept elements with filtered
 * attributes, maps newer block elements to div, and skips dropped or hidden elements with
 * everything inside them. Leave writes the matching closing tag. Each remote reference met on the
 * way (image, stylesheet, background, CSS url() or @import) goes to remote_ whether or not it is
 * kept, and ScreenHtmlForDisplay finally removes entries that are not http(s).
 */
#include "mail/HtmlSanitize.h"

#include <algorithm>

#include "mail/HtmlParse.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

// Elements kept as they are (what the rich-text view can show).
bool IsKept(std::string_view name) {
  // Names are compared in lower case, as the parser gives them. Keeping "head" and "style" lets
  // style blocks reach AppendStyleText.
  return IsOneOf(name, {"a", "abbr", "address", "b", "big", "blockquote", "body", "br", "caption", "center", "cite",
                        "code", "dd", "del", "dfn", "div", "dl", "dt", "em", "font", "h1", "h2", "h3", "h4", "h5",
                        "h6", "hr", "html", "i", "img", "ins", "kbd", "li", "nobr", "ol", "p", "pre", "q", "s",
                        "samp", "small", "span", "strike", "strong", "sub", "sup", "table", "tbody", "td", "tfoot",
                        "th", "thead", "tr", "tt", "u", "ul", "var", "head", "style"});
}

// Newer block elements the view does not know: shown as blocks.
bool IsBlockAlias(std::string_view name) {
  return IsOneOf(name, {"section", "article", "header", "footer", "nav", "main", "aside", "figure", "figcaption",
                        "form", "fieldset", "details", "summary", "legend", "hgroup"});
}

// Elements dropped with everything inside them.
bool IsDropped(std::string_view name) {
  // A dropped element makes Enter return false, so WalkHtml visits none of its children and never
  // calls Leave for it.
  return IsOneOf(name, {"script", "iframe", "frame", "frameset", "object", "embed", "applet", "template", "base",
                        "meta", "title", "svg", "math", "audio", "video", "canvas", "input", "select", "textarea",
                        "option", "datalist", "map", "area", "param", "source", "track", "noembed", "portal"});
}

// Void elements are not entered and get no closing tag.
bool IsVoid(std::string_view name) { return IsOneOf(name, {"br", "hr", "img", "link"}); }

// Attributes kept (anything else, event handlers first of all, goes).
bool IsKeptAttribute(std::string_view name) {
  // Names are lower-cased before this test, and href, src, background and style get further checks
  // in OpenTag.
  return IsOneOf(name, {"href", "src", "alt", "title", "width", "height", "align", "valign", "border", "cellpadding",
                        "cellspacing", "colspan", "rowspan", "bgcolor", "color", "face", "size", "style", "class",
                        "id", "name", "dir", "lang", "type", "start", "value", "background", "nowrap"});
}

bool IsInsideMessage(std::string_view url) {
  return AsciiStartsWithIgnoreCase(url, "cid:") || AsciiStartsWithIgnoreCase(url, "data:image/");
}

bool IsLinkTarget(std::string_view url) {
  // An href that fails this test is left off its element while the element itself stays; "#" keeps
  // links within the document.
  return IsRemoteUrl(url) || AsciiStartsWithIgnoreCase(url, "mailto:") || AsciiStartsWithIgnoreCase(url, "ftp://") ||
         AsciiStartsWithIgnoreCase(url, "javascript:") || (!url.empty() && url[0] == '#');
}

void AppendEscaped(std::string& out, std::string_view text, bool attribute) {
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Double quotes are escaped only in attribute values, because every value is written between
      // double quotes.
      case '"': out += attribute ? "&quot;" : "\""; break;
      default: out += c;
    }
  }
}

class TScreener {
 public:
  explicit TScreener(bool allowRemote) : allowRemote_(allowRemote) {}

  THtmlDisplay Take() { return {std::move(out_), std::move(remote_)}; }

  bool Enter(xmlNode* node) {
    // Text and CDATA have no children to walk, hence false. Text directly inside style goes
    // through Css so its url() and @import are screened; all other text is escaped.
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (!node->content) return false;
      const std::string_view text = reinterpret_cast<const char*>(node->content);
      if (node->parent && HtmlName(node->parent) == "style")
        AppendStyleText(Css(text));
      else
        AppendEscaped(out_, text, false);
      return false;
    }
    const std::string_view name = HtmlName(node);
    // A hidden element goes with its whole subtree, so a preview line hidden by display:none never
    // appears.
    if (name.empty() || IsDropped(name) || IsHiddenElement(node)) return false;
    if (name == "link") {
      Stylesheet(node);
      return false;
    }
    // An img without an acceptable source writes at most its alt text and is neither opened nor
    // entered. An element in no list writes no tag but still returns true, so its content shows.
    if (IsKept(name)) {
      if (name == "img" && !Image(node)) return false;
      OpenTag(name, node);
    } else if (IsBlockAlias(name)) {
      OpenTag("div", node);
    }
    return !IsVoid(name);
  }

  void Leave(xmlNode* node) {
    const std::string_view name = HtmlName(node);
    // Mirrors Enter: an element that got no opening tag gets no closing one, and CloseTag skips
    // void names.
    if (IsKept(name)) CloseTag(name);
    else if (IsBlockAlias(name)) CloseTag("div");
  }

 private:
  // Style text stays raw; only a closing tag inside it is broken up.
  void AppendStyleText(const std::string& css) {
    for (size_t i = 0; i < css.size(); ++i) {
      out_ += css[i];
      // "</" becomes "<\/", so text such as "</style>" inside the CSS cannot close the style
      // element early; no other byte changes.
      if (css[i] == '<' && i + 1 < css.size() && css[i + 1] == '/') out_ += '\\';
    }
  }

  void Remote(std::string_view url) {
    std::string u(TrimView(url));
    // Protocol-relative URLs are listed as https. A linear search keeps out repeats, so the list
    // stays in first-seen order.
    if (u.starts_with("//")) u = "https:" + u;
    if (std::find(remote_.begin(), remote_.end(), u) == remote_.end()) remote_.push_back(u);
  }

  // A picture from inside the message, or a remote one the user allowed.
  bool Image(xmlNode* node) {
    const std::string src = TrimBytes(HtmlAttribute(node, "src"));
    if (IsInsideMessage(src)) return true;
    // The URL is listed even when it is shown, so allowRemote true still reports it.
    if (IsRemoteUrl(src)) Remote(src);
    if (IsRemoteUrl(src) && allowRemote_) return true;
    // Left out: its alt text stands in its place.
    const std::string alt = TrimBytes(HtmlAttribute(node, "alt"));
    if (!alt.empty()) {
      out_ += "<span title=\"";
      // The title carries at most the first 200 bytes of src.
      AppendEscaped(out_, src.substr(0, 200), true);
      out_ += "\">[";
      AppendEscaped(out_, alt, false);
      out_ += "]</span>";
    }
    return false;
  }

  void Stylesheet(xmlNode* node) {
    // Only rel="stylesheet" with an http(s) href counts; any other link element produces no
    // output.
    if (AsciiLower(TrimView(HtmlAttribute(node, "rel"))) != "stylesheet") return;
    const std::string href = TrimBytes(HtmlAttribute(node, "href"));
    if (!IsRemoteUrl(href)) return;
    Remote(href);
    if (!allowRemote_) return;
    out_ += "<link rel=\"stylesheet\" href=\"";
    AppendEscaped(out_, href, true);
    out_ += "\">";
  }

  void OpenTag(std::string_view name, xmlNode* node) {
    out_ += '<';
    out_ += name;
    for (xmlAttr* attr = node->properties; attr; attr = attr->next) {
      if (!attr->name) continue;
      const std::string key = AsciiLower(reinterpret_cast<const char*>(attr->name));
      if (!IsKeptAttribute(key)) continue;
      std::string value = HtmlAttribute(node, key.c_str());
      // href is tested on its trimmed value but written as it stands.
      if (key == "href" && !IsLinkTarget(TrimView(value))) continue;
      // src survives only on img, whose source Image has already checked.
      if (key == "src" && name != "img") continue;
      if (key == "background") {
        value = std::string(TrimView(value));
        if (IsRemoteUrl(value)) Remote(value);
        // A background stays only when it points into the message, or when it is remote and remote
        // content is allowed; otherwise the attribute is left out.
        if (!IsInsideMessage(value) && !(allowRemote_ && IsRemoteUrl(value))) continue;
      }
      // Inline style gets the same url() and @import screening as style blocks.
      if (key == "style") value = Css(value);
      out_ += ' ';
      out_ += key;
      out_ += "=\"";
      AppendEscaped(out_, value, true);
      out_ += '"';
    }
    out_ += '>';
  }

  void CloseTag(std::string_view name) {
    if (IsVoid(name)) return;
    out_ += "</";
    out_ += name;
    out_ += '>';
  }

  // CSS with its remote references listed, and taken out unless allowed:
  // url(...) to anything outside the message and @import rules.
  std::string Css(std::string_view css) {
    std::string out;
    const std::string lower = AsciiLower(css);
    size_t pos = 0;
    while (pos < css.size()) {
      // Both searches run in the lower-cased copy, which has the same length, so "URL(" and
      // "@IMPORT" match and the offsets index css directly. The nearer of the two is handled next.
      const size_t url = lower.find("url(", pos);
      const size_t import = lower.find("@import", pos);
      const size_t next = std::min(url, import);
      if (next == std::string::npos) {
        out += css.substr(pos);
        break;
      }
      out += css.substr(pos, next - pos);
      if (next == import) {
        // An @import rule runs to its ';', or to the end of the text when there is none. For
        // example, "@import 'x.css'; p{}" gives end 15 and the rule "@import 'x.css';".
        const size_t end = std::min(lower.find(';', next), css.size() - 1);
        const std::string_view rule = css.substr(next, end + 1 - next);
        Remote(ImportTarget(rule));
        // The rule is dropped whole unless remote content is allowed, even when its target lies
        // inside the message.
        if (allowRemote_) out += rule;
        pos = end + 1;
        continue;
      }
      const size_t close = lower.find(')', next);
      const size_t end = close == std::string::npos ? css.size() : close + 1;
      // The target is the text between "url(" and ")", trimmed and unquoted once, so url( "cid:a"
      // ) gives cid:a. Without a ")" the rest of the text is the target.
      std::string_view target = TrimView(css.substr(next + 4, (close == std::string::npos ? css.size() : close) - next - 4));
      if (target.size() >= 2 && (target.front() == '"' || target.front() == '\'') && target.back() == target.front())
        target = TrimView(target.substr(1, target.size() - 2));
      if (IsRemoteUrl(target)) Remote(target);
      if (IsInsideMessage(target) || (allowRemote_ && IsRemoteUrl(target)))
        out += css.substr(next, end - next);
      else
        out += "none";
      pos = end;
    }
    return out;
  }

  static std::string_view ImportTarget(std::string_view rule) {
    // The search starts after "@import" (7 bytes) and takes a quoted target or the inside of
    // url(...), ending at the first quote, parenthesis, space or ';'. For example, @import
    // url("a.css") screen gives a.css.
    size_t start = rule.find_first_of("\"'(", 7);
    if (start == std::string_view::npos) return {};
    if (rule[start] == '(') start = rule.find_first_not_of(" \t\"'", start + 1);
    else ++start;
    if (start == std::string_view::npos) return {};
    const size_t end = rule.find_first_of("\"') ;", start);
    return rule.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  }

  bool allowRemote_;
  std::string out_;
  std::vector<std::string> remote_;
};

}  // namespace

bool IsRemoteUrl(std::string_view url) {
  return AsciiStartsWithIgnoreCase(url, "http://") || AsciiStartsWithIgnoreCase(url, "https://") ||
         AsciiStartsWithIgnoreCase(url, "//");
}

THtmlDisplay ScreenHtmlForDisplay(std::string_view html, bool allowRemote) {
  THtmlDoc doc = ParseHtml(html);
  TScreener screener(allowRemote);
  // A failed parse gives empty Html and no URLs.
  if (doc) WalkHtml(reinterpret_cast<xmlNode*>(doc.get()), screener);
  THtmlDisplay display = screener.Take();
  // Remote also listed import targets that are not http(s), such as relative or empty ones; they
  // are removed here.
  std::erase_if(display.RemoteUrls, [](const std::string& url) { return !IsRemoteUrl(url); });
  return display;
}

}  // namespace brevilo
