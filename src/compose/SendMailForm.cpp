// The compose window's fields: layout, sender choice, recipient fields,
// subject and urgent colouring, body menu and the sent indicator.
#include "compose/SendMailForm.h"
#include "compose/SendMailFormCharsetNote.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/QtUserDialogs.h"
#include "ui/WindowPlacement.h"
#include "mail/TextFile.h"

namespace brevilo {

namespace {

// Every form adds itself on construction and removes itself in its destructor, so the list holds
// live windows in creation order, newest last; ShowWindow relies on that order.
std::vector<TSendMailForm*>& Registry() {
  static std::vector<TSendMailForm*> windows;
  return windows;
}

// The buddy gets the label's Alt mnemonic focus and the trimmed caption as its accessible name,
// e.g. " To: " becomes "To:".
QLabel* BuddyLabel(const char* caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setBuddy(buddy);
  buddy->setAccessibleName(label->text().trimmed());
  return label;
}

QLineEdit* NamedEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

// Shown only in debug mode, when the Bcc recipient editor is opened from the field or its label.
constexpr const char* kBccNote =
    "動作検証のため、送信先を BCC に記載するアドレスに\r\n限定する場合には、BCC欄の先頭に\"*\" "
    "を付加して下さい。\r\n例えば、BCC欄に自分の宛先のみを記入して To欄やCc欄のデータが\r\nどのように変換されるか、"
    "自分あて（だけ）に送信されたメールデータで\r\n検証することができます。";

}  // namespace

// Returns a copy, so callers can iterate while windows close and leave the registry.
std::vector<TSendMailForm*> TSendMailForm::OpenWindows() { return Registry(); }

// Order matters: the account goes into data_ before the controls exist, ApplyAccountOptions needs
// from_ and the option choices, and LoadFields then fills the fields from data_.
TSendMailForm::TSendMailForm(TWindowServices& services, const TSendMailHost& host, const TEMailAccount& account)
    : QWidget(nullptr, Qt::Window), services_(services), host_(host) {
  setObjectName("SendMailForm");
  // Closing destroys the window, and the destructor takes it out of the registry.
  setAttribute(Qt::WA_DeleteOnClose);
  setAcceptDrops(true);
  setWindowTitle("メールの作成");
  resize(760, 640);
  Registry().push_back(this);
  data_.Account = account;
  BuildControls();
  ApplyAccountOptions(account);
  LoadFields();
  SetUpDrafts();
}

TSendMailForm::~TSendMailForm() { std::erase(Registry(), this); }

void TSendMailForm::BuildControls() {
  auto* top = new QWidget(this);
  top->setObjectName("Panel_Top");
  auto* grid = new QGridLayout(top);
  grid->setContentsMargins(6, 6, 6, 2);

  from_ = new QComboBox(top);
  from_->setObjectName("ComboBox_From");
  fromLabel_ = BuddyLabel("From: ", from_, top);
  replyTo_ = NamedEdit("LabeledEdit_ReplyTo", top);
  inReplyTo_ = NamedEdit("LabeledEdit_InReplyTo", top);
  to_ = NamedEdit("LabeledEdit_To", top);
  cc_ = NamedEdit("LabeledEdit_Cc", top);
  bcc_ = NamedEdit("LabeledEdit_Bcc", top);
  // The filter sends these fields' keys and clicks to eventFilter, which opens the recipient
  // editor.
  for (QLineEdit* e : {to_, cc_, bcc_}) {
    e->setToolTip("アドレスを \";\" で区切って入力できます。\n"
                  "Enter・F4・Alt+↓（空欄ではスペース・クリックも）で送信先の編集（アドレス帳）");
    e->installEventFilter(this);
  }
  subject_ = new QComboBox(top);
  subject_->setObjectName("ComboBox_Subject");
  subject_->setEditable(true);
  // NoInsert keeps typed subjects from being added to the list when Enter is pressed.
  subject_->setInsertPolicy(QComboBox::NoInsert);
  subjectLabel_ = BuddyLabel(" 件名: ", subject_, top);
  urgent_ = new QCheckBox("Urgent", top);
  urgent_->setObjectName("CheckBox_Urgent");
  toLabel_ = BuddyLabel(" To: ", to_, top);
  ccLabel_ = BuddyLabel(" CC: ", cc_, top);
  bccLabel_ = BuddyLabel(" BCC: ", bcc_, top);
  // Labels are filtered so that clicking one opens the editor; the From label and combo react to
  // double clicks and F2.
  for (QLabel* l : {fromLabel_, toLabel_, ccLabel_, bccLabel_}) l->installEventFilter(this);
  from_->installEventFilter(this);

  // Column 0 holds the labels and columns 1 and 3 stretch; Reply-To and In-Reply-To share one row,
  // and every other field spans columns 1 to 3.
  int row = 0;
  grid->addWidget(fromLabel_, row, 0);
  grid->addWidget(from_, row++, 1, 1, 3);
  grid->addWidget(BuddyLabel(" Reply-To: ", replyTo_, top), row, 0);
  grid->addWidget(replyTo_, row, 1);
  grid->addWidget(BuddyLabel(" In-Reply-To: ", inReplyTo_, top), row, 2);
  grid->addWidget(inReplyTo_, row++, 3);
  grid->addWidget(toLabel_, row, 0);
  grid->addWidget(to_, row++, 1, 1, 3);
  grid->addWidget(ccLabel_, row, 0);
  grid->addWidget(cc_, row++, 1, 1, 3);
  grid->addWidget(bccLabel_, row, 0);
  grid->addWidget(bcc_, row++, 1, 1, 3);
  grid->addWidget(subjectLabel_, row, 0);
  auto* subjectRow = new QHBoxLayout();
  subjectRow->addWidget(subject_, 1);
  subjectRow->addWidget(urgent_);
  grid->addLayout(subjectRow, row++, 1, 1, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);

  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setAccessibleName("本文");
  // No soft wrapping: the body's lines are only split at typed line breaks when StoreFields reads
  // them.
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  memoMenu_ = new QMenu(memo_);
  QAction* cut = memoMenu_->addAction("切り取り(&T)", memo_, &QPlainTextEdit::cut);
  QAction* copy = memoMenu_->addAction("コピー(&C)", memo_, &QPlainTextEdit::copy);
  memoMenu_->addAction("貼付け(&P)", memo_, &QPlainTextEdit::paste);
  memoMenu_->addAction("すべて選択(&A)", memo_, &QPlainTextEdit::selectAll);
  // Cut and Copy are enabled only while text is selected; Paste and Select All always stay
  // enabled.
  connect(memoMenu_, &QMenu::aboutToShow, this, [this, cut, copy] {
    const bool selected = memo_->textCursor().hasSelection();
    cut->setEnabled(selected);
    copy->setEnabled(selected);
  });
  connect(memo_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { memoMenu_->exec(memo_->viewport()->mapToGlobal(pos)); });

  attach_ = new QTreeWidget(this);
  attach_->setObjectName("ListView_Attach");
  attach_->setAccessibleName("添付ファイル");
  attach_->setRootIsDecorated(false);
  // Several attachments can be selected at once for the attachment menu's actions.
  attach_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  attach_->setHeaderLabels({"File Name", "Size", "Path"});
  attach_->header()->resizeSection(0, 260);
  attach_->header()->resizeSection(1, 110);
  attachMenu_ = BuildAttachMenu();

  auto* split = new QSplitter(Qt::Vertical, this);
  split->addWidget(memo_);
  split->addWidget(attach_);
  split->setStretchFactor(0, 4);
  split->setStretchFactor(1, 1);

  auto* bottom = new QWidget(this);
  bottom->setObjectName("Panel_Bottom");
  auto* row2 = new QHBoxLayout(bottom);
  row2->setContentsMargins(6, 2, 6, 6);
  send_ = new QPushButton("送信(&Send)", bottom);
  send_->setObjectName("Button_Send");
  close_ = new QPushButton("閉じる(&C)", bottom);
  close_->setObjectName("Button_Close");
  sentLabel_ = new QLabel(bottom);
  sentLabel_->setObjectName("PaintBox_Sent");
  sentLabel_->setAccessibleName("送信状況");
  sentLabel_->setMinimumWidth(200);
  options_ = new QPushButton("*", bottom);
  options_->setObjectName("Button_Options");
  options_->setAccessibleName("オプション");
  options_->setFixedWidth(32);
  row2->addWidget(send_);
  row2->addWidget(close_);
  row2->addSpacing(12);
  row2->addWidget(sentLabel_, 1);
  draftStatus_ = new QLabel(bottom);
  draftStatus_->setObjectName("Label_DraftStatus");
  draftStatus_->setAccessibleName("下書きの状態");
  row2->addWidget(draftStatus_);
  row2->addWidget(options_);

  optionsMenu_ = BuildOptionsMenu();
  // A right click on either panel opens the same options menu as the "*" button, which opens it
  // just below itself.
  for (QWidget* panel : {top, bottom}) {
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(panel, &QWidget::customContextMenuRequested, this,
            [this, panel](const QPoint& pos) { optionsMenu_->exec(panel->mapToGlobal(pos)); });
  }
  connect(options_, &QPushButton::clicked, this,
          [this] { optionsMenu_->exec(options_->mapToGlobal(QPoint(0, options_->height()))); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(top);
  layout->addWidget(split, 1);
  layout->addWidget(NewCharsetNote(*this));
  layout->addWidget(bottom);

  connect(send_, &QPushButton::clicked, this, [this] {
    // Ctrl, Shift and Alt together (and nothing else) open the raw edit first.
    const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers() &
                                       (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier);
    SendClick(mods == (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier));
  });
  connect(close_, &QPushButton::clicked, this, &QWidget::close);
  // loading_ keeps LoadFields from resetting the sent indicator; the urgent colour is applied in
  // both cases.
  connect(urgent_, &QCheckBox::toggled, this, [this] {
    ApplyUrgentColour();
    if (!loading_) ResetSent();
  });
  connect(memo_, &QPlainTextEdit::textChanged, this, [this] {
    if (!loading_) ResetSent();
  });
  connect(subject_, &QComboBox::editTextChanged, this, [this] {
    if (!loading_) ResetSent();
  });
  // Starts as "0: not yet" in red.
  SetSent(0);
}

void TSendMailForm::ApplyAccountOptions(const TEMailAccount& account) {
  brevilo::ApplyAccountOptions(data_, account);
  // loading_ is held while the From list is refilled, as LoadFields does; the first entry is
  // selected, or none when the list is empty.
  loading_ = true;
  from_->clear();
  for (const auto& entry : data_.FromList) from_->addItem(Q(entry));
  from_->setCurrentIndex(from_->count() > 0 ? 0 : -1);
  loading_ = false;
  SelectOptionChoices();
}

void TSendMailForm::LoadFields() {
  loading_ = true;
  from_->clear();
  for (const auto& entry : data_.FromList) from_->addItem(Q(entry));
  const int index = from_->findText(Q(data_.From));
  if (index >= 0) {
    from_->setCurrentIndex(index);
  } else if (!data_.From.empty()) {
    from_->setEditable(true);
    from_->setEditText(Q(data_.From));
  }
  replyTo_->setText(Q(data_.ReplyTo));
  inReplyTo_->setText(Q(data_.InReplyTo));
  subject_->setEditText(Q(data_.Subject));
  urgent_->setChecked(data_.Urgent);
  std::string body;
  // Lines are joined with "\n" for the editor; StoreFields splits the editor text back into lines.
  for (size_t i = 0; i < data_.Body.size(); ++i) body += (i ? "\n" : "") + data_.Body[i];
  memo_->setPlainText(Q(body));
  RefreshRecipientFields();
  RefreshAttachList();
  SelectOptionChoices();
  ApplyUrgentColour();
  // Cleared only after every field, list and colour has been set, so none of their change signals
  // count as edits.
  loading_ = false;
}

void TSendMailForm::StoreFields() {
  // currentText gives either the chosen entry or the free text.
  data_.From = S(from_->currentText());
  data_.ReplyTo = S(replyTo_->text());
  data_.InReplyTo = S(inReplyTo_->text());
  data_.Subject = S(subject_->currentText());
  data_.Urgent = urgent_->isChecked();
  data_.Body = SplitTextLines(S(memo_->toPlainText()));
  StoreRecipientFields();
}

void TSendMailForm::ShowWindow() {
  // Owned by the main window it stays in front of it; otherwise a window of its own.
  QWidget* owner = host_.BringToFront && host_.BringToFront() ? host_.MainWindow : nullptr;
  // There is no window handle before the first show, so the cascade below runs only once per
  // window.
  const bool firstShow = windowHandle() == nullptr;
  SetOwnerKeepingPlace(this, owner);
  if (firstShow) {
    // Steps down from the newest compose window still open instead of covering it exactly.
    const std::vector<TSendMailForm*>& open = Registry();
    // Starts from the newest window, skipping this one and hidden ones; e.g. a window at (100, 80)
    // puts this one at (132, 112).
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (*it == this || !(*it)->isVisible()) continue;
      move((*it)->pos() + QPoint(32, 32));
      break;
    }
  }
  show();
  PlaceOnScreen(this);
  raise();
  activateWindow();
  subject_->setFocus();
  SetUpRecipientCompletion();
  // Fields count as unchanged from here, and the autosave timer starts only after that.
  MarkClean();
  autosaveTimer_->start();
}


void TSendMailForm::ApplyUrgentColour() {
  // Starts from the window's palette, so unticking Urgent sets the normal colours back.
  QPalette p = palette();
  if (urgent_->isChecked()) {
    p.setColor(QPalette::WindowText, Qt::red);
    p.setColor(QPalette::Text, Qt::red);
  }
  for (QWidget* w : std::initializer_list<QWidget*>{subjectLabel_, subject_, urgent_}) w->setPalette(p);
}

void TSendMailForm::SetSent(int counter) {
  sent_ = counter;
  QPalette p = sentLabel_->palette();
  // Positive counts are blue; zero and negative counts are red.
  p.setColor(QPalette::WindowText, counter > 0 ? QColor(Qt::blue) : QColor(Qt::red));
  sentLabel_->setPalette(p);
  sentLabel_->setText(SentText());
}

QString TSendMailForm::SentText() const {
  // Examples: 2 gives "2: sent successfully", 0 gives "0: not yet", -1 gives "-1: error?".
  const char* state = sent_ > 0 ? ": sent successfully" : sent_ == 0 ? ": not yet" : ": error?";
  return QString::number(sent_) + state;
}

// An editable combo is how free text is held in From.
bool TSendMailForm::FromIsFreeText() const { return from_->isEditable(); }

void TSendMailForm::ToggleFromField() {
  const QString text = from_->currentText();
  // The text is read before the switch so it survives in both directions.
  from_->setEditable(!from_->isEditable());
  if (from_->isEditable()) {
    from_->setEditText(text);
    // The line edit exists only while the combo is editable, so it is filtered again each time.
    from_->lineEdit()->installEventFilter(this);
  } else {
    const int index = from_->findText(text);
    // Going back to the list selects the matching entry, else the first one, else none.
    from_->setCurrentIndex(index >= 0 ? index : (from_->count() > 0 ? 0 : -1));
  }
}

QMenu* TSendMailForm::MemoMenu() const { return memoMenu_; }
QMenu* TSendMailForm::AttachMenu() const { return attachMenu_; }

// An unset DebugMode counts as off.
bool TSendMailForm::DebugMode() const { return host_.DebugMode && host_.DebugMode(); }

void TSendMailForm::DebugNote(const std::string& text) {
  if (DebugMode()) Dialogs().MessageBox({"DEBUG\r\n" + text, "DEBUG"});
}

bool TSendMailForm::eventFilter(QObject* watched, QEvent* event) {
  // The line edit counts only while From is editable.
  const bool fromControl = watched == fromLabel_ || watched == from_ || (from_->isEditable() && watched == from_->lineEdit());
  if (event->type() == QEvent::MouseButtonDblClick && fromControl) {
    // Ctrl or debug mode switches either way; a plain double click only returns to the list.
    const bool ctrl = static_cast<QMouseEvent*>(event)->modifiers() & Qt::ControlModifier;
    if (ctrl || DebugMode() || from_->isEditable()) ToggleFromField();
    return true;
  }
  // F2 switches either way with no modifier or debug condition.
  if (event->type() == QEvent::KeyPress && fromControl && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F2) {
    ToggleFromField();
    return true;
  }
  if (watched == attach_->viewport() && event->type() == QEvent::MouseButtonDblClick &&
      !attach_->itemAt(static_cast<QMouseEvent*>(event)->position().toPoint())) {
    AddFiles();  // a double click on the empty list
    return true;
  }
  const bool recipientControl = watched == to_ || watched == cc_ || watched == bcc_ || watched == toLabel_ ||
                                watched == ccLabel_ || watched == bccLabel_;
  // Labels are not line edits, so only the fields react to keys.
  auto* recipientField = qobject_cast<QLineEdit*>(watched);
  if (recipientControl && recipientField && event->type() == QEvent::KeyPress &&
      RecipientKeyOpensEditor(recipientField, *static_cast<QKeyEvent*>(event))) {
    if (watched == bcc_ && DebugMode()) DebugNote(kBccNote);
    EditRecipients();
    return true;
  }
  // A click opens the editor from a label or an empty field; in typed text it places the caret.
  const bool clickOpens = !recipientField || recipientField->text().isEmpty();
  if (recipientControl && clickOpens && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if ((watched == bcc_ || watched == bccLabel_) && DebugMode()) DebugNote(kBccNote);
    EditRecipients();
    return true;
  }
  // Events not handled above go on unchanged.
  return QWidget::eventFilter(watched, event);
}

void TSendMailForm::keyPressEvent(QKeyEvent* event) {
  // Only a bare Escape closes; close() still goes through the close event.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace brevilo
