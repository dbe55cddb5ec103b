// brevilo-cli compose: printing, sending to a loopback SMTP receiver, saving a template.
#include <gtest/gtest.h>

#include "support/RunCli.h"
#include "transport/TestServers.h"

namespace {

using namespace brevilo::testing;

using RunResult = TCliRun;

// Each test has its own temporary folder holding the password file, a source message to reply to
// and a body file. Both bodies contain lines that start with '.', to exercise dot-stuffing on the
// way to the server.
class ComposeCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kCliPath)) << "build the brevilo-cli target first";
    WriteFileText(dir_ / "pw", "cli-Send2\n");
    WriteFileText(dir_ / "src.eml",
                  "From: Alice <alice@example.com>\r\nTo: me@example.com, bob@example.com\r\n"
                  "Subject: [ml:1] Plan\r\nMessage-ID: <m1@example.com>\r\n"
                  "Date: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nline one\r\n.dot\r\n");
    WriteFileText(dir_ / "body.txt", "Thanks.\n.hidden dot\n");
  }
  // Writes an SMTP account for localhost on the given port. The login text picks authentication
  // and TLS, and the reply subject checked below ("Re: Plan") lacks the source's "[ml:1]" prefix.
  std::string Account(int port, const std::string& login = "ESMTP by CRAM-MD5") {
    std::string path = dir_ / "acc.txt";
    WriteFileText(path, "DispName=Test\r\nSMTPHost=localhost\r\nSMTPPort=" + std::to_string(port) +
                            "\r\nPOP3User=user\r\nSMTPLogin=" + login + "\r\nSMTPFrom=\"Me <me@example.com>\"\r\n"
                            "MLPreFix=\"[ml:0]\"\r\nSMTPTextEncoding=UTF-8\r\n");
    return path;
  }
  RunResult Run(const std::string& args) {
    // The password reaches the program on file descriptor 3, redirected from the pw file. Standard
    // input is /dev/null, so no prompt can wait for typed input.
    return RunCliShell("compose --data-dir " + dir_ / "data" + " " + args + " 3<" + dir_ / "pw" + " </dev/null");
  }
  TTempDir dir_;
};

