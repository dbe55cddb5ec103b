// The IDLE watcher against scripted servers: what it sends, the events it
// reports, how it ends and when it connects again.
#include "transport/ImapIdle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>

#include "transport/ScriptedServer.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;
using TKind = TIdleEvent::TKind;
using Clock = std::chrono::steady_clock;

// Events as the watcher's thread hands them over.
class TEventLog {
 public:
  // The callback runs on the watcher's thread, so each event is appended under the mutex and every
  // waiter blocked in Next is woken to rescan.
  TIdleSink Sink() {
    return [this](TIdleEvent e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(std::move(e));
      arrived_.notify_all();
    };
  }
  // The first event of kind after the ones already waited for; null after timeoutMs.
  std::optional<TIdleEvent> Next(TKind kind, int timeoutMs = 8000) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<TIdleEvent> found;
    // The predicate resumes scanning at seen_, so events of other kinds that are passed over are
    // used up too. For the log [Idling, NewMail, NewMail], Next(Idling) leaves seen_ at 1, the
    // first Next(NewMail) returns index 1, and the second returns index 2.
    arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (; seen_ < events_.size(); ++seen_)
        if (events_[seen_].kind == kind) {
          // The post-increment moves seen_ past the match, so the same event is never returned
          // twice.
          found = events_[seen_++];
          return true;
        }
      return false;
    });
    // found stays empty when the wait times out. With timeoutMs 0 the predicate is still checked
    // once, so an event already logged is found; the tests use this right after Stop.
    return found;
  }
  // Kinds ignores seen_ and lists every event received so far, in arrival order.
  std::vector<TKind> Kinds() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<TKind> out;
    for (const auto& e : events_) out.push_back(e.kind);
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<TIdleEvent> events_;
  size_t seen_ = 0;
};

// The greeting, CAPABILITY, LOGIN and the second CAPABILITY of a session.
std::vector<std::string> LoginRows(bool idle) {
  // Only the CAPABILITY sent after LOGIN can advertise IDLE, so the idle flag decides whether the
  // watcher may watch at all.
  return {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1\\r\\n$tag OK done", "C: LOGIN",
          "S: $tag OK in", "C: CAPABILITY",
          std::string("S: * CAPABILITY IMAP4rev1") + (idle ? " IDLE" : "") + "\\r\\n$tag OK done"};
}

// a is taken by value, so chains such as LoginRows(true) + rows + rows build a new vector without
// touching their operands.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ImapIdleTest : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() { StartPki(); }

  // A session whose tags are known before its script is written.
  struct TPlanned {
    // The session is built first so that its TagPrefix, and with it every tag, is known before the
    // script that quotes those tags is written.
    std::unique_ptr<TImap4IdleThread> session = std::make_unique<TImap4IdleThread>();
    std::string prefix = session->TagPrefix;
    std::string Tag(int n) const {
      char buf[16];
      // The tag number is zero-padded to four digits: Tag(5) is the prefix followed by "0005".
      std::snprintf(buf, sizeof buf, "%.4d", n);
      return prefix + buf;
    }
  };
  // Serves each planned session with its own script, in order.
  void Serve(TPlanned& planned, const std::vector<std::string>& rows) {
    // servers_ keeps each scripted server alive until the fixture ends, so a test can still Join
    // it and read what it received.
    servers_.push_back(std::make_unique<TScriptedServer>(rows, pki_->Cert("server"), pki_->Key("server")));
    TImap4IdleThread& s = *planned.session;
    s.Host = "localhost";
    s.Port = servers_.back()->Port();
    s.User = "user";
    s.Password = "idle-Pw1";
    // The queue order is the order in which Factory hands sessions out, so the first Serve answers
    // the first connection.
    queue_.push_back(std::move(planned.session));
  }
  TIdleSessionFactory Factory() {
    // The watcher calls this from its own thread, hence the lock. made_ counts every call,
    // including those that find the queue empty and return null, so Made shows how often the
    // watcher tried to connect.
    return [this]() -> std::unique_ptr<TImap4IdleThread> {
      std::lock_guard<std::mutex> lock(mutex_);
      ++made_;
      if (queue_.empty()) return nullptr;
      auto s = std::move(queue_.front());
      queue_.pop_front();
      return s;
    };
  }
  int Made() {
    std::lock_guard<std::mutex> lock(mutex_);
    return made_;
  }
  // Pauses of 100 to 400 ms keep the reconnect tests short.
  static TIdleOptions Quick() {
    TIdleOptions o;
    o.firstRetryMs = 100;
    o.maxRetryMs = 400;
    return o;
  }

  std::vector<std::unique_ptr<TScriptedServer>> servers_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<TImap4IdleThread>> queue_;
  int made_ = 0;
};

