// Filling new, reply, forward, remind and template mail from a stored message.
#include "compose/ComposeRules.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "compose/ComposeTestSupport.h"
#include "compose/MessageBuilder.h"
#include "mail/MailFileName.h"
#include "support/ScriptedDialogs.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Scripted answers plus several chosen items at once for the list dialogs.
class TDialogs : public TScriptedDialogs {
 public:
  // Queued selections for the list dialogs, taken front first, one per ChooseItems call; once the
  // queue is empty every further list gets an empty selection.
  std::vector<std::vector<int>> itemAnswers;
  // Every list request in call order, so tests can check captions, items and modes after the call
  // under test.
  std::vector<TChooseListRequest> lists;
  // The request is recorded before the queue is checked, so a list answered with nothing still
  // appears in lists.
  std::vector<int> ChooseItems(const TChooseListRequest& r) override {
    lists.push_back(r);
    if (itemAnswers.empty()) return {};
    auto a = itemAnswers.front();
    itemAnswers.erase(itemAnswers.begin());
    return a;
  }
  // Message texts of the asked dialogs in the order they were shown, compared as a whole against
  // the questions a call should raise.
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const auto& a : asked) out.push_back(a.text);
    return out;
  }
};

// Reply-To differs from From. To holds the own address in upper case. Cc repeats From. The subject
// starts with a list tag. References is folded over two lines. The text part has a quoted line and
// a date. There is a named PDF, an unnamed PNG, and an HTML part containing a script tag.
const char* kSource =
    "Received: from x by y; Tue, 15 Dec 2026 10:00:00 +0000\r\n"
    "Date: Tue, 15 Dec 2026 09:59:00 +0000\r\n"
    "From: Alice <alice@example.com>\r\n"
    "Reply-To: List <list@example.com>\r\n"
    "To: Me <ME@example.com>, bob@example.com\r\n"
    "Cc: carol@example.com, alice@example.com\r\n"
    "Subject: [ml:123] Hello\r\n"
    "Message-ID: <src@example.com>\r\n"
    "References: <root@example.com>\r\n\t<parent@example.com>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"B\"\r\n"
    "\r\n"
    "--B\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "first\r\n"
    "> quoted\r\n"
    "\r\n"
    "last 2026/12/15\r\n"
    "--B\r\n"
    "Content-Type: application/pdf; name=\"a.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "JVBERg==\r\n"
    "--B\r\n"
    "Content-Type: image/png\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "iVBO\r\n"
    "--B\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>hi</p><script>x</script>\r\n"
    "--B--\r\n";

class ComposeRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fixed UTC zone makes the Received time show as 2026/12/15 10:00:00 in block_ and the
    // signature date come out as 2026/12/16.
    setenv("TZ", "UTC", 1);
    tzset();
    // Two senders give FromList two entries; ReplyMail and TemplateMail take the first one as
    // From.
    account_.SMTPFrom = "\"Me <me@example.com>\",\"Other <other@example.com>\"";
    // The empty field between the two quoted groups splits them into two signature blocks, which
    // the list dialog offers as separate items.
    account_.SMTPSignature = "\"-- \",\"Me %DATE%\",,\"-- \",\"Formal Me\"";
    account_.MLPreFix = "\"[ml:000]\"";
    account_.SMTPTextEncoding = "utf-8";  // caption matched without regard to case
    // One day after the source's sent date, so a date update has a visible effect (2026/12/15
    // becomes 2026/12/16).
    now_ = EncodeDateTime({2026, 12, 16, 8, 0, 0, 0});
  }
  // Each item gets its own file name in the scratch folder, so a second message in one test does
  // not overwrite the first.
  TViewItem Item(const std::string& text, const std::string& name = "src.eml") {
    std::string path = dir_ / name;
    WriteBytes(path, text);
    TViewItem item(path);
    EXPECT_TRUE(item.Load(true));
    return item;
  }
  // Every context answers through dialogs_ unless a test swaps in another dialog object.
  TComposeContext Context() {
    TComposeContext c;
    c.Dialogs = &dialogs_;
    c.Now = now_;
    return c;
  }
  TComposeTempDir dir_;
  TEMailAccount account_;
  TDialogs dialogs_;
  TDateTime now_ = 0;
  // Expected header block for the quoted original. The time comes from Received (10:00:00), not
  // from Date (09:59:00). Each To and Cc address after the first is on its own line indented by
  // four spaces.
  const Lines block_ = {"----(original message; 2026/12/15 10:00:00)--------",
                        " subject: [ml:123] Hello",
                        " from: Alice <alice@example.com>",
                        " to: Me <ME@example.com>",
                        "    bob@example.com",
                        " cc: carol@example.com",
                        "    alice@example.com",
                        std::string(44, '-')};
};

