/*
 * Watches INBOX for new mail with IDLE. TImapIdle runs a background thread that builds sessions
 * from a factory and runs each one. After a session ends it waits and reconnects with doubling
 * delays, until a stop or a failure that waiting cannot mend; events go to a sink under the shared
 * mutex. Each session checks that IDLE is offered, EXAMINEs INBOX and repeats IDLE cycles, each
 * ending by time, by the server or by a stop. The EXISTS count is carried from one session to the
 * next through KnownExists, so a reconnect does not report mail that was already counted.
 */
#include "transport/ImapIdle.h"

#include <algorithm>
#include <chrono>

#include "accounts/EMailAccount.h"
#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "transport/AccountOAuth.h"
#include "transport/ImapResponse.h"
#include "transport/MailboxController.h"

namespace brevilo {
namespace {

using Clock = std::chrono::steady_clock;

// "* 12 EXISTS" -> 12 with word "EXISTS"; -1 when the line is not that.
long UntaggedCount(const std::string& line, const char* word) {
  // Digits (at most 10), one space, then the trimmed rest compared in upper case: "* 12 exists"
  // and "* 12  EXISTS" give 12, while "* OK" and an 11-digit count give -1.
  if (line.rfind("* ", 0) != 0) return -1;
  size_t i = 2;
  long n = 0;
  size_t digits = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9' && digits < 10) {
    n = n * 10 + (line[i] - '0');
    ++i;
    ++digits;
  }
  if (!digits || i >= line.size() || line[i] != ' ') return -1;
  const std::string rest = AsciiUpper(TrimBytes(std::string_view(line).substr(i + 1)));
  return rest == word ? n : -1;
}

long MsSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Failures that waiting cannot mend: the watcher ends instead of trying again.
bool EndsWatcher(TOutcomeKind kind) {
  return kind == TOutcomeKind::LoginRefused || kind == TOutcomeKind::MechanismNotOffered ||
         kind == TOutcomeKind::TlsRefused || kind == TOutcomeKind::InputRefused;
}

}  // namespace

// Exists -1 means unknown, so the first EXISTS only sets the count. EXPUNGE lowers it: with 10
// known, "* 9 EXPUNGE" then "* 10 EXISTS" counts as growth and fires OnNewMail.
void TImap4IdleThread::NoteUntagged(const std::string& text) {
  for (const std::string& line : SplitTextLines(text)) {
    if (const long n = UntaggedCount(line, "EXISTS"); n >= 0) {
      const bool grew = Exists >= 0 && n > Exists;
      Exists = n;
      if (grew) {
        AddLog("new mail: " + std::to_string(n) + " EXISTS");
        FireEvent(OnNewMail);
      }
    } else if (UntaggedCount(line, "EXPUNGE") >= 0 && Exists > 0) {
      --Exists;
    }
  }
}

// Without IDLE the run returns true with IdleOffered false, so its outcome is ok and Run reports
// NotSupported. Exists is seeded from KnownExists before the EXAMINE reply is read, so a count
// higher than the last session's fires OnNewMail.
bool TImap4IdleThread::DoCommands() {
  // What the server offers may change with the login (RFC 3501 6.2.3): ask again.
  std::string tag = NextTag();
  std::vector<std::string> lines;
  if (!ImapCommand(tag + " CAPABILITY", lines, true, tag)) return false;
  if (!ImapCapabilityListed(JoinCrLf(lines), "IDLE")) {
    AddLog("IDLE is not offered");
    IdleOffered = false;
    return true;
  }
  if (Terminated()) return false;
  // Read-only: watching must not take \Recent away from the user's own client.
  tag = NextTag();
  if (!ImapCommand(tag + " EXAMINE INBOX", FRecv, true, tag)) return false;
  Exists = KnownExists;
  NoteUntagged(JoinCrLf(FRecv));
  while (!Terminated() && IdleOnce()) {
  }
  return false;  // a session ends stopped (Cancelled) or with the failure recorded
}

