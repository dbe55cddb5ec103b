/*
 * Runs the mail reader window: a reply tree of the thread above a part tree that also carries
 * summary lines, and the THtmlView pane that owns the text control. ShowMailWithReplyTree builds
 * the thread and lets the selection handler call ShowMailItem, which parses the mail file into
 * root_ and fills summary, part tree and body; ShowMessageBytes does the same for raw bytes with
 * no stored item, such as an embedded message. current_ and bytes_ tell the later actions (source,
 * save, copy, compose, open) what they act on: a null current_ means bytes_ holds the message. The
 * host wires in callbacks such as OnCompose, CurrentFolder and LoadItemCounted, and the window
 * tests most of them for being set before calling them.
 */
#include "reader/ReadMailForm.h"
#include "ui/ItemDataRoles.h"
#include "reader/ForceDecodeForm.h"
#include "reader/HtmlView.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QFileIconProvider>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTreeWidget>
#include <QUrl>
#include <filesystem>

#include "accounts/DataFolder.h"
#include "ui/ProgressForm.h"
#include "ui/QtUserDialogs.h"
#include "ui/ShowTextForm.h"
#include "ui/TextEditorFinder.h"
#include "ui/WindowPlacement.h"
#include "mail/AtomicFile.h"
#include "mail/Charset.h"
#include "mail/HeaderRewrite.h"
#include "mail/MimePartActions.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "mail/Utf16.h"
#include "store/KeywordMatch.h"
#include "store/MailFileOps.h"
#include "store/MailStore.h"

namespace brevilo {

namespace {

// std::filesystem::exists without the throw: a failure other than "not
// there" (no permission on the folder, a lost mount) comes back in error.
bool PathExists(const std::string& path, std::string& error) {
  std::error_code ec;
  const bool there = std::filesystem::exists(path, ec);
  // error is cleared on success and when the path is simply absent, so callers tell "missing" from
  // "cannot check" by whether error is empty.
  error = ec ? "ERROR: ファイルを確認できません: " + path + "\r\n" + ec.message() : std::string();
  return there;
}

const TMimePart* PartOf(const QTreeWidgetItem* entry) {
  // Summary lines store no part pointer, so for them, as for a null entry, the result is null.
  return entry ? static_cast<const TMimePart*>(entry->data(0, MimePartRole).value<void*>()) : nullptr;
}

// Colours the summary lines: red subject for high priority, a red to-do memo,
// the delivery delay font and red suspicious address lines.
class TSummaryDelegate : public QStyledItemDelegate {
 public:
  TSummaryDelegate(TReadMailForm* form) : QStyledItemDelegate(form), form_(form) {}
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    TViewItem* item = form_->CurrentItem();
    // Only top-level summary lines of a shown item are styled; part entries keep the default look.
    if (!item || index.parent().isValid() || !index.data(TopLineRole).toBool()) return;
    const QString text = index.data(Qt::DisplayRole).toString();
    // On a selected line the warning colour turns yellow so it stays readable against the
    // highlight.
    const bool selected = option->state & QStyle::State_Selected;
    QColor red = selected ? QColor(Qt::yellow) : QColor(Qt::red);
    // The first summary line turns red in both normal and highlighted state when Priority is below
    // 3, and no other rule applies to it.
    if (index.row() == 0 && item->Priority < 3) {
      option->palette.setColor(QPalette::Text, Qt::red);
      option->palette.setColor(QPalette::HighlightedText, Qt::red);
      return;
    }
    if (text.startsWith("Memo:", Qt::CaseInsensitive) && item->IsToDo()) {
      option->palette.setColor(QPalette::Text, red);
      option->palette.setColor(QPalette::HighlightedText, red);
    } else if (text.startsWith("DateTime:", Qt::CaseInsensitive) && form_->DeliveryTimeCheck &&
               form_->DeliveryTimeCheck()) {
      TFontStyle style;
      if (item->DeliveryDelayStyle(style)) {
        // The colour is packed as 0xRRGGBB, e.g. 0xFF8000 gives red 255, green 128, blue 0.
        QColor c((style.Color >> 16) & 0xFF, (style.Color >> 8) & 0xFF, style.Color & 0xFF);
        option->palette.setColor(QPalette::Text, c);
        option->font.setBold(style.Bold);
        option->font.setUnderline(style.Underline);
      }
    } else if ((text.startsWith("To:", Qt::CaseInsensitive) && AddressListIsSuspicious(item->To)) ||
               (text.startsWith("Cc:", Qt::CaseInsensitive) && AddressListIsSuspicious(item->Cc))) {
      option->palette.setColor(QPalette::Text, red);
      option->palette.setColor(QPalette::HighlightedText, red);
    }
  }

