// The compose window around a send: the question before sending the same mail
// again, and the sent copy kept after a send that went out.
#include <QLabel>

#include "ui/QtUserDialogs.h"
#include "compose/SendMailForm.h"
#include "compose/SentCopy.h"
#include "transport/SmtpThread.h"

namespace brevilo {

bool TSendMailForm::ConfirmSendAgain() { return brevilo::ConfirmSendAgain(Dialogs(), sentTotal_); }

void TSendMailForm::SendSucceeded(const std::string& transmitted) {
  ++sentTotal_;
  DraftSent();
  const TSentCopyResult copy = StoreSentCopy(transmitted, SentFolderOf(data_.Account));
  if (copy.stored) {
    draftStatus_->setText("送信済みフォルダに保存しました");
    draftStatus_->setToolTip(Q(copy.path));
    return;
  }
  draftStatus_->setText("送信済みメールを保存できません");
  draftStatus_->setToolTip(Q(copy.error));
  Dialogs().MessageBox({"メールは送信されました。\r\n\r\n" + copy.error, S(windowTitle()), TDialogButtons::Ok,
                        TDialogIcon::Warning});
}

}  // namespace brevilo
