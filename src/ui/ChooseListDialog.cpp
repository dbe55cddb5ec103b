/*
 * Shows a list of text items in a dialog and reports which rows the user picked. Each item is
 * split on commas into lines, or in preset mode shown only by its DispName part. The constructor
 * sizes the window to the prompt and each row to its text, and keeps OK enabled only while
 * something is selected. Chosen() is read after the dialog closes to get the picked row numbers.
 */
#include "ui/ChooseListDialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/QtUserDialogs.h"
#include "mail/Address.h"

namespace brevilo {

namespace {
constexpr int kItemPadding = 16;
constexpr int kMaxPromptWidth = 600;
}  // namespace

QString ChooseListItemText(const std::string& item, bool presetMode) {
  std::vector<std::string> parts;
  // Each comma-separated part, split with quotes respected, becomes one trimmed line of the entry.
  SplitQuoted(',', parts, item, true);
  QStringList lines;
  for (const auto& p : parts) lines << Q(p).trimmed();
  if (presetMode) {
    for (const QString& line : lines)
      if (line.startsWith("DispName=", Qt::CaseInsensitive)) return line.mid(9);
    // With no DispName part, every part is shown and a marker line is added at the end.
    lines << "(*no dispname)";
  }
  return lines.join('\n');
}

TChooseListDialog::TChooseListDialog(QWidget* parent, const TChooseListRequest& r) : QDialog(parent) {
  setObjectName("ChooseListDialog");
  setWindowTitle(Q(r.caption));
  resize(320, 320);
  auto* layout = new QVBoxLayout(this);
  QLabel* prompt = nullptr;
  if (!r.prompt.empty()) {
    prompt = new QLabel(Q(r.prompt), this);
    prompt->setObjectName("Label_Prompt");
    prompt->setMinimumHeight(prompt->sizeHint().height() + kItemPadding);
    layout->addWidget(prompt);
    // The measured width is capped at 600 and the window widened to it plus a 32-pixel margin; a
    // prompt 700 pixels wide gives a window 632 wide.
    const int promptWidth = std::min(prompt->fontMetrics().horizontalAdvance(Q(r.prompt)), kMaxPromptWidth);
    if (width() < promptWidth + 32) resize(promptWidth + 32, height());
  }
  list_ = new QListWidget(this);
  list_->setObjectName("ListBox1");
  list_->setAccessibleName(r.prompt.empty() ? Q(r.caption) : Q(r.prompt));
  if (prompt) prompt->setBuddy(list_);
  list_->setSelectionMode(r.multiSelect ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  for (const auto& item : r.items) {
    auto* entry = new QListWidgetItem(ChooseListItemText(item, r.presetMode), list_);
    if (r.presetMode) entry->setTextAlignment(Qt::AlignCenter);
    // Measured inside a large box so text with several lines reports its full height; each row
    // gets that height plus 16.
    QRect text = list_->fontMetrics().boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft, entry->text());
    entry->setSizeHint(QSize(text.width(), text.height() + kItemPadding));
  }
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  ok_ = new QPushButton("&OK", this);
  ok_->setObjectName("Button_OK");
  ok_->setDefault(true);
  buttons->addWidget(ok_);
  if (!r.cancelCaption.empty()) {
    auto* cancel = new QPushButton(Q(r.cancelCaption), this);
    cancel->setObjectName("Button_Cancel");
    buttons->addWidget(cancel);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  }
  buttons->addStretch(1);
  layout->addLayout(buttons);

  // A plain choice starts on the first item; block choices start with nothing chosen.
  const bool blockChoice = r.multiSelect || r.presetMode;
  if (!blockChoice && list_->count() > 0) list_->setCurrentRow(0);
  // Set after the first row may have been chosen, so OK starts enabled only when something is
  // already selected.
  ok_->setEnabled(!list_->selectedItems().isEmpty());
  connect(list_, &QListWidget::itemSelectionChanged, this,
          [this] { ok_->setEnabled(!list_->selectedItems().isEmpty()); });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] {
    // A double-click accepts only while an item is selected.
    if (!list_->selectedItems().isEmpty()) accept();
  });
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
}

// Row numbers come out in ascending order, and the result is empty when nothing is selected.
std::vector<int> TChooseListDialog::Chosen() const {
  std::vector<int> out;
  for (int i = 0; i < list_->count(); ++i)
    if (list_->item(i)->isSelected()) out.push_back(i);
  return out;
}

}  // namespace brevilo