// The first exchange ends at the continuation line; untagged lines received with it are counted
// before waiting.
bool TImap4IdleThread::IdleOnce() {
  const std::string tag = NextTag();
  const std::string command = tag + " IDLE";
  AddLog(">" + command);
  SetStatus(command);
  std::string reply;
  TImapResponseReader untilPlus(tag, true);
  const int r = Exchange(command, untilPlus, reply, SilenceTimeoutMs);
  if (r != 0) {
    AddLog(reply);
    const size_t tagged = reply.rfind(tag + " ");
    FailCommand("IDLE", tagged == std::string::npos ? std::string() : FirstReplyLine(reply.substr(tagged)));
    return false;
  }
  NoteUntagged(reply);
  ReachedIdle = true;
  SetStatus("IDLE");
  FireEvent(OnIdling);

  const auto start = Clock::now();
  bool endedByServer = false;
  while (!Terminated()) {
    // Each wait lasts at most PollMs, so a stop request is seen within PollMs even when ReIdleMs
    // is long.
    const long left = ReIdleMs - MsSince(start);
    if (left <= 0) break;
    const int got = AwaitData(static_cast<int>(std::min<long>(left, PollMs)));
    if (got < 0) {
      AddLog("closed by the server");
      Fail(TOutcomeKind::NetworkError, Where() + " との接続が切れました");
      return false;
    }
    if (got == 0) continue;
    // One line at a time, so each notice is seen as soon as it arrives.
    std::string line;
    // An empty tag and an empty command read just the next complete line without sending anything.
    TImapResponseReader oneLine("", false);
    if (Exchange("", oneLine, line, SilenceTimeoutMs) != 0) {
      FailCommand("IDLE", line);
      return false;
    }
    if (line.rfind(tag + " ", 0) == 0) {  // the server ended IDLE itself
      AddLog(line);
      // Compares the two characters after "tag "; any status but OK fails the session.
      if (line.compare(tag.size() + 1, 2, "OK") != 0) {
        Fail(TOutcomeKind::ProtocolError, Where() + " が IDLE を終わらせました", line);
        return false;
      }
      endedByServer = true;
      break;
    }
    if (line.rfind("* BYE", 0) == 0) AddLog(TrimBytes(line));
    NoteUntagged(line);
  }
  // The server already closed IDLE, so no DONE is sent and the caller starts the next cycle.
  if (endedByServer) return true;
  // A stop should not wait long for a server that no longer answers.
  if (Terminated()) SilenceTimeoutMs = std::min(SilenceTimeoutMs, 1000);
  AddLog(">DONE");
  TImapResponseReader done(tag, false);
  // DONE carries no tag; the reader waits for the IDLE command's own tagged line.
  if (Exchange("DONE", done, reply, SilenceTimeoutMs) != 0) {
    AddLog(reply);
    // While stopping, a failed DONE is not recorded, so the session ends as stopped.
    if (!Terminated()) FailCommand("IDLE (DONE)", FirstReplyLine(reply));
    return false;
  }
  NoteUntagged(reply);
  return !Terminated();
}

// The OAuth login is made without a browser, so a background session never opens a sign-in.
std::unique_ptr<TImap4IdleThread> MakeIdleSession(const TEMailAccount& account) {
  auto session = std::make_unique<TImap4IdleThread>();
  FillMailboxLogin(*session, account);
  session->OAuth = AccountOAuthLogin(account, false, /*withBrowser=*/false);
  // A stop must not wait for a whole connect time-out.
  session->ConnectTimeoutMs = 10000;
  return session;
}

// Owned jointly by TImapIdle and its thread, so a detached thread keeps it alive. Emit calls the
// sink with the mutex held, so a sink must not call Stop or Running.
struct TImapIdle::TShared {
  TIdleSessionFactory make;
  TIdleOptions options;
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  TIdleSink sink;
  bool stop = false;
  bool started = false;
  bool done = false;
  TImap4IdleThread* current = nullptr;

  void Emit(TIdleEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    if (sink) sink(std::move(event));
  }
  bool Stopping() {
    std::lock_guard<std::mutex> lock(mutex);
    return stop;
  }
};

TImapIdle::TImapIdle(TIdleSessionFactory make, TIdleSink sink, TIdleOptions options)
    : shared_(std::make_shared<TShared>()) {
  shared_->make = std::move(make);
  shared_->sink = std::move(sink);
  shared_->options = options;
}

TImapIdle::~TImapIdle() { Stop(); }

// Only the first call starts a thread; later calls return at once.
void TImapIdle::Start() {
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    if (shared_->started) return;
    shared_->started = true;
  }
  std::shared_ptr<TShared> shared = shared_;
  thread_ = std::thread([shared] { Run(shared); });
}

bool TImapIdle::Running() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  return shared_->started && !shared_->done;
}