 private:
  TReadMailForm* form_;
};

// With the main window's option on, the reply tree marks high-priority messages
// in red, to-do messages with a red frame and collapsed branches in bold.
class TReplyTreeDelegate : public QStyledItemDelegate {
 public:
  TReplyTreeDelegate(TReadMailForm* form) : QStyledItemDelegate(form), form_(form) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Items the option leaves uncoloured are painted entirely by the base delegate.
    TViewItem* item = Colored(index);
    if (!item) {
      QStyledItemDelegate::paint(painter, option, index);
      return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The delegate draws the selection itself, lighter when the tree has focus and light gray
    // otherwise, then clears the selected state so the base paint keeps the red text instead of
    // the highlight colours.
    if (opt.state & QStyle::State_Selected) {
      // A light background keeps the red caption readable.
      const bool focused = form_->ReplyTreeView()->hasFocus();
      painter->fillRect(opt.rect, focused ? opt.palette.highlight().color().lighter(170) : QColor(Qt::lightGray));
      opt.state &= ~QStyle::State_Selected;
    }
    const QAbstractItemView* view = form_->ReplyTreeView();
    // A branch with children that is collapsed is drawn in bold, so hidden replies are noticeable.
    if (index.model()->hasChildren(index) && !static_cast<const QTreeView*>(view)->isExpanded(index))
      opt.font.setBold(true);
    if (item->Priority < 3) opt.palette.setColor(QPalette::Text, Qt::red);
    QStyledItemDelegate::paint(painter, opt, index);
    // The frame is drawn after the base paint so it lies on top of the item.
    if (item->IsToDo()) {
      painter->save();
      painter->setPen(Qt::red);
      painter->drawRect(opt.rect.adjusted(0, 0, -1, -1));
      painter->restore();
    }
  }

 private:
  TViewItem* Colored(const QModelIndex& index) const {
    // Returns null while the main window's option is off or not wired, or when the item is neither
    // below priority 3 nor a to-do.
    if (!form_->ShowColorInReplyTree || !form_->ShowColorInReplyTree()) return nullptr;
    auto* item = static_cast<TViewItem*>(index.data(MailItemRole).value<void*>());
    return item && (item->Priority < 3 || item->IsToDo()) ? item : nullptr;
  }
  TReadMailForm* form_;
};

}  // namespace

void TReadMailForm::RepaintTrees() {
  // Repaints both viewports so the delegates read the options and item states again.
  replyTree_->viewport()->update();
  mimeTree_->viewport()->update();
}

TReadMailForm::TReadMailForm(TWindowServices& services, QWidget* parent)
    : QMainWindow(parent), services_(services) {
  setObjectName("ReadMailForm");
  resize(900, 760);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  replyTree_ = new QTreeWidget(splitter);
  replyTree_->setObjectName("TreeView1");
  replyTree_->setHeaderHidden(true);
  replyTree_->setContextMenuPolicy(Qt::CustomContextMenu);
  mimeTree_ = new QTreeWidget(splitter);
  mimeTree_->setObjectName("TreeView_MimePart");
  mimeTree_->setHeaderHidden(true);
  mimeTree_->setRootIsDecorated(false);
  mimeTree_->setContextMenuPolicy(Qt::CustomContextMenu);
  mimeTree_->setItemDelegate(new TSummaryDelegate(this));
  replyTree_->setItemDelegate(new TReplyTreeDelegate(this));
  // Created without a parent; THtmlView reparents it into its page stack a few lines below.
  memo_ = new QPlainTextEdit;
  memo_->setObjectName("Memo_Text");
  memo_->setReadOnly(true);
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(memo_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { TextMenu()->exec(memo_->viewport()->mapToGlobal(pos)); });
  htmlView_ = new THtmlView(services_, memo_, splitter);  // the text, or the HTML part formatted
  // Starting heights of the reply tree, the part tree and the message pane, in that order.
  splitter->setSizes({140, 200, 420});
  setCentralWidget(splitter);
  status_ = new QLabel(this);
  statusBar()->addWidget(status_, 1);

  auto* find = new QAction("テキスト検索(&F)", this);
  find->setObjectName("Action_Find");
  find->setShortcut(QKeySequence("Ctrl+F"));
  connect(find, &QAction::triggered, this, &TReadMailForm::Find);
  auto* again = new QAction("再検索(&N)", this);
  again->setObjectName("Action_FindAgain");
  again->setShortcut(QKeySequence("F3"));
  connect(again, &QAction::triggered, this, &TReadMailForm::FindAgain);
  // Adding the actions to the window makes Ctrl+F and F3 work whichever child has focus.
  addAction(find);
  addAction(again);
  BuildMenuBar(find, again);

  connect(replyTree_, &QTreeWidget::itemSelectionChanged, this, &TReadMailForm::ReplyTreeSelected);
  connect(mimeTree_, &QTreeWidget::itemDoubleClicked, this, &TReadMailForm::ActivatePart);
  // Both trees are filtered so that eventFilter sees their key presses before tree navigation
  // does.
  replyTree_->installEventFilter(this);
  mimeTree_->installEventFilter(this);
  // The default starter is detached, so an editor started from here outlives this window.
  StartProgram = [](const QString& program, const QStringList& args) {
    return QProcess::startDetached(program, args);
  };
  connect(mimeTree_, &QWidget::customContextMenuRequested, this, &TReadMailForm::MimePopup);
  connect(replyTree_, &QWidget::customContextMenuRequested, this, &TReadMailForm::ReplyPopup);
}