TEST_F(ImapIdleTest, ReportsNewMailReIssuesIdleAndStopsWithDoneAndLogout) {
  TPlanned p;
  // Tags: 1 CAPABILITY, 2 LOGIN, 3 CAPABILITY, 4 EXAMINE, 5 and 6 IDLE, 7 LOGOUT.
  Serve(p, LoginRows(true) + std::vector<std::string>{
                                 "C: EXAMINE INBOX", "S: * 3 EXISTS\\r\\n* 0 RECENT\\r\\n$tag OK [READ-ONLY] done",
                                 "C: IDLE", "S: + idling", "C: DONE", "S: " + p.Tag(5) + " OK idle done",
                                 "C: IDLE", "S: + idling", "wait 100", "S: * 2 EXPUNGE", "S: * OK Still here",
                                 "S: * 3 EXISTS", "S: * 4 EXISTS", "C: DONE", "S: " + p.Tag(6) + " OK idle done",
                                 "C: LOGOUT", "S: * BYE\\r\\n$tag OK bye"});
  TEventLog log;
  TIdleOptions options = Quick();
  // The script expects DONE and a fresh IDLE after the first idle, so the watcher must renew IDLE
  // on this interval within one connection.
  options.reIdleMs = 1000;
  TImapIdle idle(Factory(), log.Sink(), options);
  idle.Start();
  auto idling = log.Next(TKind::Idling);
  ASSERT_TRUE(idling);
  EXPECT_EQ(idling->exists, 3);
  // After an expunge the count is 2 again: 3 is news, and so is 4.
  auto first = log.Next(TKind::NewMail);
  auto second = log.Next(TKind::NewMail);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->exists, 3);
  EXPECT_EQ(second->exists, 4);
  const auto start = Clock::now();
  idle.Stop();
  // Stop has to send DONE and LOGOUT and end the thread within this bound.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_FALSE(idle.Running());
  // The timeout is 0 because once Stop has returned, the Stopped event must already be logged.
  auto stopped = log.Next(TKind::Stopped, 0);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->outcome.kind, TOutcomeKind::Cancelled);
  servers_[0]->Join();
  EXPECT_EQ(servers_[0]->StoppedAt(), "");
  const std::string sent = servers_[0]->ReceivedText();
  EXPECT_NE(sent.find(p.Tag(4) + " EXAMINE INBOX"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("SELECT"), std::string::npos) << "watching must not take \\Recent away";
  EXPECT_NE(sent.find(p.Tag(7) + " LOGOUT"), std::string::npos) << sent;
  // Re-issuing IDLE and stopping all happen on the single planned session.
  EXPECT_EQ(Made(), 1);
}

