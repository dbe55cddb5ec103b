// POP3 workers against a private Dovecot on loopback.
#include "transport/Pop3Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "transport/TestServers.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Dovecot is started with this password and `Configure` uses it by default; tests check it never
// appears in a log.
const std::string kPassword = "pop-Secret1";

// The message number goes into the sender, the subject and the seconds of the Date. For n=3 the
// Date ends in "10:00:03 +0900".
std::string Message(int n, const std::string& body) {
  return "From: sender" + std::to_string(n) + "@test.local\r\nTo: user@test.local\r\nSubject: m" +
         std::to_string(n) + "\r\nDate: Tue, 1 Dec 2026 10:00:0" + std::to_string(n) + " +0900\r\n\r\n" + body;
}

class Pop3Test : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() {
    StartDovecot("user", kPassword);
  }
  // Empties `cur` and `new` before each test, since the suite shares one Dovecot, so message
  // counts start at zero.
  void SetUp() override {
    for (const char* sub : {"/cur", "/new"})
      for (const auto& e : fs::directory_iterator(dovecot_->MaildirPath("") + sub)) fs::remove(e.path());
  }

  // Configures a worker for the family: TLS with USER/PASS, or plain with APOP.
  void Configure(TPop3Worker& w, bool tls, const std::string& password = kPassword) {
    w.Host = tls ? "localhost" : "127.0.0.1";
    w.Port = static_cast<uint16_t>(tls ? dovecot_->Pop3sPort() : dovecot_->Pop3Port());
    w.User = "user";
    w.Password = password;
    // APOP is used only for the plain family; the TLS family sends USER/PASS.
    w.UseAPOP = !tls;
  }
};

// Returns the concrete worker as a `unique_ptr`, so it converts to the base pointer in the
// `if`/`else` branches.
template <class Worker>
std::unique_ptr<Worker> Make() {
  return std::make_unique<Worker>();
}

// Three messages are listed. LIST and UIDL each fire once with three lines, then headers come
// newest first with zero-based indexes 2, 1, 0.
TEST_F(Pop3Test, ListingFetchesHeadersNewestFirstInBothFamilies) {
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Message(n, "body\r\n"));
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "POP3S USER/PASS" : "POP3 APOP");
    std::unique_ptr<TPop3TopWorker> w;
    if (tls)
      w = Make<TPOP3sTopThread>();
    else
      w = Make<TPOP3TopThread>();
    Configure(*w, tls);
    std::vector<std::string> events;
    std::vector<int> indexes;
    std::vector<std::string> subjects;
    w->OnList = [&] { events.push_back("list " + std::to_string(w->ListLines.size())); };
    w->OnUidl = [&] { events.push_back("uidl " + std::to_string(w->UidlLines.size())); };
    w->OnHeader = [&] {
      indexes.push_back(w->Index);
      for (const auto& l : w->HeaderLines)
        if (l.rfind("Subject: ", 0) == 0) subjects.push_back(l.substr(9));
    };
    w->Execute();
    EXPECT_FALSE(w->Failed()) << w->Log;
    EXPECT_EQ(events, (std::vector<std::string>{"list 3", "uidl 3"}));
    EXPECT_EQ(indexes, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(subjects, (std::vector<std::string>{"m3", "m2", "m1"}));
    // LIST lines start with the message number counted from 1, unlike the zero-based `Index`.
    EXPECT_EQ(w->ListLines[0].rfind("1 ", 0), 0u);
    // Credentials appear in the log as xxxx, in the PASS or APOP line.
    EXPECT_NE(w->Log.find(tls ? ">PASS xxxx" : ">APOP user xxxx"), std::string::npos);
    EXPECT_EQ(w->Log.find(kPassword), std::string::npos);
    EXPECT_NE(w->Outcome().kind, TOutcomeKind::LoginRefused);
  }
}

TEST_F(Pop3Test, DownloadKeepsTheMessageTextExactlyAndMatchesIdsWithoutCase) {
  // The body covers the dot-stuffing cases: a line that is only ".", lines starting with ".." and
  // with ".", and a final "." with no line break. The retrieved text must come back byte for byte.
  const std::string body = "first\r\n.\r\n..two dots\r\n.leading\r\nends with a period.\r\n.";
  dovecot_->AddMessage("", Message(1, "other\r\n"));
  dovecot_->AddMessage("", Message(2, body + "\r\n"));
  // Find the id of message 2 first.
  TPOP3sTopThread lister;
  Configure(lister, true);
  lister.Execute();
  ASSERT_EQ(lister.UidlLines.size(), 2u);
  // The UIDL line is "<number> <id>", so the id is everything after the first space.
  std::string id = lister.UidlLines[1].substr(lister.UidlLines[1].find(' ') + 1);
  std::string lowered = id;
  // The id is upper-cased into `lowered`, so a match proves ids are compared without regard to
  // case.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::toupper);
  ASSERT_NE(lowered, id);  // the ids carry lower-case hex digits

  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "POP3S" : "POP3");
    std::unique_ptr<TPop3RetrWorker> w;
    if (tls)
      w = Make<TPOP3sRetrThread>();
    else
      w = Make<TPOP3RetrThread>();
    Configure(*w, tls);
    // Only message 2 matches, at zero-based index 1; the unknown id is skipped without failing the
    // run.
    w->WantedUids = {lowered, "no-such-id"};
    std::vector<std::string> texts;
    std::vector<int> indexes;
    std::vector<std::string> statuses;
    w->OnStatus = [&] { statuses.push_back(w->Status); };
    w->OnMessage = [&] {
      indexes.push_back(w->Index);
      texts.push_back(JoinCrLf(w->MessageLines));
    };
    w->Execute();
    EXPECT_FALSE(w->Failed()) << w->Log;
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(indexes[0], 1);
    // The comparison excludes the trailing CRLF added when the message was stored; joining the
    // lines does not restore it.
    EXPECT_EQ(texts[0], Message(2, body));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "OK: 1/2"), statuses.end());
  }
}

