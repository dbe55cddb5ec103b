// The compose window's drafts: the autosave while the user writes, the
// question on close, and the draft kept or removed afterwards.
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QTimer>

#include "ui/QtUserDialogs.h"
#include "compose/SendMailForm.h"

namespace brevilo {

namespace {
constexpr int kAutosaveMilliseconds = 3000;
}

void TSendMailForm::SetUpDrafts() {
  MarkClean();
  // Runs once the window is shown (ShowWindow): a window nobody sees has nothing typed to keep.
  autosaveTimer_ = new QTimer(this);
  autosaveTimer_->setObjectName("Timer_Autosave");
  autosaveTimer_->setInterval(kAutosaveMilliseconds);
  connect(autosaveTimer_, &QTimer::timeout, this, [this] { AutosaveDraft(); });
}

void TSendMailForm::MarkClean() {
  if (sending_) return;
  StoreFields();
  baseline_ = DraftSignature(data_);
  lastWritten_ = baseline_;
}

bool TSendMailForm::HasUnsavedChanges() {
  if (sending_) return false;
  StoreFields();
  return DraftSignature(data_) != baseline_;
}

bool TSendMailForm::AutosaveDraft() {
  if (sending_) return true;  // the attachments are with the worker; the next tick saves
  StoreFields();
  const std::string signature = DraftSignature(data_);
  if (signature == lastWritten_) return true;
  if (signature == baseline_ && autosaveDraft_.Path().empty()) {
    lastWritten_ = signature;
    return true;
  }
  std::string error;
  if (!autosaveDraft_.Save(data_, TDraftState::Autosaved, error)) {
    draftStatus_->setText("下書きを保存できません");
    draftStatus_->setToolTip(Q(error));
    return false;
  }
  lastWritten_ = signature;
  draftStatus_->setText("下書き保存 " + QTime::currentTime().toString("HH:mm:ss"));
  draftStatus_->setToolTip(Q(autosaveDraft_.Path()));
  return true;
}

bool TSendMailForm::SaveDraftAndClose() {
  StoreFields();
  std::string error;
  if (!keptDraft_.Save(data_, TDraftState::Saved, error)) {
    draftStatus_->setText("下書きを保存できません");
    draftStatus_->setToolTip(Q(error));
    Dialogs().MessageBox({error, S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Error});
    return false;
  }
  autosaveDraft_.Remove();
  return true;
}

void TSendMailForm::DraftSent() {
  autosaveDraft_.Remove();
  keptDraft_.Remove();
}

void TSendMailForm::CloseForExit() {
  if (HasUnsavedChanges() && !SaveDraftAndClose()) return;  // told; the window stays with its content
  autosaveDraft_.Remove();
  closeDecided_ = true;
  close();
}

void TSendMailForm::closeEvent(QCloseEvent* event) {
  if (closeDecided_) {
    QWidget::closeEvent(event);
    return;
  }
  switch (AskClose(Dialogs(), HasUnsavedChanges())) {
    case TCloseChoice::SaveAndClose:
      if (!SaveDraftAndClose()) {
        event->ignore();
        return;
      }
      break;
    case TCloseChoice::Close:
    case TCloseChoice::Discard:
      autosaveDraft_.Remove();
      break;
    case TCloseChoice::Cancel:
      event->ignore();
      return;
  }
  closeDecided_ = true;
  autosaveTimer_->stop();
  QWidget::closeEvent(event);
}

}  // namespace brevilo