TEST_F(ComposeCliTest, PrintSendAndSave) {
  // The receiver accepts only user with cli-Send2, which is the pw file's text without its
  // newline. It keeps each session's files under sink.
  TSmtpTestServer sink(dir_ / "sink", AuthOnlyOptions("user", "cli-Send2"));
  const std::string reply = "--reply " + dir_ / "src.eml" + " --account " + Account(sink.Port()) +
                            " --body-file " + dir_ / "body.txt" + " --bcc hidden@example.com";
  RunResult printed = Run(reply);
  ASSERT_EQ(printed.status, 0) << printed.err;
  EXPECT_NE(printed.out.find("\r\nIn-Reply-To: <m1@example.com>\r\nReferences: <m1@example.com>\r\n"
                             "To: Alice <alice@example.com>\r\nCc: <bob@example.com>\r\n"
                             "Subject: =?UTF-8?B?UmU6IFBsYW4=?=\r\n"),  // "Re: Plan"
            std::string::npos)
      << printed.out;
  // The body file's lines come out with CR LF and sit ahead of the quoted original, separated from
  // it by blank lines.
  EXPECT_NE(printed.out.find("\r\n\r\nThanks.\r\n.hidden dot\r\n\r\n\r\n\r\n----(original message; "), std::string::npos);
  // The source line ".dot" is quoted as "> .dot".
  EXPECT_NE(printed.out.find("\r\n> .dot\r\n"), std::string::npos);

  // Without --send the command only prints the message; with it, the same assembly goes to the
  // receiver.
  RunResult sent = Run(reply + " --send --password-fd 3");
  ASSERT_EQ(sent.status, 0) << sent.err;
  std::string raw = sink.SessionFile(1, "data.raw");
  // Mirrors SMTP dot-stuffing: each CR LF followed by '.' gets another '.' inserted at p + 2, and
  // the search resumes at p + 4, past the CR LF and both dots. For example, "\r\n.dot" becomes
  // "\r\n..dot".
  auto dotStuffed = [](std::string text) {
    for (size_t p = text.find("\r\n."); p != std::string::npos; p = text.find("\r\n.", p + 4)) text.insert(p + 2, ".");
    return text;
  };
  const std::string stuffed = dotStuffed(printed.out);
  // Every assembly has its own Date and Message-ID; the rest is the same.
  auto unstamped = [](std::string text) {
    for (const char* field : {"Date: ", "Message-ID: "}) {
      const size_t at = text.find(field);  // the first is the header's
      // Erases from the field name through its own CR LF, so the whole line goes. An absent field
      // leaves the text as it was.
      if (at != std::string::npos) text.erase(at, text.find("\r\n", at) + 2 - at);
    }
    return text;
  };
  // The DATA the server received must equal the printed message after stuffing, apart from the two
  // stamped fields.
  EXPECT_EQ(unstamped(raw), unstamped(stuffed));
  std::string commands = sink.SessionFile(1, "commands.txt");
  // The Bcc address must be among the envelope recipients given with RCPT TO.
  EXPECT_NE(commands.find("RCPT TO:<hidden@example.com>"), std::string::npos) << commands;
  // The sent copy: exactly what the server received (before dot-stuffing), in "送信済み" of the data folder.
  std::vector<fs::path> copies;
  for (const auto& e : fs::directory_iterator(dir_ / "data/送信済み")) copies.push_back(e.path());
  ASSERT_EQ(copies.size(), 1u) << sent.err;
  // The stored copy is unstuffed, so stuffing it again must reproduce the server's bytes exactly.
  EXPECT_EQ(dotStuffed(ReadFileText(copies[0])), raw);
  // Standard error reports the path of the stored copy.
  EXPECT_NE(sent.err.find("sent copy: " + copies[0].string()), std::string::npos) << sent.err;

  RunResult bad = Run(reply + " --text-encoding EBCDIC");
  // An unknown text encoding exits with status 1, and the error lists the accepted names, among
  // them "UTF-8 + Base64".
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("\"UTF-8 + Base64\""), std::string::npos);

  fs::create_directories(dir_ / "store");
  // --save with a folder writes one template file there instead of sending, and its text begins
  // with "*Saved As Template: ".
  RunResult saved = Run("--account " + Account(sink.Port()) + " --to x@example.com --subject Memo --save " +
                        dir_ / "store");
  ASSERT_EQ(saved.status, 0) << saved.err;
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "store")) {
    ++files;
    EXPECT_EQ(ReadFileText(e.path()).rfind("*Saved As Template: ", 0), 0u);
  }
  EXPECT_EQ(files, 1);
}

TEST_F(ComposeCliTest, SendOverStartTls) {
  TTestPki pki(dir_ / "pki");
  // The server offers STARTTLS and requires TLS, so authentication has to follow the upgrade.
  TSmtpServerOptions o = AuthOnlyOptions("user", "cli-Send2");
  o.starttls = true;
  o.requireTls = true;
  TSmtpTestServer server(pki, dir_ / "starttls", o);
  // This login text, with its doubled space and parenthesised list of mechanisms, must be accepted
  // as a STARTTLS account.
  RunResult sent = Run("--account " + Account(server.Port(), "ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over STARTTLS") +
                       " --to you@example.com --subject Hi --send --password-fd 3");
  ASSERT_EQ(sent.status, 0) << sent.err;
  std::string commands = server.SessionFile(1, "commands.txt");
  // "-- TLS --" must come before the first "AUTH " in the command log. If the TLS marker is
  // absent, find returns npos and the check fails.
  EXPECT_LT(commands.find("-- TLS --"), commands.find("AUTH ")) << commands;
  EXPECT_NE(server.SessionFile(1, "data.raw").find("you@example.com"), std::string::npos);
}

}  // namespace
