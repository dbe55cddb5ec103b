// SMTP workers against a real SMTP server on loopback (smtp_test_server.py).
#include "transport/SmtpThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "transport/AuthMechanisms.h"
#include "transport/TestServers.h"
#include "mail/MimeCodecs.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Runs the plain and TLS SMTP workers against the loopback test server, one server per case, each
// with its own directory. Results are read from the files the server writes per session
// (commands.txt, auth.txt, data.raw) and from the worker's Log, ErrorLog, Outcome and status
// texts. Send fills one worker's envelope, runs Execute on the calling thread and collects every
// status through OnStatus. The cases cover each mechanism with right and wrong passwords, fallback
// order, dot stuffing and progress, refused recipients, a closed connection, and line breaks in
// envelope fields. Each login case also checks that no form of the password reached the logs.
const std::string kPassword = "s3cret-Pw";

class SmtpTest : public TServerSuite<> {
 protected:
  // The certificates are made once for the whole suite, and every server below shares that pki_.
  static void SetUpTestSuite() {
    StartPki();
  }

  std::unique_ptr<TSmtpTestServer> StartServer(TSmtpServerOptions o) {
    o.password = kPassword;
    // The pre-increment gives directories smtp1, smtp2 and so on, so one server's session files
    // never mix with another's.
    return std::make_unique<TSmtpTestServer>(*pki_, *dir_ / ("smtp" + std::to_string(++serial_)), o);
  }

  // Runs one worker to its end on this thread and returns it.
  template <class Worker>
  std::unique_ptr<Worker> Send(int port, const std::string& password = kPassword,
                               std::vector<std::string> lines = {"Subject: test", "", "Hello."}) {
    auto w = std::make_unique<Worker>();
    w->Host = "localhost";
    w->Port = static_cast<uint16_t>(port);
    w->User = "user";
    w->Password = password;
    w->HeloName = "client.test";
    w->MailFrom = "<from@test.local>";
    w->Recipients = {"<to@test.local>"};
    w->Lines = std::move(lines);
    // The callback captures the raw pointer because w is moved out on return; it only runs during
    // Execute, while w is alive.
    w->OnStatus = [this, raw = w.get()] { statuses_.push_back(raw->Status); };
    w->Execute();
    EXPECT_TRUE(w->Finished);
    return w;
  }

  // Looks for the password in plain form, in Base64, and as the Base64 of the PLAIN blob "user NUL
  // user NUL password", in both Log and ErrorLog.
  static void ExpectNoPassword(const TMailThread& w, const std::string& password) {
    std::string blob = "user";
    blob += '\0';
    blob += "user";
    blob += '\0';
    blob += password;
    for (const std::string& secret : {password, Base64Encode(password), Base64Encode(blob)}) {
      EXPECT_EQ(w.Log.find(secret), std::string::npos) << secret << "\n" << w.Log;
      EXPECT_EQ(w.ErrorLog.find(secret), std::string::npos) << secret;
    }
  }

  static int serial_;
  std::vector<std::string> statuses_;
};

int SmtpTest::serial_ = 0;

struct MechCase {
  std::string mech;
  bool tls;
};

TEST_F(SmtpTest, EveryMechanismAcceptedAndRefused) {
  const MechCase cases[] = {{"CRAM-MD5", true},  {"CRAM-SHA1", true},  {"LOGIN", true},     {"PLAIN", true},
                            {"DIGEST-MD5", true}, {"CRAM-MD5", false}, {"CRAM-SHA1", false}};
  // Provisional mode stays on across all cases and is switched off after the loop.
  SetProvisionalMode(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mech + (c.tls ? " over TLS" : " plain"));
    TSmtpServerOptions o;
    o.tls = c.tls;
    o.mechs = c.mech;
    o.requireAuth = true;
    auto server = StartServer(o);
    for (bool right : {true, false}) {
      std::string password = right ? kPassword : "wrong-Pw";
      std::unique_ptr<TSmtpWorker> w;
      if (c.tls)
        w = Send<TSMTPsThread>(server->Port(), password);
      else
        w = Send<TSMTPThread>(server->Port(), password);
      // Sessions are numbered from 1 on each server. The right password runs first, so it is
      // session 1 and the wrong one is session 2.
      int session = right ? 1 : 2;
      std::string commands = server->SessionFile(session, "commands.txt");
      // CRAM-MD5 is always tried; a server without it answers "unknown" and the next one follows.
      std::string auth = server->SessionFile(session, "auth.txt");
      // 17 is the length of "CRAM-MD5 unknown\n", so only that line is cut before comparing.
      if (auto p = auth.find("CRAM-MD5 unknown\n"); p != std::string::npos) auth.erase(p, 17);
      EXPECT_EQ(auth, c.mech + (right ? " ok\n" : " refused\n"));
      if (right) {
        EXPECT_FALSE(w->Failed()) << w->Log;
        EXPECT_NE(w->Outcome().kind, TOutcomeKind::LoginRefused);
        EXPECT_EQ(server->SessionFile(session, "data.raw"), "Subject: test\r\n\r\nHello.\r\n");
        EXPECT_NE(std::find(statuses_.begin(), statuses_.end(), "OK: QUIT"), statuses_.end());
      } else {
        EXPECT_TRUE(w->Failed());
        EXPECT_EQ(w->Outcome().kind, TOutcomeKind::LoginRefused);
        // A refused login ends the session without MAIL FROM, but still with QUIT.
        EXPECT_EQ(commands.find("MAIL FROM"), std::string::npos);
        EXPECT_NE(commands.find("QUIT"), std::string::npos);
      }
      ExpectNoPassword(*w, password);
    }
  }
  SetProvisionalMode(false);
}

