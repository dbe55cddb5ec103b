/*
 * Search window over the mail store. The criteria panel's keyword boxes, bit-mask combo boxes and
 * choice boxes become a TSearchCriteria. RunSearch runs it under a modal progress form over either
 * the shown items or the previous results, and matches stream into results_, which TFindListModel
 * shows. A TSearchIndexWorker observes the store and builds an index in the background. Searches
 * use that index for the current folder when it is enabled, and once it is idle a timer
 * pre-fetches lookups for the shown items. A second observer takes removed items out of results_,
 * and each keyword box keeps its history in the settings.
 */
#include "app/FindForm.h"
#include "ui/ItemDataRoles.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QStylePainter>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "accounts/DataFolder.h"
#include "accounts/Settings.h"
#include "ui/MailListDelegate.h"
#include "ui/ProgressForm.h"
#include "ui/QtUserDialogs.h"
#include "ui/WindowPlacement.h"
#include "mail/Address.h"
#include "store/MailFileOps.h"
#include "store/IndexedSearch.h"
#include "store/MailStore.h"
#include "store/SearchIndexWorker.h"

namespace brevilo {

namespace {

// One width for each list column, in model column order. The date-time and size columns are then
// refitted to sample texts.
constexpr int kColumnWidths[TMailListModel::ColCount] = {450, 150, 150, 120, 60, 100};

// Index 0 of every choice box. Criteria casts each box's index straight to its enum, so the item
// order has to match the enum values.
const char* const kAny = "(指定しない)";

// The bit names of a mask value, each to be drawn bold, with the plain
// joiners between them: "件名", " or ", "本文", " : ".
struct TSegment {
  QString text;
  bool bold;
};

// Names are indexed by bit. For value 5 with names From, To, Cc, bits 0 and 2 give "From", " or ",
// "Cc", " : ". Bits beyond the names list are ignored, and a value of 0 yields only " : ".
std::vector<TSegment> MaskSegments(unsigned value, const QStringList& names) {
  std::vector<TSegment> out;
  for (int bit = 0; bit < names.size(); ++bit) {
    if (!(value & (1u << bit))) continue;
    if (!out.empty()) out.push_back({" or ", false});
    out.push_back({names[bit], true});
  }
  out.push_back({" : ", false});
  return out;
}

QString MaskPlainText(unsigned value, const QStringList& names) {
  QString s;
  for (const TSegment& seg : MaskSegments(value, names)) s += seg.text;
  return s;
}

// Draws from left to right, moving x on by each segment's width in its own weight. It stops as
// soon as no width is left, and the base font is set back at the end.
void DrawSegments(QPainter* p, const QRect& rect, const QFont& base, const std::vector<TSegment>& segments) {
  int x = rect.left();
  for (const TSegment& seg : segments) {
    QFont f = base;
    f.setBold(seg.bold);
    p->setFont(f);
    const QFontMetrics fm(f);
    const QRect r(x, rect.top(), rect.right() - x, rect.height());
    if (r.width() <= 0) break;
    p->drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, seg.text);
    x += fm.horizontalAdvance(seg.text);
  }
  p->setFont(base);
}

// The same per-segment measurement DrawSegments uses; it sets the popup item's width hint.
int SegmentsWidth(const QFont& base, const std::vector<TSegment>& segments) {
  int w = 0;
  for (const TSegment& seg : segments) {
    QFont f = base;
    f.setBold(seg.bold);
    w += QFontMetrics(f).horizontalAdvance(seg.text);
  }
  return w;
}


// Lets the style paint the item's background and selection with the text cleared, then draws the
// bold and plain segments itself. The pen uses the highlighted-text colour for selected items.
class TMaskDelegate : public QStyledItemDelegate {
 public:
  TMaskDelegate(QStringList names, QObject* parent) : QStyledItemDelegate(parent), names_(std::move(names)) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget* w = opt.widget;
    (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ItemViewItem, &opt, p, w);
    p->save();
    p->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    DrawSegments(p, opt.rect.adjusted(4, 0, -2, 0), opt.font, MaskSegments(index.data(SearchMaskRole).toUInt(), names_));
    p->restore();
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The 12 pixels cover the 4 and 2 pixel insets used in paint, plus spare room.
    s.setWidth(SegmentsWidth(option.font, MaskSegments(index.data(SearchMaskRole).toUInt(), names_)) + 12);
    return s;
  }

