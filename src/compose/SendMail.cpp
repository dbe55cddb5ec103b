/*
 * Carries a composed mail from its checks to SMTP delivery. SendRecipients and EnvelopeSender
 * reduce typed entries to bare addresses, and MakeSmtpWorker copies the account's settings into a
 * TLS or plain worker. TSendSession ties these together, and Prepare must run before the worker is
 * used. Prepare either assembles the lines at once (when lines or raw edit are asked for) or moves
 * the attachments into a shared snapshot that the worker's BuildLines closure assembles later.
 * Finish judges the worker once, gives the attachments back, forgets a refused password and hands
 * the transmitted text to OnSent; SendComposed runs the whole sequence on the calling thread.
 */
#include "compose/SendMail.h"

#include "compose/AttachmentOps.h"
#include "compose/MessageBuilder.h"
#include "mail/Address.h"
#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "accounts/KeyringPassword.h"
#include "transport/AccountOAuth.h"

namespace brevilo {
namespace {

// The main window's copy of the same account shares a password typed here.
void SharePassword(TEMailAccount& account, TEMailAccount* shared) {
  // The other copy is updated only when it is a different object for the same account file (names
  // compared ignoring ASCII case) and a password is present, so an empty password never overwrites
  // the shared one.
  if (shared && shared != &account && AsciiEqualsIgnoreCase(shared->GetFileName(), account.GetFileName()) &&
      !account.GetPassword().empty())
    shared->SetPassword(account.GetPassword());
}

}  // namespace

std::vector<std::string> SendRecipients(const TComposeData& data, bool debugMode) {
  // Example: with debug on and BccList {"*", "me@example"}, the result is just {"me@example"};
  // with debug off, To and Cc stay and only the "*" entry is dropped.
  const bool bccOnly = debugMode && !data.BccList.empty() && !data.BccList.front().empty() &&
                       data.BccList.front()[0] == '*';
  std::vector<std::string> out;
  auto add = [&](const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
      // Skipped in every list, so a leading "*" marker entry never becomes a recipient itself.
      if (!entry.empty() && entry[0] == '*') continue;
      // Entries that are empty after the address is taken and trimmed are dropped, so an all-blank
      // list adds nothing.
      std::string bare = TrimBytes(AddressOf(entry));
      if (!bare.empty()) out.push_back(std::move(bare));
    }
  };
  if (!bccOnly) {
    add(data.ToList);
    add(data.CcList);
  }
  add(data.BccList);
  return out;
}

// Reduced the same way as the recipients.
std::string EnvelopeSender(const std::string& from) { return TrimBytes(AddressOf(from)); }

bool EnsureSendPassword(TEMailAccount& account, IUserDialogs& dialogs) {
  return EnsureAccountPassword(account, dialogs, true);
}

std::unique_ptr<TSmtpWorker> MakeSmtpWorker(const TEMailAccount& account, const std::string& from,
                                            const std::vector<std::string>& recipients,
                                            std::vector<std::string> lines) {
  std::unique_ptr<TSmtpWorker> worker;
  // SmtpOverSsl picks the TLS worker; the plain worker can still upgrade when StartTls is set.
  if (account.SmtpOverSsl) {
    worker = std::make_unique<TSMTPsThread>();
  } else {
    worker = std::make_unique<TSMTPThread>();
  }
  worker->Host = account.SMTPHost;
  worker->Port = static_cast<uint16_t>(account.SMTPPort);
  worker->StartTls = account.SmtpStartTls;
  worker->UseEHLO = account.ESMTP;
  worker->UseAuth = account.SMTPAuth;
  // The login name is the account's POP3 user; no separate SMTP user is read.
  worker->User = account.POP3User;
  worker->Password = account.GetPassword();
  worker->OAuth = AccountOAuthLogin(account, true);
  // The HELO name falls back to the SMTP host name when the account gives none.
  worker->HeloName = account.SMTPHelo.empty() ? account.SMTPHost : account.SMTPHelo;
  // Angle brackets are added here because EnvelopeSender and SendRecipients return bare addresses.
  worker->MailFrom = "<" + EnvelopeSender(from) + ">";
  for (const std::string& r : recipients) worker->Recipients.push_back("<" + r + ">");
  // lines is empty on the deferred path; Prepare then gives the worker a BuildLines closure
  // instead.
  worker->Lines = std::move(lines);
  return worker;
}

TSendSession::TSendSession(TComposeData& data, IUserDialogs& dialogs, TSendOptions options)
    : data_(data), dialogs_(dialogs), options_(options), transmitted_(std::make_shared<std::string>()) {}

TSendSession::~TSendSession() {
  // A worker still busy keeps reading the snapshot: the attachments go back as copies.
  if (!finished_ && snapshot_) data_.Attachments = snapshot_->Attachments;
}

