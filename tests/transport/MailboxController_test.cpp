// The mailbox controller the window and brevilo-cli share: a whole
// list/download/relist/delete round for every account family (STARTTLS
// included) against a private Dovecot, and its rules on events without a
// server: rows that keep their headers and folder, the periodic check's stop
// and count, stale events after Clear, one command at a time.
#include "transport/MailboxController.h"

#include <gtest/gtest.h>

#include "mail/MailFileName.h"
#include "transport/Imap4Thread.h"
#include "transport/Pop3Thread.h"
#include "transport/MailboxTexts.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;
using TKind = TMailboxEvent::TKind;

// n feeds the sender, the subject number and the date's seconds; because the seconds are written
// as "0" followed by n, only n from 0 to 9 gives a valid date. The listing decodes the
// encoded-word subject into the text the list test checks.
std::string Mail(int n, const std::string& body = "body\r\n") {
  return "From: Sender <s" + std::to_string(n) + "@test.local>\r\nSubject: =?UTF-8?B?5pel5pys?= " + std::to_string(n) +
         "\r\nDate: Tue, 1 Dec 2026 10:00:0" + std::to_string(n) + " +0900\r\n\r\n" + body;
}

// Each downloaded message is handed to SaveMessageToFolder together with the target folder.
TMessageSaver DiskSaver() {
  return SaverFromPathFunction([](std::string_view b, const std::string& f) { return SaveMessageToFolder(b, f); });
}

struct TFamily {
  const char* name;
  const char* login;  // the account file's receive login caption
  // Each family picks one of Dovecot's listener ports. The STARTTLS families use the plain POP3
  // and IMAP ports and upgrade on them.
  int (TDovecot::*port)() const;
};
const TFamily kFamilies[] = {
    {"Pop3Apop", "POP3 by APOP", &TDovecot::Pop3Port},
    {"Pop3s", "POP3 by (USER + PASS) over SSL", &TDovecot::Pop3sPort},
    {"Imaps", "IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL", &TDovecot::ImapsPort},
    {"Pop3StartTls", "POP3 by (USER + PASS) over STARTTLS", &TDovecot::Pop3Port},
    {"Imap4StartTls", "IMAP4 by (CRAM-MD5 or \"USER + PASS\") over STARTTLS", &TDovecot::ImapPort},
};

class ControllerTest : public TServerSuite<::testing::TestWithParam<TFamily>> {
 protected:
  static void SetUpTestSuite() { StartDovecot("user", "pw-Session1"); }
  void SetUp() override {
    // The INBOX maildir is wiped and recreated so that every test and family starts with no
    // messages.
    fs::remove_all(dovecot_->MaildirPath(""));
    dovecot_->CreateMaildir("");
    // serial_ gives each test its own mail folder and account file, so downloads and saved id
    // lists never carry over between tests.
    mail_ = *dir_ / ("mail" + std::to_string(++serial_));
    fs::create_directories(mail_);
    ParseAccountKeys(account_, {"POP3Host=localhost", "POP3Port=" + std::to_string((dovecot_->*GetParam().port)()),
                                "POP3User=user", std::string("POP3Login=") + GetParam().login});
    // A file name is needed because a download saves the id list with the account, which the
    // reload below checks.
    account_.FileName = *dir_ / ("account" + std::to_string(serial_) + ".txt");
    account_.SetPassword("pw-Session1");
  }
  static inline int serial_ = 0;
  TEMailAccount account_;
  std::string mail_;
};

