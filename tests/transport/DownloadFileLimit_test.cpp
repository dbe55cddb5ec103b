// A download that cannot be stored (the disk is full, or the file-size limit
// is reached) is reported and never recorded as downloaded, so the message
// stays new on the server; the other messages of the run are stored.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "accounts/EMailAccount.h"
#include "mail/AtomicFile.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "mail/MailFileName.h"
#include "transport/MailboxController.h"
#include "support/Loopback.h"

using namespace brevilo;
using namespace brevilo::testing;
namespace fs = std::filesystem;

namespace {

// Builds a CRLF message with a fixed header block followed by bodyLines filler lines of equal
// length, so the size grows linearly with bodyLines; 6000 lines make well over 200000 bytes, as
// the assertion below checks.
std::string Message(const std::string& subject, size_t bodyLines) {
  std::string text = "From: a@example.com\r\nSubject: " + subject + "\r\nDate: Tue, 5 Mar 2024 14:30:15 +0900\r\n\r\n";
  for (size_t i = 0; i < bodyLines; ++i) text += "body line " + std::to_string(i) + " ....................................\r\n";
  return text;
}

// A POP3 server for one session on a loopback port: APOP, UIDL and RETR of two messages.
class TScriptedPop3 {
 public:
  // The listening socket is opened before the thread starts, so Port() is valid as soon as the
  // constructor returns; the thread serves a single accepted connection.
  explicit TScriptedPop3(std::vector<std::string> messages) : messages_(std::move(messages)) {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // Shutting down and closing the listening socket first makes an accept still waiting in Serve
  // return an error, so the join can finish even if no client ever connected.
  ~TScriptedPop3() {
    shutdown(listen_, SHUT_RDWR);
    close(listen_);
    thread_.join();
  }
  int Port() const { return port_; }

 private:
  // Answers each CRLF-terminated command in turn: APOP always succeeds, UIDL lists uid-1 to uid-N,
  // RETR sends the whole message plus the closing dot line, and QUIT ends the session; anything
  // else gets -ERR.
  void Serve() {
    int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    // MSG_NOSIGNAL keeps a send to a peer that already closed from raising SIGPIPE in the process.
    auto send = [&](const std::string& s) { return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) >= 0; };
    send("+OK ready <1.2@test>\r\n");
    std::string buffer;
    char chunk[4096];
    for (;;) {
      size_t eol = buffer.find("\r\n");
      // More is read only when no complete line is buffered; a recv of zero or an error ends the
      // session.
      if (eol == std::string::npos) {
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<size_t>(n));
        continue;
      }
      const std::string command = buffer.substr(0, eol);
      buffer.erase(0, eol + 2);
      if (command.starts_with("APOP ")) {
        send("+OK\r\n");
      } else if (command == "UIDL") {
        std::string list = "+OK\r\n";
        for (size_t i = 0; i < messages_.size(); ++i) list += std::to_string(i + 1) + " uid-" + std::to_string(i + 1) + "\r\n";
        send(list + ".\r\n");
      } else if (command.starts_with("RETR ")) {
        // RETR numbers are 1-based, so "RETR 2" sends messages_[1], the big message.
        const size_t i = std::stoul(command.substr(5)) - 1;
        send("+OK\r\n" + messages_.at(i) + ".\r\n");
      } else if (command == "QUIT") {
        send("+OK\r\n");
        break;
      } else {
        send("-ERR\r\n");
      }
    }
    close(fd);
  }

  std::vector<std::string> messages_;
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(DownloadFileLimit, MessageThatCannotBeStoredIsNotRecordedAsDownloaded) {
  TScratchDir dir("download_limit");
  const std::string folder = (dir.Path() / "mail").string();
  fs::create_directories(folder);
  TEMailAccount account;
  account.FileName = (dir.Path() / "account.txt").string();
  account.POP3Host = "127.0.0.1";
  account.POP3User = "user";
  account.POP3Apop = true;
  account.PopOverSsl = false;
  // An id recorded before the run, so the reloaded list can show that earlier ids are kept and
  // only uid-1 is appended.
  account.AddUIDL("uid-earlier");
  ASSERT_TRUE(account.SaveToFile(false));

  // uid-1 fits under the limit, uid-2 does not.
  const std::string small = Message("small", 10), big = Message("big", 6000);
  // The big message must exceed the 100000-byte file-size limit set in the child, while the small
  // one stays far below it.
  ASSERT_GT(big.size(), 200000u);
  // Separate bits let the parent tell which of the two checks failed from the single result.
  enum : int { Reported = 1, NamedInTheLog = 2 };
  // The file-size limit and the ignored signal apply only to the child process, so the test runner
  // itself is unaffected.
  const int result = RunInChild([&] {
    TScriptedPop3 server({small, big});
    account.POP3Port = server.Port();
    account.SetPassword("pw");
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
    // process.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    // 100 cannot be produced by combining the two bits (at most 3), so it marks a limit that could
    // not be set.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 100;
    TMailboxController box(account);
    box.AdoptIds({"uid-1", "uid-2"}, "");
    std::vector<std::string> stored;
    const TRunOutcome outcome = RunMailboxCommand(
        box,
        {.command = TMailboxCommand::Download, .uids = {"uid-1", "uid-2"}, .targetFolder = folder,
         .save = SaverFromPathFunction([](std::string_view b, const std::string& f) { return SaveMessageToFolder(b, f); })},
        [&](const TMailboxEvent& e) {
          // Only events that carry a path count as stored messages.
          if (!e.path.empty()) stored.push_back(e.path);
        });
    int r = 0;
    // The run must end as StoreFailed, yet uid-1 must still have been stored: one path, not zero.
    if (outcome.kind == TOutcomeKind::StoreFailed && stored.size() == 1) r |= Reported;
    if (box.LastLog().find("ERROR: cannot store uid-2") != std::string::npos &&
        outcome.text.find("(uid-2) を保存できません") != std::string::npos)
      r |= NamedInTheLog;
    return r;
  });
  EXPECT_EQ(result, Reported | NamedInTheLog);

  TEMailAccount after;
  after.LoadFromFile(account.FileName, false);
  // uid-2 is absent, so the next run will treat it as new again.
  EXPECT_EQ(after.UIDLs.Items(), (std::vector<std::string>{"uid-earlier", "uid-1"}));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files.push_back(e.path().filename().string());
  // One file means the big message left neither a partial copy nor a temporary file behind.
  ASSERT_EQ(files.size(), 1u) << "only the small message, and no temporary file";
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(folder + "/" + files[0], bytes));
  EXPECT_NE(bytes.find("Subject: small\r\n"), std::string::npos);
}

}  // namespace
