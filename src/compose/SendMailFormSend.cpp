// The compose window's send flow: password, raw edit, the SMTP worker in the
// modal progress window, and what the user is told afterwards.
#include <QMessageBox>

#include "app/ProgressForm.h"
#include "app/QtUserDialogs.h"
#include "app/WorkerRunner.h"
#include "compose/AttachmentOps.h"
#include "compose/MessageBuilder.h"
#include "compose/SendMail.h"
#include "compose/SendMailForm.h"
#include "compose/SentCopy.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {

namespace {

bool Ask(const std::string& text, const std::string& title, TDialogIcon icon = TDialogIcon::Question,
         TDialogResult defaultButton = TDialogResult::Yes) {
  return Dialogs().MessageBox({text, title, TDialogButtons::YesNo, icon, defaultButton}) == TDialogResult::Yes;
}

}  // namespace

bool TSendMailForm::SendClick(bool rawEdit) {
  if (!ConfirmSendAgain()) return false;
  StoreFields();
  sending_ = true;
  const bool sent = RunSend(rawEdit);
  sending_ = false;
  if (sent) MarkClean();
  // The questions of the send were owned by whichever window was active; the user goes on here.
  if (isVisible()) activateWindow();
  RefreshRecipientFields();  // the assembly drops empty entries
  return sent;
}

bool TSendMailForm::RunSend(bool rawEdit) {
  const bool debug = DebugMode();
  TSendOutcome outcome;
  std::unique_ptr<TSmtpWorker> smtp;
  TDeferredSend deferred;
  if (rawEdit) {
    // The assembled lines are shown for editing before anything is sent.
    std::vector<std::string> lines;
    smtp = PrepareSend(data_, Dialogs(), debug, outcome, &lines);
    if (!smtp) return false;
    std::string text = JoinCrLf(lines);
    if (Dialogs().EditText("Edit raw text-data for SMTP", text)) {
      smtp->Lines = RawEditLines(text);
    } else if (!Ask("送信しますか", "\"Raw edit\" is canceled.", TDialogIcon::Question, TDialogResult::No)) {
      return false;
    }
  } else {
    // A large message is assembled on the worker's thread, so the window stays responsive.
    deferred = PrepareSendDeferred(data_, Dialogs(), debug, outcome);
    smtp = std::move(deferred.worker);
    if (!smtp) return false;
  }

  auto transmitted = KeepTransmittedText(*smtp);

  // The main window's account shares a password typed here when it is the same account.
  TEMailAccount* main = SendMailHost().MainAccount ? SendMailHost().MainAccount() : nullptr;
  const bool sameAccount = main && main != &data_.Account &&
                           AsciiEqualsIgnoreCase(main->GetFileName(), data_.Account.GetFileName());
  if (sameAccount && !data_.Account.GetPassword().empty()) main->SetPassword(data_.Account.GetPassword());
  if (data_.Account.SmtpOverSsl) DebugNote("Smtp over SSL");

  const char* threadName = data_.Account.SmtpOverSsl ? "SMTPsThread" : "SMTPThread";
  TWorkerPtr<TSmtpWorker> worker(smtp.release());
  TWorkerRunOptions options;
  options.name = threadName;
  options.errorResult = TProgressForm::ResultCancel;
  options.debugMessage = [this](const std::string& text) { DebugNote(text); };
  const TWorkerOutcome run = RunWorkerModal(ProgressForm(), *worker, options);
  ReturnAttachments(data_, deferred, run.finished);
  if (worker->PasswordRefused) {
    // A refused login always counts as a failed send; the password is asked again next time.
    Dialogs().MessageBox({"ERROR: パスワード", S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Error});
    data_.Account.SetPassword("");
    if (sameAccount) main->SetPassword("");
  }
  const int result = run.result;
  const bool ok = run.finished && worker->ProtocolOk && !worker->HasError() && !worker->PasswordRefused;
  const std::string errorLog = run.finished ? worker->ErrorLog : std::string();
  worker.reset();  // one still running frees itself when it ends

  if (result == TProgressForm::ResultOk && ok) {
    DebugNote("SUCCESS\r\nShowModal = mrOK");
    SetSent(std::max(sent_, 0) + 1);
    SendSucceeded(*transmitted);
    if (Ask("メール送信Windowを閉じますか？", "送信しました")) close();
    return true;
  }
  if (result == TProgressForm::ResultOk) {
    DebugNote("SUCCESS but ERROR ???\r\nShowModal = mrOK\r\n" + errorLog);
    Dialogs().MessageBox({"送信できたはずですが、エラーが記録されています。\r\n何らかのプログラムミスかもしれません。",
                          S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Warning});
    return false;
  }
  // Failed or cancelled: the window keeps everything for another try.
  SetSent(-1);
  if (debug) {
    DebugNote("ERROR ?\r\n" + errorLog);
  } else if (Ask("通信ログを表示しますか？", "エラー発生", TDialogIcon::Error, TDialogResult::No)) {
    Dialogs().MessageBox({"ERROR ?\r\n" + errorLog, "エラー発生", TDialogButtons::Ok, TDialogIcon::Error});
  }
  return false;
}

}  // namespace brevilo
