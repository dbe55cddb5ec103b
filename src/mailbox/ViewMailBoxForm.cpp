// The window's controls, status bar, popup menu and showing; the commands
// are in ViewMailBoxFormCommands.cpp.
#include "mailbox/ViewMailBoxForm.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/MailListDelegate.h"
#include "ui/QtUserDialogs.h"
#include "ui/WindowPlacement.h"
#include "store/MailStore.h"
#include "transport/Imap4Thread.h"
#include "transport/MailboxDownload.h"
#include "transport/MailboxTexts.h"
#include "mailbox/ViewMailBoxFormModel.h"
#include "mail/TextFile.h"

namespace brevilo {

namespace {

// Read by column index up to TServerListModel::ColCount, so there must be one width per model
// column; the date and size columns are refit to their samples right after these widths are set.
constexpr int kColumnWidths[] = {450, 120, 120, 120, 60, 60};
// Five minutes, used until a period is chosen; ComboBoxCheckPeriodicallySelect and RearmTimer
// replace it.
constexpr int kDefaultCheckIntervalMs = 300000;
// Entries of the periodic-check box, with index 0 selected at start. Their minutes are read back
// from the entry text by CheckPeriodMinutes, and a result below 1 stops the timer.
const char* const kCheckPeriods[] = {"しない",   "1分（主に動作チェック用）", "5分間隔",  "10分間隔",
                                     "15分間隔", "20分間隔",                 "25分間隔", "30分間隔",
                                     "40分間隔", "50分間隔",                 "60分間隔"};

// The action is parented to the window, so Qt deletes it with the window. Adding it to the window
// makes its shortcut work while the window has focus.
QAction* MakeAction(QWidget* owner, const char* name, const char* caption) {
  auto* a = new QAction(QString::fromUtf8(caption), owner);
  a->setObjectName(name);
  owner->addAction(a);
  return a;
}

}  // namespace

// Records whether the timer was running before stopping it, so that the destructor restarts only a
// timer that was running.
TViewMailBoxForm::TTimerPause::TTimerPause(QTimer* timer) : timer_(timer), wasActive_(timer->isActive()) {
  timer_->stop();
}

// start() counts the current interval from zero again, including any interval that RearmTimer set
// while the command ran.
TViewMailBoxForm::TTimerPause::~TTimerPause() {
  if (wasActive_) timer_->start();
}

TViewMailBoxForm::TViewMailBoxForm(TWindowServices& services, TEMailAccount& account, TMailStore& store,
                                   QWidget* parent)
    : QMainWindow(parent), services_(services), account_(account), store_(store), box_(account) {
  setObjectName("ViewMailBoxForm");
  setWindowFlag(Qt::Window);
  resize(980, 520);
  CreateControls();
  // The default hook reports true only while the application is active and this window holds
  // activation; TimerCheckPeriodicallyTimer then skips the tick.
  IsActiveWindow = [this] { return QApplication::applicationState() == Qt::ApplicationActive && isActiveWindow(); };
}

TViewMailBoxForm::~TViewMailBoxForm() = default;

void TViewMailBoxForm::CreateControls() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(4, 4, 4, 4);

  // Top panel: the IMAP4 folder to list.
  topPanel_ = new QWidget(central);
  topPanel_->setObjectName("Panel_Top");
  auto* top = new QHBoxLayout(topPanel_);
  top->setContentsMargins(0, 0, 0, 0);
  folderButton_ = new QToolButton(topPanel_);
  folderButton_->setObjectName("SpeedButton_Imap4Folder");
  folderButton_->setText(" IMAP4のフォルダ:");
  folderButton_->setToolTip("サーバー(IMAP4)のフォルダ情報を取得します");
  folderButton_->setAccessibleName("IMAP4のフォルダ");
  folderButton_->setToolButtonStyle(Qt::ToolButtonTextOnly);
  folderCombo_ = new QComboBox(topPanel_);
  folderCombo_->setObjectName("ComboBox_Imap4Folder");
  folderCombo_->setToolTip("リストを取得するフォルダをここで選択できます（非選択時は　\"INBOX\" から取得します）");
  folderCombo_->setAccessibleName("IMAP4のフォルダ一覧");
  folderCombo_->setMinimumWidth(240);
  top->addWidget(folderButton_);
  top->addWidget(folderCombo_);
  top->addStretch(1);
  layout->addWidget(topPanel_);

