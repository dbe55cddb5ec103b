// Drafts without a window: the file form, the autosave file of one window,
// what an interrupted run leaves behind, and the question on close.
#include "compose/Drafts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "compose/ComposeTestSupport.h"
#include "support/ScriptedDialogs.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Sets every field the user can edit, plus a password. The body has a header-like line, a dot line
// and a trailing empty line. One attachment has binary bytes and a path; the other has no path.
TComposeData Written() {
  TComposeData d;
  d.Account.FileName = "/accounts/work.txt";
  // The password must never appear in the draft text.
  d.Account.SetPassword("pw-never-on-disk");
  d.From = "Taro <taro@example.jp>";
  d.ReplyTo = "reply@example.jp";
  d.InReplyTo = "<id@example.jp>";
  d.ToList = {"佐藤 花子 <sato@example.jp>", "\"Doe, John\" <jd@example.com>"};
  d.CcList = {"#送信記録 <taro@example.jp>"};
  // The "*" entry in Bcc must survive the round trip unchanged.
  d.BccList = {"*", "boss@example.jp"};
  d.Subject = "来週の予定";
  d.Urgent = true;
  d.Body = {"佐藤さん", "", "Subject: not a header", "", ". dot line", ""};
  TAttachFile file;
  file.FileName = "図 1.png";
  file.FilePath = "/home/u/図 1.png";
  // The explicit length of 9 keeps the NUL and the CR LF inside the data.
  file.Data = std::string("\x89PNG\0\r\n\x1a\n", 9);
  d.Attachments.push_back(file);
  TAttachFile clip;
  clip.FileName = "Clipboard.jpg";
  clip.Data = "\xff\xd8 jpeg";
  d.Attachments.push_back(clip);
  d.TextEncoding = "ISO-2022-JP";
  d.FileExtProtection = "None";
  return d;
}

// Compares what the user wrote and the draft signature; FromList and the password are left out.
void ExpectSameContent(const TComposeData& a, const TComposeData& b) {
  EXPECT_EQ(a.From, b.From);
  EXPECT_EQ(a.ReplyTo, b.ReplyTo);
  EXPECT_EQ(a.InReplyTo, b.InReplyTo);
  EXPECT_EQ(a.ToList, b.ToList);
  EXPECT_EQ(a.CcList, b.CcList);
  EXPECT_EQ(a.BccList, b.BccList);
  EXPECT_EQ(a.Subject, b.Subject);
  EXPECT_EQ(a.Urgent, b.Urgent);
  EXPECT_EQ(a.Body, b.Body);
  EXPECT_EQ(a.TextEncoding, b.TextEncoding);
  EXPECT_EQ(a.FileExtProtection, b.FileExtProtection);
  ASSERT_EQ(a.Attachments.size(), b.Attachments.size());
  for (size_t i = 0; i < a.Attachments.size(); ++i) {
    EXPECT_EQ(a.Attachments[i].FileName, b.Attachments[i].FileName);
    EXPECT_EQ(a.Attachments[i].FilePath, b.Attachments[i].FilePath);
    EXPECT_EQ(a.Attachments[i].Data, b.Attachments[i].Data);
  }
  EXPECT_EQ(DraftSignature(a), DraftSignature(b));
}

// ParseDraftText returns the state and the account file name separately, and the account's
// password stays empty.
TEST(DraftText, RoundTripsEveryFieldAndNeverHoldsThePassword) {
  const TComposeData d = Written();
  const std::string text = DraftText(d, TDraftState::Autosaved);
  EXPECT_EQ(text.find("pw-never-on-disk"), std::string::npos);

  TComposeData back;
  // Starting from Saved shows that the Autosaved state was actually read back.
  TDraftState state = TDraftState::Saved;
  std::string account;
  ASSERT_TRUE(ParseDraftText(text, back, state, account));
  EXPECT_EQ(state, TDraftState::Autosaved);
  EXPECT_EQ(account, "/accounts/work.txt");
  EXPECT_TRUE(back.Account.GetPassword().empty());
  // The account file name is put back by hand because parsing reports it only through account.
  back.Account.FileName = account;
  ExpectSameContent(d, back);

  // A line break typed into a one-line field cannot start a header line of its own.
  TComposeData odd;
  // The CR LF in the subject becomes two spaces, so no To line is created.
  odd.Subject = "a\r\nTo: injected@example.com";
  ASSERT_TRUE(ParseDraftText(DraftText(odd, TDraftState::Saved), back, state, account));
  EXPECT_TRUE(back.ToList.empty());
  EXPECT_EQ(back.Subject, "a  To: injected@example.com");
  // Empty body, and text that is not a draft.
  EXPECT_TRUE(back.Body.empty());
  // Text without the draft form is rejected.
  EXPECT_FALSE(ParseDraftText("From: x\n\nbody", back, state, account));
}

// The signature follows the body and the attachments but ignores the password.
TEST(DraftSignature, ChangesWithWhatTheUserWroteNotWithTheState) {
  TComposeData d = Written();
  const std::string before = DraftSignature(d);
  d.Body.back() = "x";
  EXPECT_NE(DraftSignature(d), before);
  d = Written();
  d.Attachments.pop_back();
  EXPECT_NE(DraftSignature(d), before);
  d = Written();
  d.Account.SetPassword("other");
  EXPECT_EQ(DraftSignature(d), before);
}

