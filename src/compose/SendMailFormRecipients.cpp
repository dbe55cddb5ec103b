// The recipient editor of the compose window. The address selection window
// (with the address book) is connected through SendMailHost().EditRecipients;
// without it a plain editor with the three boxes is shown.
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPlainTextEdit>

#include "app/QtUserDialogs.h"
#include "compose/SendMailForm.h"
#include "mail/HeaderAccess.h"
#include "mail/TextFile.h"

namespace brevilo {

namespace {

constexpr const char* kRecipientsTitle = "メールの送信先の編集 ";

// Entries trimmed, empty ones dropped: what an address box shows and gives back.
std::vector<std::string> TrimmedEntries(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& entry : list)
    if (std::string t = TrimBytes(entry); !t.empty()) out.push_back(std::move(t));
  return out;
}

}  // namespace

void TSendMailForm::EditRecipients() {
  std::vector<std::string> to = TrimmedEntries(data_.ToList), cc = TrimmedEntries(data_.CcList),
                           bcc = TrimmedEntries(data_.BccList);
  const auto& hook = SendMailHost().EditRecipients;
  const bool ok = hook ? hook(kRecipientsTitle, to, cc, bcc) : EditRecipientsFallback(kRecipientsTitle, to, cc, bcc);
  if (!ok) return;
  data_.ToList = TrimmedEntries(to);
  data_.CcList = TrimmedEntries(cc);
  data_.BccList = TrimmedEntries(bcc);
  RefreshRecipientFields();
  ResetSent();
}

bool TSendMailForm::EditRecipientsFallback(const std::string& title, std::vector<std::string>& to,
                                           std::vector<std::string>& cc, std::vector<std::string>& bcc) {
  QDialog dialog(this);
  dialog.setObjectName("EditRecipientsForm");
  dialog.setWindowTitle(Q(title));
  dialog.resize(520, 420);
  auto* form = new QFormLayout(&dialog);
  std::vector<std::string>* lists[] = {&to, &cc, &bcc};
  const char* captions[] = {"To:", "Cc:", "Bcc:"};
  QPlainTextEdit* boxes[3];
  for (int i = 0; i < 3; ++i) {
    boxes[i] = new QPlainTextEdit(&dialog);
    boxes[i]->setObjectName(QString("Memo_") + captions[i]);
    boxes[i]->setAccessibleName(captions[i]);
    boxes[i]->setLineWrapMode(QPlainTextEdit::NoWrap);
    boxes[i]->setTabChangesFocus(true);
    std::string text;
    for (const auto& entry : *lists[i]) text += entry + "\n";
    boxes[i]->setPlainText(Q(text));
    form->addRow(captions[i], boxes[i]);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return false;
  for (int i = 0; i < 3; ++i) *lists[i] = SplitTextLines(S(boxes[i]->toPlainText()));
  return true;
}

}  // namespace brevilo
