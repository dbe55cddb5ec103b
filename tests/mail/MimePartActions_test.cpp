/*
 * Checks which actions a single MIME part offers: whether it can be saved, whether it is a
 * forwarded message, the file name offered for saving, and what a double-click does. Each table
 * row is parsed as a whole message whose root part is the part under test, and PartActionsOf is
 * judged on that root alone.
 */
#include <gtest/gtest.h>

#include "mail/MimePartActions.h"

using namespace brevilo;

namespace {

// One row: what labels failures, and the remaining fields are the values PartActionsOf must return
// for that message.
struct Case {
  const char* what;
  const char* message;  // the part is the message's root part
  bool canSave;
  bool isMessage;
  const char* saveName;
  TPartDoubleClick doubleClick;
};

// "Subject: 会議の件" as an encoded word, forwarded inside a base64 body.
const char* kForwardedBase64 =
    "Content-Type: message/rfc822\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    // Subject: =?UTF-8?B?5Lya6K2w44Gu5Lu2?=\r\n\r\nbody\r\n
    "U3ViamVjdDogPT9VVEYtOD9CPzVMeWE2SzJ3NDRHdTVMdTI/PQ0KDQpib2R5DQo=\r\n";

// A file name from Content-Disposition or from the Content-Type name parameter makes a part
// savable whatever its type. An unnamed part, a multipart, and a part whose header lacks its blank
// line offer nothing. message/rfc822, matched in any case, is always savable and opens on
// double-click; it is named by its file name, else by its decoded subject plus '.eml', else
// 'message.eml'.
const Case kCases[] = {
    {"binary attachment", "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"a.pdf\"\r\n\r\nx\r\n",
     true, false, "a.pdf", TPartDoubleClick::SaveFile},
    {"csv named only in Content-Type", "Content-Type: text/csv; name=\"list.csv\"\r\n\r\na,b\r\n", true, false,
     "list.csv", TPartDoubleClick::SaveFile},
    {"text attachment", "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=note.txt\r\n\r\nhi\r\n",
     true, false, "note.txt", TPartDoubleClick::SaveFile},
    {"calendar invitation", "Content-Type: text/calendar; method=REQUEST; name=\"invite.ics\"\r\n\r\nBEGIN:VCALENDAR\r\n",
     true, false, "invite.ics", TPartDoubleClick::SaveFile},
    {"message text", "Content-Type: text/plain; charset=UTF-8\r\n\r\nhello\r\n", false, false, "",
     TPartDoubleClick::Nothing},
    {"binary without a name", "Content-Type: application/octet-stream\r\n\r\nx\r\n", false, false, "",
     TPartDoubleClick::Nothing},
    {"name that climbs out of the folder", "Content-Type: application/pdf; name=\"../../etc/passwd\"\r\n\r\nx\r\n",
     true, false, "_.._etc_passwd", TPartDoubleClick::SaveFile},
    {"forwarded message named by its subject", kForwardedBase64, true, true, "会議の件.eml",
     TPartDoubleClick::OpenMessage},
    {"forwarded message with a file name", "Content-Type: message/rfc822; name=\"fwd.eml\"\r\n\r\nSubject: x\r\n\r\ny\r\n",
     true, true, "fwd.eml", TPartDoubleClick::OpenMessage},
    {"forwarded message without subject", "Content-Type: Message/RFC822\r\n\r\nFrom: a@b\r\n\r\ny\r\n", true, true,
     "message.eml", TPartDoubleClick::OpenMessage},
    {"multipart", "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain; name=a.txt\r\n\r\nx\r\n--b--\r\n",
     false, false, "", TPartDoubleClick::Nothing},
    {"header that never ends", "Content-Type: application/pdf; name=\"a.pdf\"\r\n", false, false, "",
     TPartDoubleClick::Nothing},
};

TEST(MimePartActions, SaveAndDoubleClickFollowTheNameAndTheType) {
  for (const Case& c : kCases) {
    TMimePart root;
    // The inner subject of the base64 row is only reachable after the body is decoded, so its
    // expected name shows that decoding happens before the forwarded header is read.
    TMimePartBuilder(root).Parse(std::string(c.message));
    const TPartActions actions = PartActionsOf(root);
    EXPECT_EQ(actions.CanSave, c.canSave) << c.what;
    EXPECT_EQ(actions.IsMessage, c.isMessage) << c.what;
    // '_.._etc_passwd' is also the result AttachmentSaveName gives for the same input in the
    // MimePart tests.
    EXPECT_EQ(actions.SaveName, c.saveName) << c.what;
    EXPECT_EQ(actions.DoubleClick, c.doubleClick) << c.what;
  }
}

}  // namespace
