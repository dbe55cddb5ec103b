// Sending a composed mail: who receives it, the envelope sender, the password
// and the SMTP worker that carries the assembled lines.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "compose/ComposeData.h"
#include "compose/MessageBuilder.h"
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

struct TSendOutcome {
  bool sent = false;
  bool passwordRefused = false;  // the server refused the login; the password was cleared
  std::string message;           // what the user was told when it failed before the worker ran
  std::string log, errorLog;
};

// Everything before the worker runs: header check, recipients, password
// (asked through dialogs), assembly. Returns the worker ready to start, or null
// with outcome.message set (and shown) when the send stops here ("cancelled"
// when the password was not given). The window starts it and shows progress.
std::unique_ptr<TSmtpWorker> PrepareSend(TComposeData& data, IUserDialogs& dialogs, bool debugMode,
                                         TSendOutcome& outcome, std::vector<std::string>* lines = nullptr);
// As PrepareSend, but the message is assembled on the worker's thread from a
// snapshot of data (empty To and Cc entries are removed from data here), so a
// window stays responsive while a large message is built. The attachments
// move into the snapshot without a copy; ReturnAttachments gives them back.
struct TDeferredSend {
  std::unique_ptr<TSmtpWorker> worker;
  std::shared_ptr<TComposeData> snapshot;
  // Date, Message-ID and boundary of the message the worker sends: assembling
  // the snapshot with it again gives the transmitted text (a kept copy).
  TMessageStamp stamp;
};
TDeferredSend PrepareSendDeferred(TComposeData& data, IUserDialogs& dialogs, bool debugMode, TSendOutcome& outcome);
// Puts the attachments back into data: moved when the worker is done with the
// snapshot (finished), copied when it may still read it (abandoned).
void ReturnAttachments(TComposeData& data, TDeferredSend& send, bool workerFinished);
// The verdict on a finished worker: sent when its error log holds no "ERROR"
// and the login was not refused.
void JudgeSend(const TSmtpWorker& worker, TSendOutcome& outcome);

// The whole send on the calling thread: header check, password, assembly,
// worker run, judgement (sent when the error log holds no "ERROR"). A refused
// login clears the account's password. lines, when given, receives the
// assembled message.
TSendOutcome SendComposed(TComposeData& data, IUserDialogs& dialogs, bool debugMode,
                          std::vector<std::string>* lines = nullptr);

}  // namespace brevilo
