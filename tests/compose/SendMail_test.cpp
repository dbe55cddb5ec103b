// Sending a composed mail: the recipients, and the whole road from the
// assembled lines through the SMTP worker to a real SMTP server on loopback.
#include "compose/SendMail.h"

#include <gtest/gtest.h>

#include "compose/ComposeTestSupport.h"
#include "compose/MessageBuilder.h"
#include "support/ScriptedDialogs.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

TEST(SendRecipients, StarEntriesBccOnlyAndEntriesAsTyped) {
  TComposeData d;
  d.ToList = {"A <a@example.com>", "*skipped@example.com", "postmaster"};
  d.CcList = {"", "#送信記録 <me@example.com>"};
  d.BccList = {"b@example.com"};
  EXPECT_EQ(SendRecipients(d, false), (Lines{"a@example.com", "postmaster", "me@example.com", "b@example.com"}));
  // With no "*" entry in Bcc, the true flag changes nothing.
  EXPECT_EQ(SendRecipients(d, true), SendRecipients(d, false));
  d.BccList = {"*", "Me <me@example.com>"};
  EXPECT_EQ(SendRecipients(d, true), (Lines{"me@example.com"}));  // debug mode: Bcc only
  // With the flag off, a "*" in Bcc does not restrict the list, so four entries come back as
  // before.
  EXPECT_EQ(SendRecipients(d, false).size(), 4u);
  // The envelope sender is only the address part of the From text.
  EXPECT_EQ(EnvelopeSender("Me <me@example.com>"), "me@example.com");
}

// The fixture supplies pki_ and dir_. Each server gets its own folder, numbered by serial_, so the
// session files of different servers never mix.
class SendMailTest : public TServerSuite<> {
 protected:
  // Runs once per suite. Every server built with *pki_ depends on it.
  static void SetUpTestSuite() {
    StartPki();
  }
  // The server demands authentication, offers three mechanisms and accepts only pw-Send1.
  std::unique_ptr<TSmtpTestServer> Server() {
    TSmtpServerOptions o;
    o.mechs = "CRAM-MD5,LOGIN,PLAIN";
    o.password = "pw-Send1";
    o.requireAuth = true;
    return std::make_unique<TSmtpTestServer>(*pki_, *dir_ / ("smtp" + std::to_string(++serial_)), o);
  }
  // The login name comes from POP3User. The Bcc address lets tests check that it reaches RCPT TO
  // but never the header.
  TComposeData Mail(int port) {
    TComposeData d;
    d.Account.SMTPHost = "localhost";
    d.Account.SMTPPort = port;
    d.Account.POP3User = "user";
    d.Account.SMTPAuth = true;
    d.From = "Me <me@example.com>";
    d.ToList = {"You <you@example.com>"};
    d.BccList = {"hidden@example.com"};
    d.Subject = "大きな添付";
    d.TextEncoding = "UTF-8";
    // Lines that start with "." exercise SMTP dot transparency. Unstuffed reverses the server-side
    // stuffing before the byte comparison.
    d.Body = {".", ".leading dot", "..two", "end"};
    return d;
  }
  // Static, so the folder numbers keep rising across every test in the process.
  static int serial_;
};
int SendMailTest::serial_ = 0;

// This server is built without the PKI. Because no password is stored, the send has to ask for it.
TEST_F(SendMailTest, MessageReachesTheServerByteExact) {
  auto server =
      std::make_unique<TSmtpTestServer>(*dir_ / ("sink" + std::to_string(++serial_)), AuthOnlyOptions("user", "pw-Send1"));
  TComposeData d = Mail(server->Port());
  TAttachFile big;
  big.FileName = "big.bin";
  big.Data.resize(10 * 1024 * 1024);
  // Each byte is computed from its index, so the 10 MiB are not one repeated value.
  for (size_t i = 0; i < big.Data.size(); ++i) big.Data[i] = static_cast<char>((i * 2654435761u) >> 13);
  d.Attachments.push_back(std::move(big));
  TScriptedDialogs dialogs;
  dialogs.AnswerInput(true, "pw-Send1");
  Lines lines;
  TSendOutcome outcome = SendComposed(d, dialogs, false, &lines);
  // On failure, prints where the send stopped and the run's message.
  ASSERT_TRUE(outcome.sent) << outcome.stopped << outcome.run.Message();
  EXPECT_EQ(dialogs.asked.at(0).kind, "password");
  // data.raw holds the DATA bytes of session 1. CrLfText joins the assembled lines with CRLF for
  // the comparison.
  EXPECT_EQ(Unstuffed(server->SessionFile(1, "data.raw")), CrLfText(lines));
  std::string commands = server->SessionFile(1, "commands.txt");
  EXPECT_NE(commands.find("MAIL FROM:<me@example.com>"), std::string::npos) << commands;
  EXPECT_NE(commands.find("RCPT TO:<you@example.com>"), std::string::npos);
  EXPECT_NE(commands.find("RCPT TO:<hidden@example.com>"), std::string::npos);
  EXPECT_EQ(CrLfText(lines).find("hidden@example.com"), std::string::npos);  // Bcc never in the header
  // The typed password must not appear anywhere in the transcript the outcome keeps.
  EXPECT_EQ(outcome.log.find("pw-Send1"), std::string::npos);
}

