// The server mailbox's data rules, and a whole list/download/delete round
// through TMailboxSession against a private Dovecot.
#include "transport/MailboxDownload.h"

#include <gtest/gtest.h>

#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

TEST(ServerRows, PlaceholdersNewestFirstWithNewMarks) {
  TEMailAccount account;
  account.AddUIDL("UID-B");
  auto rows = ServerRowsFromIds({"1 uid-a", "2 uid-b", "3 uid-c"}, true, account);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Subject, "* 3/3");
  EXPECT_EQ(rows[1].Subject, "* 2/3");
  EXPECT_EQ(rows[2].Subject, "* 1/3");
  EXPECT_EQ(rows[0].Uid, "uid-c");
  EXPECT_TRUE(rows[0].New);
  EXPECT_FALSE(rows[1].New);  // ids compare without regard to case
  auto imap = ServerRowsFromIds({"10", "12"}, false, account);
  EXPECT_EQ(imap[0].Uid, "12");
}

TEST(StoredText, Pop3KeepsTheSendersLinesAndPeriods) {
  EXPECT_EQ(Pop3StoredText({"Subject: a", "", "ends with a period.", "."}, true),
            "UnOpened: Yes\r\nSubject: a\r\n\r\nends with a period.\r\n.\r\n");
  EXPECT_EQ(Pop3StoredText({"x"}, false), "x\r\n");
}

TEST(StoredText, ImapUsesTheLiteralOrStripsTheFetchFraming) {
  EXPECT_EQ(ImapStoredText({"* 1 FETCH (UID 5 RFC822 {3}", "abc)", "t.0004 OK done"}, "a\r\nb", "t.0004", true),
            "UnOpened: Yes\r\na\r\nb");
  // Without a literal: first line, tagged line and closing ")" go.
  EXPECT_EQ(ImapStoredText({"* 1 FETCH (RFC822 {9}", "Subject: x", "", "body", ")", "t.0004 OK Fetch completed"},
                           "", "t.0004", false),
            "Subject: x\r\n\r\nbody\r\n");
}

TEST(ServerSizes, ListLineAndFetchCodes) {
  EXPECT_EQ(Pop3ListSize("3 1234"), 1234);
  EXPECT_EQ(Pop3ListSize("3 x"), -1);
  struct Case {
    std::vector<std::string> frecv;
    long long size;
  } cases[] = {{{"* 1 FETCH (UID 9 RFC822.SIZE 4711 RFC822.HEADER {10}"}, 4711},
               {{}, -4},
               {{"* 1 FETCH (UID 9)"}, -3},
               {{"* 1 FETCH (rfc822.size 12"}, -2},
               {{"* 1 FETCH (RFC822.SIZE abc RFC822.HEADER"}, -1}};
  for (const auto& c : cases) EXPECT_EQ(ImapFetchSize(c.frecv), c.size);
}

TEST(FolderList, NamesFromListLinesAndTheDefaultChoice) {
  auto names = ParseFolderList({"* LIST (\\HasNoChildren) \".\" \"Sent Items\"", "* LIST (\\HasNoChildren) \".\" INBOX",
                                "* LIST () \"/\" &ZeVnLIqe-", "x OK done"});
  EXPECT_EQ(names, (std::vector<std::string>{"Sent Items", "INBOX", "&ZeVnLIqe-"}));
  EXPECT_EQ(DefaultFolderIndex(names), 1);
  EXPECT_EQ(DefaultFolderIndex({"INBOX", "x"}), 0);
  EXPECT_EQ(DefaultFolderIndex({"a", "b"}), 0);
  EXPECT_EQ(DefaultFolderIndex({}), -1);
}

std::string Mail(int n, const std::string& body = "body\r\n") {
  return "From: Sender <s" + std::to_string(n) + "@test.local>\r\nSubject: =?UTF-8?B?5pel5pys?= " + std::to_string(n) +
         "\r\nDate: Tue, 1 Dec 2026 10:00:0" + std::to_string(n) + " +0900\r\n\r\n" + body;
}