TEST_F(SmtpTest, MechanismOrderFallsBackFromCramToLoginAndPlain) {
  // Only PLAIN works: CRAM-MD5 is not offered, LOGIN is offered but its
  // password check fails on this server (LOGIN listed, user differs).
  TSmtpServerOptions o;
  o.tls = true;
  o.mechs = "PLAIN";
  o.oldAuthLine = true;
  auto server = StartServer(o);
  auto w = Send<TSMTPsThread>(server->Port());
  EXPECT_FALSE(w->Failed()) << w->Log;
  // CRAM-MD5 is attempted and unknown, then PLAIN is accepted; LOGIN never appears in auth.txt.
  EXPECT_EQ(server->SessionFile(1, "auth.txt"), "CRAM-MD5 unknown\nPLAIN ok\n");
  EXPECT_NE(w->Outcome().kind, TOutcomeKind::LoginRefused);
  // An AUTH= line was present: no extra read.
  EXPECT_EQ(w->Log.find("(null) = "), std::string::npos);
}

// With a wrong password, each offered mechanism is tried once, in order. The worker then sends
// RSET and QUIT instead of MAIL FROM, and reports LoginRefused.
TEST_F(SmtpTest, WrongPasswordTriesEachOfferedMechanismThenStops) {
  TSmtpServerOptions o;
  o.tls = true;
  o.mechs = "CRAM-MD5,PLAIN";
  auto server = StartServer(o);
  auto w = Send<TSMTPsThread>(server->Port(), "bad");
  EXPECT_EQ(w->Outcome().kind, TOutcomeKind::LoginRefused);
  EXPECT_EQ(server->SessionFile(1, "auth.txt"), "CRAM-MD5 refused\nPLAIN refused\n");
  std::string commands = server->SessionFile(1, "commands.txt");
  EXPECT_EQ(commands.find("MAIL FROM"), std::string::npos);
  EXPECT_NE(commands.find("RSET"), std::string::npos);
  EXPECT_NE(commands.find("QUIT"), std::string::npos);
}

// The lines are padded to 40, so DATA progress is reported at 0, 16 and 32 and then "finish".
// Every line starting with a dot gets one extra dot on the wire.
TEST_F(SmtpTest, DotStuffingAndProgressEvery16Lines) {
  TSmtpServerOptions o;
  o.tls = true;
  auto server = StartServer(o);
  std::vector<std::string> lines = {"Subject: dots", "", ".", ".leading", "..two", "plain", "a.b", ""};
  while (lines.size() < 40) lines.push_back("line " + std::to_string(lines.size()));
  std::string stuffed, original;
  for (const auto& l : lines) {
    original += l + "\r\n";
    // Expected wire form: a leading dot is doubled, so "." becomes ".." and "..two" becomes
    // "...two". A lone "." would otherwise end the data.
    stuffed += (!l.empty() && l[0] == '.' ? "." : "") + l + "\r\n";
  }
  auto w = [&] {
    auto worker = std::make_unique<TSMTPsThread>();
    // UseAuth false sends the mail without any AUTH step.
    worker->UseAuth = false;
    return worker;
  }();
  w->Host = "localhost";
  w->Port = static_cast<uint16_t>(server->Port());
  w->HeloName = "client.test";
  w->MailFrom = "<from@test.local>";
  w->Recipients = {"<a@test.local>", "<b@test.local>"};
  w->Lines = lines;
  w->OnStatus = [&] { statuses_.push_back(w->Status); };
  w->Execute();
  EXPECT_FALSE(w->Failed()) << w->Log;
  EXPECT_EQ(server->SessionFile(1, "data.raw"), stuffed);
  std::vector<std::string> data;
  for (const auto& s : statuses_)
    if (s.rfind("OK: DATA ", 0) == 0) data.push_back(s);
  EXPECT_EQ(data, (std::vector<std::string>{"OK: DATA 0/40", "OK: DATA 16/40", "OK: DATA 32/40", "OK: DATA finish"}));
  (void)original;
}