 private:
  QStringList names_;
};

// Enter in a keyword box starts the search like the button.
class TKeywordBox : public QComboBox {
 public:
  // NoInsert keeps typed text from becoming an item; the list is filled only from the history by
  // ShowHistory.
  TKeywordBox(const char* name, QWidget* parent) : QComboBox(parent) {
    setObjectName(name);
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setMinimumWidth(260);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
};

QComboBox* ChoiceBox(const char* name, const QStringList& items, QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->addItems(items);
  return box;
}

}  // namespace

// Each item holds a mask value under SearchMaskRole, with the plain text form (such as "From or Cc
// : ") as its item text for sizing. Both the popup (through TMaskDelegate) and the closed box
// (through paintEvent) draw bold segments instead.
class TMaskComboBox : public QComboBox {
 public:
  TMaskComboBox(const char* name, QStringList names, std::initializer_list<unsigned> values, QWidget* parent)
      : QComboBox(parent), names_(std::move(names)) {
    setObjectName(name);
    for (unsigned v : values) {
      addItem(MaskPlainText(v, names_));
      setItemData(count() - 1, v, SearchMaskRole);
    }
    setItemDelegate(new TMaskDelegate(names_, this));
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
  }
  unsigned Value() const { return currentData(SearchMaskRole).toUInt(); }
  // A value not among the items leaves the current choice unchanged.
  void SetValue(unsigned v) {
    const int i = findData(v, SearchMaskRole);
    if (i >= 0) setCurrentIndex(i);
  }

 protected:
  // Draws the frame and arrow with the current text cleared, then draws the segments inside the
  // edit field's rectangle.
  void paintEvent(QPaintEvent*) override {
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
    p.setPen(palette().color(QPalette::ButtonText));
    DrawSegments(&p, field.adjusted(2, 0, 0, 0), font(), MaskSegments(Value(), names_));
  }

 private:
  QStringList names_;
};

// ---------------------------------------------------------------------------

TFindListModel::TFindListModel(const std::vector<TViewItem*>* items, std::function<void(size_t row)> loadRow,
                               QObject* parent)
    : TMailListModel(items, std::move(loadRow), parent) {}

// Only the display text of the From and To columns is rewritten. For a loaded item the address
// list is split on commas, respecting quotes, and rejoined with plain commas. Items with LoadState
// 0 keep the base model's text.
QVariant TFindListModel::data(const QModelIndex& index, int role) const {
  QVariant v = TMailListModel::data(index, role);
  if (role != Qt::DisplayRole || (index.column() != ColFrom && index.column() != ColTo)) return v;
  TViewItem* item = ItemAt(index.row());
  if (!item || item->LoadState == 0) return v;
  std::vector<std::string> entries;
  SplitQuoted(',', entries, index.column() == ColFrom ? item->From : item->To, true);
  std::string joined;
  for (size_t i = 0; i < entries.size(); ++i) joined += (i ? "," : "") + entries[i];
  return Q(joined);
}

// ---------------------------------------------------------------------------

