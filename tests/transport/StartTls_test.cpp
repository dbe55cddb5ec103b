// STARTTLS for POP3, IMAP4 and SMTP: real servers (Dovecot, the Python SMTP
// server with STARTTLS required) for the working road, scripted servers for
// the refusals. Accounts are made from their login captions, so the account
// core's decoding is part of every fetch.
#include <gtest/gtest.h>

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
#include "mail/TextFile.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Password for the Dovecot user and every account; the tests also search the logs and the server's
// received text for it to show it never appears in the clear.
const std::string kPassword = "tls-Secret7";
// Login captions as an account file spells them, so that decoding the caption is what turns on
// STARTTLS for each protocol.
const std::string kPop3StartTls = "POP3 by (USER + PASS) over STARTTLS";
const std::string kImap4StartTls = "IMAP4 by (CRAM-MD5 or \"USER + PASS\") over STARTTLS";
const std::string kSmtpStartTls = "ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over STARTTLS";

// Builds a small message whose subject is "tls n" and whose Date seconds are "0" followed by n, so
// n=1 gives "10:00:01"; the body follows the blank header line unchanged.
std::string Mail(int n, const std::string& body) {
  return "From: s" + std::to_string(n) + "@test.local\r\nSubject: tls " + std::to_string(n) +
         "\r\nDate: Tue, 1 Dec 2026 10:00:0" + std::to_string(n) + " +0900\r\n\r\n" + body;
}

// Every test in this suite shares the one Dovecot, PKI and temporary folder that the base class
// keeps in static members.
class StartTlsServers : public TServerSuite<> {
 protected:
  // StartDovecot also starts the PKI first, so the certificates exist before Dovecot's
  // configuration names them.
  static void SetUpTestSuite() { StartDovecot("user", kPassword); }

  // An account as the account file would give it: host, port and login caption.
  TEMailAccount Account(const std::string& pop3Login, int port) {
    TEMailAccount a;
    // Only the POP3 keys change from case to case; the SMTP login is always the STARTTLS caption.
    ParseAccountKeys(a, {"POP3Host=localhost", "POP3Port=" + std::to_string(port), "POP3User=user",
                         "POP3Login=" + pop3Login, "SMTPHost=localhost", "SMTPLogin=" + kSmtpStartTls});
    // Each account gets its own file through the shared counter: the first call gives
    // account1.txt, the second account2.txt. This keeps one case's UIDL state out of the next
    // case.
    a.FileName = *dir_ / ("account" + std::to_string(++serial_) + ".txt");
    a.SetPassword(kPassword);
    return a;
  }
  // Static inline, so the count runs on across every test of the suite and is never reset.
  static inline int serial_ = 0;
};

