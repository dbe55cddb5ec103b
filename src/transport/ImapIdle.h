// New mail as it arrives: one IMAP connection per watched account waits in
// IDLE (RFC 2177) on the INBOX, opened read-only with EXAMINE so the user's
// \Recent flags stay. The watcher runs on its own thread; every session is an
// ordinary IMAP worker (same connection, TLS check and login as the mailbox
// commands), re-issues IDLE well before the 29-minute limit and, when the
// connection drops, connects again after a growing pause. A refused login,
// a TLS refusal or a server without IDLE end the watcher: nothing is retried
// that cannot get better by waiting.
//
// Events go by value to a sink that must not block (the desktop posts them
// to its UI thread). After Stop returns the sink is never called again.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "transport/Imap4Thread.h"

namespace brevilo {

class TEMailAccount;

// One IDLE session: log in, check for IDLE, EXAMINE INBOX, then IDLE until
// stopped or the connection fails.
class TImap4IdleThread : public TImap4Thread {
 public:
  int ReIdleMs = 25 * 60 * 1000;  // DONE and IDLE again after this long
  int PollMs = 200;               // how often the wait looks at the stop request
  long KnownExists = -1;          // the INBOX count seen before (a reconnect): more now is new mail

  // Run on the worker's thread. OnIdling: the server accepted IDLE;
  // OnNewMail: the INBOX holds more messages than before (Exists).
  TThreadEvent OnIdling;
  TThreadEvent OnNewMail;
  // Read them from the events or once the run ended.
  long Exists = -1;          // the INBOX count last reported by the server
  bool IdleOffered = true;   // false: the server does not offer IDLE
  bool ReachedIdle = false;  // the server accepted IDLE at least once

 protected:
  bool DoCommands() override;
  void ClearOwnEvents() override { OnIdling = OnNewMail = nullptr; }

 private:
  // Reads "* n EXISTS" and "* n EXPUNGE" lines; fires OnNewMail when the count grew.
  void NoteUntagged(const std::string& text);
  // One IDLE command until the interval is over (true) or it failed or was stopped (false).
  bool IdleOnce();
};

struct TIdleEvent {
  enum class TKind {
    Idling,        // waiting in IDLE on the INBOX (after each (re)connect)
    NewMail,       // exists: the INBOX count that grew
    NotSupported,  // the server does not offer IDLE: the periodic check stays the only one
    Disconnected,  // the connection failed (outcome); retrySeconds until the next attempt
    Stopped,       // the watcher ended: Cancelled on request, or the failure that ended it
  };
  TKind kind = TKind::Idling;
  long exists = -1;
  int retrySeconds = 0;
  TRunOutcome outcome{};
};
using TIdleSink = std::function<void(TIdleEvent)>;

struct TIdleOptions {
  int reIdleMs = 25 * 60 * 1000;
  int firstRetryMs = 5000;         // the pause after a drop, doubled per failed attempt
  int maxRetryMs = 5 * 60 * 1000;  // up to this
  int stopWaitMs = 1500;           // Stop waits this long for the session to say goodbye
};

// Makes one session with every input filled in (host, TLS, login).
using TIdleSessionFactory = std::function<std::unique_ptr<TImap4IdleThread>()>;

// The session for an account, as the mailbox commands connect. OAuth2 tokens
// are refreshed without the browser: a watcher never opens a sign-in page.
std::unique_ptr<TImap4IdleThread> MakeIdleSession(const TEMailAccount& account);

class TImapIdle {
 public:
  TImapIdle(TIdleSessionFactory make, TIdleSink sink, TIdleOptions options = {});
  ~TImapIdle();  // stops
  TImapIdle(const TImapIdle&) = delete;
  TImapIdle& operator=(const TImapIdle&) = delete;

  void Start();
  // Ends the session (DONE, LOGOUT when the server still answers) and waits
  // about a second; a session that hangs longer (a connect in progress) is
  // left to end on its own, without a sink.
  void Stop();
  // The watcher's thread has not ended yet.
  bool Running() const;

 private:
  struct TShared;
  static void Run(const std::shared_ptr<TShared>& shared);
  std::shared_ptr<TShared> shared_;
  std::thread thread_;
};

}  // namespace brevilo