// Terminates the running session, wakes the retry wait, and waits up to stopWaitMs for Run to
// finish. The thread is joined, or detached when time ran out. The sink is cleared under the
// mutex, so no event reaches it once Stop returns. When never started, the predicate holds at
// once.
void TImapIdle::Stop() {
  bool finished;
  {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    shared_->stop = true;
    if (shared_->current) shared_->current->Terminate();
    shared_->changed.notify_all();
    finished = shared_->changed.wait_for(lock, std::chrono::milliseconds(shared_->options.stopWaitMs),
                                         [this] { return shared_->done || !shared_->started; });
    shared_->sink = nullptr;
  }
  if (!thread_.joinable()) return;
  if (finished)
    thread_.join();
  else
    thread_.detach();  // holds its own share of the state and ends on its own
}

// known carries the EXISTS count across sessions. The delay starts at firstRetryMs and doubles up
// to maxRetryMs: 5000 and 60000 give 5000, 10000, 20000, 40000, 60000. It starts over after a
// session that reached IDLE.
void TImapIdle::Run(const std::shared_ptr<TShared>& shared) {
  const TIdleOptions& options = shared->options;
  long known = -1;
  int retryMs = options.firstRetryMs;
  TRunOutcome last{TOutcomeKind::Cancelled, "", ""};
  for (;;) {
    if (shared->Stopping()) {
      last = TRunOutcome{TOutcomeKind::Cancelled, "", ""};
      break;
    }
    std::unique_ptr<TImap4IdleThread> session = shared->make ? shared->make() : nullptr;
    if (!session) {
      last = {TOutcomeKind::InputRefused, "新着メールを待つための接続を準備できません", ""};
      break;
    }
    TImap4IdleThread* s = session.get();
    s->ReIdleMs = options.reIdleMs;
    s->KnownExists = known;
    bool told = false;
    // The lambdas capture told, s and shared by reference; all live on this frame while Execute
    // runs. Idling is emitted once per session, although each IDLE cycle fires OnIdling.
    s->OnIdling = [&] {
      if (told) return;
      told = true;
      shared->Emit({.kind = TIdleEvent::TKind::Idling, .exists = s->Exists});
    };
    s->OnNewMail = [&] { shared->Emit({.kind = TIdleEvent::TKind::NewMail, .exists = s->Exists}); };
    {
      // Checking stop and publishing current under one lock: either Stop sees the session and
      // terminates it, or this loop sees stop.
      std::lock_guard<std::mutex> lock(shared->mutex);
      if (shared->stop) {
        last = TRunOutcome{TOutcomeKind::Cancelled, "", ""};
        break;
      }
      shared->current = s;
    }
    s->Execute();
    {
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->current = nullptr;
    }
    // A session that never learned a count leaves known as it was.
    if (s->Exists >= 0) known = s->Exists;
    last = s->Outcome();
    if (shared->Stopping()) {
      last = TRunOutcome{TOutcomeKind::Cancelled, "", ""};
      break;
    }
    if (!s->IdleOffered && last.Ok()) {
      shared->Emit({.kind = TIdleEvent::TKind::NotSupported});
      break;
    }
    if (EndsWatcher(last.kind)) break;
    // No usable token without the browser: only the user's own sign-in mends that.
    if (s->OAuth.enabled && !s->OAuth.failure.empty() && last.kind != TOutcomeKind::NetworkError &&
        last.kind != TOutcomeKind::Timeout)
      break;
    // A session that ended with an ok outcome is still reported as a lost connection.
    if (last.Ok()) last = {TOutcomeKind::NetworkError, s->Where() + " との接続が終わりました", ""};
    if (s->ReachedIdle) retryMs = options.firstRetryMs;  // a good session: start over
    // retrySeconds rounds up: 1500 ms shows as 2.
    shared->Emit({.kind = TIdleEvent::TKind::Disconnected, .retrySeconds = (retryMs + 999) / 1000, .outcome = last});
    session.reset();
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      // True when stop was set during the wait; otherwise the delay ran out and the next session
      // starts.
      if (shared->changed.wait_for(lock, std::chrono::milliseconds(retryMs), [&] { return shared->stop; })) {
        last = TRunOutcome{TOutcomeKind::Cancelled, "", ""};
        break;
      }
    }
    retryMs = std::min(retryMs * 2, options.maxRetryMs);
  }
  // Stopped is always the last event; done is then set and the notify wakes Stop's wait.
  shared->Emit({.kind = TIdleEvent::TKind::Stopped, .outcome = last});
  std::lock_guard<std::mutex> lock(shared->mutex);
  shared->done = true;
  shared->changed.notify_all();
}

}  // namespace brevilo
