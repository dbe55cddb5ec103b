// The sent copy: the transmitted bytes, stored as a message file in the
// account's sent folder; and the question before the same mail goes out again.
#include "compose/SentCopy.h"

#include <gtest/gtest.h>

#include "compose/ComposeTestSupport.h"
#include "compose/SendMail.h"
#include "support/ScriptedDialogs.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Each line ends with CRLF, and a CRLF or lone CR inside a line also splits it. For example,
// "cr\ronly" becomes "cr\r\nonly\r\n". An empty list gives an empty string.
TEST(SentCopy, TransmittedTextEndsEveryPieceInCrLf) {
  const std::pair<Lines, std::string> rows[] = {
      {{"A: 1", "", "body"}, "A: 1\r\n\r\nbody\r\n"},
      {{"two\r\nlines", "cr\ronly"}, "two\r\nlines\r\ncr\r\nonly\r\n"},
      {{".dot"}, ".dot\r\n"},  // no transparency dot in the copy
      {{}, ""},
  };
  for (const auto& [lines, text] : rows) EXPECT_EQ(TransmittedText(lines), text);
}

// An empty SentFolder falls back to a fixed folder under DataFolder(). A set value is trimmed of
// surrounding blanks.
TEST(SentCopy, FolderByAccountOrTheDefault) {
  TEMailAccount a;
  EXPECT_EQ(SentFolderOf(a), JoinPath(DataFolder(), "送信済み"));
  a.SentFolder = " /mail/sent ";
  EXPECT_EQ(SentFolderOf(a), "/mail/sent");
}

TEST(SentCopy, StoredUnderTheStoresNameOrReported) {
  TComposeTempDir dir;
  const std::string text = "Date: Thu, 17 Dec 2026 12:00:00 +0900\r\nSubject: copy\r\n\r\nbody\r\n";
  // The "new/sent" folders do not exist yet, so storing has to create them.
  const TSentCopyResult stored = StoreSentCopy(text, dir / "new/sent");
  ASSERT_TRUE(stored.stored) << stored.error;
  EXPECT_EQ(stored.path.rfind(dir / "new/sent/", 0), 0u);
  EXPECT_EQ(stored.path.substr(stored.path.size() - 4), ".eml");
  EXPECT_EQ(ReadBytes(stored.path), text);

  WriteBytes(dir / "file", "x");
  // "file" is a regular file, so the folder cannot be made, and the error names the intended path.
  const TSentCopyResult failed = StoreSentCopy(text, dir / "file/sent");
  EXPECT_FALSE(failed.stored);
  EXPECT_NE(failed.error.find(dir / "file/sent"), std::string::npos) << failed.error;
}

// A count of 0 asks nothing and allows the send. Any later send asks, and No is the default
// answer.
TEST(SentCopy, SendingAgainIsAskedWithNoAsTheDefault) {
  TScriptedDialogs dialogs;
  EXPECT_TRUE(ConfirmSendAgain(dialogs, 0));
  EXPECT_TRUE(dialogs.asked.empty());
  // An unscripted dialog returns the default, so the answer is No.
  EXPECT_FALSE(ConfirmSendAgain(dialogs, 1));  // unscripted: the default
  EXPECT_EQ(dialogs.asked.back().defaultButton, TDialogResult::No);
  EXPECT_EQ(dialogs.asked.back().text, SendAgainQuestion(1));
  dialogs.AnswerMessage(TDialogResult::Yes);
  EXPECT_TRUE(ConfirmSendAgain(dialogs, 2));
}

// End to end: the outcome's transmitted text, the stored copy and the server's unstuffed data must
// all be the same bytes.
TEST(SentCopyServer, CopyIsByteIdenticalToWhatTheServerReceived) {
  TComposeTempDir dir;
  auto server = std::make_unique<TSmtpTestServer>(dir / "sink", AuthOnlyOptions("user", "pw-Copy1"));
  TComposeData d;
  d.Account.SMTPHost = "127.0.0.1";
  d.Account.SMTPPort = server->Port();
  d.Account.POP3User = "user";
  d.Account.SMTPAuth = true;
  d.From = "Me <me@example.com>";
  d.ToList = {"You <you@example.com>"};
  d.Subject = "控え";
  d.Body = {".", ".leading dot", "本文", ""};
  TAttachFile file;
  file.FileName = "data.bin";
  // The explicit length of 6 keeps the leading NUL, which the pointer-only constructor would stop
  // at.
  file.Data = std::string("\0\r\n.\r\n", 6);
  d.Attachments.push_back(file);
  TScriptedDialogs dialogs;
  dialogs.AnswerInput(true, "pw-Copy1");
  Lines lines;
  const TSendOutcome outcome = SendComposed(d, dialogs, false, &lines);
  ASSERT_TRUE(outcome.sent) << outcome.run.Message();
  EXPECT_EQ(outcome.transmitted, TransmittedText(lines));

  const TSentCopyResult copy = StoreSentCopy(outcome.transmitted, dir / "sent");
  ASSERT_TRUE(copy.stored) << copy.error;
  EXPECT_EQ(ReadBytes(copy.path), Unstuffed(server->SessionFile(1, "data.raw")));
}

}  // namespace
}  // namespace brevilo
