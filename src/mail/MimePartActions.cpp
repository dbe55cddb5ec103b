/*
 * Decides what the part tree offers for one part. PartActionsOf takes the file name from the
 * part's headers and makes it safe with AttachmentSaveName. For an embedded message without a
 * name, it falls back to a name built from the Subject header of the decoded body.
 */
#include "mail/MimePartActions.h"

#include "mail/HeaderAccess.h"
#include "mail/MailFileName.h"
#include "mail/TextCompare.h"

namespace brevilo {

namespace {

// Subject of the embedded message as a file name, "message.eml" without one.
std::string EmbeddedMessageFileName(const TMimePart& part) {
  std::string bytes;
  part.DecodeBodyTo(bytes);
  // Only the header block of the decoded embedded message is read; its body is not parsed.
  const THeaderLines header = SplitHeaderLines(HeaderBlockOf(bytes));
  const std::string subject = DecodeHeaderText(FindHeader(header, "Subject:", false));
  const std::string stem = AttachmentSaveName(CleanSubjectForFileName(TrimBytes(subject), false));
  // A missing subject, or one that AttachmentSaveName empties, gives "message.eml".
  return (stem.empty() ? std::string("message") : stem) + ".eml";
}

}  // namespace

bool IsEmbeddedMessageType(std::string_view contentType) {
  // Parameters after the first ";" are cut off; with no ";", find gives npos and the whole value
  // is kept.
  std::string_view type = TrimView(contentType.substr(0, contentType.find(';')));
  return AsciiEqualsIgnoreCase(type, "message/rfc822") || AsciiEqualsIgnoreCase(type, "message/global");
}

TPartActions PartActionsOf(const TMimePart& part) {
  TPartActions actions;
  if (part.ContentKind() != TMimeContentKind::Body) return actions;
  std::string name = TrimBytes(part.AttachmentFileName());
  if (name.empty()) name = TrimBytes(part.NameParam());
  actions.SaveName = AttachmentSaveName(name);
  actions.IsMessage = IsEmbeddedMessageType(part.ContentType());
  if (actions.IsMessage) {
    if (actions.SaveName.empty()) actions.SaveName = EmbeddedMessageFileName(part);
    actions.DoubleClick = TPartDoubleClick::OpenMessage;
  } else if (!actions.SaveName.empty()) {
    actions.DoubleClick = TPartDoubleClick::SaveFile;
  }
  actions.CanSave = !actions.SaveName.empty();
  return actions;
}

}  // namespace brevilo