TFindForm::TFindForm(TWindowServices& services, TMailStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window), services_(services), store_(store) {
  setObjectName("FindForm");
  setWindowTitle("検索");
  resize(1040, 640);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 0);

  criteriaPanel_ = new QFrame(this);
  criteriaPanel_->setObjectName("Panel_Criteria");
  criteriaPanel_->setFrameShape(QFrame::StyledPanel);
  criteriaPanel_->setToolTip("ダブルクリック: 検索条件を \"自分宛の未返信\" にする");
  criteriaPanel_->installEventFilter(this);
  BuildCriteria(criteriaPanel_);
  layout->addWidget(criteriaPanel_);

  list_ = new QTableView(this);
  list_->setObjectName("ListView1");
  model_ = new TFindListModel(
      &results_,
      [this](size_t row) {
        // The model's lazy row loader; rows outside results_ are ignored.
        if (row < results_.size()) store_.LoadItemCounted(results_[row]);
      },
      this);
  list_->setModel(model_);
  // An unset DeliveryTimeCheck counts as false.
  list_->setItemDelegate(new TMailListDelegate([this] { return DeliveryTimeCheck && DeliveryTimeCheck(); }, list_));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSortingEnabled(false);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setSectionsClickable(false);
  list_->horizontalHeader()->setHighlightSections(false);
  for (int c = 0; c < TMailListModel::ColCount; ++c) list_->setColumnWidth(c, kColumnWidths[c]);
  FitColumnToSample(list_, TMailListModel::ColDateTime, kDateTimeSample);
  FitColumnToSample(list_, TMailListModel::ColSize, kSizeSample);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  layout->addWidget(list_, 1);

  statusBar_ = new QStatusBar(this);
  statusBar_->setObjectName("StatusBar1");
  status_ = new QLabel(statusBar_);
  statusBar_->addWidget(status_, 1);
  indexStatus_ = new QLabel(statusBar_);
  indexStatus_->setObjectName("Label_IndexState");
  indexStatus_->setAccessibleName("検索インデックスの状態");
  statusBar_->addPermanentWidget(indexStatus_);
  indexCancel_ = new QToolButton(statusBar_);
  indexCancel_->setObjectName("Button_IndexCancel");
  indexCancel_->setText("作成を中止");
  indexCancel_->setAccessibleName("検索インデックスの作成を中止");
  indexCancel_->setToolTip("検索インデックスの作成を中止します (作成済みの分は使われ、残りはファイルを読んで検索します)");
  indexCancel_->hide();
  statusBar_->addPermanentWidget(indexCancel_);
  layout->addWidget(statusBar_);
  index_ = std::make_unique<TSearchIndexWorker>();
  // Messages the program adds, rewrites or deletes reach the index one by one.
  store_.AddObserver(index_.get());
  indexTimer_ = new QTimer(this);
  indexTimer_->setInterval(250);
  connect(indexTimer_, &QTimer::timeout, this, &TFindForm::ShowIndexState);
  // Once the index is up to date, the folder's items are looked up in it a
  // slice at a time while the window waits for the user, rather than all at
  // once in the first search (a second or so at a million messages).
  prepareTimer_ = new QTimer(this);
  prepareTimer_->setInterval(20);
  connect(prepareTimer_, &QTimer::timeout, this, [this] {
    // Stops when the window is hidden, while a search runs, or once PrepareScope returns true.
    // Otherwise each 20 ms tick gives it 8 ms of work, and ShowIndexState starts it again.
    if (!isVisible() || searching_ || index_->PrepareScope(store_.ShownItems(), std::chrono::milliseconds(8)))
      prepareTimer_->stop();
  });
  connect(indexCancel_, &QToolButton::clicked, this, [this] {
    index_->Cancel();
    ShowIndexState();
  });

  hook_.View = list_;
  hook_.IsSearchList = true;
  hook_.SelectedItems = [this] {
    std::vector<TViewItem*> items;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows())
      if (TViewItem* item = model_->ItemAt(i.row())) items.push_back(item);
    return items;
  };
  // Returns a copy of the current results.
  hook_.RowItems = [this] { return results_; };
  hook_.ItemAt = [this](int row) { return model_->ItemAt(row); };
  hook_.Repaint = [this] { model_->RefreshRows(); };

  connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { OpenRow(i.row()); });
  connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    if (ShowListPopup) ShowListPopup(hook_, pos);
  });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TFindForm::UpdateCounts);
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &TFindForm::UpdateCounts);

  // Deleted messages and a new folder load take their items out of the results.
  storeLink_ = std::make_unique<TResultsLink>(*this);
  store_.AddObserver(storeLink_.get());

  LoadHistories();
  ResetCriteria(false);
}

// Both observers are removed before the unique_ptr members destroy them, so the store keeps no
// pointers to them.
TFindForm::~TFindForm() {
  store_.RemoveObserver(storeLink_.get());
  store_.RemoveObserver(index_.get());
}