// Keeps the reason for Stopped(), shows it in an error box, and returns false so Prepare can
// return its result directly.
bool TSendSession::Refuse(const std::string& text) {
  stopped_ = text;
  dialogs_.MessageBox({text, "送信できません", TDialogButtons::Ok, TDialogIcon::Error});
  return false;
}

bool TSendSession::Prepare() {
  // Header check, recipients and password all come before anything is assembled; a cancelled
  // password dialog returns false with stopped_ left "".
  if (std::string problem = CheckHeaderInput(data_); !problem.empty()) return Refuse(problem);
  const std::vector<std::string> recipients = SendRecipients(data_, options_.debugMode);
  if (recipients.empty()) return Refuse("送信先がありません。");
  if (!EnsureSendPassword(data_.Account, dialogs_)) return false;
  SharePassword(data_.Account, options_.sharedAccount);
  if (options_.lines || options_.rawEdit) {
    std::vector<std::string> lines;
    BuildMessageLines(data_, lines);
    if (options_.rawEdit) {
      // The assembled lines are shown for editing before anything is sent.
      std::string text = JoinCrLf(lines);
      if (dialogs_.EditText("Edit raw text-data for SMTP", text)) {
        lines = RawEditLines(text);
      } else if (dialogs_.MessageBox({"送信しますか", "\"Raw edit\" is canceled.", TDialogButtons::YesNo,
                                      TDialogIcon::Question, TDialogResult::No}) != TDialogResult::Yes) {
        return false;
      }
    }
    // The caller receives a copy; the worker gets the moved original.
    if (options_.lines) *options_.lines = lines;
    worker_.reset(MakeSmtpWorker(data_.Account, data_.From, recipients, std::move(lines)).release());
  } else {
    // Done on data_ here because the deferred BuildMessageLines changes only the snapshot, so the
    // window's data would otherwise keep the empty entries.
    for (auto* list : {&data_.ToList, &data_.CcList}) std::erase_if(*list, [](const std::string& e) { return e.empty(); });
    worker_.reset(MakeSmtpWorker(data_.Account, data_.From, recipients, {}).release());
    // Everything but the attachments is small and copied; the attachments move.
    std::vector<TAttachFile> attachments = std::move(data_.Attachments);
    // Clearing the moved-from vector means the copy on the next line holds no attachments.
    data_.Attachments.clear();
    snapshot_ = std::make_shared<TComposeData>(data_);
    snapshot_->Attachments = std::move(attachments);
    // The closure holds its own shared_ptr, so the snapshot stays alive while the worker runs,
    // even after the session is gone.
    worker_->BuildLines = [snapshot = snapshot_] {
      // Only reads the attachments, so the window may copy them back while this runs.
      std::vector<std::string> lines;
      BuildMessageLines(*snapshot, lines);
      return lines;
    };
  }
  TSmtpWorker* w = worker_.get();
  // Runs on the worker's thread and writes through the shared string, adding the CR LF that ends
  // the last line.
  w->OnDelivered = [w, transmitted = transmitted_] { *transmitted = JoinCrLf(w->Lines) + "\r\n"; };
  return true;
}

const TRunOutcome& TSendSession::Finish(bool workerFinished) {
  // Set first so the destructor does not copy the attachments back a second time.
  finished_ = true;
  // When the worker is not finished, its Outcome is not read.
  outcome_ = workerFinished ? worker_->Outcome() : TRunOutcome{TOutcomeKind::Cancelled, "", ""};
  if (snapshot_) {
    if (workerFinished)
      data_.Attachments = std::move(snapshot_->Attachments);
    else
      data_.Attachments = snapshot_->Attachments;  // concurrent reads only
    snapshot_.reset();
  }
  if (outcome_.ForgetsPassword()) {
    // Asked again next time, here and in the window that shares the account.
    ForgetRefusedPassword(data_.Account);
    // The shared copy is cleared to "" so that window asks again too.
    if (options_.sharedAccount) options_.sharedAccount->SetPassword("");
  }
  if (outcome_.Ok() && OnSent) OnSent(*transmitted_);
  return outcome_;
}

TSendOutcome SendComposed(TComposeData& data, IUserDialogs& dialogs, bool debugMode, std::vector<std::string>* lines) {
  TSendOutcome result;
  // No raw edit and no shared account; a non-null lines makes Prepare assemble on this thread.
  TSendSession session(data, dialogs, {.debugMode = debugMode, .lines = lines});
  if (!session.Prepare()) {
    result.stopped = session.Stopped();
    result.run = {TOutcomeKind::Cancelled, "", ""};
    return result;
  }
  session.OnSent = [&result](const std::string& text) { result.transmitted = text; };
  // Execute runs the worker synchronously here, which is why Finish is told it finished.
  session.Worker().Execute();
  result.run = session.Finish(true);
  // The log is read after Finish has judged the run.
  result.log = session.Worker().Log;
  result.sent = session.Sent();
  return result;
}

}  // namespace brevilo
