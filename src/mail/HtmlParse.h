// The HTML parser behind the text form and the display of HTML parts:
// libxml2's tolerant HTML parser with its limits on, fed UTF-8 only.
#pragma once
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "mail/MimePart.h"

namespace brevilo {

struct THtmlDocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using THtmlDoc = std::unique_ptr<xmlDoc, THtmlDocFree>;

// HTML parts larger than this are cut before parsing: mail that big is not
// meant to be read, and the parse stays bounded in time and memory.
inline constexpr size_t kMaxHtmlBytes = 2u << 20;
// Elements nested deeper than this are left out of every walk.
inline constexpr int kMaxHtmlDepth = 200;

// Parses UTF-8 HTML (invalid sequences become U+FFFD, NUL bytes are dropped,
// anything past kMaxHtmlBytes is ignored). Never touches the network and never
// expands entities other than the HTML ones. nullptr only when libxml2 fails.
THtmlDoc ParseHtml(std::string_view utf8);

// The charset a document names for itself (<meta charset> or the
// http-equiv Content-Type), "" when none.
std::string HtmlMetaCharset(std::string_view bytes);

// The decoded text of an HTML part in UTF-8: the part's charset, else the
// document's own, else the rules of any text part without a charset.
std::string HtmlPartUtf8(const TMimePart& part);

// Lower-case name of an element ("" for other nodes), and an attribute's value.
std::string_view HtmlName(const xmlNode* node);
std::string HtmlAttribute(const xmlNode* node, const char* name);

// Hidden by its markup (the hidden attribute, display:none): newsletters hide
// a preview line this way.
bool IsHiddenElement(const xmlNode* node);
// An element name (lower case, as the parser gives it) among names.
inline bool IsOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Visits the nodes below top in document order without recursion. Enter(node)
// returns whether to go into its children; Leave(node) follows for each node
// whose Enter returned true. Elements deeper than kMaxHtmlDepth are not entered.
template <class Visitor>
void WalkHtml(xmlNode* top, Visitor& visitor) {
  xmlNode* node = top ? top->children : nullptr;
  int depth = 1;
  while (node) {
    const bool entered = depth <= kMaxHtmlDepth && visitor.Enter(node);
    if (entered && node->children) {
      node = node->children;
      ++depth;
      continue;
    }
    if (entered) visitor.Leave(node);
    while (!node->next) {
      node = node->parent;
      --depth;
      if (!node || node == top) return;
      visitor.Leave(node);
    }
    node = node->next;
  }
}

}  // namespace brevilo