void TFindForm::BuildCriteria(QFrame* panel) {
  const QStringList addressNames{"From", "To", "Cc"};
  const QStringList partNames{"件名", "本文", "添付ファイル名"};
  // Address bits are From=1, To=2, Cc=4; for example 6 means To or Cc. Part bits are subject=1,
  // body=2, attachment name=4. The listed values give the order the items appear in.
  from2_ = new TMaskComboBox("ComboBox_From2", addressNames, {1, 2, 4, 6, 3, 5, 7}, panel);
  to2_ = new TMaskComboBox("ComboBox_To2", addressNames, {1, 2, 4, 6, 3, 5, 7}, panel);
  subject2_ = new TMaskComboBox("ComboBox_Subject2", partNames, {1, 2, 4, 3, 5, 6, 7}, panel);
  text2_ = new TMaskComboBox("ComboBox_Text2", partNames, {1, 2, 4, 3, 5, 6, 7}, panel);
  from_ = new TKeywordBox("ComboBox_From", panel);
  to_ = new TKeywordBox("ComboBox_To", panel);
  subject_ = new TKeywordBox("ComboBox_Subject", panel);
  text_ = new TKeywordBox("ComboBox_Text", panel);
  memo_ = new TKeywordBox("ComboBox_Memo", panel);
  header_ = new TKeywordBox("ComboBox_Header", panel);
  toDo_ = new QCheckBox("To-Do", panel);
  toDo_->setObjectName("CheckBox_ToDo");

  auto* grid = new QGridLayout(panel);
  int row = 0;
  for (auto [mask, box] : {std::pair<QComboBox*, QComboBox*>{from2_, from_}, {to2_, to_}, {subject2_, subject_},
                           {text2_, text_}}) {
    grid->addWidget(mask, row, 0);
    grid->addWidget(box, row, 1, 1, 2);
    ++row;
  }
  auto* memoLabel = new QLabel("Memo:", panel);
  memoLabel->setBuddy(memo_);
  grid->addWidget(memoLabel, row, 0, Qt::AlignRight);
  grid->addWidget(memo_, row, 1);
  grid->addWidget(toDo_, row, 2);
  ++row;
  auto* headerLabel = new QLabel("Header:", panel);
  headerLabel->setBuddy(header_);
  grid->addWidget(headerLabel, row, 0, Qt::AlignRight);
  grid->addWidget(header_, row, 1, 1, 2);

  // The item order has to follow the TPriority, TFirstMail, TReplied, TStructure and TReadState
  // values, because Criteria casts the indices.
  priority_ = ChoiceBox("ComboBox_Priority", {kAny, "高 (Hight)", "その他"}, panel);
  firstMail_ = ChoiceBox("ComboBox_1stMail", {kAny, "最初のメール", "返信メール"}, panel);
  repliedBy_ = ChoiceBox("ComboBox_RepliedBy", {kAny, "返信あり", "返信なし", "Not from Me"}, panel);
  contentType_ = ChoiceBox("ComboBox_ContentType", {kAny, "シングルパート", "マルチパート"}, panel);
  unopened_ = ChoiceBox("ComboBox_UnOpened", {kAny, "未開封", "開封済み"}, panel);
  int arow = 0;
  for (auto [caption, box] : {std::pair<const char*, QComboBox*>{"重要度: Priority", priority_},
                              {"最初のメールか？", firstMail_},
                              {"返信されたか？", repliedBy_},
                              {"メールの構造", contentType_},
                              {"未開封？", unopened_}}) {
    auto* label = new QLabel(caption, panel);
    label->setBuddy(box);
    grid->addWidget(label, arow, 3, Qt::AlignRight);
    grid->addWidget(box, arow, 4);
    ++arow;
  }

  auto* compare = new QGroupBox("キーワードの比較方法", panel);
  compare->setObjectName("GroupBox_Compare");
  auto* compareLayout = new QVBoxLayout(compare);
  caseSensitive_ = new QCheckBox("大/小文字を区別", compare);
  caseSensitive_->setObjectName("CheckBox_CaseSensitive");
  kanaSensitive_ = new QCheckBox("片/平仮名を区別", compare);
  kanaSensitive_->setObjectName("CheckBox_KanaTypeSensitive");
  widthSensitive_ = new QCheckBox("全/半角英数字を区別", compare);
  widthSensitive_->setObjectName("CheckBox_WidthSensitive");
  wildcard_ = new QCheckBox("ワイルドカード(*,?)", compare);
  wildcard_->setObjectName("CheckBox_Use_Wildcard");
  for (QCheckBox* c : {caseSensitive_, kanaSensitive_, widthSensitive_, wildcard_}) compareLayout->addWidget(c);
  // The compare group spans grid rows 0 to 3 in column 5, with the execute and reset buttons below
  // it in rows 4 and 5.
  grid->addWidget(compare, 0, 5, 4, 1);

  execute_ = new QPushButton("検索の実行(&E)", panel);
  execute_->setObjectName("Button_Execute");
  execute_->setToolTip("Shift+クリック: 検索結果の中から検索");
  execute_->setDefault(true);
  reset_ = new QToolButton(panel);
  reset_->setObjectName("SpeedButton1");
  reset_->setText("パラメータの初期化");
  reset_->setToolTip("パラメータの初期化");
  grid->addWidget(execute_, 4, 5);
  grid->addWidget(reset_, 5, 5);
  grid->setColumnStretch(1, 1);

  // Shift held on the button (or on Enter) searches within the results.
  auto execute = [this] { Execute(QApplication::keyboardModifiers() & Qt::ShiftModifier); };
  connect(execute_, &QPushButton::clicked, this, execute);
  connect(reset_, &QToolButton::clicked, this, [this] { ResetCriteria(true); });
  // Enter in any keyword box runs the same lambda as the button, Shift check included.
  for (QComboBox* box : {from_, to_, subject_, text_, memo_, header_})
    connect(box->lineEdit(), &QLineEdit::returnPressed, this, execute);
}

