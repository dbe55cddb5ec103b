/*
 * Runs the account picker dialog. Each account file of AccountsFolder is loaded into accounts_,
 * and row i of the shared item model shows accounts_[i]. A report view and an icon view sit in a
 * stacked widget over that one model and one selection model, so a row index means the same
 * account in both. Each show reads the saved view style and rebuilds the list; once the dialog is
 * on screen, it offers to create an account when there is none. Each hide saves the style. New,
 * edit and delete run the account editor or remove the file, then rebuild the list from disk.
 */
#include "accounts/SelectAccountForm.h"

#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <filesystem>

#include "accounts/DataFolder.h"
#include "accounts/EditAccountForm.h"
#include "accounts/KeyringPassword.h"
#include "accounts/Settings.h"
#include "ui/QtUserDialogs.h"
#include "compose/ComposeRules.h"
#include "oauth/AccountTokens.h"
#include "transport/Connection.h"

namespace brevilo {
namespace {

constexpr int kIconSize = 64;

}  // namespace

TSelectAccountForm::TSelectAccountForm(TWindowServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
  setObjectName("SelectAccountForm");
  setWindowTitle(kSelectAccountCaption);
  // Defaults that the owner may overwrite before showing the dialog. OpenFolder hands the folder
  // to the desktop's file manager and reports whether that worked.
  AccountsFolder = brevilo::AccountsFolder();
  OpenFolder = [](const std::string& folder) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(folder))); };

  auto* layout = new QVBoxLayout(this);
  tlsLabel_ = new QLabel(this);
  tlsLabel_->setObjectName("Label_SSL");
  layout->addWidget(tlsLabel_);

  // Three columns: name, receive server and send server. BuildList fills them row by row, in step
  // with accounts_.
  model_ = new QStandardItemModel(0, 3, this);
  model_->setHorizontalHeaderLabels({"名前", "POP3サーバー", "SMTPサーバー"});
  views_ = new QStackedWidget(this);
  report_ = new QTreeView(views_);
  report_->setObjectName("ListView_Report");
  report_->setAccessibleName("アカウント");
  report_->setModel(model_);
  report_->setRootIsDecorated(false);
  report_->setItemsExpandable(false);
  report_->setUniformRowHeights(true);
  report_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  report_->header()->resizeSection(0, 180);
  report_->header()->resizeSection(1, 180);
  icons_ = new QListView(views_);
  icons_->setObjectName("ListView_Icon");
  icons_->setAccessibleName("アカウント");
  icons_->setModel(model_);
  icons_->setSelectionModel(report_->selectionModel());  // one selection for both views
  icons_->setViewMode(QListView::IconMode);
  icons_->setIconSize(QSize(kIconSize, kIconSize));
  icons_->setResizeMode(QListView::Adjust);
  icons_->setMovement(QListView::Static);
  icons_->setWordWrap(true);
  // The grid cell leaves room under the icon for a wrapped account name.
  icons_->setGridSize(QSize(kIconSize + 60, kIconSize + 40));
  icons_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  views_->addWidget(report_);
  views_->addWidget(icons_);
  layout->addWidget(views_, 1);

  ok_ = new QPushButton("読込み(&O)", this);
  ok_->setObjectName("Button_OK");
  ok_->setDefault(true);
  edit_ = new QPushButton("編集(&E)", this);
  edit_->setObjectName("Button_Edit");
  auto* create = new QPushButton("新規作成(&N)", this);
  create->setObjectName("Button_New");
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("Button_Cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(create);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(edit_);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  status_ = new QStatusBar(this);
  status_->setObjectName("StatusBar1");
  status_->setSizeGripEnabled(false);
  layout->addWidget(status_);

  menu_ = new QMenu(this);
  menu_->setObjectName("PopupMenu_Accounts");
  QMenu* style = menu_->addMenu("表示スタイル");
  auto* styles = new QActionGroup(style);
  styleReport_ = style->addAction("詳細");
  styleIcon_ = style->addAction("アイコン");
  for (QAction* a : {styleReport_, styleIcon_}) {
    a->setCheckable(true);
    styles->addAction(a);
  }
  menu_->addSeparator();
  new_ = menu_->addAction("新規作成(&N)");
  editAction_ = menu_->addAction("編集(&E)");
  delete_ = menu_->addAction("削除(&D)");
  menu_->addSeparator();
  openFolder_ = menu_->addAction("データフォルダを開く(&O)");

  connect(styleReport_, &QAction::triggered, this, [this] { SetViewStyle(TViewStyle::Report); });
  connect(styleIcon_, &QAction::triggered, this, [this] { SetViewStyle(TViewStyle::Icon); });
  connect(new_, &QAction::triggered, this, &TSelectAccountForm::NewAccount);
  // Edit and delete from the menu act on the row under the mouse.
  auto onMenuRow = [this](void (TSelectAccountForm::*command)(int)) {
    // menuRow_ is the row the menu was opened on, as set by ContextMenuFor, so the command acts on
    // that row rather than on the current selection.
    return [this, command] {
      if (menuRow_ < 0) {
        if (DebugMessage) DebugMessage("ListItem = nil");
        return;
      }
      (this->*command)(menuRow_);
    };
  };
  connect(editAction_, &QAction::triggered, this, onMenuRow(&TSelectAccountForm::EditAccount));
  connect(delete_, &QAction::triggered, this, onMenuRow(&TSelectAccountForm::DeleteAccount));
  connect(openFolder_, &QAction::triggered, this, &TSelectAccountForm::OpenAccountFolder);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(edit_, &QPushButton::clicked, this, [this] {
    // SelectedRow also counts the focused row, so the button works on a row that is current but
    // not selected.
    if (SelectedRow() >= 0) EditAccount(SelectedRow());
  });
  connect(create, &QPushButton::clicked, this, &TSelectAccountForm::NewAccount);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Both signals refresh the buttons, because SelectedRow falls back to the current index when
  // nothing is selected.
  connect(report_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &TSelectAccountForm::RefreshSelection);
  connect(report_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          &TSelectAccountForm::RefreshSelection);
  for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(report_), static_cast<QAbstractItemView*>(icons_)}) {
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // Watching the viewports lets eventFilter catch double clicks on empty space.
    view->viewport()->installEventFilter(this);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
      // pos is in viewport coordinates, the space RowAt expects. A click on empty space opens the
      // menu with edit and delete disabled.
      ContextMenuFor(RowAt(pos))->exec(view->viewport()->mapToGlobal(pos));
    });
  }
  // A double click on a row accepts the dialog with that row chosen.
  connect(report_, &QAbstractItemView::doubleClicked, this, [this] { accept(); });
  connect(icons_, &QAbstractItemView::doubleClicked, this, [this] { accept(); });
  resize(600, 360);
  // This first call runs with no rows, so OK and Edit start disabled.
  RefreshSelection();
}

