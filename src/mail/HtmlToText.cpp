/*
 * Turns UTF-8 HTML into plain text with CR LF line breaks. HtmlToText parses the document and
 * hands it to WalkHtml together with a TTextWriter; the writer's Enter and Leave build the text,
 * and Take finishes it. Between calls the writer keeps the open lists, the blockquote prefix, the
 * depth of open pre elements, the links waiting for their URL, and flags for an owed blank line,
 * an owed space and whether the current line already has text. The output stops growing at
 * kMaxHtmlTextBytes.
 */
#include "mail/HtmlToText.h"

#include <algorithm>
#include <vector>

#include "mail/HtmlParse.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

// Elements whose content is never text for a reader.
bool IsSkipped(std::string_view name) {
  return IsOneOf(name, {"head", "title", "script", "style", "template", "iframe", "object", "embed", "applet",
                        "frameset", "frame", "noembed", "svg", "math", "select", "datalist", "button", "audio",
                        "video", "canvas", "map"});
}

// Paragraph-like elements: a blank line before and after.
bool IsParagraph(std::string_view name) {
  return IsOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "blockquote", "table", "dl", "figure",
                        "hr", "address", "fieldset"});
}

// Other blocks: a line of their own.
bool IsBlock(std::string_view name) {
  return IsOneOf(name, {"div", "li", "tr", "ul", "ol", "dt", "dd", "section", "article", "header", "footer",
                        "nav", "aside", "main", "center", "form", "figcaption", "caption", "tbody", "thead",
                        "tfoot", "body", "html", "details", "summary", "legend", "option", "textarea"});
}

// Characters that only pad or join: soft hyphens, zero-width ones, the
// grapheme joiner and the byte order mark.
size_t InvisibleLength(std::string_view text, size_t at) {
  static constexpr std::string_view kInvisible[] = {"\xC2\xAD", "\xCD\x8F", "\xE2\x80\x8B", "\xE2\x80\x8C",
                                                     "\xE2\x80\x8D", "\xE2\x81\xA0", "\xEF\xBB\xBF"};
  for (std::string_view mark : kInvisible)
    if (text.substr(at, mark.size()) == mark) return mark.size();
  return 0;
}

bool IsWebLink(std::string_view href) {
  return AsciiStartsWithIgnoreCase(href, "http://") || AsciiStartsWithIgnoreCase(href, "https://") ||
         AsciiStartsWithIgnoreCase(href, "mailto:") || AsciiStartsWithIgnoreCase(href, "ftp://");
}

class TTextWriter {
 public:
  // Strips trailing line breaks and spaces, then ends a non-empty text with exactly one CR LF; an
  // empty result stays empty.
  std::string Take() {
    while (!out_.empty() && (out_.back() == '\n' || out_.back() == '\r' || out_.back() == ' ')) out_.pop_back();
    if (!out_.empty()) out_ += "\r\n";
    return std::move(out_);
  }

