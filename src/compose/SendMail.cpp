#include "compose/SendMail.h"

#include "compose/MessageBuilder.h"
#include "mail/Address.h"
#include "mail/HeaderAccess.h"
#include "transport/AccountOAuth.h"
#include "accounts/KeyringPassword.h"

namespace brevilo {

std::vector<std::string> SendRecipients(const TComposeData& data, bool debugMode) {
  const bool bccOnly = debugMode && !data.BccList.empty() && !data.BccList.front().empty() &&
                       data.BccList.front()[0] == '*';
  std::vector<std::string> out;
  auto add = [&](const std::vector<std::string>& list) {
    for (const std::string& entry : list) {
      if (!entry.empty() && entry[0] == '*') continue;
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

std::string EnvelopeSender(const std::string& from) { return TrimBytes(AddressOf(from)); }

bool EnsureSendPassword(TEMailAccount& account, IUserDialogs& dialogs) {
  return EnsureAccountPassword(account, dialogs, true);
}

std::unique_ptr<TSmtpWorker> MakeSmtpWorker(const TEMailAccount& account, const std::string& from,
                                            const std::vector<std::string>& recipients,
                                            std::vector<std::string> lines) {
  std::unique_ptr<TSmtpWorker> worker;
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
  worker->User = account.POP3User;
  worker->Password = account.GetPassword();
  worker->OAuth = AccountOAuthLogin(account, true);
  worker->HeloName = account.SMTPHelo.empty() ? account.SMTPHost : account.SMTPHelo;
  worker->MailFrom = "<" + EnvelopeSender(from) + ">";
  for (const std::string& r : recipients) worker->Recipients.push_back("<" + r + ">");
  worker->Lines = std::move(lines);
  return worker;
}

namespace {

// The checks before a send: header values, recipients, password. True when it may go on.
bool CheckBeforeSend(TComposeData& data, IUserDialogs& dialogs, bool debugMode, TSendOutcome& outcome,
                     std::vector<std::string>& recipients) {
  auto refuse = [&](const std::string& text) {
    outcome.message = text;
    dialogs.MessageBox({text, "送信できません", TDialogButtons::Ok, TDialogIcon::Error});
    return false;
  };
  if (std::string problem = CheckHeaderInput(data); !problem.empty()) return refuse(problem);
  recipients = SendRecipients(data, debugMode);
  if (recipients.empty()) return refuse("送信先がありません。");
  if (!EnsureSendPassword(data.Account, dialogs)) {
    outcome.message = "cancelled";
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<TSmtpWorker> PrepareSend(TComposeData& data, IUserDialogs& dialogs, bool debugMode,
                                         TSendOutcome& outcome, std::vector<std::string>* lines) {
  std::vector<std::string> recipients;
  if (!CheckBeforeSend(data, dialogs, debugMode, outcome, recipients)) return nullptr;
  std::vector<std::string> message;
  BuildMessageLines(data, message);
  if (lines) *lines = message;
  return MakeSmtpWorker(data.Account, data.From, recipients, std::move(message));
}

TDeferredSend PrepareSendDeferred(TComposeData& data, IUserDialogs& dialogs, bool debugMode, TSendOutcome& outcome) {
  TDeferredSend send;
  std::vector<std::string> recipients;
  if (!CheckBeforeSend(data, dialogs, debugMode, outcome, recipients)) return send;
  for (auto* list : {&data.ToList, &data.CcList}) std::erase_if(*list, [](const std::string& e) { return e.empty(); });
  send.worker = MakeSmtpWorker(data.Account, data.From, recipients, {});
  // Everything but the attachments is small and copied; the attachments move.
  std::vector<TAttachFile> attachments = std::move(data.Attachments);
  data.Attachments.clear();
  send.snapshot = std::make_shared<TComposeData>(data);
  send.snapshot->Attachments = std::move(attachments);
  send.stamp = NewMessageStamp(data.From);
  send.worker->BuildLines = [snapshot = send.snapshot, stamp = send.stamp] {
    // Only reads the attachments (the empty list entries it would delete are gone already),
    // so the window may copy them back while this runs.
    std::vector<std::string> lines;
    BuildMessageLines(*snapshot, lines, nullptr, &stamp);
    return lines;
  };
  return send;
}

void ReturnAttachments(TComposeData& data, TDeferredSend& send, bool workerFinished) {
  if (!send.snapshot) return;
  if (workerFinished)
    data.Attachments = std::move(send.snapshot->Attachments);
  else
    data.Attachments = send.snapshot->Attachments;  // concurrent reads only
  send.snapshot.reset();
}

void JudgeSend(const TSmtpWorker& worker, TSendOutcome& outcome) {
  outcome.log = worker.Log;
  outcome.errorLog = worker.ErrorLog;
  outcome.sent = !worker.HasError() && !outcome.passwordRefused;
}

TSendOutcome SendComposed(TComposeData& data, IUserDialogs& dialogs, bool debugMode, std::vector<std::string>* lines) {
  TSendOutcome outcome;
  auto worker = PrepareSend(data, dialogs, debugMode, outcome, lines);
  if (!worker) return outcome;
  worker->OnPasswordError = [&] {
    outcome.passwordRefused = true;
    ForgetRefusedPassword(data.Account);
  };
  worker->Execute();
  JudgeSend(*worker, outcome);
  return outcome;
}

}  // namespace brevilo