// The list tag is removed only at the start, leaving " Hello". An existing Re: in any case blocks
// another Re:, and an existing Fwd:, FWD: or fw: blocks Fwd:. Otherwise the prefix is added
// without a space, as in "Fwd:Re: [ml:123] Hello".
TEST(ComposeSubjects, PrefixRules) {
  struct Case {
    std::string subject, reply, forward;
  } cases[] = {
      {"[ml:123] Hello", "Re: Hello", "Fwd: Hello"},
      {"Re: [ml:123] Hello", "Re: [ml:123] Hello", "Fwd:Re: [ml:123] Hello"},
      {"hello", "Re:hello", "Fwd:hello"},
      {"RE: x", "RE: x", "Fwd:RE: x"},
      {"FWD: y", "Re:FWD: y", "FWD: y"},
      {"fw:z", "Re:fw:z", "fw:z"},
  };
  for (const Case& c : cases) {
    std::string s = FilteredSubject(c.subject, "\"[ml:000]\"");
    EXPECT_EQ(ReplySubject(s), c.reply) << c.subject;
    EXPECT_EQ(ForwardSubject(s), c.forward) << c.subject;
  }
  // With quoting, an already quoted line gets only ">" while other lines get "> ", so the empty
  // line becomes "> ". The trailing CR LF adds no extra line.
  EXPECT_EQ(QuoteLines(">a\r\n\r\nb\r\n", true), (Lines{">>a", "> ", "> b"}));
  EXPECT_EQ(QuoteLines(">a\r\nb", false), (Lines{">a", "b"}));
}

TEST_F(ComposeRulesTest, ReplyToListWithFromInCcAndSentRecord) {
  TViewItem item = Item(kSource);
  // The first queued answer goes to the recipient list, the second to the signature list.
  dialogs_.itemAnswers = {{0}, {0, 1}};  // Reply-To; both signature blocks
  dialogs_.AnswerMessage(TDialogResult::Yes);  // add From to Cc
  TComposeContext c = Context();
  c.AddSent = true;
  TComposeData d;
  ASSERT_TRUE(ReplyMail(d, account_, item, c));
  // One list picks the recipient and one the signature; only the signature list offers a cancel
  // button.
  ASSERT_EQ(dialogs_.lists.size(), 2u);
  EXPECT_EQ(dialogs_.lists[0].caption, "返信メールの作成");
  EXPECT_EQ(dialogs_.lists[0].cancelCaption, "");
  EXPECT_EQ(dialogs_.lists[1].cancelCaption, "Signature を挿入しない(&C)");
  EXPECT_EQ(dialogs_.Texts(), (Lines{"元メールの From: の\r\nAlice <alice@example.com>\r\nを返信メールの Cc: に加えますか？"}));
  EXPECT_EQ(d.From, "Me <me@example.com>");
  EXPECT_EQ(d.FromList.size(), 2u);
  EXPECT_EQ(d.TextEncoding, "UTF-8");
  EXPECT_EQ(d.InReplyTo, "<src@example.com>");
  // The folded References lines are joined with one space; In-Reply-To is not appended at this
  // stage.
  EXPECT_EQ(d.References, "<root@example.com> <parent@example.com>");  // the builder adds InReplyTo
  // Reply-To is the recipient. In Cc, the confirmed From comes first, then the To addresses except
  // the own one (matched despite ME), then the original Cc. The sent record comes last because
  // AddSent is set.
  EXPECT_EQ(d.ToList, (Lines{"List <list@example.com>"}));
    // Only empty, own and To addresses leave Cc; a repeated address stays.
  EXPECT_EQ(d.CcList, (Lines{"Alice <alice@example.com>", "bob@example.com", "carol@example.com",
                             "alice@example.com", "#送信記録 <me@example.com>"}));
  EXPECT_EQ(d.Subject, "Re: Hello");
  // Two empty lines, then each chosen block followed by an empty line with %DATE% already
  // replaced, then the header block and the quoted text.
  Lines body = {"", "", "-- ", "Me 2026/12/16", "", "-- ", "Formal Me", ""};
  body.insert(body.end(), block_.begin(), block_.end());
  body.insert(body.end(), {"> first", ">> quoted", "> ", "> last 2026/12/15"});
  EXPECT_EQ(d.Body, body);
}