// The password is stored, so no dialog is needed. The attachment has a dot-leading name and an
// all-dot body.
TEST_F(SendMailTest, TransportTestServerGetsTheSameBytes) {
  auto server = Server();
  TComposeData d = Mail(server->Port());
  d.Account.SetPassword("pw-Send1");
  TAttachFile small;
  small.FileName = ".hidden";
  small.Data = std::string(5000, '.');
  d.Attachments.push_back(small);
  TScriptedDialogs dialogs;
  Lines lines;
  ASSERT_TRUE(SendComposed(d, dialogs, false, &lines).sent);
  EXPECT_EQ(Unstuffed(server->SessionFile(1, "data.raw")), CrLfText(lines));
}

// The server refuses to go on without TLS, so the send succeeds only if the account's setting
// leads to STARTTLS.
TEST_F(SendMailTest, StartTlsAccountSendsThroughStartTls) {
  TSmtpServerOptions o;
  o.mechs = "CRAM-MD5,LOGIN,PLAIN";
  o.password = "pw-Send1";
  o.requireAuth = true;
  o.starttls = true;
  o.requireTls = true;
  auto server = std::make_unique<TSmtpTestServer>(*pki_, *dir_ / ("smtp" + std::to_string(++serial_)), o);
  TComposeData d = Mail(server->Port());
  // Rebuilds the account from key=value lines. The SMTPLogin text is the one that asks for
  // STARTTLS.
  ParseAccountKeys(d.Account, {"SMTPHost=localhost", "SMTPPort=" + std::to_string(server->Port()),
                               "POP3User=user", "SMTPLogin=ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over STARTTLS"});
  d.Account.SetPassword("pw-Send1");
  TScriptedDialogs dialogs;
  Lines lines;
  TSendOutcome outcome = SendComposed(d, dialogs, false, &lines);
  ASSERT_TRUE(outcome.sent) << outcome.log;
  EXPECT_EQ(Unstuffed(server->SessionFile(1, "data.raw")), CrLfText(lines));
  std::string commands = server->SessionFile(1, "commands.txt");
  // The "-- TLS --" marker in the command log must come before the first AUTH, so the credentials
  // go over the encrypted channel.
  EXPECT_LT(commands.find("-- TLS --"), commands.find("AUTH ")) << commands;
}

// A TSendSession works in stages: Prepare takes the attachments out of d and tidies the lists,
// Execute assembles and sends, and Finish puts the attachments back.
TEST_F(SendMailTest, DeferredAssemblyMovesAttachmentsAndGivesThemBack) {
  auto server = Server();
  TComposeData d = Mail(server->Port());
  d.Account.SetPassword("pw-Send1");
  d.ToList.insert(d.ToList.begin(), "");  // dropped from the window's list at once
  TAttachFile file;
  file.FileName = "data.bin";
  file.Data = std::string(300000, 'z');
  d.Attachments.push_back(file);
  TScriptedDialogs dialogs;
  // The session works on d itself, as the checks on d after Prepare and Finish show.
  TSendSession session(d, dialogs, {});
  std::string transmitted;
  session.OnSent = [&](const std::string& text) { transmitted = text; };
  ASSERT_TRUE(session.Prepare());
  EXPECT_TRUE(d.Attachments.empty());  // moved, not copied
  EXPECT_EQ(d.ToList.size(), 1u);
  // Nothing is assembled at Prepare. The lines exist only while Execute runs.
  EXPECT_TRUE(session.Worker().Lines.empty());
  session.Worker().Execute();  // assembles, sends and frees its lines
  EXPECT_TRUE(session.Worker().Lines.empty());
  EXPECT_TRUE(session.Finish(true).Ok()) << session.Outcome().Message();
  ASSERT_EQ(d.Attachments.size(), 1u);
  // file is the test's own copy, so it still holds the original data to compare with.
  EXPECT_EQ(d.Attachments[0].Data, file.Data);

  Lines expected;
  // Rebuilds the message from the restored d, to compare sizes with what was sent.
  BuildMessageLines(d, expected);
  const std::string received = Unstuffed(server->SessionFile(1, "data.raw"));
  EXPECT_EQ(transmitted, received);  // the success hook gets exactly what the server took
  // Same message apart from the boundary, Date and Message-ID, new on every assembly.
  EXPECT_EQ(received.size(), CrLfText(expected).size());
  EXPECT_NE(received.find(expected.back().substr(0, 4)), std::string::npos);
}

