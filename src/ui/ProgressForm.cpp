#include "ui/ProgressForm.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "ui/QtUserDialogs.h"

namespace brevilo {

namespace {
constexpr int kMaxMessageLines = 18;
}

TProgressForm::TProgressForm(IUserDialogs& dialogs, QWidget* parent) : QDialog(parent), dialogs_(dialogs) {
  setObjectName("ProgressForm");
  setWindowTitle("進行状況");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  setMinimumWidth(420);
  auto* layout = new QVBoxLayout(this);
  message_ = new QLabel(this);
  message_->setObjectName("Label_Message");
  message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  message_->setMinimumHeight(200);
  status_ = new QLabel(this);
  status_->setObjectName("Label_Status");
  cancel_ = new QPushButton("中止 (&Cancel)", this);
  cancel_->setObjectName("Button_Cancel");
  layout->addWidget(message_, 1);
  layout->addWidget(status_);
  layout->addWidget(cancel_, 0, Qt::AlignRight);
  connect(cancel_, &QPushButton::clicked, this, &TProgressForm::CancelClicked);
}

void TProgressForm::ProgressAddLine(const std::string& text) {
  lines_ << Q(text).trimmed();
  while (lines_.size() > kMaxMessageLines) lines_.removeFirst();
  message_->setText(lines_.join('\n'));
  status_->repaint();
}

void TProgressForm::ProgressSetStatus(const std::string& text) {
  status_->setText(Q(text));
  message_->repaint();
}

void TProgressForm::ProgressSetText(const std::string& text) {
  lines_ = Q(text).split(QRegularExpression("\r\n|\r|\n"));
  while (lines_.size() > kMaxMessageLines) lines_.removeFirst();
  message_->setText(lines_.join('\n'));
  message_->repaint();
}

QString TProgressForm::MessageText() const { return message_->text(); }
QString TProgressForm::StatusText() const { return status_->text(); }

void TProgressForm::showEvent(QShowEvent* event) {
  lines_.clear();
  message_->clear();
  status_->clear();
  QDialog::showEvent(event);
}

void TProgressForm::hideEvent(QHideEvent* event) {
  lines_.clear();
  message_->clear();
  QDialog::hideEvent(event);
}

void TProgressForm::reject() { CancelClicked(); }

void TProgressForm::CancelClicked() {
  if (result_ != ResultNone) return;
  TMessageBoxRequest ask{"中止?", S(windowTitle()), TDialogButtons::YesNo, TDialogIcon::Question, TDialogResult::No};
  // Ends the modal loop at once: a network worker may be blocked and never look at the flag.
  if (dialogs_.MessageBox(ask) == TDialogResult::Yes && result_ == ResultNone) SetResult(ResultCancel);
}

int TProgressForm::RunModal(const std::function<int(TProgressForm&)>& work) {
  result_ = ResultNone;
  // Belongs to the window that started the work, so that the window manager
  // gives that window the focus back when the progress closes (not the main
  // window, which would then cover it and own the result's message box).
  // Only the transient parent: the form outlives every window it serves.
  QWidget* starter = QApplication::activeWindow();
  if (starter && starter != this) {
    winId();
    windowHandle()->setTransientParent(starter->window()->windowHandle());
  }
  QTimer::singleShot(0, this, [this, work] {
    int r = work(*this);
    if (r != ResultNone) SetResult(r);
  });
  exec();
  return result_;
}

void TProgressForm::SetResult(int result) {
  if (result_ == ResultNone || result == ResultCancel) result_ = result;
  if (isVisible()) done(result_);
}

bool TProgressForm::StepAndCheckCancel() {
  QApplication::processEvents(QEventLoop::AllEvents, 5);
  return Cancelled();
}

}  // namespace brevilo