TSelectAccountForm::~TSelectAccountForm() = default;

bool TSelectAccountForm::SelectAccount(std::string& fileName) {
  fileName.clear();
  if (exec() != QDialog::Accepted) return false;
  // Accepting with no row chosen still returns true and leaves fileName empty.
  if (const TEMailAccount* a = AccountAt(SelectedRow())) fileName = a->FileName;
  return true;
}

void TSelectAccountForm::showEvent(QShowEvent* event) {
  // Any stored text other than "Icon" shows the report view.
  SetViewStyle(ReadSetting(S(objectName()) + kSettingViewStyleSuffix, kDefaultViewStyle) == "Icon" ? TViewStyle::Icon
                                                                                                   : TViewStyle::Report);
  // The list is rebuilt on every show, so account files added or removed outside the dialog
  // appear.
  BuildList();
  EnsureTlsLibrary();
  const TTlsLabel tls = TlsLabelText(TlsLibraryLoaded(), TlsLibraryLoaded());
  tlsLabel_->setText(Q(tls.text));
  tlsLabel_->setStyleSheet(tls.ok ? "color: blue;" : "color: red;");
  QDialog::showEvent(event);
  // Deferred to the event loop, so AfterShow, and any question it asks, runs after the dialog is
  // on screen.
  QTimer::singleShot(0, this, &TSelectAccountForm::AfterShow);
}

void TSelectAccountForm::hideEvent(QHideEvent* event) {
  WriteSetting(S(objectName()) + kSettingViewStyleSuffix, style_ == TViewStyle::Icon ? "Icon" : "Report");
  QDialog::hideEvent(event);
}

void TSelectAccountForm::AfterShow() {
  // The dialog may have been closed before the deferred call ran.
  if (!isVisible()) return;
  RefreshSelection();
  if (accounts_.empty()) AskCreate();
}

