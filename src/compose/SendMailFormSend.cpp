// The compose window's send: one send session (checks, password, raw edit,
// verdict) run in the modal progress window, and what the user is told.
#include <QMessageBox>

#include "accounts/KeyringPassword.h"
#include "ui/ProgressForm.h"
#include "ui/QtUserDialogs.h"
#include "ui/WorkerRunner.h"
#include "compose/SendMail.h"
#include "compose/SendMailForm.h"
#include "compose/SentCopy.h"
#include "mail/TextCompare.h"

namespace brevilo {

namespace {

bool Ask(IUserDialogs& dialogs, const std::string& text, const std::string& title, TDialogIcon icon = TDialogIcon::Question,
         TDialogResult defaultButton = TDialogResult::Yes) {
  return dialogs.MessageBox({text, title, TDialogButtons::YesNo, icon, defaultButton}) == TDialogResult::Yes;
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
  // The main window's account shares a password typed here when it is the same account.
  TEMailAccount* main = host_.MainAccount ? host_.MainAccount() : nullptr;
  const bool sameAccount = main && main != &data_.Account &&
                           AsciiEqualsIgnoreCase(main->GetFileName(), data_.Account.GetFileName());
  TSendSession session(data_, Dialogs(), {.debugMode = debug, .rawEdit = rawEdit,
                                          .sharedAccount = sameAccount ? main : nullptr});
  if (!session.Prepare()) return false;
  std::string transmitted;  // exactly what the server took, for the sent copy
  session.OnSent = [&transmitted](const std::string& text) { transmitted = text; };
  if (data_.Account.SmtpOverSsl) DebugNote("Smtp over SSL");

  TWorkerRunOptions options;
  options.name = data_.Account.SmtpOverSsl ? "SMTPsThread" : "SMTPThread";
  options.debugMessage = [this](const std::string& text) { DebugNote(text); };
  const TWorkerRun run = RunWorkerModal(services_.Progress(), session.Worker(), options);
  const TRunOutcome& outcome = session.Finish(run.finished);
  const std::string log = run.finished ? session.Worker().Log : std::string();

  if (outcome.Ok()) {
    DebugNote("SUCCESS");
    SetSent(std::max(sent_, 0) + 1);
    SendSucceeded(transmitted);
    if (Ask(Dialogs(), "メール送信Windowを閉じますか？", "送信しました")) close();
    return true;
  }
  // Failed or cancelled: the window keeps everything for another try.
  SetSent(-1);
  if (outcome.kind == TOutcomeKind::Cancelled) return false;
  Dialogs().MessageBox({"送信できませんでした。\r\n" + outcome.Message(), S(windowTitle()), TDialogButtons::Ok,
                        TDialogIcon::Error});
  if (debug)
    DebugNote(log);
  else if (!log.empty() && Ask(Dialogs(), "通信ログを表示しますか？", "エラー発生", TDialogIcon::Error, TDialogResult::No))
    Dialogs().MessageBox({log, "通信ログ", TDialogButtons::Ok, TDialogIcon::Information});
  return false;
}

}  // namespace brevilo