TEST_P(ControllerTest, ListDownloadRelistAndDelete) {
  // The body has a lone "." line, a line starting with "..", and a line ending in a period, which
  // tests dot handling in both directions.
  const std::string tricky = "line\r\n.\r\n..x\r\nlast line.\r\n";
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Mail(n, n == 2 ? tricky : "body\r\n"));
  TMailboxController box(account_);
  TRunOutcome outcome = RunMailboxCommand(box, {.command = TMailboxCommand::List});
  ASSERT_TRUE(outcome.Ok()) << outcome.Message() << "\n" << box.LastLog();
  ASSERT_EQ(box.Rows().size(), 3u);
  // Rows run from the last message on the server to the first, so row 0 is message 3 and row 1 is
  // message 2.
  EXPECT_EQ(box.At(0)->Subject, "日本 3");
  EXPECT_GT(box.At(1)->FileSize, 0);
  for (const auto& r : box.Rows()) EXPECT_TRUE(r->Unopened);
  if (account_.PopStartTls) {
    // For the STARTTLS families, the upgrade command (STARTTLS for IMAP4, STLS for POP3) must
    // appear in the log before the handshake succeeds.
    EXPECT_LT(box.LastLog().find(account_.Imap4 ? " STARTTLS" : ">STLS"), box.LastLog().find("OK: TLS handshake"));
  }

  std::vector<std::string> stored;
  const std::string uid = box.At(1)->Uid;
  outcome = RunMailboxCommand(
      box, {.command = TMailboxCommand::Download, .uids = {uid}, .targetFolder = mail_, .save = DiskSaver()},
      [&](const TMailboxEvent& e) {
        if (!e.path.empty()) stored.push_back(e.path);
      });
  ASSERT_TRUE(outcome.Ok()) << outcome.Message();
  ASSERT_EQ(stored.size(), 1u);
  // The stored file is the server's message with "UnOpened: Yes" prepended.
  EXPECT_EQ(ReadFileText(stored[0]), "UnOpened: Yes\r\n" + Mail(2, tricky));  // byte-exact
  EXPECT_FALSE(account_.IsNewUIDL(uid));
  EXPECT_FALSE(box.At(1)->Unopened);
  TEMailAccount reloaded;  // the id list was saved with the account
  reloaded.LoadFromFile(account_.FileName, false);
  EXPECT_FALSE(reloaded.IsNewUIDL(uid));

  // A fresh listing keeps the downloaded id known, while message 3 is still unopened.
  ASSERT_TRUE(RunMailboxCommand(box, {.command = TMailboxCommand::List}).Ok());
  EXPECT_TRUE(box.At(0)->Unopened);
  EXPECT_FALSE(box.At(1)->Unopened);

  std::vector<std::string> deleted;
  outcome = RunMailboxCommand(box, {.command = TMailboxCommand::Delete, .uids = {uid}}, [&](const TMailboxEvent& e) {
    if (e.kind == TKind::Deleted) deleted.push_back(e.id);
  });
  ASSERT_TRUE(outcome.Ok()) << outcome.Message();
  EXPECT_EQ(deleted, std::vector<std::string>{uid});
  EXPECT_EQ(box.Rows().size(), 2u);
  // The delete reached the server, not only the rows.
  EXPECT_EQ(dovecot_->MessageCount(""), 2u);
  // A listing after the removal forgets the id.
  ASSERT_TRUE(RunMailboxCommand(box, {.command = TMailboxCommand::List}).Ok());
  // Neither remaining message was downloaded, so once the deleted id leaves the listing, no known
  // ids remain.
  EXPECT_EQ(account_.UIDLs.size(), 0u);
}

TEST_P(ControllerTest, FailedStoreLeavesTheMessageNewAndSaysWhy) {
  dovecot_->AddMessage("", Mail(1));
  TMailboxController box(account_);
  ASSERT_TRUE(RunMailboxCommand(box, {.command = TMailboxCommand::List}).Ok());
  ASSERT_EQ(box.Rows().size(), 1u);
  // The target subfolder does not exist, so the save fails.
  const TRunOutcome outcome = RunMailboxCommand(
      box, {.command = TMailboxCommand::Download, .uids = {box.At(0)->Uid}, .targetFolder = mail_ + "/missing",
            .save = DiskSaver()});
  EXPECT_EQ(outcome.kind, TOutcomeKind::StoreFailed);
  EXPECT_NE(outcome.text.find("を保存できません"), std::string::npos) << outcome.text;
  EXPECT_TRUE(account_.IsNewUIDL(box.At(0)->Uid));
  EXPECT_TRUE(box.At(0)->Unopened);
}