// Returns false only when asked and not answered Yes. The defaults are empty keywords, masks from
// the Search* constants, every choice box on index 0, wildcards on and every sensitivity off.
bool TFindForm::ResetCriteria(bool ask) {
  if (ask && Dialogs().MessageBox({"検索条件を初期化しますか？", "検索", TDialogButtons::YesNo, TDialogIcon::Question,
                                   TDialogResult::No}) != TDialogResult::Yes)
    return false;
  for (QComboBox* box : {from_, to_, subject_, text_, memo_, header_}) box->setEditText("");
  from2_->SetValue(SearchFrom);
  to2_->SetValue(SearchTo);
  subject2_->SetValue(SearchSubject);
  text2_->SetValue(SearchBody);
  for (QComboBox* box : {priority_, firstMail_, repliedBy_, contentType_, unopened_}) box->setCurrentIndex(0);
  toDo_->setChecked(false);
  caseSensitive_->setChecked(false);
  kanaSensitive_->setChecked(false);
  widthSensitive_->setChecked(false);
  wildcard_->setChecked(true);
  return true;
}

TSearchCriteria TFindForm::Criteria() const {
  using C = TSearchCriteria;
  TSearchCriteria c;
  // currentText is read, so typed text counts even when it is not a history item.
  c.fromKeywords = S(from_->currentText());
  c.fromMask = from2_->Value();
  c.toKeywords = S(to_->currentText());
  c.toMask = to2_->Value();
  c.subjectKeywords = S(subject_->currentText());
  c.subjectMask = subject2_->Value();
  c.textKeywords = S(text_->currentText());
  c.textMask = text2_->Value();
  c.memoKeywords = S(memo_->currentText());
  c.toDo = toDo_->isChecked();
  c.headerKeywords = S(header_->currentText());
  c.priority = static_cast<C::TPriority>(priority_->currentIndex());
  c.firstMail = static_cast<C::TFirstMail>(firstMail_->currentIndex());
  c.replied = static_cast<C::TReplied>(repliedBy_->currentIndex());
  c.structure = static_cast<C::TStructure>(contentType_->currentIndex());
  c.readState = static_cast<C::TReadState>(unopened_->currentIndex());
  c.caseSensitive = caseSensitive_->isChecked();
  c.kanaSensitive = kanaSensitive_->isChecked();
  c.widthSensitive = widthSensitive_->isChecked();
  c.useWildcards = wildcard_->isChecked();
  return c;
}

namespace {

// Each box's history lives in the settings as "<box name>.History1" .. "History10".
std::string HistoryKey(const QComboBox* box, size_t i) {
  return S(box->objectName()) + ".History" + std::to_string(i + 1);
}

void ShowHistory(QComboBox* box, const TKeywordHistory& history, const QString& text) {
  // Signals are blocked while the list is rebuilt. Setting the index to -1 before setEditText
  // shows the given text instead of the first history entry.
  QSignalBlocker block(box);
  box->clear();
  for (const std::string& entry : history.Entries()) box->addItem(Q(entry));
  box->setCurrentIndex(-1);
  box->setEditText(text);
}

}  // namespace

std::array<QComboBox*, 6> TFindForm::KeywordBoxes() const { return {from_, to_, subject_, text_, memo_, header_}; }

