// Workers against servers that misbehave: each script row is what the server
// says or does. Whatever happens, the session ends within its time limits
// with a clear error, memory stays within the reply limits, nothing more is
// sent after the fault, and nothing half-received is stored or recorded.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "accounts/EMailAccount.h"
#include "transport/Imap4Thread.h"
#include "transport/LoginWorkers.h"
#include "mail/MailFileName.h"
#include "transport/MailboxController.h"
#include "transport/Pop3Thread.h"
#include "transport/ScriptedServer.h"
#include "transport/SmtpThread.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

const std::string kPassword = "hostile-Pw3";

class HostileServer : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() { StartPki(); }
  std::unique_ptr<TScriptedServer> Server(std::vector<std::string> rows, int dripMs = 1000) {
    return std::make_unique<TScriptedServer>(std::move(rows), pki_->Cert("server"), pki_->Key("server"), dripMs);
  }
  // An account of the login family on the scripted server, its password given.
  static TEMailAccount AccountOn(const TScriptedServer& server, const std::string& login) {
    TEMailAccount account;
    ParseAccountKeys(account, {"POP3Host=localhost", "POP3Port=" + std::to_string(server.Port()), "POP3User=user",
                               "POP3Login=" + login});
    account.SetPassword(kPassword);
    return account;
  }
  // A mailbox conversation that goes wrong at one point, for one listed id.
  struct TMailboxCase {
    const char* name;
    std::string login;
    std::vector<std::string> rows;
    std::string uid;
  };
};