// Choosing the sender (item 1) puts From in To, so no From-to-Cc question is asked and alice
// leaves Cc.
TEST_F(ComposeRulesTest, ReplyChoosingFromAndReplyToEqualToFrom) {
  TViewItem item = Item(kSource);
  dialogs_.itemAnswers = {{1}};
  TComposeData d;
  ASSERT_TRUE(ReplyMail(d, account_, item, Context()));
  EXPECT_EQ(d.ToList, (Lines{"Alice <alice@example.com>"}));
  EXPECT_EQ(d.CcList, (Lines{"bob@example.com", "carol@example.com"}));
  EXPECT_TRUE(dialogs_.asked.empty());

  std::string same = kSource;
  // The 23 characters of the Reply-To value are replaced by the sender's address in another case,
  // so Reply-To and From compare equal and no recipient list is shown.
  same.replace(same.find("List <list@example.com>"), 23, "A <ALICE@example.com>");
  TViewItem item2 = Item(same, "same.eml");
  TDialogs quiet;
  TComposeContext c = Context();
  c.Dialogs = &quiet;
  ASSERT_TRUE(ReplyMail(d, account_, item2, c));
  // quiet has no queued answers, so the signature list gets an empty selection and nothing is
  // inserted.
  EXPECT_EQ(quiet.lists.size(), 1u);  // the signature list only
  EXPECT_EQ(d.ToList, (Lines{"Alice <alice@example.com>"}));
}

// With Shift held, the original text is copied without quote marks. With the signature emptied,
// the only list shown is the recipient list.
TEST_F(ComposeRulesTest, ShiftCopiesWithoutQuoteMarks) {
  TViewItem item = Item(kSource);
  dialogs_.itemAnswers = {{1}};
  dialogs_.AnswerMessage(TDialogResult::Yes);
  TComposeContext c = Context();
  c.ShiftHeld = true;
  account_.SMTPSignature = "";
  TComposeData d;
  ASSERT_TRUE(ReplyMail(d, account_, item, c));
  EXPECT_EQ(dialogs_.asked.at(0).title, "返信メール");
  EXPECT_EQ(Lines(d.Body.end() - 4, d.Body.end()), (Lines{"first", "> quoted", "", "last 2026/12/15"}));
  // Without a signature the body starts with three empty lines before the header block.
  EXPECT_EQ(Lines(d.Body.begin(), d.Body.begin() + 4), (Lines{"", "", "", block_[0]}));
}