void TFindForm::LoadHistories() {
  const std::array<QComboBox*, 6> boxes = KeywordBoxes();
  for (size_t i = 0; i < boxes.size(); ++i) {
    std::vector<std::string> entries;
    for (size_t n = 0; n < TKeywordHistory::kMaxEntries; ++n) {
      std::string entry = ReadSetting(HistoryKey(boxes[i], n), "");
      // Empty settings are skipped, so gaps in the numbered keys close up on loading.
      if (!entry.empty()) entries.push_back(std::move(entry));
    }
    histories_[i].SetEntries(entries);
    ShowHistory(boxes[i], histories_[i], QString());
  }
}

void TFindForm::AddToHistories() {
  const std::array<QComboBox*, 6> boxes = KeywordBoxes();
  for (size_t i = 0; i < boxes.size(); ++i) {
    QComboBox* box = boxes[i];
    const QString text = box->currentText();
    // A box left empty leaves its history and settings untouched.
    if (text.isEmpty()) continue;
    histories_[i].Add(S(text));
    ShowHistory(box, histories_[i], text);
    // The settings file holds one line a name: a text with a line break is not kept across runs.
    const auto& entries = histories_[i].Entries();
    size_t n = 0;
    for (const std::string& entry : entries)
      if (entry.find_first_of("\r\n") == std::string::npos) WriteSetting(HistoryKey(box, n++), entry);
    while (n < TKeywordHistory::kMaxEntries) WriteSetting(HistoryKey(box, n++), "");
  }
}

void TFindForm::Execute(bool withinResults) {
  // Re-entry guard: the button or Enter during a running search does nothing.
  if (searching_) return;
  AddToHistories();
  store_.FinishListing();  // a search of the list covers every row
  // A copy: the search empties the results it may be running over.
  const std::vector<TViewItem*> scope = withinResults ? results_ : store_.ShownItems();
  RunSearch(scope);
}

// Any value other than "0", including a missing setting, enables the index.
bool TFindForm::UseIndex() const { return ReadSetting("FindForm.UseIndex", "1") != "0"; }

void TFindForm::StartIndex() {
  // The index stops in archive mode or when there is no current folder.
  if (!UseIndex() || store_.ArchiveMode || store_.CurrentFolder.empty()) {
    index_->Stop();
    ShowIndexState();
    return;
  }
  index_->Start(SearchIndexFolder(DataFolder()), store_.CurrentFolder);
  indexTimer_->start();
  ShowIndexState();
}

void TFindForm::ShowIndexState() {
  const TSearchIndexWorker::TState state = index_->State();
  QString text;
  if (state.failed)
    text = "検索インデックスなし: " + Q(state.error) + " (ファイルを読んで検索します)";
  else if (state.running && state.todo > 0)
    text = "検索インデックス作成中 " + Q(FormatGrouped(static_cast<double>(state.done), 0)) + "/" +
           Q(FormatGrouped(static_cast<double>(state.todo), 0));
  indexStatus_->setText(text);
  indexCancel_->setVisible(state.running && state.todo > 0);
  // Once the worker stops running, polling ends. If it did not fail and the index is enabled,
  // prepareTimer_ starts pre-fetching.
  if (!state.running) {
    indexTimer_->stop();
    if (!state.failed && UseIndex()) prepareTimer_->start();
  }
}

void TFindForm::RunSearch(const std::vector<TViewItem*>& scope) {
  // Stays true for the whole modal run, which blocks Execute, pauses prepareTimer_ and keeps
  // ItemsRemoved from overwriting the status.
  searching_ = true;
  results_.clear();
  model_->Reset();
  const TSearchCriteria criteria = Criteria();
  const std::string senders = SenderList ? SenderList() : std::string();
  size_t position = 0;
  QElapsedTimer sinceShown;
  sinceShown.start();
  services_.Progress().RunModal([&](TProgressForm& form) {
    TSearchCallbacks callbacks;
    callbacks.cancelled = [&] {
      // SearchStepHook receives a running count of cancel checks: 0, 1, 2 and so on.
      if (SearchStepHook) SearchStepHook(position++);
      // Pending events first: the Cancel button and its question run here.
      return form.StepAndCheckCancel() || !form.isVisible();
    };
    callbacks.progress = [&](const TSearchProgress& p) {
      form.ProgressSetText(p.progressText);
      status_->setText(Q(p.statusText));
    };
    callbacks.found = [this, &sinceShown](TViewItem* item, size_t) {
      results_.push_back(item);
      // Rows reach the list in batches: a view told of each of 80,000 rows
      // one by one stalls the window longer than the search itself.
      if (sinceShown.elapsed() >= 20) {
        model_->RowAppended();
        sinceShown.restart();
      }
    };
    // The index only narrows which messages are read; it is built in the
    // background and, until it is done, covers part of the folder.
    StartIndex();
    // The index is used only when enabled and built for the current folder; otherwise it is null
    // and every message is read from its file.
    const TSearchIndex* index = UseIndex() && index_->Folder() == store_.CurrentFolder ? index_->ForQuery() : nullptr;
    const TSearchOutcome outcome = RunIndexedSearch(store_, scope, criteria, senders, index, callbacks);
    model_->RowAppended();
    return outcome.cancelled ? TProgressForm::ResultCancel : TProgressForm::ResultOk;
  });
  searching_ = false;
  UpdateCounts();
}