TEST(DraftFile, AutosaveSurvivesACrashAndIsOfferedBackOnce) {
  TComposeTempDir dir;
  const std::string folder = dir / "Drafts";
  const TComposeData d = Written();
  std::string error;
  std::string path;
  {
    // Repeated saves through one TDraftFile write to the same path.
    TDraftFile draft(folder);
    ASSERT_TRUE(draft.Save(d, TDraftState::Autosaved, error)) << error;
    path = draft.Path();
    TComposeData later = d;
    later.Body.push_back("追記");
    ASSERT_TRUE(draft.Save(later, TDraftState::Autosaved, error)) << error;
    EXPECT_EQ(draft.Path(), path) << "one file per window";
    // The window ends without removing it: the process died.
  }
  // Leaving the scope without Remove leaves the autosaved file behind, and LeftoverDrafts finds it
  // with its subject.
  std::vector<TDraftEntry> left = LeftoverDrafts(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].path, path);
  EXPECT_EQ(left[0].subject, "来週の予定");

  TComposeData restored;
  std::string account;
  ASSERT_TRUE(LoadDraft(path, restored, account, error)) << error;
  EXPECT_EQ(restored.Body.back(), "追記");
  restored.Body.pop_back();
  restored.Account.FileName = account;
  ExpectSameContent(d, restored);

  // Offered once: afterwards it is an ordinary saved draft.
  ASSERT_TRUE(MarkDraftSaved(path));
  EXPECT_TRUE(LeftoverDrafts(folder).empty());
  ASSERT_EQ(ListDrafts(folder).size(), 1u);
  EXPECT_NE(DraftListCaption(ListDrafts(folder)[0]).find("来週の予定"), std::string::npos);

  // Adopted by a reopened window and removed when sent or discarded.
  TDraftFile reopened(folder);
  // Adopting the path lets a new window's Remove delete the existing file.
  reopened.Adopt(path);
  reopened.Remove();
  EXPECT_TRUE(ListDrafts(folder).empty());
}

TEST(DraftFile, ApplyKeepsTheWindowsAccountAndSenders) {
  TComposeData window;
  window.Account.SetPassword("typed-in-this-run");
  window.FromList = {"A <a@example.jp>"};
  // Content comes from the draft, while the window's password and sender list stay as they were.
  ApplyDraft(window, Written());
  EXPECT_EQ(window.Account.GetPassword(), "typed-in-this-run");
  EXPECT_EQ(window.FromList, Lines{"A <a@example.jp>"});
  EXPECT_EQ(window.Subject, "来週の予定");
}

TEST(DraftFile, AFailedWriteIsReportedAndKeepsTheLastDraft) {
  TComposeTempDir dir;
  // A plain file where the folder should be makes the save fail. The error names the path and no
  // draft path is set.
  WriteBytes(dir / "blocked", "a file where the folder should be");
  TDraftFile blocked(dir / "blocked");
  std::string error;
  EXPECT_FALSE(blocked.Save(Written(), TDraftState::Autosaved, error));
  EXPECT_NE(error.find(dir / "blocked"), std::string::npos) << error;
  EXPECT_TRUE(blocked.Path().empty());

  // The read-only folder check cannot fail for root, so that part is skipped.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const std::string folder = dir / "Drafts";
  TDraftFile draft(folder);
  ASSERT_TRUE(draft.Save(Written(), TDraftState::Autosaved, error)) << error;
  const std::string before = ReadBytes(draft.Path());
  ::chmod(folder.c_str(), 0500);
  TComposeData changed = Written();
  changed.Subject = "changed";
  error.clear();
  EXPECT_FALSE(draft.Save(changed, TDraftState::Autosaved, error));
  ::chmod(folder.c_str(), 0700);
  EXPECT_FALSE(error.empty());
  // The failed save leaves the earlier draft's bytes unchanged.
  EXPECT_EQ(ReadBytes(draft.Path()), before);
}

// Unchanged content closes without a question. Changed content asks kCloseQuestion with Yes, No
// and Cancel, each answer mapping to its own choice.
TEST(AskClose, OnlyChangedContentAsksAndEachAnswerHasItsChoice) {
  TScriptedDialogs dialogs;
  EXPECT_EQ(AskClose(dialogs, false), TCloseChoice::Close);
  EXPECT_TRUE(dialogs.asked.empty());

  const std::pair<TDialogResult, TCloseChoice> rows[] = {
      {TDialogResult::Yes, TCloseChoice::SaveAndClose},
      {TDialogResult::No, TCloseChoice::Discard},
      {TDialogResult::Cancel, TCloseChoice::Cancel},
  };
  for (const auto& [answer, choice] : rows) {
    dialogs.AnswerMessage(answer);
    EXPECT_EQ(AskClose(dialogs, true), choice);
    EXPECT_EQ(dialogs.asked.back().buttons, TDialogButtons::YesNoCancel);
    EXPECT_EQ(dialogs.asked.back().text, kCloseQuestion);
  }
}

}  // namespace
}  // namespace brevilo
