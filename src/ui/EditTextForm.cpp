/*
 * A modal plain-text editor with OK and Cancel. EditTextModal builds the form, loads the caller's
 * text and runs it. It writes the edited text back only on OK, with line breaks turned to CR LF by
 * Text.
 */
#include "ui/EditTextForm.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/QtUserDialogs.h"

namespace brevilo {

TEditTextForm::TEditTextForm(QWidget* parent) : QDialog(parent) {
  setObjectName("EditTextForm");
  setSizeGripEnabled(true);
  resize(560, 420);
  auto* layout = new QVBoxLayout(this);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setAccessibleName("テキスト");
  layout->addWidget(memo_, 1);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
  QPushButton* cancel = buttons->addButton("&Cancel", QDialogButtonBox::RejectRole);
  ok->setObjectName("Button_OK");
  cancel->setObjectName("Button_Cancel");
  ok->setDefault(true);
  ok->setAutoDefault(true);
  layout->addWidget(buttons);
  // Closing happens only through the button box's signals, so exec returns Accepted only for OK.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

void TEditTextForm::SetText(const std::string& text) { memo_->setPlainText(Q(text)); }

std::string TEditTextForm::Text() const {
  // The editor works in LF; the callers split lines on any break, and the
  // rest of the program writes CR LF.
  QString t = memo_->toPlainText();
  // Example: "a\nb" comes back as "a\r\nb"; a text with no break comes back unchanged.
  t.replace('\n', "\r\n");
  return S(t);
}

bool EditTextModal(QWidget* parent, const std::string& caption, std::string& text) {
  TEditTextForm form(parent);
  form.setWindowTitle(Q(caption));
  form.SetText(text);
  form.Editor()->setFocus();
  // On Cancel or when the window is closed, the caller's text is left as it was and false is
  // returned.
  if (form.exec() != QDialog::Accepted) return false;
  text = form.Text();
  return true;
}

}  // namespace brevilo