// Each instance is named after its family, for example ControllerTest/Imaps.
INSTANTIATE_TEST_SUITE_P(Families, ControllerTest, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a server: events fed as a worker would send them.
class ControllerRules : public ::testing::Test {
 protected:
  void SetUp() override { account_.FileName = dir_ / "account.txt"; }
  // Begins a command whose events the test plays itself; returns its generation.
  unsigned Begin(TMailboxController& box, TMailboxRequest request) {
    std::string refusal;
    unsigned generation = 0;
    // The previous worker is released before a new command begins.
    worker_.reset();
    // generation is captured by reference; the hook on the next line fills it on this thread,
    // before Begin's caller returns.
    worker_ = box.Begin(request, [&generation](TMailboxEvent e) { generation = e.generation; }, refusal);
    EXPECT_TRUE(worker_) << refusal;
    worker_->OnStatus();  // the controller's own hook: reports its generation
    return generation;
  }
  // Ids, Header and Done build events tagged with a generation. Apply only acts on the generation
  // of the current command, as the Clear test shows.
  static TMailboxEvent Ids(unsigned g, std::vector<std::string> ids) {
    TMailboxEvent e;
    e.kind = TKind::IdList;
    e.generation = g;
    e.list = std::move(ids);
    return e;
  }
  static TMailboxEvent Header(unsigned g, const std::string& id) {
    TMailboxEvent e;
    e.kind = TKind::Header;
    e.generation = g;
    e.id = id;
    // Every header gives the subject "mail <id>" and a size of 100, so the rows can be recognised
    // after a later check.
    e.header = {"From: s@test.local", "Subject: mail " + id, "Date: Tue, 1 Dec 2026 10:00:00 +0900"};
    e.size = 100;
    return e;
  }
  static TMailboxEvent Done(unsigned g, TRunOutcome outcome = {}) {
    TMailboxEvent e;
    e.kind = TKind::Finished;
    e.generation = g;
    e.outcome = outcome;
    return e;
  }
  TTempDir dir_;
  TEMailAccount account_;
  std::unique_ptr<TMailThread> worker_;
};

TEST_F(ControllerRules, PeriodicCheckKeepsListedRowsAndCountsEveryNewMessageOnce) {
  TMailboxController box(account_);
  // A full listing of five; two were downloaded before.
  account_.AddUIDL("1");
  account_.AddUIDL("2");
  unsigned g = Begin(box, {.command = TMailboxCommand::List});
  box.Apply(Ids(g, {"1", "2", "3", "4", "5"}));
  // Headers arrive from the last id to the first, as a worker reading from the top sends them.
  for (const char* id : {"5", "4", "3", "2", "1"}) box.Apply(Header(g, id));
  box.Apply(Done(g));
  ASSERT_EQ(box.Rows().size(), 5u);
  // Five messages minus the two known ids leaves three new ones.
  EXPECT_EQ(box.CountNew(), 3);
  EXPECT_EQ(box.NewSinceLastNotice(), 3);

  // The check sees one more message and looks only at its header.
  g = Begin(box, {.command = TMailboxCommand::Check});
  box.Apply(Ids(g, {"1", "2", "3", "4", "5", "6"}));
  box.Apply(Header(g, "6"));
  box.Apply(Done(g));
  ASSERT_EQ(box.Rows().size(), 6u);
  for (long row = 0; row < 6; ++row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(box.At(row)->HeaderLoaded);  // no row turned back into a placeholder
    EXPECT_EQ(box.At(row)->Subject, "mail " + std::to_string(6 - row));
    EXPECT_EQ(box.At(row)->FileSize, 100);
  }
  EXPECT_EQ(box.CountNew(), 4);  // every message on the server not downloaded, not only those at the top
  // A new id since the last notice makes it report the whole count again, 4, not only the one
  // arrival.
  EXPECT_EQ(box.NewSinceLastNotice(), 4);
  // The same messages again: no second notice.
  g = Begin(box, {.command = TMailboxCommand::Check});
  box.Apply(Ids(g, {"1", "2", "3", "4", "5", "6"}));
  box.Apply(Done(g));
  // No unseen id since the last notice gives 0.
  EXPECT_EQ(box.NewSinceLastNotice(), 0);
}

TEST_F(ControllerRules, CheckStopsOnTheWorkersThreadAtAKnownIdOrAfterTwentyOneHeaders) {
  account_.AddUIDL("uid-40");
  TMailboxController box(account_);
  std::string refusal;
  auto w = box.Begin({.command = TMailboxCommand::Check}, [](TMailboxEvent) {}, refusal);
  // The check worker for this POP3 account is a TPop3TopWorker; the test plays its loop itself,
  // from the last index down, until the worker marks itself terminated.
  auto* pop = dynamic_cast<TPop3TopWorker*>(w.get());
  ASSERT_TRUE(pop);
  for (int i = 1; i <= 50; ++i) pop->UidlLines.push_back(std::to_string(i) + " uid-" + std::to_string(i));
  int headers = 0;
  // Index 49 is uid-50. With uid-40 known, OnHeader runs for uid-50 down to uid-40 and stops after
  // the known id: 11 calls.
  for (pop->Index = 49; pop->Index >= 0 && !pop->Terminated(); --pop->Index, ++headers) pop->OnHeader();
  EXPECT_EQ(headers, 11);  // uid-50 down to the known uid-40

  // With no known ids, only the cap of 21 headers ends the loop.
  account_.UIDLs.Clear();
  TMailboxController fresh(account_);
  w = fresh.Begin({.command = TMailboxCommand::Check}, [](TMailboxEvent) {}, refusal);
  pop = dynamic_cast<TPop3TopWorker*>(w.get());
  for (int i = 1; i <= 50; ++i) pop->UidlLines.push_back(std::to_string(i) + " uid-" + std::to_string(i));
  headers = 0;
  for (pop->Index = 49; pop->Index >= 0 && !pop->Terminated(); --pop->Index, ++headers) pop->OnHeader();
  EXPECT_EQ(headers, 21);
}

TEST_F(ControllerRules, OneCommandAtATimeAndClearIgnoresWhatCameBefore) {
  TMailboxController box(account_);
  const unsigned check = Begin(box, {.command = TMailboxCommand::Check});
  std::string refusal;
  // While the check runs, a second command is refused and the reason is written into refusal.
  EXPECT_FALSE(box.Begin({.command = TMailboxCommand::List}, [](TMailboxEvent) {}, refusal));
  EXPECT_EQ(refusal, "サーバーとの通信中です。終わってから、もう一度操作してください。");

  // Another account becomes current: the old check's late results touch nothing.
  box.Clear();
  account_.UIDLs.Clear();
  account_.AddUIDL("other-account-id");
  // applied is false because this generation belongs to the command that was running before Clear.
  EXPECT_FALSE(box.Apply(Ids(check, {"1", "2"})).applied);
  EXPECT_FALSE(box.Apply(Done(check)).applied);
  EXPECT_TRUE(box.Rows().empty());
  EXPECT_FALSE(account_.IsNewUIDL("other-account-id"));  // not pruned by the old account's listing
  // Clear also ends the busy state, even though the check never finished.
  EXPECT_FALSE(box.Busy());
}

TEST_F(ControllerRules, ImapRowsActOnTheFolderAndUidValidityTheyWereListedFrom) {
  account_.Imap4 = true;
  TMailboxController box(account_);
  unsigned g = Begin(box, {.command = TMailboxCommand::List, .folder = "Archive"});
  TMailboxEvent ids = Ids(g, {"7"});
  // The listing's UIDVALIDITY is kept with the rows and the folder they came from.
  ids.uidValidity = "1234";
  box.Apply(ids);
  box.Apply(Done(g));
  ASSERT_EQ(box.Rows().size(), 1u);
  EXPECT_EQ(box.ListedFolder(), "Archive");
  EXPECT_TRUE(box.CountNew() == 0);  // only the INBOX keeps track of downloads

  for (TMailboxCommand command : {TMailboxCommand::Download, TMailboxCommand::Delete}) {
    // The request names no folder, so the folder and UID validity the workers get can only come
    // from the listing.
    g = Begin(box, {.command = command, .uids = {"7"}, .save = DiskSaver()});
    if (auto* eml = dynamic_cast<TImap4EmlThread*>(worker_.get())) {
      EXPECT_EQ(eml->Folder, "Archive");
      EXPECT_EQ(eml->ExpectedUidValidity, "1234");
    } else {
      auto* del = dynamic_cast<TImap4DeleteThread*>(worker_.get());
      ASSERT_TRUE(del);
      EXPECT_EQ(del->Folder, "Archive");
      EXPECT_EQ(del->ExpectedUidValidity, "1234");
    }
    // Finishing each command lets the next Begin through.
    box.Apply(Done(g));
  }
  std::string refusal;
  // An id that is not listed is never fetched.
  EXPECT_FALSE(box.Begin({.command = TMailboxCommand::Download, .uids = {"8"}}, [](TMailboxEvent) {}, refusal));
  // UidValidityOf takes the value from the untagged OK line's UIDVALIDITY code.
  EXPECT_EQ(UidValidityOf({"* OK [UIDVALIDITY 1234] UIDs valid", "a OK [READ-WRITE] SELECT completed"}), "1234");
}

TEST(MailboxWorkers, OneFactoryFillsEveryInputIncludingStartTls) {
  TEMailAccount account;
  ParseAccountKeys(account, {"POP3Host=mail.test", "POP3Port=110", "POP3User=me",
                             "POP3Login=POP3 by (USER + PASS) over STARTTLS"});
  account.SetPassword("pw");
  for (TMailboxCommand c : {TMailboxCommand::List, TMailboxCommand::Check, TMailboxCommand::Download,
                            TMailboxCommand::Show, TMailboxCommand::Delete}) {
    // One factory serves every command and fills host, port, the STARTTLS flag and the login from
    // the account.
    auto w = MakeMailboxWorker(c, account);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Host, "mail.test");
    EXPECT_EQ(w->Port, 110);
    EXPECT_TRUE(w->StartTls);
    EXPECT_TRUE(w->UsesTls());
    auto* pop = dynamic_cast<TPop3Worker*>(w.get());
    ASSERT_TRUE(pop);
    EXPECT_EQ(pop->User, "me");
    EXPECT_EQ(pop->Password, "pw");
  }
  // FolderList gets no worker for this POP3 account.
  EXPECT_FALSE(MakeMailboxWorker(TMailboxCommand::FolderList, account));
  ParseAccountKeys(account, {"POP3Login=IMAP4 by (CRAM-MD5 or \"USER + PASS\") over STARTTLS", "POP3Port=143"});
  auto imap = MakeMailboxWorker(TMailboxCommand::List, account);
  // Switching the login to IMAP4 makes List produce an IMAP header worker that keeps STARTTLS.
  ASSERT_TRUE(dynamic_cast<TImap4HeaderThread*>(imap.get()));
  EXPECT_TRUE(imap->StartTls);
}