// ForwardReplyTo copies the original Reply-To into the new Reply-To and leaves To empty; the PDF
// part arrives decoded.
TEST_F(ComposeRulesTest, ForwardCarriesNamedPartsAndSenderAsReplyTo) {
  TViewItem item = Item(kSource);
  TComposeContext c = Context();
  c.ForwardReplyTo = true;
  TComposeData d;
  ASSERT_TRUE(ForwardMail(d, account_, item, c));
  EXPECT_EQ(d.Subject, "Fwd: Hello");
  EXPECT_EQ(d.ReplyTo, "List <list@example.com>");
  EXPECT_TRUE(d.ToList.empty());
  ASSERT_EQ(d.Attachments.size(), 1u);  // the unnamed picture is skipped, text parts never go
  EXPECT_EQ(d.Attachments[0].FileName, "a.pdf");
  EXPECT_EQ(d.Attachments[0].Data, "%PDF");
}

// The script tag in the HTML part raises a warning whose default is Cancel; answering Cancel makes
// the call return false.
TEST_F(ComposeRulesTest, ForwardByAttachWarnsAboutScripts) {
  TViewItem item = Item(kSource);
  dialogs_.AnswerMessage(TDialogResult::Cancel);
  TComposeData d;
  EXPECT_FALSE(ForwardMailByAttach(d, account_, item, Context()));
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].title, "【警告】Scriptが疑われる文字列の検出");
  EXPECT_EQ(dialogs_.asked[0].defaultButton, TDialogResult::Cancel);
  EXPECT_EQ(dialogs_.asked[0].text,
            "【警告】添付ファイルで転送する元メールの\r\nHTMLパートに Script が疑われる文字列、\r\n  "
            "\"<script\"\r\n\"/script>\"\r\n検出されました\r\n\r\nメール転送の操作を継続しますか？");

  dialogs_.AnswerMessage(TDialogResult::Ok);
  account_.SMTPSignature = "";
  ASSERT_TRUE(ForwardMailByAttach(d, account_, item, Context()));
  ASSERT_EQ(d.Attachments.size(), 1u);
  // The whole source file is attached, byte for byte, under the name DayFileName derives from the
  // item and the list prefix.
  EXPECT_EQ(d.Attachments[0].FileName, DayFileName(item, account_.MLPreFix));
  EXPECT_EQ(d.Attachments[0].Data, kSource);
  Lines body = {"", "", ""};
  body.insert(body.end(), block_.begin(), block_.end());
  body.insert(body.end(), {"", "* Original email is attached to this mail. *",
                           "* 元のメールは、このメールに添付されています。 *"});
  EXPECT_EQ(d.Body, body);
}

// Only a contains a script, so one combined question reports 1 mail. The subject stays empty and
// the header block only counts the mails.
TEST_F(ComposeRulesTest, ForwardSeveralByAttach) {
  TViewItem a = Item(kSource, "a.eml");
  TViewItem b = Item("From: x@example.com\r\nSubject: plain\r\nDate: Mon, 14 Dec 2026 00:00:00 +0000\r\n\r\nhi\r\n",
                     "b.eml");
  dialogs_.AnswerMessage(TDialogResult::Ok);
  TComposeContext c = Context();
  c.AddSent = true;
  account_.SMTPSignature = "";
  TComposeData d;
  ASSERT_TRUE(ForwardMailsByAttach(d, account_, {&a, &b}, c));
  EXPECT_EQ(dialogs_.Texts(),
            (Lines{"【警告】添付ファイルで転送する元メールのうち\r\n1個のメールのHTMLパートに Script "
                   "が疑われる文字列が検出されました\r\n\r\nメール転送の操作を継続しますか？"}));
  EXPECT_EQ(d.Subject, "");
  EXPECT_EQ(d.CcList, (Lines{"#送信記録 <me@example.com>"}));
  EXPECT_EQ(d.Body, (Lines{"", "", "", "----(original messages; 2 mails)----", std::string(44, '-'), "",
                           "* Original email is attached to this mail. *",
                           "* 元のメールは、このメールに添付されています。 *"}));
  ASSERT_EQ(d.Attachments.size(), 2u);
  // b has no list tag, so its name is the sent date followed by the subject and .eml.
  EXPECT_EQ(d.Attachments[1].FileName, "20261214.plain.eml");
}