TEST_F(HostileServer, FaultsEndTheSessionInTimeWithAClearErrorAndNothingMoreSent) {
  struct Case {
    const char* name;
    char protocol;  // P: POP3 header listing, I: IMAP4 download
    std::vector<std::string> rows;
    std::string error;
    std::string mustNotReach;  // a command the client must not send after the fault
    double maxSeconds;
  } cases[] = {
      {"literal announcing gigabytes", 'I',
       {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1\\r\\n$tag OK done", "C: LOGIN",
        "S: $tag OK in", "C: SELECT", "S: * 1 EXISTS\\r\\n$tag OK selected", "C: UID FETCH",
        "S: * 1 FETCH (UID 7 RFC822 {4294967296000}", "flood 200000"},
       "ERROR: the server announced a literal of 4294967296000 bytes", "", 5},
      {"line that never ends", 'P', {"tls", "flood 300000"}, "ERROR: the server sent a line longer than 65536 bytes",
       "USER", 5},
      {"one byte a second", 'P', {"tls", "drip +OK ready\\r\\n"}, "ERROR: the server's reply is too slow", "USER", 5},
      {"garbage after the greeting", 'P', {"tls", "S: +OK ready\\r\\n@@garbage@@"},
       "ERROR: the server sent data before the command", "USER", 5},
      {"reply before the command", 'P',
       {"tls", "S: +OK ready", "C: USER", "S: +OK send PASS\\r\\n+OK logged in"},
       "ERROR: the server sent data before the command", "PASS", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server(c.rows);
    std::unique_ptr<TMailThread> w;
    int delivered = 0;
    if (c.protocol == 'P') {
      auto p = std::make_unique<TPOP3sTopThread>();
      p->User = "user";
      p->Password = kPassword;
      p->UseAPOP = false;
      p->OnHeader = [&] { ++delivered; };
      w = std::move(p);
    } else {
      auto m = std::make_unique<TImap4EmlThread>();
      m->User = "user";
      m->Password = kPassword;
      m->UidList = {"7"};
      m->OnEml = [&] { ++delivered; };
      w = std::move(m);
    }
    w->Host = "localhost";
    w->Port = server->Port();
    w->MaxLineBytes = 65536;
    w->ReplyTimeoutMs = 2500;  // the silence limit stays at 5 s: only the reply limit can end the drip
    auto start = std::chrono::steady_clock::now();
    w->Execute();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    server->Join();
    EXPECT_NE(w->ErrorLog.find(c.error), std::string::npos) << w->Log;
    EXPECT_TRUE(w->Failed());
    EXPECT_LT(seconds, c.maxSeconds);
    EXPECT_EQ(delivered, 0);
    if (!c.mustNotReach.empty()) {
      EXPECT_EQ(server->ReceivedText().find(c.mustNotReach), std::string::npos) << server->ReceivedText();
    }
  }
}

// A reply that comes before the login command was sent puts the stream out of
// step: the session ends without sending the password, and that is a failed
// run with its protocol error, not a password the server refused (which would
// make the window forget it). A login the server answered with a refusal is one.
TEST_F(HostileServer, AReplyPipelinedBeforeTheLoginIsAProtocolErrorNotARefusedPassword) {
  struct Case {
    const char* name;
    char protocol;  // P: POP3 USER/PASS over TLS, A: plain POP3 (APOP), I: IMAP4, S: SMTP over TLS
    std::vector<std::string> rows;
    TOutcomeKind kind;
    std::string mustNotReach;  // the login command, when it must never leave
  } cases[] = {
      {"POP3 reply before PASS", 'P', {"tls", "S: +OK ready", "C: USER", "S: +OK send PASS\\r\\n+OK logged in"}, TOutcomeKind::ProtocolError,
       "PASS"},
      {"POP3 PASS refused", 'P', {"tls", "S: +OK ready", "C: USER", "S: +OK", "C: PASS", "S: -ERR wrong"}, TOutcomeKind::LoginRefused, ""},
      {"APOP reply before the command", 'A', {"S: +OK ready <1.2@host>\\r\\n-ERR no"}, TOutcomeKind::ProtocolError, "APOP"},
      {"APOP refused", 'A', {"S: +OK ready <1.2@host>", "C: APOP", "S: -ERR wrong"}, TOutcomeKind::LoginRefused, ""},
      {"IMAP4 reply before LOGIN", 'I',
       {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1\\r\\n$tag OK done\\r\\nA9 OK in"}, TOutcomeKind::ProtocolError,
       "LOGIN"},
      {"IMAP4 LOGIN refused", 'I',
       {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1\\r\\n$tag OK done", "C: LOGIN",
        "S: $tag NO wrong"},
       TOutcomeKind::LoginRefused, ""},
      {"SMTP reply before AUTH", 'S', {"tls", "S: 220 ready", "C: EHLO", "S: 250-hi\\r\\n250 AUTH=PLAIN\\r\\n235 ok"},
       TOutcomeKind::ProtocolError, "AUTH"},
      {"SMTP AUTH refused", 'S',
       {"tls", "S: 220 ready", "C: EHLO", "S: 250-hi\\r\\n250 AUTH=PLAIN", "C: AUTH CRAM-MD5", "S: 504 no",
        "C: AUTH PLAIN", "S: 535 wrong"},
       TOutcomeKind::LoginRefused, ""},
      // The server does not take the mechanism it offered: the password is not to blame.
      {"SMTP 504 on the offered mechanism", 'S',
       {"tls", "S: 220 ready", "C: EHLO", "S: 250-hi\\r\\n250 AUTH CRAM-MD5", "C: AUTH CRAM-MD5",
        "S: 504 5.5.4 Unrecognized authentication type"},
       TOutcomeKind::MechanismNotOffered, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server(c.rows);
    std::unique_ptr<TMailThread> w = brevilo::testing::MakeLoginWorker<TImap4HeaderThread>(c.protocol, kPassword);
    w->Host = "localhost";
    w->Port = server->Port();
    w->SilenceTimeoutMs = 1000;
    w->Execute();
    server->Join();
    EXPECT_EQ(w->Outcome().kind, c.kind) << w->Log;
    EXPECT_EQ(w->Outcome().ForgetsPassword(), c.kind == TOutcomeKind::LoginRefused);
    if (c.kind == TOutcomeKind::ProtocolError) {
      EXPECT_NE(w->ErrorLog.find("ERROR: the server sent data before the command"), std::string::npos) << w->Log;
      EXPECT_EQ(server->ReceivedText().find(c.mustNotReach), std::string::npos) << server->ReceivedText();
    }
  }
}

// Through the session the command line uses: the stored password stays.
TEST_F(HostileServer, AReplyBeforePassKeepsTheStoredPassword) {
  auto server = Server({"tls", "S: +OK ready", "C: USER", "S: +OK send PASS\\r\\n-ERR wrong"});
  TEMailAccount account = AccountOn(*server, "POP3 by (USER + PASS) over SSL");
  TMailboxController box(account);
  const TRunOutcome outcome = RunMailboxCommand(box, {.command = TMailboxCommand::List});
  server->Join();
  EXPECT_EQ(outcome.kind, TOutcomeKind::ProtocolError);
  EXPECT_FALSE(outcome.ForgetsPassword());
  EXPECT_EQ(account.GetPassword(), kPassword);
  EXPECT_NE(outcome.text.find("the server sent data before the command"), std::string::npos) << outcome.text;
}

TEST_F(HostileServer, AConnectionDroppedInsideAMessageStoresNothingAndRecordsNoId) {
  const TMailboxCase cases[] = {
      {"IMAP4 literal cut", "IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL",
       {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1\\r\\n$tag OK done", "C: LOGIN",
        "S: $tag OK in", "C: SELECT", "S: * 1 EXISTS\\r\\n$tag OK selected", "C: UID FETCH",
        "S< * 1 FETCH (UID 7 RFC822 {100}\\r\\nSubject: half\\r\\n\\r\\nbo", "drop"},
       "7"},
      {"POP3 message cut", "POP3 by (USER + PASS) over SSL",
       {"tls", "S: +OK ready", "C: USER", "S: +OK", "C: PASS", "S: +OK in", "C: UIDL", "S: +OK\\r\\n1 abc\\r\\n.",
        "C: RETR 1", "S< +OK\\r\\nSubject: half\\r\\n\\r\\nbo", "drop"},
       "abc"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server(c.rows);
    TEMailAccount account = AccountOn(*server, c.login);
    account.FileName = *dir_ / ("account" + std::to_string(++n) + ".txt");
    std::string folder = *dir_ / ("mail" + std::to_string(n));
    fs::create_directories(folder);
    TMailboxController box(account);
    box.AdoptIds({c.uid}, "");
    std::vector<std::string> stored;
    const TRunOutcome outcome = RunMailboxCommand(
        box,
        {.command = TMailboxCommand::Download, .uids = {c.uid}, .targetFolder = folder,
         .save = SaverFromPathFunction([](std::string_view b, const std::string& f) { return SaveMessageToFolder(b, f); })},
        [&](const TMailboxEvent& e) {
          if (!e.path.empty()) stored.push_back(e.path);
        });
    server->Join();
    EXPECT_EQ(outcome.kind, TOutcomeKind::NetworkError) << outcome.text;
    EXPECT_TRUE(stored.empty());
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(account.IsNewUIDL(c.uid));
    TEMailAccount reloaded;
    reloaded.LoadFromFile(account.FileName, false);
    EXPECT_TRUE(reloaded.UIDLs.empty());
  }
}

// A deletion counts only once the server committed it (IMAP4 EXPUNGE, POP3
// QUIT): a refusal there keeps the rows listed and says what failed.
TEST_F(HostileServer, ADeletionTheServerDidNotCommitKeepsTheRows) {
  const TMailboxCase cases[] = {
      {"IMAP4 EXPUNGE refused", "IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL",
       {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1\\r\\n$tag OK done", "C: LOGIN",
        "S: $tag OK in", "C: SELECT", "S: * 1 EXISTS\\r\\n$tag OK selected", "C: UID STORE",
        "S: * 1 FETCH (FLAGS (\\Deleted))\\r\\n$tag OK stored", "C: EXPUNGE", "S: $tag NO mailbox is read-only"},
       "7"},
      {"POP3 QUIT refused", "POP3 by (USER + PASS) over SSL",
       {"tls", "S: +OK ready", "C: USER", "S: +OK", "C: PASS", "S: +OK in", "C: UIDL", "S: +OK\\r\\n1 abc\\r\\n.",
        "C: DELE 1", "S: +OK marked", "C: QUIT", "S: -ERR some deleted messages not removed"},
       "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Server(c.rows);
    TEMailAccount account = AccountOn(*server, c.login);
    TMailboxController box(account);
    box.AdoptIds({c.uid}, "");
    std::vector<std::string> deleted;
    const TRunOutcome outcome = RunMailboxCommand(box, {.command = TMailboxCommand::Delete, .uids = {c.uid}},
                                                  [&](const TMailboxEvent& e) {
                                                    if (e.kind == TMailboxEvent::TKind::Deleted) deleted.push_back(e.id);
                                                  });
    server->Join();
    EXPECT_EQ(outcome.kind, TOutcomeKind::ProtocolError) << outcome.text;
    EXPECT_TRUE(deleted.empty());
    EXPECT_EQ(box.IndexOfUid(c.uid), 0);
  }
}

}  // namespace
}  // namespace brevilo