TEST_F(StartTlsServers, FetchOverPop3AndImap4IsByteExactAndTheLoginWentThroughTls) {
  // The body has a lone "." line, a line already starting with two dots, and a trailing dot.
  // Dot-stuffing has to be undone exactly, or the byte comparison at the download fails.
  const std::string body = "first\r\n.\r\n..two dots\r\nlast line.\r\n";
  dovecot_->AddMessage("", Mail(1, body));
  struct Case {
    std::string login;
    int port;
    // The log text that marks the switch request for this protocol; its position is compared with
    // the handshake line and the first USER command.
    const char* command;
  } cases[] = {{kPop3StartTls, dovecot_->Pop3Port(), ">STLS"}, {kImap4StartTls, dovecot_->ImapPort(), " STARTTLS"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.login);
    TEMailAccount account = Account(c.login, c.port);
    // The controller the window and the command line share, with the account's STARTTLS.
    TMailboxController box(account);
    TRunOutcome outcome = RunMailboxCommand(box, {.command = TMailboxCommand::List});
    ASSERT_TRUE(outcome.Ok()) << outcome.Message() << box.LastLog();
    ASSERT_EQ(box.Rows().size(), 1u);
    EXPECT_EQ(box.At(0)->Subject, "tls 1");
    // The switch came before any credential, and the certificate was checked.
    const std::string log = box.LastLog();
    // If the command never appears, the assertion stops this case, so the later ordering checks
    // never run with npos.
    size_t starttls = log.find(c.command);
    ASSERT_NE(starttls, std::string::npos) << log;
    EXPECT_LT(starttls, log.find("OK: TLS handshake"));
    // The first "USER user" in the whole log must also be the first one after the STARTTLS
    // request, so no USER came before it. If USER never appears, both finds return npos and the
    // check still passes.
    EXPECT_EQ(log.find("USER user"), log.find("USER user", starttls));
    EXPECT_EQ(log.find(kPassword), std::string::npos);

    // serial_ now holds the number of the account just made, so case one writes into mail1 and
    // case two into mail2.
    std::string folder = *dir_ / ("mail" + std::to_string(serial_));
    fs::create_directories(folder);
    std::vector<std::string> stored;
    outcome = RunMailboxCommand(
        box,
        {.command = TMailboxCommand::Download, .uids = {box.At(0)->Uid}, .targetFolder = folder,
         .save = SaverFromPathFunction([](std::string_view b, const std::string& f) { return SaveMessageToFolder(b, f); })},
        [&](const TMailboxEvent& e) {
          // Only events that carry a path are counted as stored files.
          if (!e.path.empty()) stored.push_back(e.path);
        });
    ASSERT_TRUE(outcome.Ok()) << outcome.Message();
    ASSERT_EQ(stored.size(), 1u);
    // The saved file is the server's message byte for byte, with one "UnOpened: Yes" header line
    // put in front.
    EXPECT_EQ(ReadFileText(stored[0]), "UnOpened: Yes\r\n" + Mail(1, body));
    // A successful download marks the UID as no longer new for this account.
    EXPECT_FALSE(account.IsNewUIDL(box.At(0)->Uid));

    outcome = RunMailboxCommand(box, {.command = TMailboxCommand::Delete, .uids = {box.At(0)->Uid}});
    ASSERT_TRUE(outcome.Ok()) << outcome.Message();
    EXPECT_TRUE(box.Rows().empty());
    EXPECT_EQ(dovecot_->MessageCount(""), 0u);
    // The delete emptied INBOX, so a fresh copy is put back for the next protocol.
    dovecot_->AddMessage("", Mail(1, body));  // for the next family
  }
  // Dovecot notes "TLS" on every login made through it.
  std::string log = dovecot_->Log();
  size_t logins = 0, tlsLogins = 0;
  for (const std::string& line : SplitTextLines(log)) {
    if (line.find("Login: user=<user>") == std::string::npos) continue;
    ++logins;
    // Adds one when the login line mentions TLS and zero when it does not.
    tlsLogins += line.find("TLS") != std::string::npos;
  }
  // Expects at least one login for each of the three commands in each of the two cases, which is
  // six in all.
  EXPECT_GE(logins, 6u);
  EXPECT_EQ(tlsLogins, logins) << log;
}

TEST_F(StartTlsServers, SendOverSmtpStartTlsTakesMechanismsOnlyFromTheSecondEhlo) {
  TSmtpServerOptions o;
  o.starttls = true;
  o.requireTls = true;
  o.requireAuth = true;
  o.mechs = "PLAIN";
  o.preTlsMechs = "CRAM-SHA1";  // a client reading the first EHLO would try this and fail
  o.password = kPassword;
  TSmtpTestServer server(*pki_, *dir_ / "smtp", o);
  auto worker = std::make_unique<TSMTPsThread>();
  worker->Host = "localhost";
  worker->Port = static_cast<uint16_t>(server.Port());
  worker->StartTls = true;
  worker->User = "user";
  worker->Password = kPassword;
  worker->HeloName = "localhost";
  worker->MailFrom = "<from@test.local>";
  worker->Recipients = {"<to@test.local>"};
  // The last line starts with a dot, so the client must send it as "..dot line". The expected
  // data.raw holds exactly that, with CR LF after each line.
  worker->Lines = {"Subject: over STARTTLS", "", "Hello.", ".dot line"};
  worker->Execute();
  EXPECT_FALSE(worker->Failed()) << worker->Log;
  EXPECT_EQ(server.SessionFile(1, "data.raw"), "Subject: over STARTTLS\r\n\r\nHello.\r\n..dot line\r\n");
  // CRAM-MD5 is always tried first; CRAM-SHA1, offered only before TLS, never.
  EXPECT_EQ(server.SessionFile(1, "auth.txt"), "CRAM-MD5 unknown\nPLAIN ok\n");
  std::string commands = server.SessionFile(1, "commands.txt");
  // rfind with position 0 only tests for a prefix. The session must open with EHLO, STARTTLS, the
  // handshake marker and then a second EHLO.
  EXPECT_EQ(commands.rfind("EHLO localhost\nSTARTTLS\n-- TLS --\nEHLO localhost\n", 0), 0u) << commands;
}