TEST_F(ComposeRulesTest, RemindKeepsRecipientsAndAsksForAttachments) {
  std::string text = kSource;
  // The 14 characters of the tagged subject become "Remind:x".
  text.replace(text.find("[ml:123] Hello"), 14, "Remind:x");
  TViewItem item = Item(text);
  dialogs_.AnswerMessage(TDialogResult::Yes);
  account_.SMTPSignature = "";
  TComposeData d;
  ASSERT_TRUE(RemindMail(d, account_, item, Context()));
  // "Remind:" is added even when the subject already starts with it.
  EXPECT_EQ(d.Subject, "Remind:Remind:x");
  // The original recipients are kept as they are, the own address included, and Reply-To is not
  // carried over.
  EXPECT_EQ(d.ToList, (Lines{"Me <ME@example.com>", "bob@example.com"}));
  EXPECT_EQ(d.CcList, (Lines{"carol@example.com", "alice@example.com"}));
  EXPECT_EQ(d.ReplyTo, "");
  ASSERT_EQ(dialogs_.asked.size(), 1u);
  EXPECT_EQ(dialogs_.asked[0].title, "Remind Mail");
  // The attachment question defaults to No; answering Yes brings one attachment along.
  EXPECT_EQ(dialogs_.asked[0].defaultButton, TDialogResult::No);
  EXPECT_EQ(d.Attachments.size(), 1u);
}

TEST_F(ComposeRulesTest, TemplateDates) {
  std::string text = kSource;
  // Only the first %DATE% is replaced, as the body check shows.
  text.replace(text.find("first"), 5, "%DATE% and %DATE%");
  TViewItem item = Item(text);
  dialogs_.AnswerMessage(TDialogResult::Yes);
  TComposeData d;
  ASSERT_TRUE(TemplateMail(d, account_, item, Context()));
  EXPECT_EQ(dialogs_.asked.at(0).text, "本文中の \"%DATE%\" を \"2026/12/16\"(今日)に置換しますか?");
  EXPECT_EQ(d.Body.at(0), "2026/12/16 and %DATE%");
  // Accepting the %DATE% question skips the sent-date question, so the sent date in the text
  // stays.
  EXPECT_EQ(d.Body.back(), "last 2026/12/15");  // the sent-date question is skipped
  // The list tag is filtered out but the leading space is kept, and no prefix is added.
  EXPECT_EQ(d.Subject, " Hello");
  EXPECT_EQ(d.ReplyTo, "List <list@example.com>");
  EXPECT_EQ(d.From, "Me <me@example.com>");

  // Without %DATE%, the question is about updating dates instead, and Yes replaces the source's
  // sent date with today's.
  TViewItem plain = Item(kSource, "plain.eml");
  TDialogs second;
  second.AnswerMessage(TDialogResult::Yes);
  TComposeContext c = Context();
  c.Dialogs = &second;
  ASSERT_TRUE(TemplateMail(d, account_, plain, c));
  EXPECT_EQ(second.asked.at(0).title, "日付の更新");
  EXPECT_EQ(d.Body.back(), "last 2026/12/16");
}