TEST_F(ImapIdleTest, ServerWithoutIdleIsReportedOnceAndNeverWatched) {
  TPlanned p;
  // The second CAPABILITY lacks IDLE, so the script goes straight to LOGOUT; any EXAMINE or IDLE
  // would not match it.
  Serve(p, LoginRows(false) + std::vector<std::string>{"C: LOGOUT", "S: * BYE\\r\\n$tag OK bye"});
  TEventLog log;
  TImapIdle idle(Factory(), log.Sink(), Quick());
  idle.Start();
  auto stopped = log.Next(TKind::Stopped);
  ASSERT_TRUE(stopped);
  // A server without IDLE is not an error: the outcome is Ok, and NotSupported comes just before
  // Stopped.
  EXPECT_TRUE(stopped->outcome.Ok()) << stopped->outcome.Message();
  EXPECT_EQ(log.Kinds(), (std::vector<TKind>{TKind::NotSupported, TKind::Stopped}));
  servers_[0]->Join();
  const std::string sent = servers_[0]->ReceivedText();
  EXPECT_EQ(sent.find("EXAMINE"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("IDLE"), std::string::npos) << sent;
  EXPECT_EQ(Made(), 1);
}

TEST_F(ImapIdleTest, DroppedConnectionIsReportedAndMailThatCameMeanwhileIsNews) {
  TPlanned p1, p2;
  const std::vector<std::string> idleRows{"C: IDLE", "S: + idling"};
  // The first server accepts IDLE and then drops the connection 50 ms later.
  Serve(p1, LoginRows(true) + std::vector<std::string>{"C: EXAMINE", "S: * 2 EXISTS\\r\\n$tag OK done"} + idleRows +
                std::vector<std::string>{"wait 50", "drop"});
  // The second server reports 3 messages where the first reported 2, so the reconnect reports the
  // difference as new mail.
  Serve(p2, LoginRows(true) + std::vector<std::string>{"C: EXAMINE", "S: * 3 EXISTS\\r\\n$tag OK done"} + idleRows +
                std::vector<std::string>{"C: DONE", "S: " + p2.Tag(5) + " OK done", "C: LOGOUT", "S: $tag OK bye"});
  TEventLog log;
  TImapIdle idle(Factory(), log.Sink(), Quick());
  idle.Start();
  ASSERT_TRUE(log.Next(TKind::Idling));
  auto dropped = log.Next(TKind::Disconnected);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->outcome.kind, TOutcomeKind::NetworkError) << dropped->outcome.Message();
  // Quick's 100 ms first pause is reported as 1 second.
  EXPECT_EQ(dropped->retrySeconds, 1);
  auto news = log.Next(TKind::NewMail);
  ASSERT_TRUE(news);
  EXPECT_EQ(news->exists, 3);
  ASSERT_TRUE(log.Next(TKind::Idling));
  idle.Stop();
  // One dropped connection led to exactly one new session.
  EXPECT_EQ(Made(), 2);
  servers_[1]->Join();
  EXPECT_EQ(servers_[1]->StoppedAt(), "");
}

TEST_F(ImapIdleTest, RefusedLoginEndsTheWatcherWithoutRetrying) {
  TPlanned p;
  // No second CAPABILITY follows, because the login is refused.
  Serve(p, {"tls", "S: * OK ready", "C: CAPABILITY", "S: * CAPABILITY IMAP4rev1 IDLE\\r\\n$tag OK done", "C: LOGIN",
            "S: $tag NO [AUTHENTICATIONFAILED] bad", "C: LOGOUT", "S: $tag OK bye"});
  TEventLog log;
  TImapIdle idle(Factory(), log.Sink(), Quick());
  idle.Start();
  auto stopped = log.Next(TKind::Stopped);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->outcome.kind, TOutcomeKind::LoginRefused);
  // If a retry were scheduled, it would have called the factory by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // longer than a retry pause
  EXPECT_EQ(Made(), 1);
  EXPECT_EQ(log.Kinds(), (std::vector<TKind>{TKind::Stopped}));
}

TEST_F(ImapIdleTest, StopDuringTheRetryPauseAndBeforeStartEndAtOnce) {
  TPlanned p;
  // The connection drops right after TLS, and the first pause is 60 s, so the watcher sits in its
  // retry pause.
  Serve(p, {"tls", "drop"});
  TEventLog log;
  TIdleOptions options = Quick();
  options.firstRetryMs = 60000;
  TImapIdle idle(Factory(), log.Sink(), options);
  idle.Start();
  auto dropped = log.Next(TKind::Disconnected);
  ASSERT_TRUE(dropped);
  EXPECT_EQ(dropped->retrySeconds, 60);
  const auto start = Clock::now();
  idle.Stop();
  // Stop must cut the pause short rather than wait out the 60 s.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  auto stopped = log.Next(TKind::Stopped, 0);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->outcome.kind, TOutcomeKind::Cancelled);

  // Stop on a watcher that was never started returns at once and leaves it not running.
  TImapIdle never(Factory(), log.Sink(), options);
  never.Stop();
  EXPECT_FALSE(never.Running());
}

}  // namespace
}  // namespace brevilo