  list_ = new QTableView(central);
  list_->setObjectName("ListView1");
  list_->setAccessibleName("サーバーにあるメール");
  // The model reads its rows from box_ and is owned by the form.
  model_ = new TServerListModel(box_, this);
  list_->setModel(model_);
  list_->setItemDelegate(new TMailListDelegate([] { return false; }, list_));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  // Rows are six pixels taller than the font's line height.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setHighlightSections(false);
  for (int c = 0; c < TServerListModel::ColCount; ++c) list_->setColumnWidth(c, kColumnWidths[c]);
  // Runs after the width loop, so these two samples override the table's widths for their columns.
  FitColumnToSample(list_, TServerListModel::ColDateTime, kDateTimeSample);
  FitColumnToSample(list_, TServerListModel::ColSize, kSizeSample);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  layout->addWidget(list_, 1);

  // Bottom panel: commands and the periodic check.
  auto* bottom = new QHBoxLayout();
  updateButton_ = new QPushButton("リスト更新", central);
  updateButton_->setObjectName("Button_UpdateList");
  retreButton_ = new QPushButton("保存 (&Retr)", central);
  retreButton_->setObjectName("Button_Retre");
  deleteButton_ = new QPushButton("サーバーから削除", central);
  deleteButton_->setObjectName("SpeedButton1");
  auto* checkLabel = new QLabel("未DLチェック：", central);
  checkLabel->setObjectName("Label1");
  checkCombo_ = new QComboBox(central);
  checkCombo_->setObjectName("ComboBox_CheckPeriodically");
  for (const char* entry : kCheckPeriods) checkCombo_->addItem(QString::fromUtf8(entry));
  checkCombo_->setCurrentIndex(0);
  checkLabel->setBuddy(checkCombo_);
  checkCombo_->setAccessibleName("未DLチェック");
  checkedOn_ = new QLabel("Checked at ?", central);
  checkedOn_->setObjectName("Label_Checked_on");
  // With autoDefault, the focused button takes Enter.
  for (QPushButton* b : {updateButton_, retreButton_, deleteButton_}) b->setAutoDefault(true);  // Enter presses them
  bottom->addWidget(updateButton_);
  bottom->addWidget(retreButton_);
  bottom->addWidget(deleteButton_);
  bottom->addSpacing(16);
  bottom->addWidget(checkLabel);
  bottom->addWidget(checkCombo_);
  bottom->addWidget(checkedOn_, 1);
  layout->addLayout(bottom);
  setCentralWidget(central);

  status_ = new QLabel(this);
  status_->setObjectName("StatusBar1");
  status_->setAccessibleName("状態");
  // Stretch factors 1 and 3 give the error label about three quarters of the status bar.
  statusBar()->addWidget(status_, 1);
  error_ = new QLabel(this);
  error_->setObjectName("Label_Error");
  error_->setAccessibleName("エラー");
  error_->setStyleSheet("color: #b00020");
  statusBar()->addWidget(error_, 3);

  Action_UpdateList = MakeAction(this, "Action_UpdateList", "リスト更新");
  Action_Retre = MakeAction(this, "Action_Retre", "保存 (&Retre)");
  Action_Retre_Mem_and_Show = MakeAction(this, "Action_Retre_Mem_and_Show", "ファイルに保存しないで表示");
  Action_Delete = MakeAction(this, "Action_Delete", "サーバーから削除");
  Action_SetAsDownloaded = MakeAction(this, "Action_SetAsDownloaded", "\"保存済\" として記録する");
  Action_ShowHeaderText = MakeAction(this, "Action_ShowHeaderText", "ヘッダ情報を表示する");

  popup_ = new QMenu(this);
  popup_->setObjectName("PopupMenu_ListView");
  popup_->addAction(Action_ShowHeaderText);
  popup_->addAction(Action_SetAsDownloaded);
  popup_->addSeparator();
  popup_->addAction(Action_Retre);
  popup_->addAction(Action_Retre_Mem_and_Show);
  popup_->addSeparator();
  popup_->addAction(Action_Delete);

