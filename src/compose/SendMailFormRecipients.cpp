// The recipient editor of the compose window. The address selection window
// (with the address book) is connected through the host's EditRecipients;
// without it a plain editor with the three boxes is shown.
#include <QAbstractItemView>
#include <QCompleter>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStringListModel>

#include "addressbook/RecipientBoxes.h"
#include "ui/QtUserDialogs.h"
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

// The text the window last put into a recipient field.
constexpr const char* kShownProperty = "shownRecipients";

// Compares the field with the text the window last put there. A field that was never refreshed has
// no property, which reads as empty, so any non-empty text in it counts as typed.
bool RecipientFieldTyped(const QLineEdit* field) { return field->text() != field->property(kShownProperty).toString(); }

// Completes the entry being typed after the last ";" or ",", keeping the ones before it.
class TRecipientCompleter : public QCompleter {
 public:
  // The model is parented to the field the completer serves, so it lives exactly as long as that
  // field. Matching ignores case and accepts the typed text anywhere inside an address.
  TRecipientCompleter(const QStringList& addresses, QObject* parent)
      : QCompleter(new QStringListModel(addresses, parent), parent) {
    setCaseSensitivity(Qt::CaseInsensitive);
    setFilterMode(Qt::MatchContains);
    setCompletionMode(QCompleter::PopupCompletion);
  }
  // Only the entry after the last separator is matched: for "a@x; bo" the completer looks for
  // "bo".
  QStringList splitPath(const QString& path) const override { return {LastEntry(path).trimmed()}; }
  QString pathFromIndex(const QModelIndex& index) const override {
    auto* edit = qobject_cast<QLineEdit*>(widget());
    const QString text = edit ? edit->text() : QString();
    // Keeps everything up to and including the last separator, then adds a space and the chosen
    // address: "a@x;bo" becomes "a@x; bob@y". With no separator, the address replaces the text.
    const QString before = text.left(text.size() - LastEntry(text).size());
    return before + (before.isEmpty() ? "" : " ") + QCompleter::pathFromIndex(index);
  }

 private:
  static QString LastEntry(const QString& text) {
    // Taking the larger index picks whichever separator comes last. Both searches give -1 when
    // there is none, and then the whole text is the entry.
    const qsizetype cut = std::max(text.lastIndexOf(';'), text.lastIndexOf(','));
    return cut < 0 ? text : text.mid(cut + 1);
  }
};

}  // namespace

void TSendMailForm::StoreRecipientFields() {
  // Only text the user typed is read back: what the window showed stays as the entries it came from.
  std::pair<QLineEdit*, std::vector<std::string>*> fields[] = {
      {to_, &data_.ToList}, {cc_, &data_.CcList}, {bcc_, &data_.BccList}};
  for (auto& [field, list] : fields) {
    if (!RecipientFieldTyped(field)) continue;
    *list = SplitRecipientField(S(field->text()));
    // The stored text becomes the shown text, so a second call does not split the same text again.
    field->setProperty(kShownProperty, field->text());
  }
}

bool TSendMailForm::RecipientKeyOpensEditor(QLineEdit* field, const QKeyEvent& key) {
  // The keypad flag is masked off, so keypad Enter and Down behave like the main keys.
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  if (key.key() == Qt::Key_F4 && mods == Qt::NoModifier) return true;
  if (key.key() == Qt::Key_Down && mods == Qt::AltModifier) return true;
  // While the completion popup is open, Enter and Space go to the popup instead of opening the
  // editor.
  if (field->completer() && field->completer()->popup()->isVisible()) return false;
  if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
    // Enter opens the editor on a field the user has not touched. After typing, Enter takes the
    // addresses instead.
    if (!RecipientFieldTyped(field)) return true;
    StoreRecipientFields();  // Enter after typing takes the addresses
    RefreshRecipientFields();
    return false;
  }
  // Space opens the editor only on an empty field, so typing a space between names is not
  // interrupted.
  return key.key() == Qt::Key_Space && mods == Qt::NoModifier && field->text().isEmpty();
}

void TSendMailForm::SetUpRecipientCompletion() {
  // Runs once. A To field that already has a completer means setup is done, and a host with no
  // completion source gives no completion.
  if (to_->completer() || !host_.RecipientCompletions) return;
  QStringList addresses;
  for (const std::string& a : host_.RecipientCompletions()) addresses << Q(a);
  // With no addresses nothing is installed, so a later call tries again.
  if (addresses.isEmpty()) return;
  for (QLineEdit* field : {to_, cc_, bcc_}) {
    auto* completer = new TRecipientCompleter(addresses, field);
    field->setCompleter(completer);
  }
}

void TSendMailForm::RefreshRecipientFields() {
  // All three fields are rewritten from data_ and then stamped as shown, so they count as untyped.
  // The cursor goes to 0 so the start of a long list stays visible.
  to_->setText(Q(JoinRecipientField(data_.ToList)));
  cc_->setText(Q(JoinRecipientField(data_.CcList)));
  bcc_->setText(Q(JoinRecipientField(data_.BccList)));
  for (QLineEdit* e : {to_, cc_, bcc_}) {
    e->setProperty(kShownProperty, e->text());
    e->setCursorPosition(0);
  }
}

void TSendMailForm::EditRecipients() {
  // Typed text is taken first, so the editor starts from what the fields show.
  StoreRecipientFields();
  std::vector<std::string> to = TrimmedEntries(data_.ToList), cc = TrimmedEntries(data_.CcList),
                           bcc = TrimmedEntries(data_.BccList);
  const auto& hook = host_.EditRecipients;
  // The host's address-book editor is used when it is set, otherwise the plain dialog. Both edit
  // the copies in place, and a false return (cancel) leaves data_ unchanged.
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
    // Each entry takes one line of its box, and the same line split reads the entries back at
    // accept.
    for (const auto& entry : *lists[i]) text += entry + "\n";
    boxes[i]->setPlainText(Q(text));
    form->addRow(captions[i], boxes[i]);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Blank lines come back as empty entries, and EditRecipients drops them with TrimmedEntries.
  for (int i = 0; i < 3; ++i) *lists[i] = SplitTextLines(S(boxes[i]->toPlainText()));
  return true;
}

}  // namespace brevilo