TEST(MailboxTexts, CheckPeriodAndNoticeTexts) {
  const std::pair<const char*, int> periods[] = {
      {"しない", 0}, {"1分（主に動作チェック用）", 1}, {"5分間隔", 5}, {"60分間隔", 60}, {"", 0}};
  // An empty entry gives 0, like "しない".
  for (const auto& [entry, minutes] : periods) EXPECT_EQ(CheckPeriodMinutes(entry), minutes) << entry;

  TCalendar c{2026, 12, 16, 9, 5, 7, 0};
  // The notice shows only the time of day, as hh:mm:ss.
  EXPECT_EQ(NewMailNoticeText(3, EncodeDateTime(c)), "未ダウンロードのメールが\r\n3通 あります\r\n\r\n(checked at 09:05:07)");
  // From 20 messages on, the count is written as 20通以上; rfind with position 0 checks that the text
  // starts with it.
  EXPECT_EQ(NewMailNoticeText(20, EncodeDateTime(c)).rfind("未ダウンロードのメールが\r\n20通以上 あります\r\n", 0), 0u);

  TEMailAccount account;
  account.DispName = "仕事";
  account.POP3Host = "pop.test";
  account.POP3Port = 110;
  EXPECT_EQ(MailboxCaption(account), "サーバーにあるメールのリスト: \"仕事\" (pop.test:110)");
  EXPECT_EQ(MailboxStatusText(2, 10), "SelCount = 2 / 10");
}

}  // namespace
}  // namespace brevilo
