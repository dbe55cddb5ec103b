/*
 * Builds and runs the address window: three plain-text boxes on the left hold the To, Cc and Bcc
 * lines, and a search panel on the right lists address-book hits through TAddressListModel.
 * Showing the window loads the book, rebuilds the search index, group selector and completer, then
 * searches. After that, any change of search text, group, "Recursive " or "全テキスト" reruns Search,
 * which resets the model and refreshes the copy buttons. Copying reads the boxes through Boxes(),
 * merges rows with AddRowsToBox and writes back only the boxes that changed. EditRecipients wraps
 * one modal edit: SetBoxes before exec, Boxes after OK.
 */
#include "addressbook/SelectMailAddressForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "accounts/DataFolder.h"
#include "addressbook/SelectMailAddressFormViews.h"
#include "ui/QtUserDialogs.h"
#include "mail/HeaderAccess.h"

namespace brevilo {
namespace {

// Indexed by box number 0 To, 1 Cc, 2 Bcc, the TRecipientBox values; BuildBoxes reads these three
// arrays with the same index, so each needs three entries in that order.
const char* const kBoxCaptions[] = {"To: ", "Cc: ", "Bcc: "};
const char* const kBoxHints[] = {"ここに送信先(To)のメールアドレスを書き込みます。",
                                 "ここに送信先(Cc)のメールアドレスを書き込みます。",
                                 "ここに送信先(Bcc)のメールアドレスを書き込みます。"};
const char* const kCopyHints[] = {"\"To\" に選択したメールアドレスをコピー", "\"Cc\" に選択したメールアドレスをコピー",
                                  "\"Bcc\" に選択したメールアドレスをコピー"};
// Shown only until a load: ApplyBookState replaces it with the book's real location or with the
// load-failure caption.
const char* const kPanelCaption = "アドレス帳 （ \"*.dat\\AddressBook.txt\" ファイルから検索）";
const char* const kLoadFailedCaption = "アドレス帳の読込み失敗";
const char* const kAllTextOnHint = "一覧に表示しないテキストも含めて検索します";
const char* const kAllTextOffHint = "\"宛先表示\"<メールアドレス>　から検索します";

// Where the book lies, for the panel caption: relative to the program's folder
// when it lies inside it, else the whole path.
std::string BookLocation(const std::string& bookPath) {
  namespace fs = std::filesystem;
  // Example: program "/opt/app/brevilo", book "/opt/app/x.dat/AddressBook.txt": folder is
  // "/opt/app", rest is "/x.dat/AddressBook.txt", result "../x.dat/AddressBook.txt".
  const std::string program = ProgramFilePath();
  if (!program.empty()) {
    const std::string folder = fs::path(program).parent_path().string();
    // The book path must be strictly longer than the folder, so rest is never empty and rest[0]
    // below is valid.
    if (!folder.empty() && bookPath.size() > folder.size() && bookPath.compare(0, folder.size(), folder) == 0) {
      std::string rest = bookPath.substr(folder.size());
      // A folder that ends in a separator (such as "/") leaves rest without a leading slash; one
      // is added so the result always reads "../…".
      if (rest[0] != '/') rest = "/" + rest;
      return ".." + rest;
    }
  }
  return bookPath;
}

// Covers both the main Return key and the keypad Enter key.
bool IsEnter(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

}  // namespace

TSelectMailAddressForm::TSelectMailAddressForm(TWindowServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
  // Hook defaults: debug off, open through the desktop's handler for a local file URL, the data
  // folder. They are read only when used, so a caller may replace them after construction, as
  // EditRecipients does with DebugMode.
  DebugMode = [] { return false; };
  OpenWithShell = [](const std::string& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
  DataFolderPath = DataFolder();

  setWindowTitle("メールの送信先の編集 ");
  setSizeGripEnabled(true);
  resize(980, 580);

  auto* splitter = new QSplitter(Qt::Horizontal);
  auto* left = new QWidget;
  auto* column = new QVBoxLayout(left);
  column->setContentsMargins(0, 0, 0, 0);
  BuildBoxes(column);
  BuildPanel();
  splitter->addWidget(left);
  splitter->addWidget(panel_);
  // The boxes get 2 parts of the width and the search panel 3.
  splitter->setStretchFactor(0, 2);
  splitter->setStretchFactor(1, 3);

  auto* ok = new QPushButton("&OK");
  auto* cancel = new QPushButton("&Cancel");
  // Plain Enter in the search field and the list is swallowed by eventFilter, so this default
  // button accepts only from the other widgets.
  ok->setDefault(true);
  ok->setAccessibleName("OK");
  cancel->setAccessibleName("Cancel");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addLayout(buttons);
  // The menu is built last; the context-menu lambdas from BuildBoxes and BuildPanel read menu_
  // only when they run, after construction.
  BuildMenu();
}

TSelectMailAddressForm::~TSelectMailAddressForm() = default;

void TSelectMailAddressForm::BuildBoxes(QVBoxLayout* column) {
  for (int b = 0; b < 3; ++b) {
    auto* group = new QGroupBox(kBoxCaptions[b]);
    auto* box = new QPlainTextEdit;
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setToolTip(kBoxHints[b]);
    box->setAccessibleName(kBoxCaptions[b]);
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    // The box number is captured so PreparePopup records which box the menu came from; Translate
    // then works on that box alone.
    connect(box, &QWidget::customContextMenuRequested, this, [this, b, box](const QPoint& pos) {
      PreparePopup(b);
      menu_->exec(box->mapToGlobal(pos));
    });
    auto* inner = new QVBoxLayout(group);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(box);

    auto* copy = new QPushButton("<<");
    copy->setToolTip(kCopyHints[b]);
    copy->setAccessibleName(kCopyHints[b]);
    copy->setFixedWidth(36);
    // Stays disabled until the list has a selection; UpdateCopyButtons switches all three
    // together.
    copy->setEnabled(false);
    // Without this, a focused copy button would become the dialog's default and Enter would press
    // it again.
    copy->setAutoDefault(false);
    connect(copy, &QPushButton::clicked, this, [this, b] { AddSelectedTo(static_cast<TRecipientBox>(b)); });

    auto* row = new QHBoxLayout;
    row->addWidget(group, 1);
    row->addWidget(copy, 0, Qt::AlignVCenter);
    column->addLayout(row, 1);
    boxes_[b] = box;
    copy_[b] = copy;
  }
}

void TSelectMailAddressForm::BuildPanel() {
  panel_ = new QGroupBox(kPanelCaption);

  auto* searchLabel = new QLabel("検索: ");
  search_ = new QLineEdit;
  search_->setAccessibleName("検索: ");
  searchLabel->setBuddy(search_);
  // Attached with setWidget, not as the line edit's own completer, so the line edit does not drive
  // it; Update is fed from textEdited instead.
  completer_ = new TAddressCompleter(this);
  completer_->setWidget(search_);
  connect(completer_, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& text) {
    // setText fires textChanged (a new Search) but not textEdited, so the completion does not
    // immediately offer itself again.
    search_->setText(text);  // the words before the completed one stay
  });
  allText_ = new QCheckBox("全テキスト");
  allText_->setToolTip(kAllTextOffHint);
  auto* searchRow = new QHBoxLayout;
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(search_, 1);
  searchRow->addWidget(allText_);

  auto* groupLabel = new QLabel("グループ: ");
  group_ = new QComboBox;
  group_->setAccessibleName("グループ: ");
  group_->setItemDelegate(new TGroupTreeDelegate(group_));
  group_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  group_->setMinimumContentsLength(16);
  groupLabel->setBuddy(group_);
  // Leaves the no-group item so the selector has an item before any book loads; the Search
  // connection is made only further down.
  FillGroupSelector(*group_, {});
  recursive_ = new QCheckBox("Recursive ");
  recursive_->setChecked(true);
  auto* groupRow = new QHBoxLayout;
  groupRow->addWidget(groupLabel);
  groupRow->addWidget(group_, 1);
  groupRow->addWidget(recursive_);

  list_ = new QListView;
  list_->setAccessibleName("アドレス帳");
  model_ = new TAddressListModel(this);
  list_->setModel(model_);
  list_->setItemDelegate(new TAddressListDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setUniformItemSizes(true);  // keeps a reset of a large list cheap
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    PreparePopup(-1);
    menu_->exec(list_->viewport()->mapToGlobal(pos));
  });
  // Shift is read when the double click arrives, not from the click event.
  connect(list_, &QListView::doubleClicked, this,
          [this] { ListViewDblClick(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
  // The list's selection model exists only after setModel, so this connection must follow it.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TSelectMailAddressForm::UpdateCopyButtons);
  // A reset clears the selection, so the copy buttons are refreshed on reset as well.
  connect(model_, &QAbstractItemModel::modelReset, this, &TSelectMailAddressForm::UpdateCopyButtons);

  // textChanged also fires on programmatic changes and reruns the search; the completer follows
  // only textEdited, i.e. real typing.
  connect(search_, &QLineEdit::textChanged, this, &TSelectMailAddressForm::Search);
  connect(search_, &QLineEdit::textEdited, completer_, &TAddressCompleter::Update);
  connect(group_, &QComboBox::currentIndexChanged, this, &TSelectMailAddressForm::Search);
  connect(recursive_, &QCheckBox::toggled, this, &TSelectMailAddressForm::Search);
  connect(allText_, &QCheckBox::toggled, this, [this](bool on) {
    const QString hint = on ? kAllTextOnHint : kAllTextOffHint;
    allText_->setToolTip(hint);
    // The new hint is shown at once below the box so the change of search mode is visible; skipped
    // while the box is hidden.
    if (allText_->isVisible()) QToolTip::showText(allText_->mapToGlobal(QPoint(0, allText_->height())), hint, allText_);
    Search();
  });
  // Routes key presses of both widgets through eventFilter to SearchKey and ListKey.
  search_->installEventFilter(this);
  list_->installEventFilter(this);

  auto* layout = new QVBoxLayout(panel_);
  layout->addLayout(searchRow);
  layout->addLayout(groupRow);
  layout->addWidget(list_, 1);
}

void TSelectMailAddressForm::BuildMenu() {
  menu_ = new QMenu(this);
  actions_.Translate = menu_->addAction("Translate by AddressBook.csv (or *.txt)");
  menu_->addSeparator();
  actions_.OpenFolder = menu_->addAction("AddressBook が入っているフォルダを開く");
  actions_.OpenCsv = menu_->addAction("AddresBook.csv (新形式)を開く");
  actions_.OpenTxt = menu_->addAction("AddresBook.txt (旧形式)を開く");
  actions_.Load = menu_->addAction("Load AddressBook.csv (or *.txt)");
  actions_.Convert = menu_->addAction("AddresBook.txt（旧形式）を新形式（CSV）に変換する");

  // popupSource_ was set by PreparePopup when the menu opened: -1 from the list translates all
  // three boxes.
  connect(actions_.Translate, &QAction::triggered, this, [this] { TranslateBoxes(popupSource_); });
  connect(actions_.OpenFolder, &QAction::triggered, this, [this] { OpenWithShell(DataFolderPath); });
  connect(actions_.OpenCsv, &QAction::triggered, this, [this] { OpenBookFile(true); });
  connect(actions_.OpenTxt, &QAction::triggered, this, [this] { OpenBookFile(false); });
  connect(actions_.Load, &QAction::triggered, this, [this] { LoadBook(); });
  connect(actions_.Convert, &QAction::triggered, this, [this] {
    // After a successful conversion the whole show sequence reruns so the new book is loaded and
    // searched.
    if (ConvertAddressBookToCsv(Dialogs(), DataFolderPath)) FormShow();
  });
}

void TSelectMailAddressForm::SetBoxes(const TRecipientBoxes& boxes) {
  // SetBoxes joins each list into one text; Boxes splits it back, so the two round-trip through
  // the widgets.
  for (int b = 0; b < 3; ++b) boxes_[b]->setPlainText(Q(JoinBoxText(boxes[b])));
}

TRecipientBoxes TSelectMailAddressForm::Boxes() const {
  TRecipientBoxes out;
  for (int b = 0; b < 3; ++b) out[b] = SplitBoxText(S(boxes_[b]->toPlainText()));
  return out;
}

void TSelectMailAddressForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as a restore; only the program's own
  // show reloads, so each exec loads the book once.
  if (!event->spontaneous()) FormShow();
}

void TSelectMailAddressForm::FormShow() {
  panel_->setTitle(kPanelCaption);
  LoadBook();
  // With an empty book the search controls are disabled, so focus goes to the To box instead.
  if (book_.Entries.empty())
    boxes_[BoxTo]->setFocus();
  else
    search_->setFocus();
}

void TSelectMailAddressForm::LoadBook() {
  // Order matters: the index is built from the freshly loaded book before Search uses it, and the
  // group selector is refilled with its signals blocked so no search runs against stale state; the
  // selector falls back to its first item.
  LoadAddressBook(book_, Dialogs(), DataFolderPath);
  index_ = BuildAddressSearchIndex(book_);
  FillGroupSelector(*group_, book_.GroupList);
  completer_->SetCandidates(AddressCompletionCandidates(book_));
  ApplyBookState();
  Search();
}

void TSelectMailAddressForm::ApplyBookState() {
  const bool loaded = !book_.Entries.empty();
  if (loaded)
    panel_->setTitle(Q("アドレス帳 （ \"" + BookLocation(book_.Path) + "\" ファイルから検索）"));
  else
    panel_->setTitle(kLoadFailedCaption);
  // With no entries the search controls are disabled; the list stays but shows whatever the search
  // over the empty index returns.
  for (QWidget* w : std::initializer_list<QWidget*>{search_, allText_, group_, recursive_}) w->setEnabled(loaded);
}

void TSelectMailAddressForm::Search() {
  // Override and restore must stay paired, or the wait cursor stays on.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  model_->SetHits(SearchAddressBook(index_, S(search_->text()), SelectedGroup(*group_), recursive_->isChecked(),
                                    allText_->isChecked()));
  QApplication::restoreOverrideCursor();
  UpdateCopyButtons();
}

void TSelectMailAddressForm::UpdateCopyButtons() {
  // Null-checked because the list may have no selection model.
  const bool any = list_->selectionModel() && list_->selectionModel()->hasSelection();
  for (auto* b : copy_) b->setEnabled(any);
}

std::vector<int> TSelectMailAddressForm::SelectedRows() const {
  std::vector<int> rows;
  // selectedRows follows the order of selecting; sorting copies rows top to bottom. Selecting row
  // 5 then row 2 copies row 2 first.
  for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TSelectMailAddressForm::AddSelectedTo(TRecipientBox box) {
  std::vector<std::string> displays;
  for (int row : SelectedRows()) displays.push_back(model_->Hit(row).Display);
  // Works on a copy: when the duplicate question is cancelled nothing is written back.
  TRecipientBoxes boxes = Boxes();
  if (AddRowsToBox(boxes, box, displays, Dialogs())) {
    // Only changed boxes are rewritten, since setPlainText resets a box's cursor and undo history.
    for (int b = 0; b < 3; ++b)
      if (boxes[b] != Boxes()[b]) boxes_[b]->setPlainText(Q(JoinBoxText(boxes[b])));
  }
  // Focus returns to the search field, ready for the next lookup.
  search_->setFocus();
}

void TSelectMailAddressForm::ListViewDblClick(bool shiftHeld) {
  const auto rows = SelectedRows();
  // Shift with exactly one row shows the entry; with several rows Shift is ignored and the rows go
  // to To.
  if (shiftHeld && rows.size() == 1) {
    ShowEntry(rows[0]);
    return;
  }
  if (rows.size() == 1) {
    auto fields = SplitAddressFields(model_->Hit(rows[0]).Display);
    // A single row whose first field starts with '#' goes to Cc, e.g. a display beginning "#team,"
    // lands in the Cc box; everything else goes to To.
    if (!fields.empty() && !fields[0].empty() && fields[0][0] == '#') {
      AddSelectedTo(BoxCc);
      return;
    }
  }
  AddSelectedTo(BoxTo);
}

void TSelectMailAddressForm::ShowEntry(int row) {
  const int index = model_->Hit(row).Index;
  // A hit pointing outside the book's entries does nothing.
  if (index < 0 || index >= static_cast<int>(book_.Entries.size())) return;
  std::string text;
  // Each field of the entry on its own line.
  for (const auto& field : SplitAddressFields(book_.Entries[static_cast<size_t>(index)])) text += field + "\n";
  // Shown for reading only: the book is never written from here.
  Dialogs().EditText(AddressRowText(model_->Hit(row).Display), text);
}

void TSelectMailAddressForm::PreparePopup(int source) {
  popupSource_ = source;
  // Menu items follow the files present at the moment the menu opens, not at load time.
  const bool csv = FileExists(JoinPath(DataFolderPath, "AddressBook.csv"));
  const bool txt = FileExists(JoinPath(DataFolderPath, "AddressBook.txt"));
  // DebugMode is checked for emptiness first because the hook is a std::function a caller may
  // clear.
  actions_.Load->setVisible(DebugMode && DebugMode());
  actions_.OpenCsv->setVisible(csv);
  actions_.OpenTxt->setVisible(txt);
  actions_.Convert->setVisible(txt && !csv);
}

void TSelectMailAddressForm::TranslateBoxes(int source) {
  TRecipientBoxes boxes = Boxes();
  for (int b = 0; b < 3; ++b) {
    // source -1 (the list) translates every box; a box number translates only that box.
    if (source >= 0 && source != b) continue;
    TranslateRecipientLines(book_, boxes[b]);
    boxes_[b]->setPlainText(Q(JoinBoxText(boxes[b])));
  }
}

void TSelectMailAddressForm::OpenBookFile(bool csv) {
  // An empty path means the file could not be created; the error names the file that was expected.
  const std::string path = CreateAddressBookFile(DataFolderPath, csv);
  if (path.empty()) {
    Dialogs().MessageBox({"ERROR\r\n" + JoinPath(DataFolderPath, csv ? "AddressBook.csv" : "AddressBook.txt"),
                          S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  OpenWithShell(path);
}

bool TSelectMailAddressForm::SearchKey(int key) {
  // Enter moves focus to the list; Down selects the first row, Up the last (with 10 rows, row 9).
  // With no rows the arrows stay with the line edit.
  const int rows = model_->rowCount();
  if (IsEnter(key)) {
    list_->setFocus();
    return true;
  }
  if ((key == Qt::Key_Down || key == Qt::Key_Up) && rows > 0) {
    const QModelIndex target = model_->index(key == Qt::Key_Down ? 0 : rows - 1);
    list_->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    list_->scrollTo(target);
    list_->setFocus();
    return true;
  }
  return false;
}

bool TSelectMailAddressForm::ListKey(int key) {
  // An invalid current index gives row -1, so Up returns to the search field; with no rows last is
  // -1, so Down does too.
  const int row = list_->currentIndex().row();
  const int last = model_->rowCount() - 1;
  if (IsEnter(key)) {
    AddSelectedTo(BoxTo);
    return true;
  }
  // Escape is consumed here, so it returns to the search field instead of reaching the dialog and
  // rejecting it.
  if (key == Qt::Key_Escape || (key == Qt::Key_Up && row <= 0) || (key == Qt::Key_Down && row >= last)) {
    search_->setFocus();
    return true;
  }
  return false;
}

bool TSelectMailAddressForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // Only unmodified keys are taken over, so Shift+arrows still extend the list selection.
    const bool plain = !(k->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    if (watched == search_ && plain && SearchKey(k->key())) return true;
    if (watched == list_ && plain && ListKey(k->key())) return true;
  }
  // Everything not consumed goes on to the normal handling.
  return QDialog::eventFilter(watched, event);
}

bool EditRecipients(TWindowServices& services, QWidget* parent, const std::string& title, std::vector<std::string>& to,
                    std::vector<std::string>& cc, std::vector<std::string>& bcc, bool debugMode) {
  // Entries are trimmed before they appear in the boxes.
  auto trimmed = [](const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& entry : list) out.push_back(TrimBytes(entry));
    return out;
  };
  TSelectMailAddressForm form(services, parent);
  form.setWindowTitle(Q(title));
  form.DebugMode = [debugMode] { return debugMode; };
  form.SetBoxes({trimmed(to), trimmed(cc), trimmed(bcc)});
  // On Cancel the lists are returned untouched.
  if (form.exec() != QDialog::Accepted) return false;
  // Blank lines are no recipients.
  const TRecipientBoxes boxes = form.Boxes();
  // Pointer order matches the box numbers 0 To, 1 Cc, 2 Bcc.
  std::vector<std::string>* lists[] = {&to, &cc, &bcc};
  for (int b = 0; b < 3; ++b) {
    lists[b]->clear();
    for (const auto& line : boxes[b])
      if (!TrimView(line).empty()) lists[b]->push_back(TrimBytes(line));
  }
  return true;
}

}  // namespace brevilo