class SessionTest : public TServerSuite<::testing::TestWithParam<int>> {
 protected:
  static void SetUpTestSuite() {
    StartDovecot("user", "pw-Session1");
  }
  void SetUp() override {
    fs::remove_all(dovecot_->MaildirPath(""));
    dovecot_->CreateMaildir("");
    mail_ = *dir_ / ("mail" + std::to_string(++serial_));
    fs::create_directories(mail_);
    // 0: POP3 with APOP, 1: POP3S with USER/PASS, 2: IMAPS.
    account_.FileName = *dir_ / ("account" + std::to_string(serial_) + ".txt");
    account_.POP3Host = GetParam() == 0 ? "127.0.0.1" : "localhost";
    account_.POP3Port = GetParam() == 0 ? dovecot_->Pop3Port()
                        : GetParam() == 1 ? dovecot_->Pop3sPort()
                                          : dovecot_->ImapsPort();
    account_.PopOverSsl = GetParam() != 0;
    account_.POP3Apop = GetParam() == 0;
    account_.Imap4 = GetParam() == 2;
    account_.POP3User = "user";
    account_.SetPassword("pw-Session1");
  }
  static int serial_;
  TEMailAccount account_;
  std::string mail_;
};
int SessionTest::serial_ = 0;

TEST_P(SessionTest, ListDownloadRelistAndDelete) {
  const std::string tricky = "line\r\n.\r\n..x\r\nlast line.\r\n";
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Mail(n, n == 2 ? tricky : "body\r\n"));
  TMailboxSession session(account_);
  std::vector<TServerMessage> rows;
  ASSERT_TRUE(session.List(rows)) << session.Log;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Subject, "日本 3");
  EXPECT_EQ(rows[2].From, "Sender <s1@test.local>");
  EXPECT_GT(rows[1].Size, 0);
  for (const auto& r : rows) EXPECT_TRUE(r.New);

  std::vector<std::string> stored;
  ASSERT_TRUE(session.Download({rows[1].Uid}, mail_, stored)) << session.Log;
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(ReadFileText(stored[0]), "UnOpened: Yes\r\n" + Mail(2, tricky));
  EXPECT_FALSE(account_.IsNewUIDL(rows[1].Uid));

  // The id list was saved with the account.
  TEMailAccount reloaded;
  reloaded.LoadFromFile(account_.FileName, false);
  EXPECT_FALSE(reloaded.IsNewUIDL(rows[1].Uid));

  ASSERT_TRUE(session.List(rows));
  EXPECT_TRUE(rows[0].New);
  EXPECT_FALSE(rows[1].New);

  std::vector<std::string> deleted;
  ASSERT_TRUE(session.Delete({rows[1].Uid}, deleted)) << session.Log;
  EXPECT_EQ(deleted, std::vector<std::string>{rows[1].Uid});
  EXPECT_EQ(dovecot_->MessageCount(""), 2u);
  // A listing after the removal forgets the id (IMAP4: INBOX listings only).
  ASSERT_TRUE(session.List(rows));
  EXPECT_EQ(account_.UIDLs.size(), 0u);
}

TEST_P(SessionTest, FailedStoreLeavesTheMessageNew) {
  dovecot_->AddMessage("", Mail(1));
  TMailboxSession session(account_);
  std::vector<TServerMessage> rows;
  ASSERT_TRUE(session.List(rows));
  ASSERT_EQ(rows.size(), 1u);
  std::vector<std::string> stored;
  EXPECT_FALSE(session.Download({rows[0].Uid}, mail_ + "/missing-folder", stored));
  EXPECT_TRUE(stored.empty());
  EXPECT_TRUE(account_.IsNewUIDL(rows[0].Uid));
  EXPECT_NE(session.ErrorLog.find("ERROR: cannot store"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Families, SessionTest, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return std::string(info.param == 0 ? "Pop3Apop" : info.param == 1 ? "Pop3s" : "Imaps"); });

}  // namespace
}  // namespace brevilo