TEST_F(Pop3Test, DeleteTakesEffectWithQuit) {
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Message(n, "b\r\n"));
  TPOP3sTopThread lister;
  Configure(lister, true);
  lister.Execute();
  ASSERT_EQ(lister.UidlLines.size(), 3u);
  std::string id1 = lister.UidlLines[0].substr(lister.UidlLines[0].find(' ') + 1);
  std::string id3 = lister.UidlLines[2].substr(lister.UidlLines[2].find(' ') + 1);

  // Deletes messages 1 and 3 over plain POP3 with APOP. Deletions are reported from the highest
  // index down (2, then 0), and only one message is left after QUIT.
  TPOP3DeleThread w;
  Configure(w, false);
  w.WantedUids = {id1, id3};
  std::vector<int> deleted;
  w.OnDeleted = [&] { deleted.push_back(w.Index); };
  w.Execute();
  EXPECT_FALSE(w.Failed()) << w.Log;
  EXPECT_EQ(deleted, (std::vector<int>{2, 0}));
  EXPECT_EQ(dovecot_->MessageCount(""), 1u);
}

TEST_F(Pop3Test, StopRequestDuringDownloadEndsWithoutQuit) {
  for (int n = 1; n <= 10; ++n) dovecot_->AddMessage("", Message(n, "b\r\n"));
  TPOP3sTopThread lister;
  Configure(lister, true);
  lister.Execute();
  ASSERT_EQ(lister.UidlLines.size(), 10u);
  TPOP3sRetrThread w;
  Configure(w, true);
  for (const auto& l : lister.UidlLines) w.WantedUids.push_back(l.substr(l.find(' ') + 1));
  int messages = 0;
  w.OnMessage = [&] {
    // Terminating from inside the message callback stops the download after the current message.
    if (++messages == 4) w.Terminate();  // the user cancels after the 4th
  };
  w.Execute();
  EXPECT_EQ(messages, 4);
  // A stopped run never sends QUIT, yet `Finished` is still set.
  EXPECT_EQ(w.Log.find(">QUIT"), std::string::npos);
  EXPECT_TRUE(w.Finished);
}

TEST_F(Pop3Test, EmptyMailboxListsNothingAndSucceeds) {
  TPOP3sTopThread w;
  Configure(w, true);
  int uidlEvents = 0, headers = 0;
  w.OnUidl = [&] { ++uidlEvents; };
  w.OnHeader = [&] { ++headers; };
  w.Execute();
  EXPECT_FALSE(w.Failed()) << w.Log;
  // UIDL fires once even with no entries, and since there are no headers, no TOP command is sent.
  EXPECT_EQ(uidlEvents, 1);
  EXPECT_EQ(headers, 0);
  EXPECT_EQ(w.Log.find(">TOP"), std::string::npos);
}

TEST_F(Pop3Test, RefusedPasswordFiresTheEventAndNeverLogsThePassword) {
  for (bool tls : {true, false}) {
    SCOPED_TRACE(tls ? "POP3S USER/PASS" : "POP3 APOP");
    std::unique_ptr<TPop3TopWorker> w;
    if (tls)
      w = Make<TPOP3sTopThread>();
    else
      w = Make<TPOP3TopThread>();
    const std::string wrong = "Wrong-pw-42";
    Configure(*w, tls, wrong);
    w->Execute();
    // The wrong password must map to `LoginRefused` in both families.
    EXPECT_EQ(w->Outcome().kind, TOutcomeKind::LoginRefused);
    EXPECT_TRUE(w->Failed());
    if (tls) {
      EXPECT_NE(w->Log.find(">PASS xxxx"), std::string::npos);
      // With USER/PASS, the refused send also appears masked in the error log.
      EXPECT_NE(w->ErrorLog.find("ERROR: send xxxx"), std::string::npos) << w->ErrorLog;
    }
    EXPECT_EQ(w->Log.find(wrong), std::string::npos);
    EXPECT_EQ(w->ErrorLog.find(wrong), std::string::npos);
    // QUIT is still sent after the refusal.
    EXPECT_NE(w->Log.find(">QUIT"), std::string::npos);
  }
}

TEST_F(Pop3Test, LineBreakInUserOrPasswordIsRefusedBeforeConnecting) {
  TPOP3sTopThread w;
  // A CRLF in the password or an LF in the user name is refused before any connection. The error
  // text is exact, and no connect line is logged.
  Configure(w, true, "pw\r\nDELE 1");
  w.Execute();
  EXPECT_EQ(w.ErrorLog, "ERROR: password contains a line break");
  EXPECT_EQ(w.Log.find("OK: connect"), std::string::npos);
  TPOP3TopThread p;
  Configure(p, false);
  p.User = "user\nDELE 1";
  p.Execute();
  EXPECT_EQ(p.ErrorLog, "ERROR: user name contains a line break");
}

}  // namespace
}  // namespace brevilo