void TSelectAccountForm::AskCreate() {
  // Yes is the default answer.
  if (Dialogs().MessageBox({kCreateAccountQuestion, S(windowTitle()), TDialogButtons::YesNo, TDialogIcon::Question,
                            TDialogResult::Yes}) == TDialogResult::Yes)
    NewAccount();
}

void TSelectAccountForm::BuildList() {
  // The selection is remembered by file name because the rows are recreated. If "b" was selected,
  // it is selected again at whatever index it gets; if its file is gone, no row is selected.
  const std::string keep = SelectedRow() >= 0 ? accounts_[static_cast<size_t>(SelectedRow())]->FileName : "";
  accounts_.clear();
  model_->removeRows(0, model_->rowCount());
  // One 64 by 64 picture for every account: the program's icon when it has one.
  QIcon source = QApplication::windowIcon();
  // Without a program icon, a standard style icon is used.
  if (source.isNull()) source = QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon);
  // Rendered once at 64 by 64, keeping the aspect ratio, and shared by every row.
  const QIcon icon(source.pixmap(QSize(kIconSize, kIconSize))
                       .scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  for (const std::string& path : AccountFilePaths(AccountsFolder)) {
    auto account = std::make_unique<TEMailAccount>();
    account->LoadFromFile(path, true);
    const TAccountRow r = AccountRow(*account);
    QList<QStandardItem*> row = {new QStandardItem(icon, Q(r.name)), new QStandardItem(Q(r.receive)),
                                 new QStandardItem(Q(r.send))};
    model_->appendRow(row);
    accounts_.push_back(std::move(account));
  }
  for (size_t i = 0; i < accounts_.size(); ++i)
    if (!keep.empty() && accounts_[i]->FileName == keep) SelectRow(static_cast<int>(i));
  RefreshSelection();
}

int TSelectAccountForm::RowCount() const { return static_cast<int>(accounts_.size()); }

int TSelectAccountForm::SelectedRow() const {
  const QModelIndexList rows = report_->selectionModel()->selectedRows();
  // Always read through report_'s selection model, which icons_ shares, so the result is right in
  // either view style. When several rows are returned, the first one wins.
  if (!rows.isEmpty()) return rows.front().row();
  // The focused row counts as chosen: the list comes up with a current row but no selection.
  const QModelIndex current = report_->selectionModel()->currentIndex();
  return current.isValid() ? current.row() : -1;
}

