// Which part of a message is its text: the plain-text part, else the text form
// of its HTML part, and when the reader shows the HTML part formatted.
#pragma once
#include <string>

#include "mail/MimePart.h"

namespace brevilo {

struct TMessageBody {
  const TMimePart* Plain = nullptr;  // first text/plain part (FirstPlainText's choice)
  const TMimePart* Html = nullptr;   // first text/html part (FirstHtml's choice)
  const TMimePart* Other = nullptr;  // a single non-multipart text/* root (FirstText's choice)
  bool Alternatives = false;         // Plain and Html stand in one multipart/alternative

  // The reader shows the HTML part: when there is no plain part, or when the
  // user prefers HTML and the two are alternatives of each other.
  bool ShowsHtml(bool preferHtmlAlternative) const {
    return Html && (!Plain || (preferHtmlAlternative && Alternatives));
  }
};

TMessageBody FindMessageBody(const TMimePart& root);

// The message's text in UTF-8: the plain part, else the text form of the HTML
// part, else any other text part, else "".
std::string MessageBodyText(const TMimePart& root);
std::string MessageBodyText(const TMessageBody& body);

}  // namespace brevilo