  // Returns true only for elements whose content is wanted. Text nodes, skipped or hidden
  // elements, br, img and hr are handled completely here and return false, and once the output is
  // full every node returns false.
  bool Enter(xmlNode* node) {
    if (Full()) return false;
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) Text(reinterpret_cast<const char*>(node->content));
      return false;
    }
    const std::string_view name = HtmlName(node);
    if (name.empty() || IsSkipped(name) || IsHiddenElement(node)) return false;
    if (name == "br") {
      LineBreak();
      return false;
    }
    if (name == "img") {
      const std::string alt = TrimBytes(HtmlAttribute(node, "alt"));
      if (!alt.empty()) Text(alt);
      return false;
    }
    if (name == "hr") {
      Breaks(2);
      Word("----------");
      Breaks(2);
      return false;
    }
    // The paragraph or block break comes before the element's own handling, so a list marker or
    // cell separator lands on the fresh line.
    if (IsParagraph(name)) Breaks(2);
    else if (IsBlock(name)) Breaks(1);
    if (name == "ul" || name == "ol") {
      lists_.push_back({name == "ol", 0});
    } else if (name == "li") {
      ListMarker();
    } else if (name == "blockquote") {
      prefix_ += "> ";
    } else if (name == "pre") {
      ++pre_;
    } else if (name == "td" || name == "th") {
      // A separator goes only between cells on one line; the first cell of a row starts its line
      // without "|". Setting space_ on both sides of it gives " | " between the cell texts.
      if (lineHasText_) {
        space_ = true;
        Word("|");
        space_ = true;
      }
    } else if (name == "a") {
      // The link records where its text begins in out_, so that LinkTarget can compare the shown
      // text with the href.
      links_.push_back({TrimBytes(HtmlAttribute(node, "href")), out_.size()});
    }
    return true;
  }

  // Pops the list, prefix and link state that Enter pushed, then makes the same breaks Enter made,
  // so a paragraph gets a blank line on both sides.
  void Leave(xmlNode* node) {
    const std::string_view name = HtmlName(node);
    if (name == "ul" || name == "ol") {
      if (!lists_.empty()) lists_.pop_back();
    } else if (name == "blockquote") {
      if (prefix_.size() >= 2) prefix_.resize(prefix_.size() - 2);
      Breaks(2);
    } else if (name == "pre") {
      --pre_;
    } else if (name == "a" && !links_.empty()) {
      LinkTarget(links_.back());
      links_.pop_back();
    }
    if (IsParagraph(name)) Breaks(2);
    else if (IsBlock(name)) Breaks(1);
  }

 private:
  struct TList {
    bool ordered;
    int count;
  };
  struct TLink {
    std::string href;
    size_t start;
  };

  bool Full() const { return out_.size() >= kMaxHtmlTextBytes; }

  // Ends the current line; n = 2 asks for a blank line before the next text.
  void Breaks(int n) {
    if (lineHasText_) {
      out_ += "\r\n";
      lineHasText_ = false;
    }
    // blank_ only accumulates: a later single break does not cancel a blank line that is already
    // owed.
    blank_ = blank_ || n >= 2;
    space_ = false;
  }
  // <br>: ends a line of text; on an empty line it makes a blank one.
  void LineBreak() {
    if (lineHasText_) Breaks(1);
    else blank_ = true;
  }
  void StartLine() {
    if (lineHasText_) return;
    // The owed blank line carries the trimmed blockquote prefix, so inside two quotes it is "> >"
    // and the quote stays unbroken; no blank line is written at the very start of the text.
    if (blank_ && !out_.empty()) out_ += TrimBytes(prefix_) + "\r\n";
    blank_ = false;
    out_ += prefix_;
    // Nested lists indent two spaces for each level beyond the first, up to 14 spaces.
    for (size_t i = 1; i < lists_.size() && i < 8; ++i) out_ += "  ";
  }
  // Appends text as it stands, starting a line when needed.
  void Word(std::string_view text) {
    if (text.empty() || Full()) return;
    const size_t room = kMaxHtmlTextBytes - out_.size();
    // Text that would pass the limit is cut at the remaining room and moved back onto a UTF-8 lead
    // byte; with 3 bytes left and "ab" followed by a 3-byte character, cut falls from 3 to 2 and
    // only "ab" is written.
    if (text.size() > room) {
      size_t cut = room;
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      text = text.substr(0, cut);
    }
    StartLine();
    // An owed space is written only between words on the same line, never at a line start.
    if (space_ && lineHasText_) out_ += ' ';
    space_ = false;
    out_ += text;
    lineHasText_ = true;
  }
  // An li outside any list gets "- "; ordered lists number from 1, because count is incremented
  // before it is used.
  void ListMarker() {
    if (lists_.empty()) {
      Word("- ");
      space_ = false;
      return;
    }
    TList& list = lists_.back();
    Word(list.ordered ? std::to_string(++list.count) + ". " : "- ");
  }
  // Appends "<href>" after the link text, only for web and mail links and only when the text does
  // not already show the URL, or the bare address for mailto:; for example <a
  // href="mailto:x@y">x@y</a> stays "x@y". The space is owed only when there is link text.
  void LinkTarget(const TLink& link) {
    if (!IsWebLink(link.href) || Full()) return;
    const std::string shown = TrimBytes(std::string_view(out_).substr(std::min(link.start, out_.size())));
    if (shown == link.href || (AsciiStartsWithIgnoreCase(link.href, "mailto:") && shown == link.href.substr(7)))
      return;
    space_ = !shown.empty();
    Word("<" + link.href + ">");
  }

  // Outside pre, splits the text on ASCII white space and no-break space (C2 A0), drops the
  // invisible marks, and writes each run as a word with an owed space between runs.
  void Text(std::string_view text) {
    if (pre_ > 0) {
      PreText(text);
      return;
    }
    std::string word;
    auto flush = [&] {
      if (!word.empty()) Word(word);
      word.clear();
    };
    for (size_t i = 0; i < text.size();) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' ||
          (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0)) {
        flush();
        space_ = true;
        i += c == 0xC2 ? 2 : 1;
      } else if (const size_t skip = c >= 0xC2 ? InvisibleLength(text, i) : 0) {
        // Only bytes of 0xC2 and above are checked, since every invisible mark begins with such a
        // byte.
        i += skip;
      } else {
        word += text[i++];
      }
    }
    flush();
  }
  // Keeps the lines of preformatted text: each line, with a trailing CR removed, is written as one
  // word, and every newline ends the line with CR LF even when the line is empty, so blank lines
  // survive.
  void PreText(std::string_view text) {
    size_t pos = 0;
    while (pos <= text.size()) {
      const size_t end = text.find('\n', pos);
      std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty()) Word(line);
      if (end == std::string_view::npos) break;
      StartLine();
      out_ += "\r\n";
      lineHasText_ = false;
      space_ = false;
      pos = end + 1;
    }
  }

  std::string out_;
  std::string prefix_;  // "> " per open blockquote
  std::vector<TList> lists_;
  std::vector<TLink> links_;
  int pre_ = 0;
  bool blank_ = false;  // a blank line is owed before the next text
  bool lineHasText_ = false;
  bool space_ = false;
};

}  // namespace

std::string HtmlToText(std::string_view html) {
  THtmlDoc doc = ParseHtml(html);
  // A document that does not parse gives an empty string.
  if (!doc) return "";
  TTextWriter writer;
  WalkHtml(reinterpret_cast<xmlNode*>(doc.get()), writer);
  return writer.Take();
}

std::string HtmlPartText(const TMimePart& part) { return HtmlToText(HtmlPartUtf8(part)); }

}  // namespace brevilo
