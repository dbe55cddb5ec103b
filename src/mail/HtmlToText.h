// The text form of an HTML part, for every place that uses a message's text
// when it has no plain-text part: paragraphs and line breaks, lists with
// markers, tables as rows, links as "text <URL>", images as their alt text,
// nothing of scripts and styles.
#pragma once
#include <string>
#include <string_view>

#include "mail/MimePart.h"

namespace brevilo {

// The text form grows no larger than this; the rest is left out.
inline constexpr size_t kMaxHtmlTextBytes = 4u << 20;

// UTF-8 HTML to UTF-8 text with CR LF line breaks.
std::string HtmlToText(std::string_view html);
// The text form of an HTML part, decoded with its charset (HtmlPartUtf8).
std::string HtmlPartText(const TMimePart& part);

}  // namespace brevilo