void TFindForm::UpdateCounts() {
  const QModelIndex current = list_->currentIndex();
  // Status reads current/selected/total, with -1 when no row is current; for example "3/2/120".
  const long index = current.isValid() ? current.row() : -1;
  const long selected = list_->selectionModel() ? list_->selectionModel()->selectedRows().size() : 0;
  status_->setText(Q(FormatGrouped(static_cast<double>(index), 0) + "/" +
                     FormatGrouped(static_cast<double>(selected), 0) + "/" +
                     FormatGrouped(static_cast<double>(results_.size()), 0)));
}

QString TFindForm::StatusText() const { return status_->text(); }

void TFindForm::ItemsRemoved(const std::vector<TViewItem*>& removed) {
  // An empty removal list clears every result.
  if (removed.empty()) {
    results_.clear();
  } else {
    std::erase_if(results_, [&removed](TViewItem* item) {
      return std::find(removed.begin(), removed.end(), item) != removed.end();
    });
  }
  model_->Reset();
  // While a search runs, the status line shows the search's own progress text.
  if (!searching_) UpdateCounts();
}

void TFindForm::OpenRow(int row) {
  TViewItem* item = model_->ItemAt(row);
  if (!item) {
    if (DebugMessage) DebugMessage("in ListView1DblClick");
    return;
  }
  // The unread flag is taken before OnOpenItem, so the file is updated even if the callback
  // changes the flag.
  const bool wasUnread = item->Unopened;
  if (OnOpenItem) OnOpenItem(item);
  // Reading a message clears its unread mark in the file.
  if (wasUnread) SetUnopened(*item, false);
  model_->RefreshRows();
  if (RepaintMainList) RepaintMainList();
}

void TFindForm::PresetUnrepliedToMe() {
  if (Dialogs().MessageBox({"検索条件を\"自分宛の未返信\" にしますか？", "検索", TDialogButtons::YesNo,
                            TDialogIcon::Question, TDialogResult::No}) != TDialogResult::Yes)
    return;
  ResetCriteria(false);
  // The preset searches for mails not replied to: the To keyword becomes the bare address of the
  // first sender in SenderList and the To mask is To alone. With no senders the To box stays
  // empty.
  repliedBy_->setCurrentIndex(static_cast<int>(TSearchCriteria::TReplied::NotFromMe));
  std::vector<std::string> senders;
  SplitQuoted(',', senders, SenderList ? SenderList() : std::string(), true);
  if (!senders.empty()) to_->setEditText(Q(AddressOf(senders.front())));
  to2_->SetValue(SearchTo);
  Execute(false);
}

void TFindForm::ShowWindow(QWidget* mainWindow, bool keepInFront) {
  // An owned window stays in front of its owner.
  QWidget* owner = keepInFront ? mainWindow : nullptr;
  SetOwnerKeepingPlace(this, owner);
  // Each showing restarts or stops the index to match the current folder and settings.
  StartIndex();
  show();
  PlaceOnScreen(this);
  raise();
  activateWindow();
}

void TFindForm::keyPressEvent(QKeyEvent* event) {
  // Escape only hides the window; results_ and the index worker stay alive.
  if (event->key() == Qt::Key_Escape) {
    hide();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TFindForm::eventFilter(QObject* watched, QEvent* event) {
  // Handles a double-click only on the criteria panel and consumes it; any other event is passed
  // on.
  if (watched == criteriaPanel_ && event->type() == QEvent::MouseButtonDblClick) {
    PresetUnrepliedToMe();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace brevilo