void TSelectAccountForm::SelectRow(int row) {
  if (row < 0 || row >= RowCount()) {
    report_->selectionModel()->clear();  // no current row either
    return;
  }
  // Sets the current index and selects the whole row in one step, replacing any earlier selection.
  report_->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

const TEMailAccount* TSelectAccountForm::AccountAt(int row) const {
  // Out-of-range rows, -1 included, give nullptr, so callers can pass SelectedRow straight in.
  return row >= 0 && row < RowCount() ? accounts_[static_cast<size_t>(row)].get() : nullptr;
}

void TSelectAccountForm::RefreshSelection() {
  const TEMailAccount* a = AccountAt(SelectedRow());
  // OK and Edit are enabled only while a row with an account is chosen.
  ok_->setEnabled(a != nullptr);
  edit_->setEnabled(a != nullptr);
  if (a)
    status_->showMessage(Q(AccountStatusText(*a)));
  else
    status_->clearMessage();
}

QString TSelectAccountForm::StatusText() const { return status_->currentMessage(); }

void TSelectAccountForm::SetViewStyle(TViewStyle style) {
  style_ = style;
  // Only the visible widget changes, so the shared model and selection keep the chosen row.
  // Checking one style action unchecks the other through their exclusive QActionGroup.
  views_->setCurrentWidget(style == TViewStyle::Icon ? static_cast<QWidget*>(icons_) : report_);
  (style == TViewStyle::Icon ? styleIcon_ : styleReport_)->setChecked(true);
}

QAbstractItemView* TSelectAccountForm::CurrentView() const {
  return style_ == TViewStyle::Icon ? static_cast<QAbstractItemView*>(icons_) : report_;
}

int TSelectAccountForm::RowAt(const QPoint& viewportPos) const {
  // Returns -1 when the point is on empty space of the visible view.
  const QModelIndex at = CurrentView()->indexAt(viewportPos);
  return at.isValid() ? at.row() : -1;
}

QMenu* TSelectAccountForm::ContextMenuFor(int row) {
  // A right click on a row also selects it, so the status bar and buttons follow the menu's row.
  menuRow_ = row;
  if (row >= 0) SelectRow(row);
  editAction_->setEnabled(row >= 0);
  delete_->setEnabled(row >= 0);
  return menu_;
}

void TSelectAccountForm::ViewDoubleClicked(const QPoint& viewportPos) {
  if (RowAt(viewportPos) < 0) AskCreate();
}

// Only the visible view's viewport counts.
bool TSelectAccountForm::eventFilter(QObject* watched, QEvent* event) {
  // A double click on empty space offers a new account (one on a row is a choice).
  if (event->type() == QEvent::MouseButtonDblClick && watched == CurrentView()->viewport()) {
    const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
    if (RowAt(pos) < 0) {
      ViewDoubleClicked(pos);
      // The event is consumed so the view does not handle it. A double click on a row passes
      // through to the doubleClicked handler, which accepts the dialog.
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

std::string TSelectAccountForm::EditorSamplesPath() const {
  return JoinPath(DataFolder(), kAccountSamplesFileName);
}

void TSelectAccountForm::NewAccount() {
  TEditAccountForm editor(services_, this);
  editor.SamplesPath = EditorSamplesPath();
  TAccountEditorState state = editor.State();
  // The preset chooser may fill the new editor's state; when it returns false, the editor keeps
  // its own defaults.
  if (ApplyPresetForNewAccount(state, editor.SamplesPath, [this](const std::string& text) {
        return ChooseBlocks(Dialogs(), kPresetChooserCaption, kPresetChooserPrompt, text, true, kPresetChooserCancel);
      }))
    editor.SetState(state);
  if (editor.exec() != QDialog::Accepted) return;
  // The file name comes from the display name. An empty path is reported as a duplicate name, and
  // nothing is saved.
  const std::string path = NewAccountFilePath(AccountsFolder, editor.State().DispName);
  if (path.empty()) {
    Dialogs().MessageBox({kDuplicateFileNameMessage, S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Error});
    return;
  }
  // The folder may not exist yet when the first account is created.
  CreateFolders(AccountsFolder);
  editor.SaveEditor(path);
  BuildList();
  // Selects the new account's row, found by its path after the rebuild.
  for (int i = 0; i < RowCount(); ++i)
    if (accounts_[static_cast<size_t>(i)]->FileName == path) SelectRow(i);
}

void TSelectAccountForm::EditAccount(int row) {
  const TEMailAccount* a = AccountAt(row);
  if (!a) return;
  const std::string file = a->FileName;
  TEditAccountForm editor(services_, this);
  editor.SamplesPath = EditorSamplesPath();
  // The editor starts from the header lines of the account's own file and saves back into that
  // same file.
  editor.LoadEditorFromKeys(AccountHeaderLines(file));
  if (editor.exec() != QDialog::Accepted) return;
  editor.SaveEditor(file);
  // The owner hears of the change before the list is rebuilt.
  if (AccountEdited) AccountEdited(file);
  BuildList();
}

void TSelectAccountForm::DeleteAccount(int row) {
  const TEMailAccount* a = AccountAt(row);
  if (!a) return;
  const std::string file = a->FileName;
  // The confirmation names the account as the list shows it.
  const std::string caption = S(model_->item(row, 0)->text());
  // No is the default answer, so Enter does not delete.
  if (Dialogs().MessageBox({DeleteAccountQuestion(caption), kProgramTitle, TDialogButtons::YesNo,
                            TDialogIcon::Question, TDialogResult::No}) != TDialogResult::Yes)
    return;
  // A file that stays is simply listed again; a removed one takes its secrets
  // along, and its OAuth2 client with the tokens it holds in memory.
  if (std::remove(file.c_str()) == 0) {
    ForgetDeletedAccount(*a);
    ForgetAccountTokens(*a);
  }
  BuildList();
}

void TSelectAccountForm::OpenAccountFolder() {
  // A missing or failing OpenFolder falls through to the debug report; without DebugMessage,
  // nothing is shown.
  if (OpenFolder && OpenFolder(AccountsFolder)) return;
  if (!DebugMessage) return;
  // The report describes an existing folder as access denied and a missing one as not found.
  const char* error = FolderExists(AccountsFolder) ? "ERROR_ACCESS_DENIED" : "ERROR_PATH_NOT_FOUND";
  DebugMessage(std::string(error) + "\r\nApplicationPath = " + DataFolder() + "\r\nAccountPath = " + AccountsFolder +
               "\r\nShellExecute = " + AccountsFolder);
}

}  // namespace brevilo
