// New mail as soon as it arrives, for the account the main window has
// loaded: an IMAP IDLE watcher (transport/ImapIdle) runs while the account is
// IMAP4 and wants it, and each new message runs the server window's new-mail
// check, which lists, counts and raises the notice as the periodic check does.
//
// The watcher never asks for a password: it starts only when one is known
// (typed in this session, or remembered in the keyring) or the account signs
// in with OAuth2; otherwise it starts after the next successful login of the
// server window. A refused login stops it until then; a server without IDLE
// leaves the periodic check alone until the account changes.
#pragma once
#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "ui/WorkerRunner.h"
#include "transport/ImapIdle.h"

namespace brevilo {

class TEMailAccount;
class TMainForm;
class TViewMailBoxForm;

class TIdleService : public QObject {
 public:
  explicit TIdleService(TEMailAccount& account, QObject* parent = nullptr);
  ~TIdleService() override;  // stops the watcher

  // The account was loaded, switched or edited: the watcher starts over for it.
  void Restart();
  // A login succeeded elsewhere: starts the watcher when it could not before.
  void Refresh();
  // Stops the watcher (account switch, program exit).
  void Stop();

  bool Watching() const { return idle_ && idle_->Running(); }
  // What the watcher does, in words (status line, debug texts).
  const std::string& StateText() const { return state_; }

  std::function<void()> NewMail;  // on the UI thread
  std::function<void(const std::string&)> StateChanged;
  TIdleOptions Options;

 private:
  bool Wanted() const;
  bool HaveCredentials();
  void Start();
  void OnEvent(const TIdleEvent& event);
  void SetState(const std::string& text);

  TEMailAccount& account_;
  std::unique_ptr<TImapIdle> idle_;
  TUiPoster poster_;
  unsigned generation_ = 0;  // events of a stopped watcher are ignored
  bool notSupported_ = false;
  std::string state_;
};

// Creates the service as a child of the main window and joins it to the
// account changes, the server window's check and logins, and the program's exit.
TIdleService* ConnectIdleService(TMainForm& main, TViewMailBoxForm& mailbox);

}  // namespace brevilo