  timer_ = new QTimer(this);
  timer_->setObjectName("Timer_CheckPeriodically");
  timer_->setInterval(kDefaultCheckIntervalMs);

  // Design-time panel captions and folder entries are not shown.
  folderCombo_->clear();

  connect(Action_UpdateList, &QAction::triggered, this, &TViewMailBoxForm::ActionUpdateListExecute);
  connect(Action_Retre, &QAction::triggered, this, &TViewMailBoxForm::ActionRetreExecute);
  connect(Action_Retre_Mem_and_Show, &QAction::triggered, this, &TViewMailBoxForm::ActionRetreMemAndShowExecute);
  connect(Action_Delete, &QAction::triggered, this, &TViewMailBoxForm::ActionDeleteExecute);
  connect(Action_SetAsDownloaded, &QAction::triggered, this, &TViewMailBoxForm::ActionSetAsDownloadedExecute);
  // popupRow_ is the row under the pointer only while the popup runs; otherwise it is -1, and
  // ShowHeaderText falls back to the current row.
  connect(Action_ShowHeaderText, &QAction::triggered, this, [this] {
    ShowHeaderText(popupRow_);
  });
  connect(updateButton_, &QPushButton::clicked, Action_UpdateList, &QAction::trigger);
  connect(retreButton_, &QPushButton::clicked, Action_Retre, &QAction::trigger);
  connect(deleteButton_, &QPushButton::clicked, Action_Delete, &QAction::trigger);
  connect(folderButton_, &QToolButton::clicked, this, &TViewMailBoxForm::SpeedButtonImap4FolderClick);
  // activated fires only on a user's choice, so the setCurrentIndex call in FillFolderList does
  // not reach FolderChosen.
  connect(folderCombo_, &QComboBox::activated, this, &TViewMailBoxForm::FolderChosen);
  connect(checkCombo_, &QComboBox::activated, this, &TViewMailBoxForm::ComboBoxCheckPeriodicallySelect);
  connect(timer_, &QTimer::timeout, this, &TViewMailBoxForm::TimerCheckPeriodicallyTimer);
  connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& i) { ShowHeaderText(i.row()); });
  connect(list_, &QWidget::customContextMenuRequested, this, &TViewMailBoxForm::ListPopup);
  // Must follow setModel, because setModel replaces the selection model. Selection changes and
  // model resets are collapsed into one posted refresh.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TViewMailBoxForm::PostStatusRefresh);
  connect(model_, &QAbstractItemModel::modelReset, this, &TViewMailBoxForm::PostStatusRefresh);
  // Sets the first status text and disables the selection actions while the list is empty.
  RefreshStatusBar();
}

void TViewMailBoxForm::ShowFromMain() {
  // An owned window stays in front of its owner.
  QWidget* owner = KeepInFront && KeepInFront() ? OwnerWindow : nullptr;
  SetOwnerKeepingPlace(this, owner);
  // A minimized window is restored first, because show() alone leaves it minimized.
  if (isMinimized()) showNormal();
  show();
  // Placement runs after show, once the window has its frame and size.
  PlaceOnScreen(this);
  raise();
  activateWindow();
  UpdateCaption();
  updateButton_->setFocus();
}

void TViewMailBoxForm::UpdateCaption() {
  setWindowTitle(Q(MailboxCaption(account_)));
  // The folder panel is shown only for IMAP4 accounts.
  topPanel_->setVisible(account_.Imap4);
}

void TViewMailBoxForm::showEvent(QShowEvent* event) {
  // The TLS library is made ready before any command can run from this window.
  EnsureTlsLibrary();
  UpdateCaption();
  PostStatusRefresh();
  QMainWindow::showEvent(event);
}

void TViewMailBoxForm::changeEvent(QEvent* event) {
  // ActivationChange arrives both on gaining and on losing activation, and only gaining refreshes
  // the window.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
    UpdateCaption();
    PostStatusRefresh();
  }
  QMainWindow::changeEvent(event);
}

void TViewMailBoxForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void TViewMailBoxForm::PostStatusRefresh() {
  // Many changes in one event-loop pass, such as a drag selection, lead to a single refresh. The
  // flag is cleared before the refresh so that the refresh can post again. The lambda is dropped
  // when the form is destroyed.
  if (statusPosted_) return;
  statusPosted_ = true;
  QTimer::singleShot(0, this, [this] {
    statusPosted_ = false;
    RefreshStatusBar();
  });
}

void TViewMailBoxForm::RefreshStatusBar() {
  const long selected = static_cast<long>(list_->selectionModel()->selectedRows().size());
  status_->setText(Q(MailboxStatusText(selected, model_->rowCount())));
  // These commands need a selection. Action_Retre_Mem_and_Show and Action_ShowHeaderText are set
  // per popup in ListPopup.
  for (QAction* a : {Action_Retre, Action_Delete, Action_SetAsDownloaded}) a->setEnabled(selected > 0);
  retreButton_->setEnabled(true);  // the command itself says when nothing is selected
}

QString TViewMailBoxForm::StatusText() const { return status_->text(); }

QString TViewMailBoxForm::ErrorText() const { return error_->text(); }

std::vector<TViewItem_Header*> TViewMailBoxForm::SelectedItems() const {
  std::vector<int> rows;
  for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
  // Sorting makes the order of items, and so of request uids, follow the list rather than the
  // order of selection. Rows for which box_.At gives null are skipped.
  std::sort(rows.begin(), rows.end());
  std::vector<TViewItem_Header*> items;
  for (int row : rows)
    if (TViewItem_Header* item = box_.At(row)) items.push_back(item);
  return items;
}

std::string TViewMailBoxForm::FolderName() const {
  // Entries show the decoded name and keep the server's (modified UTF-7) spelling.
  const int i = folderCombo_->currentIndex();
  // Entries carry the raw name as data. With no current entry, or an entry without data, the box's
  // visible text is used as the name.
  const QVariant raw = i < 0 ? QVariant() : folderCombo_->itemData(i);
  return raw.isValid() ? S(raw.toString()) : S(folderCombo_->currentText());
}

void TViewMailBoxForm::ListPopup(const QPoint& pos) {
  const QModelIndex at = list_->indexAt(pos);
  // Set before exec: exec blocks, and the chosen action's handler runs inside it and reads
  // popupRow_.
  popupRow_ = at.isValid() ? at.row() : -1;
  Action_ShowHeaderText->setEnabled(at.isValid());
  // Matches ActionRetreMemAndShowExecute, which refuses anything other than exactly one selected
  // item.
  Action_Retre_Mem_and_Show->setEnabled(list_->selectionModel()->selectedRows().size() == 1);
  popup_->exec(list_->viewport()->mapToGlobal(pos));
  // Re-enabled and reset after the popup closes, so shortcuts outside the popup act on the current
  // row again.
  Action_ShowHeaderText->setEnabled(true);
  Action_Retre_Mem_and_Show->setEnabled(true);
  popupRow_ = -1;
}

void TViewMailBoxForm::ShowHeaderText(int row) {
  if (row < 0) {
    // Row -1 means no row from the caller; the current row is used, and if there is none, -1 goes
    // to box_.At and a null item ends the call.
    const QModelIndex current = list_->currentIndex();
    row = current.isValid() ? current.row() : -1;
  }
  TViewItem_Header* item = box_.At(row);
  if (!item || !ShowText) return;
  ShowText("Header: " + item->Subject, JoinCrLf(item->Header));
}

void TViewMailBoxForm::FillFolderList(const std::vector<std::string>& names, bool fromFolderCommand) {
  folderCombo_->clear();
  std::string all;
  for (const auto& name : names) {
    // Shows the decoded name and keeps the server's spelling as item data for FolderName.
    folderCombo_->addItem(Q(DecodeMailboxName(name)), Q(name));
    all += name + "\r\n";
  }
  // An empty list leaves the box empty with no current entry.
  if (names.empty()) return;
  if (fromFolderCommand && DebugMessage) DebugMessage("Items.Text = " + all);
  // setCurrentIndex does not emit activated, so choosing the default folder does not clear the
  // rows already listed.
  folderCombo_->setCurrentIndex(DefaultFolderIndex(names));
}

}  // namespace brevilo