QString TReadMailForm::StatusText() const { return status_->text(); }

void TReadMailForm::showEvent(QShowEvent* event) {
  // Edits to the charset table take effect without a restart; published whole,
  // so a header load under way keeps the table it started with.
  PublishDecodingContext(ReadDecodingContext(DataFolder()));
  QMainWindow::showEvent(event);
  PlaceOnScreen(this);  // opened from a window near the screen's edge, it still fits
}

void TReadMailForm::keyPressEvent(QKeyEvent* event) {
  // Escape closes the reader from anywhere in the window.
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

bool TReadMailForm::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == replyTree_ || watched == mimeTree_) && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Alt+Right belongs to the main window (its side menu), not to tree expansion.
    if (key->key() == Qt::Key_Right && key->modifiers() == Qt::AltModifier) {
      if (PassKeyToMain) PassKeyToMain(key->keyCombination());
      return true;
    }
    // Enter or Return without modifiers on the part tree does what a double-click does.
    if (watched == mimeTree_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        key->modifiers() == Qt::NoModifier) {
      ActivatePart(mimeTree_->currentItem());
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void TReadMailForm::ShowMailWithReplyTree(TViewItem* item, const std::vector<TViewItem*>& list) {
  if (!item) return;
  current_ = item;
  // Loads the item when its LoadState is below 1; a failure is reported, but showing goes on with
  // what the item holds.
  if (item->LoadState < 1 && !item->Load(false))
    Dialogs().MessageBox({"ERROR: ViewItem.Load", "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
  {
    // Clearing with signals blocked keeps ReplyTreeSelected from running on an empty tree.
    QSignalBlocker block(replyTree_);
    replyTree_->clear();
  }
  mimeTree_->clear();
  htmlView_->Clear();
  reply_ = BuildReplyTree(item, list);
  // Without a thread to show the item is displayed directly and the reply tree stays empty.
  if (!reply_.Root) {
    ShowMailItem(item);
    show();
    raise();
    return;
  }
  QTreeWidgetItem* startEntry = nullptr;
  {
    // Signals stay blocked while the tree is built, so the selection handler does not show each
    // added message.
    QSignalBlocker block(replyTree_);
    AddReplyNode(nullptr, reply_.Root.get(), reply_.Start, &startEntry);
    replyTree_->expandAll();
  }
  if (startEntry)
    replyTree_->setCurrentItem(startEntry);  // the selection handler shows it
  else
    ShowMailItem(item);
  show();
  raise();
}

void TReadMailForm::AddReplyNode(QTreeWidgetItem* parent, TReplyNode* node, TReplyNode* start,
                                 QTreeWidgetItem** startEntry) {
  // Builds one entry per node recursively; each entry keeps its view item under MailItemRole for
  // the selection handler and the copy actions.
  auto* entry = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(replyTree_);
  entry->setText(0, Q(node->Caption));
  entry->setData(0, MailItemRole, QVariant::fromValue(static_cast<void*>(node->Item)));
  if (node->Image) {
    // Image 1 gets the file icon; any other non-zero value the detailed-view icon; 0 gets none.
    entry->setIcon(0, style()->standardIcon(node->Image == 1 ? QStyle::SP_FileIcon : QStyle::SP_FileDialogDetailedView));
  }
  // Records the entry of the start node for the caller to select once the tree is complete.
  if (node == start) *startEntry = entry;
  for (auto& child : node->Children) AddReplyNode(entry, child.get(), start, startEntry);
}

void TReadMailForm::ReplyTreeSelected() {
  QTreeWidgetItem* entry = replyTree_->currentItem();
  if (!entry) {
    status_->setText("DEBUG: TreeNode = nil");
    return;
  }
  // The view item pointer stored by AddReplyNode; null entries only report to the status bar.
  auto* item = static_cast<TViewItem*>(entry->data(0, MailItemRole).value<void*>());
  if (!item) {
    status_->setText("DEBUG: TreeNode.Data = nil");
    return;
  }
  ShowMailItem(item);
  // The UnOpened field is rewritten only for items outside an archive, and the flag changes only
  // when the rewrite succeeded.
  if (item->Unopened && !item->InArchive &&
      RewriteHeaderField(item->FileName, "UnOpened:", "", false, item->DeliveredDate)) {
    item->Unopened = false;
    if (OnItemChanged) OnItemChanged();
  }
  status_->setText(Q(std::string(TMailStore::NameOf(*item))));
}

void TReadMailForm::FillSummary(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    auto* e = new QTreeWidgetItem(mimeTree_, QStringList(Q(line)));
    // TopLineRole marks summary lines for TSummaryDelegate; with no part stored, PartOf returns
    // null for them.
    e->setData(0, TopLineRole, true);
  }
}

void TReadMailForm::AddPartTree(QTreeWidgetItem* parent, const TMimeTreeNode& node, bool topLevel) {
  auto* e = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(mimeTree_);
  e->setData(0, MimePartRole, QVariant::fromValue(static_cast<void*>(const_cast<TMimePart*>(node.Part))));
  // The top node always shows its caption; below it, a part with a file name shows that name and
  // the system icon for its extension.
  if (!topLevel && !node.FileName.empty()) {
    e->setText(0, Q(node.FileName));
    // One icon provider is shared by all calls instead of being built per entry.
    static QFileIconProvider icons;
    e->setIcon(0, icons.icon(QFileInfo(Q(node.FileName))));
  } else {
    e->setText(0, Q(node.Caption));
  }
  for (const TMimeTreeNode& child : node.Children) AddPartTree(e, child, false);
}

void TReadMailForm::ShowPartsAndText() {
  // Options default to THtmlViewOptions{} when the host supplies none.
  htmlView_->ShowMessage(root_, subject_, HtmlOptions ? HtmlOptions() : THtmlViewOptions{});
  // Entries store pointers into root_, so root_ must not be rebuilt while the tree still holds
  // them.
  AddPartTree(nullptr, MimeTreeOf(root_), true);
}

void TReadMailForm::ShowMailItem(TViewItem* item) {
  if (!item) return;
  current_ = item;
  // With an item as the source, stale raw bytes from an earlier ShowMessageBytes are dropped.
  bytes_.clear();
  subject_ = item->Subject;
  setWindowTitle("メール: " + Q(item->Subject));
  // The part tree and the HTML view hold pointers into root_, so both are cleared before the
  // builder refills root_.
  mimeTree_->clear();
  htmlView_->Clear();
  // Head lines come first, then the part tree, then the tail lines, in that order in the same
  // tree.
  FillSummary(ReaderSummaryHead(*item));
  TMimePartBuilder builder(root_);
  bool built = false;
  // Archive items skip the existence check because their file name does not point at a plain file.
  if (item->InArchive) {
    built = builder.BuildFromFile(item->FileName);  // falls back to the archive reader
  } else if (std::string error; PathExists(item->FileName, error)) {
    built = builder.BuildFromFile(item->FileName);
  } else if (!error.empty()) {
    status_->setText(Q(error));
    memo_->setPlainText(Q(error));
  }
  if (built) ShowPartsAndText();
  FillSummary(ReaderSummaryTail(*item));
  mimeTree_->expandAll();
}

void TReadMailForm::ShowMessageBytes(const std::string& bytes) {
  // A null current_ makes source, compose and copy actions use bytes_ or stay disabled.
  current_ = nullptr;
  {
    QSignalBlocker block(replyTree_);
    replyTree_->clear();
  }
  // No thread exists for raw bytes, so the reply state is reset and the tree stays empty.
  reply_ = {};
  mimeTree_->clear();
  htmlView_->Clear();
  bytes_ = bytes;
  TMimePartBuilder builder(root_);
  builder.Parse(bytes);
  std::string subject;
  // The subject comes from the parsed header through the out parameter and is used for the title
  // and the source window.
  FillSummary(RawMessageSummary(root_.Header, subject));
  subject_ = subject;
  setWindowTitle("メール: " + Q(subject));
  ShowPartsAndText();
  mimeTree_->expandAll();
  show();
  raise();
}

bool TReadMailForm::SaveAttachment(QTreeWidgetItem* entry) {
  const TMimePart* part = PartOf(entry);
  if (!part) return false;
  const TPartActions actions = PartActionsOf(*part);
  if (!actions.CanSave) return false;
  const std::string& safeName = actions.SaveName;
  std::string ext = std::filesystem::path(safeName).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // For "report.pdf" this gives "PDF Files (*.pdf)|*.pdf|All Files (*.*)|*.*".
  const std::string filter = AsciiUpper(ext) + " Files (*." + ext + ")|*." + ext + "|All Files (*.*)|*.*";
  std::string path = Dialogs().SaveFile({"", CurrentFolder ? CurrentFolder() : "", safeName, filter});
  // An empty path means the user cancelled the dialog; nothing is written.
  if (path.empty()) return false;
  std::string body;
  part->DecodeBodyTo(body);
  if (!WriteFileAtomic(path, body)) {
    Dialogs().MessageBox({"ERROR: ファイル操作\r\n" + path, "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
    return false;
  }
  QThread::msleep(10);
  QApplication::processEvents();
  // After the write, a missing file returns false silently and a failed check shows its error
  // first.
  if (std::string error; !PathExists(path, error)) {
    if (!error.empty()) Dialogs().MessageBox({error, "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
    return false;
  }
  // Only the real Qt dialogs get the box with open buttons; any other IUserDialogs gets a plain
  // message, which keeps tests free of modal boxes.
  if (dynamic_cast<TQtUserDialogs*>(&Dialogs())) {
    QMessageBox box(QMessageBox::Information, "保存しました", Q(path), QMessageBox::NoButton, this);
    QPushButton* open = box.addButton("ファイルを開く", QMessageBox::AcceptRole);
    QPushButton* folder = box.addButton("フォルダを開く", QMessageBox::AcceptRole);
    box.addButton("何もしない", QMessageBox::RejectRole);
    box.exec();
    // Both open buttons share AcceptRole, so clickedButton decides which one was pressed.
    if (box.clickedButton() == open) QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path)));
    if (box.clickedButton() == folder)
      QDesktopServices::openUrl(QUrl::fromLocalFile(Q(std::filesystem::path(path).parent_path().string())));
  } else {
    Dialogs().MessageBox({path, "保存しました"});
  }
  return true;
}

std::unique_ptr<QMenu> TReadMailForm::TextMenu() {
  auto menu = std::make_unique<QMenu>(this);
  QAction* copy = menu->addAction("コピー(&C)");
  copy->setObjectName("MenuItem_Copy");
  // Copy is enabled only while text is selected, checked when the menu is built.
  copy->setEnabled(memo_->textCursor().hasSelection());
  connect(copy, &QAction::triggered, memo_, &QPlainTextEdit::copy);
  QAction* all = menu->addAction("全てを選択(&A)");
  all->setObjectName("MenuItem_SelectAll");
  connect(all, &QAction::triggered, memo_, &QPlainTextEdit::selectAll);
  menu->addSeparator();
  QAction* source = menu->addAction("ソーステキストの表示");
  source->setObjectName("MenuItem_ShowSourceText");
  source->setEnabled(SourceAvailable());
  connect(source, &QAction::triggered, this, &TReadMailForm::ShowSourceText);
  return menu;
}

bool TReadMailForm::SourceAvailable() const {
  // Without a current item only bytes_ can be the source; archive items count as available without
  // a check, and the existence error is ignored here.
  if (!current_) return !bytes_.empty();
  std::string error;
  return current_->InArchive || PathExists(current_->FileName, error);
}

bool TReadMailForm::ShowSourceText() {
  std::string bytes;
  bool read = false;
  if (!current_) {
    bytes = bytes_;
    read = !bytes.empty();
  } else if (current_->InArchive) {
    // Reading from an archive fails when no archive reader has been installed.
    read = TMimePartBuilder::DefaultArchiveReader && TMimePartBuilder::DefaultArchiveReader(current_->FileName, bytes);
  } else {
    read = ReadWholeFile(current_->FileName, bytes);
  }
  if (!read) {
    Dialogs().MessageBox({"ERROR: ファイル操作", "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
    return false;
  }
  if (!sourceForm_) sourceForm_ = new TShowTextForm(Dialogs(), this);
  // The source window is created once and then reused; MessageSourceText prepares the raw bytes
  // for display.
  sourceForm_->ShowText("Source: " + subject_, MessageSourceText(bytes), true);
  return true;
}

void TReadMailForm::ActivatePart(QTreeWidgetItem* entry) {
  const TMimePart* part = PartOf(entry);
  if (!part) return;
  // The same PartActionsOf decision drives the double-click, Enter and the context menu entries.
  switch (PartActionsOf(*part).DoubleClick) {
    case TPartDoubleClick::OpenMessage: OpenEmbeddedMessage(entry); break;
    case TPartDoubleClick::SaveFile: SaveAttachment(entry); break;
    case TPartDoubleClick::Nothing: break;
  }
}

TReadMailForm* TReadMailForm::OpenEmbeddedMessage(QTreeWidgetItem* entry) {
  const TMimePart* part = PartOf(entry);
  // Only message parts open; anything else returns null without a window.
  if (!part || !PartActionsOf(*part).IsMessage) return nullptr;
  std::string bytes;
  part->DecodeBodyTo(bytes);  // the forwarded message itself, out of its base64 or QP
  // A window of its own, above this one: the message shown here stays as it is.
  auto* reader = new TReadMailForm(services_, this);
  // As a child with Qt::Window it is a separate top-level window that closes with this one and
  // deletes itself when closed.
  reader->setWindowFlag(Qt::Window);
  reader->setAttribute(Qt::WA_DeleteOnClose);
  // Only these callbacks are copied; OnCompose and the others stay unset in the new window, and
  // its compose entries are disabled anyway since current_ is null there.
  reader->CurrentFolder = CurrentFolder;
  reader->ListPrefixPatterns = ListPrefixPatterns;
  reader->PassKeyToMain = PassKeyToMain;
  reader->StartProgram = StartProgram;
  reader->HtmlOptions = HtmlOptions;
  reader->ShowMessageBytes(bytes);
  return reader;
}

void TReadMailForm::MimePopup(const QPoint& pos) {
  // itemAt returns null off the entries; PartMenu then builds the menu from a default
  // TPartActions.
  std::unique_ptr<QMenu> menu = PartMenu(mimeTree_->itemAt(pos));
  menu->exec(mimeTree_->viewport()->mapToGlobal(pos));
}

std::unique_ptr<QMenu> TReadMailForm::PartMenu(QTreeWidgetItem* entry) {
  const TMimePart* part = PartOf(entry);
  const TPartActions actions = part ? PartActionsOf(*part) : TPartActions{};
  auto owned = std::make_unique<QMenu>(this);
  QMenu& menu = *owned;
  QAction* open = menu.addAction("メールとして開く");
  open->setObjectName("MenuItem_OpenAsMail");
  open->setEnabled(actions.IsMessage);
  // entry is captured as a raw pointer; it is used only while the menu runs inside exec.
  connect(open, &QAction::triggered, this, [this, entry] { OpenEmbeddedMessage(entry); });
  // Enabled exactly when the part can be saved: the same decision as the double-click.
  QAction* save = menu.addAction("ファイルを保存する");
  save->setObjectName("MenuItem_SaveAttachedFile");
  save->setEnabled(actions.CanSave);
  connect(save, &QAction::triggered, this, [this, entry] { SaveAttachment(entry); });
  menu.addSeparator();
  // These three act on current_, the whole message, not on the part that was right-clicked.
  connect(menu.addAction("フォルダにコピー"), &QAction::triggered, this, &TReadMailForm::CopyToFolder);
  connect(menu.addAction("関連付けられたAppで開く"), &QAction::triggered, this, &TReadMailForm::OpenByRelatedApp);
  connect(menu.addAction("テキストエディタで開く"), &QAction::triggered, this, &TReadMailForm::OpenByTextEditor);
  menu.addSeparator();
  AddComposeEntries(menu);
  menu.addSeparator();
  // Garbled text: decode the first text part again with a charset of the user's choice.
  QAction* force = menu.addAction("文字コードを指定して、メール本文をデコードする");
  // Looked up when the menu is built; root_ does not change while the modal menu is open, so the
  // captured pointer stays valid for the action.
  const TMimePart* textPart = FirstTextPart(root_);
  force->setEnabled(textPart != nullptr);
  connect(force, &QAction::triggered, this, [this, textPart] {
    // The dialog lives on the stack and exec blocks until it closes.
    TForceDecodeForm form(this);
    form.LoadPart(*textPart);
    form.exec();
  });
  return owned;
}

void TReadMailForm::ReplyPopup(const QPoint& pos) {
  QMenu menu(this);
  // Both copy entries need at least one entry in the reply tree.
  const bool any = replyTree_->topLevelItemCount() > 0;
  QAction* copy = menu.addAction("フォルダにコピーする");
  QAction* all = menu.addAction("全ツリー項目をフォルダにコピーする");
  copy->setEnabled(any);
  all->setEnabled(any);
  connect(copy, &QAction::triggered, this, &TReadMailForm::CopyToFolder);
  connect(all, &QAction::triggered, this, &TReadMailForm::CopyAllTreeItemsToFolder);
  menu.addSeparator();
  AddComposeEntries(menu);
  menu.exec(replyTree_->viewport()->mapToGlobal(pos));
}

void TReadMailForm::AddComposeEntries(QMenu& menu) {
  const std::pair<const char*, TComposeKind> entries[] = {
      {"返信メール(&R)", TComposeKind::Reply},
      {"送信メールとして開く(&E)", TComposeKind::SendAgain},
      {"転送メール(&F)", TComposeKind::Forward},
      {"転送メール（元メールを添付）(&A)", TComposeKind::ForwardByAttach},
      {"リマインド メール(&D)", TComposeKind::Remind}};
  for (const auto& [caption, kind] : entries) {
    QAction* a = menu.addAction(QString::fromUtf8(caption));
    // Entries are enabled only with a current item and a compose handler, so raw-byte windows show
    // them disabled.
    a->setEnabled(current_ && OnCompose);
    // The init-capture copies the structured binding, since the lambda runs after the loop has
    // ended.
    connect(a, &QAction::triggered, this, [this, kind = kind] { Compose(kind); });
  }
}

void TReadMailForm::Compose(TComposeKind kind) {
  if (!current_) {
    Dialogs().MessageBox({"ERROR\r\nViewItem is empty", "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // The item is loaded first (counted by the store), then the composition starts.
  if (LoadItemCounted && !LoadItemCounted(current_)) return;
  if (OnCompose) OnCompose(kind, current_);
}

void TReadMailForm::CopyToFolder() {
  if (!current_) {
    Dialogs().MessageBox({"ERROR\r\nViewItem is empty", "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // The dialog starts in the host's current folder when one is supplied; an empty answer means
  // cancel.
  std::string folder = Dialogs().ChooseFolder({"Select Folder", CurrentFolder ? CurrentFolder() : "", "", ""});
  if (folder.empty()) return;
  CopyMailToFolder(folder, *current_, ListPrefixPatterns ? ListPrefixPatterns() : "",
                   LoadItemCounted ? TItemLoader(LoadItemCounted) : TItemLoader());
}

void TReadMailForm::CopyAllTreeItemsToFolder() {
  TBackupInfo info;
  // Visits every entry depth-first, collapsed branches included; entries without a view item are
  // skipped.
  for (QTreeWidgetItemIterator it(replyTree_); *it; ++it)
    if (auto* item = static_cast<TViewItem*>((*it)->data(0, MailItemRole).value<void*>())) info.Mails.push_back(item);
  if (info.Mails.empty()) {
    Dialogs().MessageBox({"ERROR:\r\n有効なメール項目がありません", "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  std::string folder = Dialogs().ChooseFolder({"Select Folder", CurrentFolder ? CurrentFolder() : "", "", ""});
  if (folder.empty()) return;
  // Copying into the folder being viewed is refused before anything is written.
  if (CurrentFolder && SameFolderPath(folder, CurrentFolder())) {
    Dialogs().MessageBox({"表示中のフォルダと同じフォルダにはコピーできません", "Brevilo"});
    return;
  }
  info.TargetPath = folder;
  // The copy runs to completion here, filling the counters in info.
  CopyMailsToFolderWorker(info, ListPrefixPatterns ? ListPrefixPatterns() : "", {},
                          LoadItemCounted ? TItemLoader(LoadItemCounted) : TItemLoader());
  const long total = static_cast<long>(info.Mails.size());
  // The tally appears only when not everything was copied; e.g. total 5 with 3 copied and 2
  // skipped gives SUM = 5.
  if (info.Copied < total) {
    const long sum = info.Skipped + info.Copied + info.FailedRead + info.FailedWrite;
    Dialogs().MessageBox({"<< Status >>\r\nTotal = " + std::to_string(total) + "\r\n  Skipped = " +
                              std::to_string(info.Skipped) + "\r\n  Copied = " + std::to_string(info.Copied) +
                              "\r\n  Read-Failed = " + std::to_string(info.FailedRead) + "\r\n  Write-Failed = " +
                              std::to_string(info.FailedWrite) + "\r\n  --------------\r\n  SUM = " +
                              std::to_string(sum),
                          "Brevilo"});
  }
  // The question defaults to No and is asked only when at least one mail was copied.
  if (info.Copied > 0 &&
      Dialogs().MessageBox({"コピー先のフォルダを開きますか？", "メールのコピー", TDialogButtons::YesNo,
                            TDialogIcon::Question, TDialogResult::No}) == TDialogResult::Yes)
    QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder)));
}

void TReadMailForm::OpenByRelatedApp() {
  if (!current_) return;
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(Q(current_->FileName)))) {
    Dialogs().MessageBox({"ERROR: Open \"" + current_->Subject + "\"\r\nby Windows.ShellExecute", "Brevilo",
                          TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // UnOpened is cleared only after the file opened and only when the header rewrite succeeded.
  if (current_->Unopened && RewriteHeaderField(current_->FileName, "UnOpened:", "", false, current_->DeliveredDate)) {
    current_->Unopened = false;
    if (OnItemChanged) OnItemChanged();
  }
}

void TReadMailForm::OpenByTextEditor() {
  if (!current_) {
    Dialogs().MessageBox({"ERROR\r\nViewItem is empty", "Brevilo", TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // StartProgram is passed on, so a replaced starter reaches the editor launch as well.
  if (!OpenMessageInTextEditor(*current_, StartProgram))
    Dialogs().MessageBox({"ERROR\r\nOpen \"" + current_->Subject + "\"\r\nby a text editor", "Brevilo",
                          TDialogButtons::Ok, TDialogIcon::Error});
}

void TReadMailForm::Find() {
  // The dialog is prefilled with the last key; cancelling or an empty key after trimming leaves
  // lastKey_ unchanged.
  std::string key = lastKey_;
  if (!Dialogs().InputText("検索", "検索キーを入力してください", key)) return;
  key = TrimBytes(key);
  if (key.empty()) return;
  lastKey_ = key;
  FindNext(key);
}

void TReadMailForm::FindAgain() {
  // With no earlier key, F3 asks for one as Ctrl+F does.
  if (lastKey_.empty()) {
    Find();
    return;
  }
  FindNext(lastKey_);
}

bool TReadMailForm::FindNext(const std::string& key) {
  constexpr unsigned flags = CompareIgnoreCase | CompareIgnoreWidth | CompareIgnoreKana;
  std::u16string pattern = Utf8ToUtf16(key);
  for (char16_t& c : pattern) {
    // Full-width wildcards typed through an input method act like the ASCII ones.
    if (c == u'＊') c = u'*';
    if (c == u'？') c = u'?';
  }
  QString qtext = memo_->toPlainText();
  // Copies the UTF-16 units as they are, so match indexes equal QTextCursor positions.
  std::u16string text(reinterpret_cast<const char16_t*>(qtext.utf16()), static_cast<size_t>(qtext.size()));
  QTextCursor cursor = memo_->textCursor();
  size_t start = static_cast<size_t>(cursor.position());
  TWildcardMatch hit = WildcardFind(pattern, text, start, flags);
  // A hit that is exactly the current selection is skipped by searching again one character later,
  // so repeating the search moves on.
  if (hit.index >= 0 && hit.index == cursor.selectionStart() && hit.length == cursor.selectionEnd() - cursor.selectionStart())
    hit = WildcardFind(pattern, text, start + 1, flags);
  if (hit.index < 0) {
    // At the end of the text the user may restart from the top; the default answer is Yes.
    if (Dialogs().MessageBox({"見つかりませんでした。\r\n先頭から再検索しますか？", "検索", TDialogButtons::YesNo,
                              TDialogIcon::Question, TDialogResult::Yes}) != TDialogResult::Yes)
      return false;
    hit = WildcardFind(pattern, text, 0, flags);
    if (hit.index < 0) {
      Dialogs().MessageBox({"見つかりませんでした", "検索"});
      return false;
    }
  }
  cursor.setPosition(static_cast<int>(hit.index));
  // Selects the hit with the cursor position at its end, where the next search starts.
  cursor.setPosition(static_cast<int>(hit.index + hit.length), QTextCursor::KeepAnchor);
  memo_->setTextCursor(cursor);
  return true;
}

}  // namespace brevilo