// A wrong stored password makes the server refuse the login, which must be reported as
// LoginRefused.
TEST_F(SendMailTest, RefusedLoginClearsThePassword) {
  auto server = Server();
  TComposeData d = Mail(server->Port());
  d.Account.SetPassword("wrong");
  TScriptedDialogs dialogs;
  TSendOutcome outcome = SendComposed(d, dialogs, false);
  EXPECT_FALSE(outcome.sent);
  EXPECT_EQ(outcome.run.kind, TOutcomeKind::LoginRefused);
  // The refused password is wiped from the account.
  EXPECT_EQ(d.Account.GetPassword(), "");
  EXPECT_TRUE(dialogs.asked.empty());  // a stored password is not asked for
}

// What the session tells and keeps when the server says no: a mechanism the
// server does not take is not a wrong password, and a refused recipient is
// named with the server's own reason.
TEST_F(SendMailTest, MechanismNotOfferedKeepsThePasswordAndARefusedRecipientIsNamed) {
  // Each case gives the offered mechanisms, a recipient prefix the server rejects, the expected
  // kind, a fragment of the outcome text and the server's exact reply.
  struct Case {
    std::string mechs, reject;
    TOutcomeKind kind;
    std::string text, reply;
  } cases[] = {
      {"PLAIN", "", TOutcomeKind::MechanismNotOffered, "はこの認証方式に対応していません",
       "504 5.5.4 Unrecognized authentication type"},
      {"CRAM-MD5", "hidden@", TOutcomeKind::ProtocolError, "が送信先 hidden@example.com を受け付けませんでした",
       "550 5.1.1 Recipient address rejected"},
  };
  // Each case gets a fresh server. SCOPED_TRACE labels any failure with the mechanisms offered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mechs);
    TSmtpServerOptions o;
    o.mechs = c.mechs;
    o.password = "pw-Send1";
    o.requireAuth = true;
    o.rejectRecipient = c.reject;
    TSmtpTestServer server(*pki_, *dir_ / ("refusal" + std::to_string(++serial_)), o);
    TComposeData d = Mail(server.Port());  // a plain worker: CRAM-MD5 only
    d.Account.SetPassword("pw-Send1");
    TScriptedDialogs dialogs;
    TSendOutcome outcome = SendComposed(d, dialogs, false);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.run.kind, c.kind);
    EXPECT_NE(outcome.run.text.find(c.text), std::string::npos) << outcome.run.text;
    EXPECT_EQ(outcome.run.reply, c.reply);
    // Message() quotes the server's reply after its fixed prefix.
    EXPECT_NE(outcome.run.Message().find("サーバーの応答: " + c.reply), std::string::npos);
    // Neither refusal counts as a wrong password, so the stored password is kept.
    EXPECT_EQ(d.Account.GetPassword(), "pw-Send1");
  }
}

// Port 1 has no listener, so an empty log proves the send stopped before any connection.
TEST_F(SendMailTest, BadInputStopsBeforeConnecting) {
  TComposeData d = Mail(1);  // nothing listens there
  d.Account.SetPassword("x");
  d.ToList = {"Bob Smith"};
  TScriptedDialogs dialogs;
  TSendOutcome outcome = SendComposed(d, dialogs, false);
  EXPECT_FALSE(outcome.sent);
  // The entry that has no address is named in quotes in the stop message.
  EXPECT_NE(outcome.stopped.find("\"Bob Smith\""), std::string::npos);
  EXPECT_TRUE(outcome.log.empty());

  // Mail(1) makes a fresh account with no stored password, so a password is asked for. Cancelling
  // that prompt stops the send before anything is logged.
  d = Mail(1);
  TScriptedDialogs cancel;
  cancel.AnswerInput(false, "");
  outcome = SendComposed(d, cancel, false);
  EXPECT_FALSE(outcome.sent);
  EXPECT_TRUE(outcome.log.empty());
}

}  // namespace
}  // namespace brevilo