TEST_F(ComposeRulesTest, SavedTemplateOpensAsTheSameMail) {
  TComposeData d;
  PrepareWindow(d, account_);
  d.ToList = {"Bob <bob@example.com>"};
  d.Subject = "定例会議 2026/12/16";
  d.TextEncoding = "UTF-8 + Base64";
  d.Body = {"日付: 2026/12/16", "", "以上"};
  TAttachFile f;
  f.FileName = "agenda.pdf";
  // The explicit length of 6 keeps the NUL and the 0xff byte, so the round trip covers binary
  // data.
  f.Data = std::string("%PDF\0\xff", 6);
  d.Attachments = {f};
  dialogs_.AnswerMessage(TDialogResult::Yes);
  std::string folder = dir_ / "store";
  std::filesystem::create_directories(folder);
  std::string stored = SaveAsTemplate(d, dialogs_, folder, now_);
  ASSERT_FALSE(stored.empty());
  ASSERT_NE(stored[0], '*');
  EXPECT_EQ(d.Body[0], "日付: 2026/12/16");  // the window keeps its text
  // The first question was answered Yes; the second reports the saved file name.
  ASSERT_EQ(dialogs_.asked.size(), 2u);
  EXPECT_EQ(dialogs_.asked[1].text.rfind("保存しました\r\nFileName = \"", 0), 0u);
  std::string raw = ReadBytes(stored);
  // The marker line and the Date header both come from now_, which is 2026/12/16 08:00:00 UTC.
  EXPECT_EQ(raw.rfind("*Saved As Template: 2026/12/16 08:00:00.000\r\nMessage-ID: *Saved", 0), 0u);
  EXPECT_NE(raw.find("\r\nUnOpened: Yes\r\nDate: Wed, 16 Dec 2026 08:00:00 +0000\r\nFrom: "), std::string::npos);

  TViewItem item(stored);
  ASSERT_TRUE(item.Load(true));
  EXPECT_EQ(item.Memo.view().rfind("*Saved As Template:", 0), 0u);
  TDialogs opener;
  opener.AnswerMessage(TDialogResult::Yes);
  TComposeContext c = Context();
  c.Dialogs = &opener;
  // Reopened on a later day, the saved template's date in the body becomes the new date; the
  // subject keeps its date.
  c.Now = EncodeDateTime({2027, 1, 5, 8, 0, 0, 0});
  TComposeData back;
  ASSERT_TRUE(TemplateMail(back, account_, item, c));
  EXPECT_EQ(back.Subject, d.Subject);
  EXPECT_EQ(back.ToList, (Lines{"Bob <bob@example.com>"}));
  EXPECT_EQ(back.Body, (Lines{"日付: 2027/01/05", "", "以上"}));
  ASSERT_EQ(back.Attachments.size(), 1u);
  EXPECT_EQ(back.Attachments[0].FileName, "agenda.pdf");
  EXPECT_EQ(back.Attachments[0].Data, f.Data);
}

TEST_F(ComposeRulesTest, SignatureBlocks) {
  // One block: inserted without asking.
  EXPECT_EQ(ChooseSignature(dialogs_, "t", "\"a\",\"b\"", now_), "a\r\nb");
  EXPECT_TRUE(dialogs_.lists.empty());
  // Cancel or no choice: nothing.
  EXPECT_EQ(ChooseSignature(dialogs_, "t", account_.SMTPSignature, now_), "");
  ASSERT_EQ(dialogs_.lists.size(), 1u);
  EXPECT_TRUE(dialogs_.lists[0].multiSelect);
  // The items are shown in quoted form with %DATE% already expanded; the empty selection yields an
  // empty signature.
  EXPECT_EQ(dialogs_.lists[0].items, (Lines{"\"-- \",\"Me 2026/12/16\"", "\"-- \",\"Formal Me\""}));
  // Preset mode: one item, chosen blocks trimmed.
  dialogs_.itemAnswers = {{1}};
  // Blank lines split the text into the blocks "A=1" and " DispName=x "; choosing item 1 returns
  // it trimmed.
  EXPECT_EQ(ChooseBlocks(dialogs_, "c", "p", "A=1\r\n\r\n\r\n DispName=x \r\n", true, "Cancel"), "DispName=x");
  EXPECT_TRUE(dialogs_.lists[1].presetMode);
  EXPECT_FALSE(dialogs_.lists[1].multiSelect);
  // A new mail gets the two empty lines and the chosen signature.
  dialogs_.itemAnswers = {{1}};
  TComposeData d;
  // The queued choice picks the second signature block. Cc stays empty because AddSent is not set.
  NewMail(d, account_, Context());
  EXPECT_EQ(d.Body, (Lines{"", "", "-- ", "Formal Me"}));
  EXPECT_TRUE(d.CcList.empty());
}

}  // namespace
}  // namespace brevilo
