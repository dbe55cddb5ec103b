// The IDLE watcher against a private Dovecot: a message delivered into the
// INBOX while the watcher waits is reported within seconds, and the session
// leaves the message's \Recent flag to the user's own client.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "accounts/EMailAccount.h"
#include "mail/TextFile.h"
#include "transport/ImapIdle.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;
using TKind = TIdleEvent::TKind;
using Clock = std::chrono::steady_clock;

const std::string kPassword = "idle-Secret4";

// SELECT INBOX and nothing else, keeping the response.
class TSelectInbox : public TImap4Thread {
 public:
  std::vector<std::string> Selected;

 protected:
  bool DoCommands() override {
    std::string command;
    const bool ok = SelectFolder("INBOX", command);
    Selected = FRecv;
    return ok;
  }
};

class ImapIdleDovecot : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() { StartDovecot("user", kPassword); }

  TEMailAccount Account() {
    TEMailAccount a;
    ParseAccountKeys(a, {"POP3Host=localhost", "POP3Port=" + std::to_string(dovecot_->ImapsPort()), "POP3User=user",
                         "POP3Login=IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL"});
    a.SetPassword(kPassword);
    return a;
  }
  TIdleSink Sink() {
    return [this](TIdleEvent e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
      arrived_.notify_all();
    };
  }
  // Waits for an event of kind; the time it took, or -1 when none came in timeoutMs.
  long WaitFor(TKind kind, int timeoutMs, long* exists = nullptr) {
    const auto start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    bool got = arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const auto& e : events_)
        if (e.kind == kind) {
          if (exists) *exists = e.exists;
          return true;
        }
      return false;
    });
    return got ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count())
               : -1;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<TIdleEvent> events_;
};

TEST_F(ImapIdleDovecot, DeliveredMessageIsReportedWithinSecondsAndStopIsQuick) {
  const TEMailAccount account = Account();
  ASSERT_TRUE(account.Imap4);
  dovecot_->AddMessage("", "From: a@test.local\r\nSubject: old\r\n\r\nold\r\n");
  TImapIdle idle([account] { return MakeIdleSession(account); }, Sink());
  idle.Start();
  long exists = -1;
  ASSERT_GE(WaitFor(TKind::Idling, 10000, &exists), 0) << "no IDLE";
  EXPECT_EQ(exists, 1);

  dovecot_->AddMessage("", "From: b@test.local\r\nSubject: new\r\n\r\nnew\r\n");
  const long took = WaitFor(TKind::NewMail, 10000, &exists);
  ASSERT_GE(took, 0) << "no new-mail event";
  RecordProperty("new_mail_ms", static_cast<int>(took));
  EXPECT_LT(took, 5000);
  EXPECT_EQ(exists, 2);

  const auto start = Clock::now();
  idle.Stop();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().kind, TKind::Stopped);
  EXPECT_EQ(events_.back().outcome.kind, TOutcomeKind::Cancelled);
  // Read-only: both messages are still recent for the next client that selects the INBOX.
  TSelectInbox select;
  select.Host = "localhost";
  select.Port = static_cast<uint16_t>(dovecot_->ImapsPort());
  select.User = "user";
  select.Password = kPassword;
  select.Execute();
  ASSERT_TRUE(select.Outcome().Ok()) << select.Log;
  EXPECT_NE(JoinCrLf(select.Selected).find("* 2 RECENT"), std::string::npos) << JoinCrLf(select.Selected);
}

TEST_F(ImapIdleDovecot, WrongPasswordStopsTheWatcherAsRefused) {
  TEMailAccount account = Account();
  account.SetPassword("wrong");
  TImapIdle idle([account] { return MakeIdleSession(account); }, Sink());
  idle.Start();
  ASSERT_GE(WaitFor(TKind::Stopped, 10000), 0);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_.back().outcome.kind, TOutcomeKind::LoginRefused);
}

}  // namespace
}  // namespace brevilo