// What a refused STARTTLS must leave behind: a clear error, and no login
// command on the server's side.
void ExpectRefusedBeforeLogin(TMailThread& w, TScriptedServer& server, const std::string& error) {
  w.Execute();
  // Joining the scripted server first means ReceivedText holds everything the client sent.
  server.Join();
  EXPECT_NE(w.ErrorLog.find(error), std::string::npos) << w.Log;
  // All three causes (no offer, a certificate for another host, data sent early) must end in the
  // same outcome kind.
  EXPECT_EQ(w.Outcome().kind, TOutcomeKind::TlsRefused) << w.Outcome().text;
  std::string received = server.ReceivedText();
  // The client's STLS, STARTTLS, CAPABILITY and EHLO contain none of these words. A match can
  // therefore only be a login, a mail command or a polite close, and none of them may follow a
  // refused switch.
  for (const char* word : {"USER", "PASS", "AUTH", "LOGIN", "APOP", "MAIL", "QUIT", "LOGOUT"})
    EXPECT_EQ(received.find(word), std::string::npos) << word << " reached the server:\n" << received;
  EXPECT_EQ(received.find(kPassword), std::string::npos);
}

class StartTlsRefusals : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() { StartPki(); }
};

TEST_F(StartTlsRefusals, NoOfferWrongHostOrPipelinedReplyEndTheSessionBeforeAnyLogin) {
  // Only a prefix: any reason text after "STARTTLS: " matches, because the check is a substring
  // search of ErrorLog.
  const std::string notOffered = "ERROR: STARTTLS: ";
  const std::string wrongHost = "ERROR: certificate: 証明書がこのサーバー名のものではありません (hostname mismatch)";
  const std::string early = "ERROR: STARTTLS: the server sent data before the TLS handshake";
  struct Case {
    std::string name;
    char protocol;  // P, I, S
    std::string cert;
    // The pipelined rows send a second reply in the same write as the go-ahead, before any
    // handshake; the client must treat those bytes as a refusal.
    std::vector<std::string> rows;
    std::string error;
  } cases[] = {
      {"POP3 without STLS", 'P', "server", {"S: +OK ready", "C: STLS", "S: -ERR unknown command"}, notOffered},
      {"POP3 wrong host", 'P', "wrong-host", {"S: +OK ready", "C: STLS", "S: +OK begin", "tls"}, wrongHost},
      {"POP3 pipelined", 'P', "server", {"S: +OK ready", "C: STLS", "S: +OK begin\\r\\n+OK user accepted", "tls"}, early},
      {"IMAP4 without STARTTLS", 'I', "server",
       {"S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 AUTH=PLAIN\\r\\n$tag OK done"}, notOffered},
      {"IMAP4 wrong host", 'I', "wrong-host",
       {"S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS\\r\\n$tag OK done", "C: STARTTLS",
        "S: $tag OK begin", "tls"},
       wrongHost},
      {"IMAP4 pipelined", 'I', "server",
       {"S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 STARTTLS\\r\\n$tag OK done", "C: STARTTLS",
        "S: $tag OK begin\\r\\n* CAPABILITY IMAP4rev1 AUTH=PLAIN", "tls"},
       early},
      {"SMTP without STARTTLS", 'S', "server", {"S: 220 ready", "C: EHLO", "S: 250-test\\r\\n250 AUTH PLAIN LOGIN"},
       notOffered},
      {"SMTP wrong host", 'S', "wrong-host",
       {"S: 220 ready", "C: EHLO", "S: 250-test\\r\\n250 STARTTLS", "C: STARTTLS", "S: 220 go", "tls"}, wrongHost},
      {"SMTP pipelined", 'S', "server",
       {"S: 220 ready", "C: EHLO", "S: 250-test\\r\\n250 STARTTLS", "C: STARTTLS",
        "S: 220 go\\r\\n250-test\\r\\n250 AUTH PLAIN", "tls"},
       early},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "wrong-host" certificate is signed by the trusted CA but names only wrong.example, so
    // the failure can come only from the host name check.
    TScriptedServer server(c.rows, pki_->Cert(c.cert), pki_->Key(c.cert));
    std::unique_ptr<TMailThread> w = brevilo::testing::MakeLoginWorker<TImap4FolderListThread>(c.protocol, kPassword);
    w->Host = "localhost";
    w->Port = server.Port();
    // Without this flag the worker would not attempt the switch that each script expects.
    w->StartTls = true;
    ExpectRefusedBeforeLogin(*w, server, c.error);
  }
}

}  // namespace
}  // namespace brevilo