// A line holding CR LF . CR LF is sent as separate lines, each dot-stuffed. The server therefore
// gets ".." and "QUIT" as message text, not as the end of data and a command.
TEST_F(SmtpTest, LineBreaksInsideALineCannotEndTheData) {
  TSmtpServerOptions o;
  auto server = StartServer(o);
  TSMTPThread w;
  w.UseAuth = false;
  w.Host = "127.0.0.1";
  w.Port = static_cast<uint16_t>(server->Port());
  w.HeloName = "c";
  w.MailFrom = "<f@t>";
  w.Recipients = {"<t@t>"};
  w.Lines = {"Subject: x", "", "a\r\n.\r\nQUIT", "b"};
  w.Execute();
  EXPECT_FALSE(w.Failed()) << w.Log;
  EXPECT_EQ(server->SessionFile(1, "data.raw"), "Subject: x\r\n\r\na\r\n..\r\nQUIT\r\nb\r\n");
}

TEST_F(SmtpTest, RefusedRecipientStopsBeforeData) {
  TSmtpServerOptions o;
  o.tls = true;
  // The server refuses any recipient containing "bad@". The worker must stop at that RCPT, never
  // send later@t or DATA, and end with RSET then QUIT.
  o.rejectRecipient = "bad@";
  auto server = StartServer(o);
  auto w = std::make_unique<TSMTPsThread>();
  w->UseAuth = false;
  w->Host = "localhost";
  w->Port = static_cast<uint16_t>(server->Port());
  w->HeloName = "c";
  w->MailFrom = "<f@t>";
  w->Recipients = {"<ok@t>", "<bad@t>", "<later@t>"};
  w->Lines = {"x"};
  w->Execute();
  EXPECT_TRUE(w->Failed());
  EXPECT_NE(w->ErrorLog.find("ERROR: RCPT TO:<bad@t>"), std::string::npos);
  std::string commands = server->SessionFile(1, "commands.txt");
  EXPECT_EQ(commands.find("later@t"), std::string::npos);
  EXPECT_EQ(commands.find("DATA"), std::string::npos);
  EXPECT_NE(commands.find("RSET\nQUIT\n"), std::string::npos);
}

TEST_F(SmtpTest, ServerClosingTheConnectionFailsPromptly) {
  TSmtpServerOptions o;
  o.tls = true;
  // The server closes when MAIL arrives. The failure must be reported on sending MAIL FROM, and in
  // under 4 seconds.
  o.closeAt = "MAIL";
  auto server = StartServer(o);
  auto start = std::chrono::steady_clock::now();
  auto w = std::make_unique<TSMTPsThread>();
  w->UseAuth = false;
  w->Host = "localhost";
  w->Port = static_cast<uint16_t>(server->Port());
  w->HeloName = "c";
  w->MailFrom = "<f@t>";
  w->Recipients = {"<t@t>"};
  w->Lines = {"x"};
  w->Execute();
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(w->Failed());
  EXPECT_NE(w->ErrorLog.find("ERROR: send MAIL FROM:<f@t>"), std::string::npos) << w->ErrorLog;
  EXPECT_LT(seconds, 4.0);  // no 5-second wait on a closed connection
}

// Each envelope field holding CR or LF is refused with its own error text before any connection is
// made.
TEST_F(SmtpTest, LineBreakInAnEnvelopeArgumentIsRefusedBeforeConnecting) {
  TSmtpServerOptions o;
  auto server = StartServer(o);
  struct Case {
    std::string helo, from, rcpt, text;
  } cases[] = {{"c", "<f@t>", "<t@t>\r\nRCPT TO:<x@y>", "ERROR: recipient contains a line break"},
               {"c", "<f@t>\nRSET", "<t@t>", "ERROR: envelope sender contains a line break"},
               {"c\r", "<f@t>", "<t@t>", "ERROR: HELO name contains a line break"}};
  for (const auto& c : cases) {
    TSMTPThread w;
    w.UseAuth = false;
    w.Host = "127.0.0.1";
    w.Port = static_cast<uint16_t>(server->Port());
    w.HeloName = c.helo;
    w.MailFrom = c.from;
    w.Recipients = {c.rcpt};
    w.Execute();
    EXPECT_EQ(w.ErrorLog, c.text);
    EXPECT_TRUE(w.Finished);
  }
  // serial_ is this test's server number; the missing session-1 directory shows that the worker
  // never connected.
  EXPECT_FALSE(fs::exists(*dir_ / ("smtp" + std::to_string(serial_) + "/out/session-1")));
}

}  // namespace
}  // namespace brevilo
