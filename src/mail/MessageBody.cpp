/*
 * Picks which parts of a MIME tree serve as a message's body and turns the chosen one into text.
 * FindMessageBody walks the tree depth first twice, once for a plain part and once for an HTML
 * part. It keeps the path of multiparts above each, so it can tell whether both sit under one
 * multipart/alternative. MessageBodyText prefers plain text, then HTML converted to text, then a
 * single-part text root.
 */
#include "mail/MessageBody.h"

#include <vector>

#include "mail/HtmlToText.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

using TPath = std::vector<const TMimePart*>;

// The first single part accepted, depth first, with the multiparts above it.
template <class Accept>
bool FindPart(const TMimePart& part, Accept accepts, TPath& path) {
  path.push_back(&part);
  if (part.IsMultipart()) {
    for (const auto& child : part.Children())
      if (FindPart(*child, accepts, path)) return true;
  } else if (accepts(part.ContentType())) {
    return true;
  }
  path.pop_back();
  return false;
}

// A part with no content type counts as plain text.
bool IsPlainType(const std::string& type) { return type.empty() || AsciiStartsWithIgnoreCase(type, "text/plain"); }

bool SharesAlternative(const TPath& a, const TPath& b) {
  // Only the shared leading multiparts are checked: if one of them is an alternative, the plain
  // and HTML parts are two forms of one body.
  for (size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i)
    if (AsciiStartsWithIgnoreCase(TrimView(a[i]->ContentType()), "multipart/alternative")) return true;
  return false;
}

}  // namespace

TMessageBody FindMessageBody(const TMimePart& root) {
  TMessageBody body;
  TPath plain, html;
  if (FindPart(root, IsPlainType, plain)) body.Plain = plain.back();
  if (FindPart(root, [](const std::string& type) { return AsciiStartsWithIgnoreCase(TrimView(type), "text/html"); },
               html))
    body.Html = html.back();
  if (!root.IsMultipart() && AsciiStartsWithIgnoreCase(root.ContentType(), "text/")) body.Other = &root;
  body.Alternatives = body.Plain && body.Html && SharesAlternative(plain, html);
  return body;
}

std::string MessageBodyText(const TMessageBody& body) {
  if (body.Plain) return DecodedPartText(*body.Plain, body.Plain->Charset());
  if (body.Html) return HtmlPartText(*body.Html);
  if (body.Other) return DecodedPartText(*body.Other, body.Other->Charset());
  return "";
}

std::string MessageBodyText(const TMimePart& root) { return MessageBodyText(FindMessageBody(root)); }

}  // namespace brevilo
