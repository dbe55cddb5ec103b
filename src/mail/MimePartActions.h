// What the reader offers for one entry of a message's part tree: saving it as
// a file, opening an embedded (forwarded) message, and what a double-click does.
// The part tree's menu and its double-click both ask here, so they agree.
#pragma once
#include <string>
#include <string_view>

#include "mail/MimePart.h"

namespace brevilo {

enum class TPartDoubleClick {
  Nothing,
  SaveFile,     // ask for a path and write the decoded body
  OpenMessage,  // show the embedded message in a reader window
};

struct TPartActions {
  bool CanSave = false;     // "ファイルを保存する" is offered
  bool IsMessage = false;   // an embedded message (message/rfc822, message/global)
  std::string SaveName;     // proposed file name, safe as one name in a folder; "" when not savable
  TPartDoubleClick DoubleClick = TPartDoubleClick::Nothing;
};

// True for the media types of a whole embedded message (parameters ignored).
bool IsEmbeddedMessageType(std::string_view contentType);

// A single part with a body can be saved when it has a file name (from
// Content-Disposition, else the Content-Type name), whatever its type; an
// embedded message can always be saved, as "<subject>.eml" when unnamed, and
// a double-click opens it. Multipart parts and parts without a body offer nothing.
TPartActions PartActionsOf(const TMimePart& part);

}  // namespace brevilo
