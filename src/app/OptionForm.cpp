/*
 * Builds a dialog of check boxes that mirror actions of the main window, four grouped in a box and
 * ten placed below it. Each box is passed to Bind, which copies the action's object name, text and
 * enabled state onto it and records the pair. A click on a box runs its action and then resets the
 * box from the action. showEvent resets every recorded box each time the dialog opens, so changes
 * made through the menus while it was hidden appear. A fixed, disabled box and a close button that
 * accepts the dialog come last.
 */
#include "app/OptionForm.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/MainForm.h"

namespace brevilo {

TOptionForm::TOptionForm(TMainForm& main) : QDialog(&main) {
  setObjectName("OptionForm");
  setWindowTitle("動作オプションの設定");
  const TMainActions& a = main.Acts();
  auto* layout = new QVBoxLayout(this);
  auto* front = new QGroupBox("子フォームを手前に表示", this);
  auto* frontLayout = new QVBoxLayout(front);
  for (QAction* action : {a.Action_BringToFront_ReadMailForm, a.Action_BringToFront_ViewMailBoxForm,
                           a.Action_BringToFront_FindForm, a.Action_BringToFront_SendMailForm}) {
    auto* box = new QCheckBox(front);
    frontLayout->addWidget(box);
    Bind(box, action);
  }
  layout->addWidget(front);
  for (QAction* action : {a.Action_Forward_ReplyTo, a.Action_LoadMailFiles_Light, a.Action_Show_MainMenu,
                           a.Action_DeliveryTimeCheck, a.Action_ZipByUTF8, a.Action_ShowColor_in_ReplyTree,
                           a.Action_AddSent_New_Reply, a.Action_HtmlOnly_Formatted, a.Action_Prefer_HtmlPart,
                           a.Action_DebugMode}) {
    auto* box = new QCheckBox(this);
    layout->addWidget(box);
    Bind(box, action);
  }
  auto* maximise = new QCheckBox("起動時にメインフォームを最大化する", this);
  // This box is bound to no action: it always shows checked and the user cannot change it.
  maximise->setChecked(true);
  maximise->setEnabled(false);
  layout->addWidget(maximise);
  auto* close = new QPushButton("閉じる(&C)", this);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(close, 0, Qt::AlignRight);
}

void TOptionForm::Bind(QCheckBox* box, QAction* action) {
  // A null action leaves its box in the layout with no text and unrecorded, so showEvent never
  // updates it.
  if (!action) return;
  box->setObjectName("CheckBox_" + action->objectName());
  box->setText(action->text());
  box->setEnabled(action->isEnabled());
  // A click runs the action, so its own message and side effects happen too.
  connect(box, &QCheckBox::clicked, action, [action, box](bool checked) {
    // The box is then reset from the action, so it matches the action even when triggering did not
    // change its checked state.
    if (action->isChecked() != checked) action->trigger();
    box->setChecked(action->isChecked());
  });
  bound_.emplace_back(box, action);
}

void TOptionForm::showEvent(QShowEvent* event) {
  for (auto& [box, action] : bound_) box->setChecked(action->isChecked());
  QDialog::showEvent(event);
}

}  // namespace brevilo
