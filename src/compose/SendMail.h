// Sending a composed mail: who receives it, the envelope sender, the password
// and the SMTP worker that carries the assembled lines.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/ComposeData.h"
#include "mail/UserDialogs.h"
#include "transport/SmtpThread.h"

namespace brevilo {

// Bare addresses of To, Cc and Bcc in this order; entries beginning with "*"
// and empty ones are skipped, an entry that does not parse goes as typed. In
// debug mode a first Bcc entry beginning with "*" leaves To and Cc out.
std::vector<std::string> SendRecipients(const TComposeData& data, bool debugMode);
// The bare address of the From text (the text itself when it does not parse).
std::string EnvelopeSender(const std::string& from);

// Asks for the password when the account authenticates and has none; false
// when the user cancelled.
bool EnsureSendPassword(TEMailAccount& account, IUserDialogs& dialogs);

// A worker for the account's SMTP server (TLS or plain) carrying lines to the recipients.
std::unique_ptr<TSmtpWorker> MakeSmtpWorker(const TEMailAccount& account, const std::string& from,
                                            const std::vector<std::string>& recipients,
                                            std::vector<std::string> lines);

// One send of a composed mail: the checks before it (header, recipients,
// password), the message snapshot, the SMTP worker and one verdict with what
// follows from it (a refused password forgotten here and in the account that
// shares it, the attachments given back). The compose window runs the worker
// in its progress window; brevilo-cli runs it on its own thread.
struct TSendOptions {
  bool debugMode = false;
  // Shows the assembled text for editing (through the dialogs) before sending.
  bool rawEdit = false;
  // Another copy of the same account (the main window's): it shares a
  // password typed here and forgets one the server refused.
  TEMailAccount* sharedAccount = nullptr;
  // Assembles on the caller's thread and hands the lines here (tests, the
  // command line); without it a large message is assembled on the worker's thread.
  std::vector<std::string>* lines = nullptr;
};

class TSendSession {
 public:
  TSendSession(TComposeData& data, IUserDialogs& dialogs, TSendOptions options);
  ~TSendSession();
  TSendSession(const TSendSession&) = delete;
  TSendSession& operator=(const TSendSession&) = delete;

  // Everything before the connection. False when the send stops here:
  // Stopped() then says why (the user was told), or is "" when the user cancelled.
  bool Prepare();
  const std::string& Stopped() const { return stopped_; }
  // The worker, ready to Start or Execute once Prepare returned true.
  TSmtpWorker& Worker() { return *worker_; }

  // Judges the run once. outcome is the worker's when it finished (a worker
  // still busy counts as cancelled, and its snapshot is copied back rather
  // than moved). On success OnSent gets the exact text the server took.
  const TRunOutcome& Finish(bool workerFinished);
  const TRunOutcome& Outcome() const { return outcome_; }
  bool Sent() const { return finished_ && outcome_.Ok(); }

  // Runs on the owner's thread, from Finish, after the server took the
  // message: its exact bytes, lines joined by CR LF as they went out before
  // dot-stuffing. The place to keep a sent copy.
  std::function<void(const std::string& transmitted)> OnSent;

 private:
  bool Refuse(const std::string& text);
  TComposeData& data_;
  IUserDialogs& dialogs_;
  TSendOptions options_;
  TWorkerPtr<TSmtpWorker> worker_;
  std::shared_ptr<TComposeData> snapshot_;     // what a deferred assembly reads
  std::shared_ptr<std::string> transmitted_;   // filled on the worker's thread once the server took it
  std::string stopped_;
  TRunOutcome outcome_;
  bool finished_ = false;
};

// What a whole send on the calling thread gave (the command line).
struct TSendOutcome {
  TRunOutcome run;
  std::string stopped;  // why it stopped before connecting ("" also when cancelled)
  std::string log;      // the worker's log, for people
  bool sent = false;    // the session's verdict
  std::string transmitted;  // when sent: exactly what the server took
};
// The whole send on the calling thread through one TSendSession.
TSendOutcome SendComposed(TComposeData& data, IUserDialogs& dialogs, bool debugMode,
                          std::vector<std::string>* lines = nullptr);

}  // namespace brevilo
