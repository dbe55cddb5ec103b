// brevilo-cli fetch against a private Dovecot (IMAPS and POP3S).
#include <gtest/gtest.h>

#include "support/RunCli.h"
#include "transport/TestServers.h"

namespace {

using namespace brevilo::testing;

using RunResult = TCliRun;

// One Dovecot and one dir_ serve the whole suite, so messages left by one test are seen by the
// next unless it empties the maildir.
class FetchCliTest : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() {
    // Starts the server once with user and cli-Pw7, and writes the same password with a newline to
    // the pw file that Run redirects.
    StartDovecot("user", "cli-Pw7");
    WriteFileText(*dir_ / "pw", "cli-Pw7\n");
  }
  void SetUp() override { ASSERT_TRUE(fs::exists(kCliPath)) << "build the brevilo-cli target first"; }

  std::string Account(const std::string& login, int port) {
    // The port is part of the file name, so accounts for different ports never overwrite each
    // other.
    std::string path = *dir_ / ("acc" + std::to_string(port) + ".txt");
    WriteFileText(path, "DispName=Test\r\nPOP3Host=localhost\r\nPOP3Port=" + std::to_string(port) +
                            "\r\nPOP3User=user\r\nPOP3Login=" + login + "\r\n");
    return path;
  }
  RunResult Run(const std::string& args, bool withPassword = true) {
    // With withPassword false, both --password-fd 3 and the redirection are dropped. That leaves
    // the command no password source, since standard input is /dev/null.
    return RunCliShell("fetch " + args + (withPassword ? " --password-fd 3 3<" + *dir_ / "pw" : "") + " </dev/null");
  }
};

TEST_F(FetchCliTest, ImapFoldersListNewAndDelete) {
  // Creates a folder under an encoded name. --folders should print that name, a tab, then the
  // readable name 日本語.
  dovecot_->CreateMaildir("&ZeVnLIqe-");
  dovecot_->AddMessage("", "Subject: one\r\n\r\nbody 1\r\n");
  dovecot_->AddMessage("", "Subject: two\r\n\r\nbody 2\r\n");
  // The login text ends in "over SSL", so this account is paired with the IMAPS port.
  std::string account = Account("IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL", dovecot_->ImapsPort());
  std::string mail = *dir_ / "mail";
  fs::create_directories(mail);

  auto folders = Run("--account " + account + " --folders");
  EXPECT_EQ(folders.status, 0) << folders.err;
  EXPECT_NE(folders.out.find("&ZeVnLIqe-\t日本語"), std::string::npos) << folders.out;

  // --log sends the protocol exchange to standard error, and the password must not appear anywhere
  // in it.
  auto listed = Run("--account " + account + " --list --log");
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("\tnew\t"), std::string::npos);
  EXPECT_NE(listed.out.find("two"), std::string::npos);
  EXPECT_NE(listed.err.find(" LOGOUT"), std::string::npos);  // the log went to stderr
  EXPECT_EQ(listed.err.find("cli-Pw7"), std::string::npos);

  // --new downloads each new message into mail. Each saved file gets an "UnOpened: Yes" line put
  // ahead of the original header.
  auto fetched = Run("--account " + account + " --folder " + mail + " --new");
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  size_t files = 0;
  for (const auto& e : fs::directory_iterator(mail)) {
    ++files;
    EXPECT_EQ(ReadFileText(e.path()).rfind("UnOpened: Yes\r\nSubject: ", 0), 0u);
  }
  EXPECT_EQ(files, 2u);

  // After the download no row is new any more. The first column of the first row is a UID, which
  // is passed to --delete.
  auto again = Run("--account " + account + " --list");
  EXPECT_EQ(again.out.find("\tnew\t"), std::string::npos) << again.out;
  std::string uid = again.out.substr(0, again.out.find('\t'));
  auto deleted = Run("--account " + account + " --delete " + uid);
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_EQ(deleted.out, "deleted " + uid + "\n");
  // Two messages minus the deleted one leaves one in the inbox.
  EXPECT_EQ(dovecot_->MessageCount(""), 1u);
}

TEST_F(FetchCliTest, StartTlsAccountsFetchOnThePlainPorts) {
  // Empties cur and new of the inbox, so each account below sees exactly the one message added
  // next.
  for (const char* sub : {"/cur", "/new"})
    for (const auto& e : fs::directory_iterator(dovecot_->MaildirPath("") + sub)) fs::remove(e.path());
  dovecot_->AddMessage("", "Subject: starttls\r\n\r\nbody\r\n");
  // STARTTLS accounts connect to the plain POP3 and IMAP ports and upgrade there; the log must
  // show a completed TLS handshake.
  const std::pair<std::string, int> accounts[] = {
      {"POP3 by (USER + PASS) over STARTTLS", dovecot_->Pop3Port()},
      {"IMAP4 by (CRAM-MD5 or \"USER + PASS\") over STARTTLS", dovecot_->ImapPort()},
  };
  for (const auto& [login, port] : accounts) {
    SCOPED_TRACE(login);
    // Each port gets its own download folder, so the file counts don't mix.
    std::string mail = *dir_ / ("starttls" + std::to_string(port));
    fs::create_directories(mail);
    auto fetched = Run("--account " + Account(login, port) + " --folder " + mail + " --new --log");
    EXPECT_EQ(fetched.status, 0) << fetched.err;
    EXPECT_NE(fetched.err.find("OK: TLS handshake"), std::string::npos) << fetched.err;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(mail)) {
      ++files;
      // The saved file is the message with only "UnOpened: Yes\r\n" put in front of it.
      EXPECT_EQ(ReadFileText(e.path()), "UnOpened: Yes\r\nSubject: starttls\r\n\r\nbody\r\n");
    }
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(FetchCliTest, Pop3sDownloadByIdAndRefusals) {
  std::string account = Account("POP3 by (USER + PASS) over SSL", dovecot_->Pop3sPort());
  auto listed = Run("--account " + account + " --list");
  ASSERT_EQ(listed.status, 0) << listed.err;
  // The UID at the start of the first listed row picks one message for --uid.
  std::string uid = listed.out.substr(0, listed.out.find('\t'));
  std::string mail = *dir_ / "pop";
  fs::create_directories(mail);
  auto fetched = Run("--account " + account + " --folder " + mail + " --uid " + uid);
  EXPECT_EQ(fetched.status, 0) << fetched.err;
  // The output starts with the path of the file written into the folder.
  EXPECT_EQ(fetched.out.rfind(mail, 0), 0u);

  // No terminal and no descriptor: no password, nothing sent.
  auto noPassword = Run("--account " + account + " --list", false);
  EXPECT_NE(noPassword.status, 0);
  // Downloading needs an existing folder.
  auto noFolder = Run("--account " + account + " --new");
  EXPECT_NE(noFolder.status, 0);
  EXPECT_NE(noFolder.err.find("--folder"), std::string::npos);
}

}  // namespace
