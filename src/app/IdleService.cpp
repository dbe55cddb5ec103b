/*
 * Runs one IMAP IDLE watcher for the main window's account and turns its events into status texts
 * and new-mail calls. Start builds the watcher on a copy of the account. Each event is posted back
 * through the poster and reaches OnEvent only if the generation it was made under is still
 * current. Stop and Start both advance the generation, so a replaced or stopped watcher can no
 * longer reach OnEvent. ConnectIdleService ties Stop, Refresh and Restart to account changes,
 * logins, the server window's end and program exit.
 */
#include "app/IdleService.h"

#include <QCoreApplication>

#include "accounts/EMailAccount.h"
#include "accounts/KeyringPassword.h"
#include "app/MainForm.h"
#include "mailbox/ViewMailBoxForm.h"

namespace brevilo {

TIdleService::TIdleService(TEMailAccount& account, QObject* parent) : QObject(parent), account_(account) {
  // Saying goodbye to a healthy server takes milliseconds; one that hangs is left behind.
  Options.stopWaitMs = 1000;
}

TIdleService::~TIdleService() {
  // Stop runs first, so the generation moves on and the watcher is gone before the poster shuts
  // down.
  Stop();
  poster_.Shutdown();
}

bool TIdleService::Wanted() const {
  // The watcher is wanted only for an IMAP4 account with IDLE turned on that has both a host and a
  // user name.
  return account_.Imap4 && account_.UseIdle && !account_.POP3Host.empty() && !account_.POP3User.empty();
}

bool TIdleService::HaveCredentials() { return account_.PopOAuth2 || LoadRememberedPassword(account_); }

void TIdleService::Restart() {
  Stop();
  // Refresh skips a server marked as lacking IDLE, so only a restart on account change tries it
  // again.
  notSupported_ = false;
  Start();
}

void TIdleService::Refresh() {
  if (Watching() || notSupported_) return;
  Start();
}

void TIdleService::Stop() {
  ++generation_;
  if (!idle_) return;
  idle_->Stop();
  idle_.reset();
  SetState("");
}

void TIdleService::Start() {
  if (!Wanted()) return;
  if (!HaveCredentials()) {
    SetState("新着の待機 (IDLE) は、パスワードを入力してから始めます");
    return;
  }
  idle_.reset();
  // Taken after the old watcher is dropped: its queued events carry the older number and are
  // ignored in the posted lambda.
  const unsigned generation = ++generation_;
  // The watcher works on its own copy: the main window's account may change meanwhile.
  auto copy = std::make_shared<const TEMailAccount>(account_);
  const auto post = poster_.Poster();
  idle_ = std::make_unique<TImapIdle>(
      [copy] { return MakeIdleSession(*copy); },
      [post, this, generation](TIdleEvent e) {
        post([this, generation, e = std::move(e)] {
          if (generation == generation_) OnEvent(e);
        });
      },
      Options);
  SetState("新着の待機 (IDLE) に接続しています: " + account_.POP3Host);
  idle_->Start();
}

void TIdleService::OnEvent(const TIdleEvent& e) {
  using TKind = TIdleEvent::TKind;
  switch (e.kind) {
    case TKind::Idling: SetState("新着メールを待っています (IDLE): " + account_.POP3Host); break;
    case TKind::NewMail:
      if (NewMail) NewMail();
      break;
    case TKind::NotSupported:
      notSupported_ = true;
      SetState(account_.POP3Host + " は IDLE に対応していないため、新着は定期チェックで確かめます");
      break;
    case TKind::Disconnected:
      SetState("新着の待機 (IDLE) の接続が切れました。" + std::to_string(e.retrySeconds) +
               " 秒後につなぎ直します: " + e.outcome.text);
      break;
    case TKind::Stopped:
      if (!e.outcome.Ok() && e.outcome.kind != TOutcomeKind::Cancelled)
        SetState("新着の待機 (IDLE) を止めました: " + e.outcome.text + " 次にサーバーにログインできたら再開します");
      break;
  }
}

void TIdleService::SetState(const std::string& text) {
  state_ = text;
  // Empty texts, such as the one Stop sets, are stored but not reported.
  if (StateChanged && !text.empty()) StateChanged(text);
}

TIdleService* ConnectIdleService(TMainForm& main, TViewMailBoxForm& mailbox) {
  auto* service = new TIdleService(main.Account(), &main);
  service->NewMail = [&mailbox] { mailbox.CheckSoon(); };
  service->StateChanged = [&main](const std::string& text) { main.DebugMessage(text); };
  mailbox.LoggedIn = [service] { service->Refresh(); };
  main.BeforeAccountChange = [service] { service->Stop(); };
  main.AccountApplied = [service] { service->Restart(); };
  // Before the windows go: the server window is gone before the main window.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, service, [service] { service->Stop(); });
  QObject::connect(&mailbox, &QObject::destroyed, service, [service] {
    service->Stop();
    service->NewMail = nullptr;
  });
  return service;
}

}  // namespace brevilo
