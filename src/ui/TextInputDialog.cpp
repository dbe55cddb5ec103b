/*
 * Builds and runs a modal dialog with the prompt, a line edit filled from value, and OK and Cancel
 * buttons. It writes the edited text back into value and returns whether OK was chosen.
 */
#include "ui/TextInputDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/QtUserDialogs.h"

namespace brevilo {

bool TextInputDialog(QWidget* parent, const std::string& caption, const std::string& prompt, std::string& value) {
  QDialog dialog(parent);
  dialog.setWindowTitle(Q(caption));
  dialog.setMinimumWidth(280);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(Q(prompt), &dialog);
  auto* edit = new QLineEdit(Q(value), &dialog);
  edit->setObjectName("Edit_Input");
  auto* buttons = new QDialogButtonBox(&dialog);
  auto* ok = buttons->addButton("&OK", QDialogButtonBox::AcceptRole);
  buttons->addButton("キャンセル(&C)", QDialogButtonBox::RejectRole);
  // As the default button, OK is triggered by Enter in the line edit.
  ok->setDefault(true);
  layout->addWidget(label);
  layout->addWidget(edit);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  bool accepted = dialog.exec() == QDialog::Accepted;
  // The text is written back even after Cancel, so callers must check the return value before
  // using it.
  value = S(edit->text());
  return accepted;
}

}  // namespace brevilo
