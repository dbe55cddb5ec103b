/*
 * Builds and runs the main window: a filter-node tree on the left decides which messages the store
 * shows, and a table view over TMailListModel shows them. Every command is a QAction made from the
 * kActionDefs table into TMainActions, then wired to its handler and placed into menus. Option
 * flags are read at start-up and written back on close. Folder loading is incremental: LoadFolder
 * arms a zero-interval idle timer whose IdlePass reads headers in steps, parks while worker
 * threads read, and resumes from the loader's queued LoaderReady call. ConnectReader ties a reader
 * window to the main window through callback members that both expose.
 */
#include "app/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QProcess>
#include <QUrl>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "accounts/DataFolder.h"
#include "accounts/Settings.h"
#include "ui/MailListDelegate.h"
#include "ui/MailListModel.h"
#include "app/OptionForm.h"
#include "app/SideMenu.h"
#include "ui/PictureConfirm.h"
#include "ui/ShowTextForm.h"
#include "ui/QtUserDialogs.h"
#include "ui/WindowPlacement.h"
#include "mail/Charset.h"
#include "mail/HeaderRewrite.h"
#include "mail/MimePart.h"
#include "reader/ReadMailForm.h"
#include "store/TreeCommands.h"

namespace brevilo {

namespace {

// Even at zero the count update is deferred to the event loop, so all the selection signals
// delivered in one pass collapse into a single update.
constexpr int kListCountsDelayMs = 0;

// Column widths of the message list.
constexpr int kColumnWidths[] = {450, 150, 150, 120, 80, 300};

}  // namespace

// The delegate's lambda reads Action_DeliveryTimeCheck only when it paints, so it can be built
// before CreateActions fills acts_. The side menu, the option reads and ApplyMenuVisibility need
// the actions and the menu bar, so they come after CreateActions and CreateMenus.
TMainForm::TMainForm(TWindowServices& services, QWidget* parent) : QMainWindow(parent), services_(services) {
  setObjectName("MainForm");
  setWindowTitle(QApplication::applicationName().isEmpty() ? "Brevilo" : QApplication::applicationName());
  resize(1200, 800);
  setAcceptDrops(true);

  // Archives open like folders: the store lists them, view items and the MIME
  // builder read their members through the same source.
  store_.Archives = &archives_;
  // These hooks are static and refer to this window's archives_, which is why the destructor sets
  // them back to null.
  archives_.InstallViewItemHook();
  TMimePartBuilder::DefaultArchiveReader = archives_.MimeReader();
  // The shell opens a path through a file URL. StartProgram starts detached, so the started
  // program is not tied to this window's lifetime.
  OpenWithShell = [](const std::string& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(Q(path))); };
  StartProgram = [](const QString& program, const QStringList& args) {
    return QProcess::startDetached(program, args);
  };

  // The left pane stacks the side button, the tree (stretch 1) and the Recursive box. The side
  // menu is inserted at index 1, between the button and the tree, once the menus exist.
  auto* splitter = new QSplitter(this);
  auto* left = new QWidget(splitter);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  tree_ = new QTreeWidget(left);
  tree_->setObjectName("TreeView1");
  tree_->setHeaderHidden(true);
  tree_->setContextMenuPolicy(Qt::CustomContextMenu);
  tree_->setDragDropMode(QAbstractItemView::DragDrop);
  tree_->setDragEnabled(true);
  tree_->setAcceptDrops(true);
  tree_->viewport()->setAcceptDrops(true);
  // Drag and drop events arrive at the viewport, not the tree itself, so the filter goes there.
  // eventFilter decides what may be dropped on which entry.
  tree_->viewport()->installEventFilter(this);
  sideButton_ = new QPushButton(">>", left);
  sideButton_->setObjectName("Button_SideMenu");
  sideButton_->setToolTip("サイドメニューを表示");
  sideButton_->setFlat(true);
  leftLayout->addWidget(sideButton_, 0, Qt::AlignLeft);
  recursive_ = new QCheckBox("&Recursive", left);
  recursive_->setObjectName("CheckBox_Recursive");
  leftLayout->addWidget(tree_, 1);
  leftLayout->addWidget(recursive_);

  list_ = new QTableView(splitter);
  list_->setObjectName("ListView1");
  // The model gets a pointer to the store's shown list, not a copy. It asks the store to read a
  // row's header the first time that row is needed.
  model_ = new TMailListModel(&store_.ShownItems(), [this](size_t row) { store_.LoadShownRow(row); }, this);
  list_->setModel(model_);
  // storeLink_ carries store changes to the model. The destructor unhooks it from the store before
  // the members are destroyed.
  storeLink_ = std::make_unique<TMailListStoreLink>(*model_);
  store_.AddObserver(storeLink_.get());
  list_->setItemDelegate(new TMailListDelegate(
      [this] { return acts_.Action_DeliveryTimeCheck->isChecked(); }, list_));
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  // The row height is the font height plus six pixels of padding.
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->horizontalHeader()->setSectionsClickable(true);
  list_->horizontalHeader()->setHighlightSections(false);
  list_->horizontalHeader()->setSortIndicatorShown(true);
  // Section -1 clears the sort arrow, so no order is claimed until ShowSortIndicator sets one.
  list_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // kColumnWidths has one entry per column up to ColCount. The date and size columns are then set
  // again by FitColumnToSample from sample strings.
  for (int c = 0; c < TMailListModel::ColCount; ++c) list_->setColumnWidth(c, kColumnWidths[c]);
  FitColumnToSample(list_, TMailListModel::ColDateTime, kDateTimeSample);
  FitColumnToSample(list_, TMailListModel::ColSize, kSizeSample);
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  // The filter on the list turns a plain Enter on the current row into the same action as a double
  // click.
  list_->installEventFilter(this);
  // mainList_ bundles the main list's accessors. ShowListPopup and TriggerFromListPopup take any
  // such hook, so other lists can share the same popup commands.
  mainList_.View = list_;
  mainList_.SelectedItems = [this] { return SelectedItems(); };
  mainList_.RowItems = [this] { return store_.ShownItems(); };
  mainList_.ItemAt = [this](int row) { return model_->ItemAt(row); };
  mainList_.Repaint = [this] { model_->RefreshRows(); };
  splitter->addWidget(left);
  splitter->addWidget(list_);
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({240, 960});
  setCentralWidget(splitter);

  status_ = new QLabel(this);
  status_->setObjectName("StatusBar1");
  statusBar()->addWidget(status_, 1);

  // With a zero interval a pass runs whenever the event loop is idle and the timer is active.
  // IdlePass stops the timer when loading ends or while it waits for the loader.
  idle_ = new QTimer(this);
  idle_->setInterval(0);
  connect(idle_, &QTimer::timeout, this, [this] { IdlePass(false); });

  CreateActions();
  CreateMenus();
  sideMenu_ = new TSideMenu(left, menuBar(), acts_.Action_Exit);
  leftLayout->insertWidget(1, sideMenu_, 1);
  connect(sideButton_, &QPushButton::clicked, this, [this] { ShowSideMenu(!sideMenu_->isVisible()); });
  // While the side menu shows, the tree is hidden and the button flips to "<<" with the matching
  // tooltip.
  connect(sideMenu_, &TSideMenu::visibilityChanged, this, [this](bool shown) {
    tree_->setVisible(!shown);
    sideButton_->setText(shown ? "<<" : ">>");
    sideButton_->setToolTip(shown ? "サイドメニューを隠す" : "サイドメニューを表示");
  });
  optionForm_ = new TOptionForm(*this);

  // Any change of the tree's current entry rebuilds the shown list. Code that rebuilds or
  // reselects the tree without wanting this blocks the tree's signals first.
  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &TMainForm::RefreshSelection);
  connect(recursive_, &QCheckBox::toggled, this, [this](bool on) {
    store_.Recursive = on;
    RefreshSelection();
  });
  connect(list_->horizontalHeader(), &QHeaderView::sectionClicked, this, &TMainForm::SortByColumn);
  connect(list_, &QTableView::doubleClicked, this, &TMainForm::ListViewDblClick);
  // Selection changes and current-row changes both go through the deferred count update.
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &TMainForm::PostListCounts);
  connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, &TMainForm::PostListCounts);
  connect(tree_, &QWidget::customContextMenuRequested, this, &TMainForm::TreePopup);
  connect(list_, &QWidget::customContextMenuRequested, this, &TMainForm::ListPopup);

  // Start-up state of the options.
  acts_.Action_ZipByUTF8->setChecked(ReadFlag(kSettingZipByUTF8, kDefaultZipByUTF8));
  // Each of these options starts from its stored flag, falling back to its default constant. The
  // table's own check state is overwritten for them.
  acts_.Action_ShowColor_in_ReplyTree->setChecked(ReadFlag(kSettingShowColorInReplyTree, kDefaultShowColorInReplyTree));
  acts_.Action_DeliveryTimeCheck->setChecked(ReadFlag(kSettingDeliveryTimeCheck, kDefaultDeliveryTimeCheck));
  acts_.Action_Forward_ReplyTo->setChecked(ReadFlag(kSettingForwardReplyTo, kDefaultForwardReplyTo));
  acts_.Action_AddSent_New_Reply->setChecked(ReadFlag(kSettingAddSentNewReply, kDefaultAddSentNewReply));
  acts_.Action_DebugMode->setChecked(ReadFlag(kSettingDebugMode, kDefaultDebugMode));
  acts_.Action_Show_MainMenu->setChecked(ReadFlag(kSettingShowMainMenu, kDefaultShowMainMenu));
  acts_.Action_HtmlOnly_Formatted->setChecked(ReadFlag(kSettingHtmlOnlyFormatted, kDefaultHtmlOnlyFormatted));
  acts_.Action_Prefer_HtmlPart->setChecked(ReadFlag(kSettingPreferHtmlPart, kDefaultPreferHtmlPart));
  // This must follow the Show_MainMenu and DebugMode reads, because it shows or hides menus from
  // their check state.
  ApplyMenuVisibility();
  PublishDecodingContext(ReadDecodingContext(DataFolder()));
  store_.RowCacheFolder = JoinPath(DataFolder(), "rowcache");
  // Headers are read by worker threads; a worker tells this thread through a
  // queued call when results are ready, so the idle timer need not poll.
  store_.BackgroundLoad = true;
  // LoaderReady is posted as a queued call, so it runs on this window's thread whichever worker
  // thread fires the callback.
  store_.LoaderReady = [this] { QMetaObject::invokeMethod(this, [this] { LoaderReady(); }, Qt::QueuedConnection); };
}

TMainForm::~TMainForm() {
  // No worker may post to a window being destroyed.
  store_.StopLoader();
  // This comes after StopLoader, so no worker can notify the store while the link is being
  // unhooked.
  store_.RemoveObserver(storeLink_.get());
  // The hooks point into this window's archive source.
  TViewItem::ArchiveHeaderReader = nullptr;
  TMimePartBuilder::DefaultArchiveReader = nullptr;
  store_.Archives = nullptr;
}

namespace {

// The main window's commands: caption, shortcut, category, check state.
struct TActionDef {
  // A pointer to the TMainActions member this row fills. CreateActions writes through it and All()
  // reads through it, so this table is the single place that ties names to members.
  QAction* TMainActions::*member;
  const char* name;
  const char* caption;
  const char* shortcut;
  const char* category;
  bool checkable;
  // This is the starting check state. The constructor overwrites it for the options kept in
  // settings, and FirstShow uses it as the fallback for the three bring-to-front flags it reads.
  bool checked;
};
// A(m) expands to the member pointer and the member's name as a string, so each action's
// objectName equals its member name. For example, A(Action_Open) gives &TMainActions::Action_Open,
// "Action_Open".
#define A(member) &TMainActions::member, #member
// The row order here is the order All() returns. A member without a row is never created and stays
// null.
const TActionDef kActionDefs[] = {
    {A(Action_Open), "フォルダを開く", "Ctrl+O", "File", false, false},
    {A(Action_OpenZip), "圧縮フォルダ(ZIP)を開く", "", "File", false, false},
    {A(Action_MakeZip), "ZIPファイルの作成", "", "File", false, false},
    {A(Action_Backup), "フォルダにバックアップ", "", "File", false, false},
    {A(Action_CopyToFolder), "フォルダにコピー", "", "File", false, false},
    {A(Action_CopyAsFolder), "フォルダとして保存", "", "File", false, false},
    {A(Action_Exit), "終了", "Alt+F4", "File", false, false},
    {A(Action_OpenMail), "メールを表示（標準）", "", "Mail", false, false},
    {A(Action_NewMail), "新規メール", "Ctrl+N", "Mail", false, false},
    {A(Action_ReplyMail), "返信メール", "", "Mail", false, false},
    {A(Action_ForwardMail), "転送メール", "", "Mail", false, false},
    {A(Action_ForwardMailByAttach), "転送メール（元メールを添付）", "", "Mail", false, false},
    {A(Action_RemindMail), "リマインド メール", "", "Mail", false, false},
    {A(Action_SendAgain), "送信メールとして開く", "", "Mail", false, false},
    {A(Action_NewMail_by_Template), "ひな型メール", "", "Mail", false, false},
    {A(Action_ViewMailBox), "サーバー上のメールのリスト", "Ctrl+L", "Mail", false, false},
    {A(Action_SelectAccount), "アカウント設定", "Ctrl+M", "Mail", false, false},
    {A(Action_SetAsOpened), "開封済み", "", "Mail", false, false},
    {A(Action_SetAsUnOpened), "未開封", "", "Mail", false, false},
    {A(Action_Forward_ReplyTo), "転送メールの返信先に、元メールの返信先を設定する", "", "Mail", true, false},
    {A(Action_AddSent_New_Reply), "新規・返信・転送メール作成時に \"#送信記録\"をCcに追加する", "", "Mail", true, false},
    {A(Action_OpenByRelatedApp), "関連付けられたAppで開く", "", "View item", false, false},
    {A(Action_OpenByTextEditor), "テキストエディタで開く", "", "View item", false, false},
    {A(Action_ShowSourceText), "ソーステキストの表示", "", "View item", false, false},
    {A(Action_ShowHeaderText), "ヘッダ情報の表示", "", "View item", false, false},
    {A(Action_ShowHtmlPartText), "HTMLパートのソースを表示", "", "View item", false, false},
    {A(Action_SetPriority_High), "重要度 \"高\" を設定", "", "View item", false, false},
    {A(Action_SetPriority_Ordinary), "重要度 \"高\" を解除", "", "View item", false, false},
    {A(Action_SetInReplyTo), "Set In-Reply-To", "", "View item", false, false},
    {A(Action_CopyMessageID), "Copy Message-ID", "", "View item", false, false},
    {A(Action_SetMemo), "Memoの編集", "", "View item", false, false},
    {A(Action_InWhichNode), "所属するツリー項目を表示", "", "View item", false, false},
    {A(Action_Delete), "削除 (&Delete)", "", "Edit", false, false},
    {A(Action_Reload), "最新の情報に更新", "F5", "View", false, false},
    {A(Action_Find), "検索", "Ctrl+F", "Tool", false, false},
    {A(Action_OpenAddressBook), "AddressBook を開く", "", "Tool", false, false},
    {A(Action_ShowOptionForm), "オプション(&O)", "", "Tool", false, false},
    {A(Action_Show_AccountData), "現在のアカウント設定データを表示", "", "Tool", false, false},
    {A(Action_DebugMode), "DEBUG mode", "", "Tool", true, false},
    {A(Action_LoadMailFiles_Light), "起動時のメール読込みを小分割する", "", "Tool", true, true},
    {A(Action_Show_MainMenu), "メインメニューを表示する", "", "Tool", true, true},
    {A(Action_DeliveryTimeCheck), "配達にかかった時間で日時表示の文字色などを変える", "", "Tool", true, false},
    {A(Action_ZipByUTF8), "ZIPファイル作成で、項目のファイル名にUTF8を使用", "", "Tool", true, true},
    {A(Action_ShowColor_in_ReplyTree), "返信関係ツリーの文字に着色する", "", "Tool", true, false},
    {A(Action_HtmlOnly_Formatted), "HTMLだけのメールを書式付きで表示する（外部コンテンツは読み込まない）", "", "Tool", true, false},
    {A(Action_Prefer_HtmlPart), "テキストとHTMLの両方があるメールはHTMLパートを表示する", "", "Tool", true, false},
    {A(Action_About), "このソフトウェアについて", "", "Help", false, false},
    {A(Action_AddChildTreeNode), "サブノードを追加", "", "TreeView", false, false},
    {A(Action_DeleteTreeNode), "ノードの削除", "", "TreeView", false, false},
    {A(Action_RenameTreeNode), "ノード名の変更", "", "TreeView", false, false},
    {A(Action_MoveTreeNodeTop), "最上", "", "TreeView", false, false},
    {A(Action_MoveTreeNodeUp), "一つ上", "", "TreeView", false, false},
    {A(Action_MoveTreeNodeDown), "一つ下", "", "TreeView", false, false},
    {A(Action_MoveTreeNodeBottom), "最下", "", "TreeView", false, false},
    {A(Action_SaveFilterNode), "Save FilterNode", "", "DEBUG", false, false},
    {A(Action_Show_EMailAccountParams), "Show EMail-Account Params", "", "DEBUG", false, false},
    {A(Action_Show_AttachedFilename), "Show Attached-Filename", "", "DEBUG", false, false},
    {A(Action_Show_ViewItemParams), "Show ViewItem Params", "", "DEBUG", false, false},
    {A(Action_EditSMTPSignature), "Edit SMTP-Signature", "", "DEBUG", false, false},
    {A(Action_ProvisionalFunction), "Provisional Function", "", "DEBUG", true, false},
    {A(Action_BringToFront_ReadMailForm), "メールの表示フォーム（標準）", "", "BringToFront", true, false},
    {A(Action_BringToFront_ViewMailBoxForm), "サーバー上のメール表示フォーム", "", "BringToFront", true, false},
    {A(Action_BringToFront_FindForm), "検索フォーム", "", "BringToFront", true, false},
    {A(Action_BringToFront_SendMailForm), "メール送信フォーム", "", "BringToFront", true, true},
    {A(Action_CtrlTab), "Action_CtrlTab", "Ctrl+Tab", "", false, false},
    {A(Action_SideMenu), "サイドメニュー", "", "", false, false},
    {A(Action_Show_SideMenu), "サイドメニューを表示", "Alt+Right", "", false, false},
    {A(Action_Hide_SideMenu), "サイドメニューを隠す", "Alt+Left", "", false, false},
};
#undef A

}  // namespace

// Reads each member through the table, so the result has one entry per row, in row order. It holds
// whatever CreateActions stored, which is null before CreateActions has run.
std::vector<QAction*> TMainActions::All() const {
  std::vector<QAction*> all;
  for (const TActionDef& d : kActionDefs) all.push_back(this->*d.member);
  return all;
}

bool TMainForm::DebugMode() const { return acts_.Action_DebugMode->isChecked(); }

// Outside debug mode the text is dropped without any dialog.
void TMainForm::DebugMessage(const std::string& text) {
  if (DebugMode()) Dialogs().MessageBox({"DEBUG\r\n" + text, S(windowTitle())});
}

// Always shown, with an error icon and a single OK button.
void TMainForm::ErrorMessage(const std::string& text) {
  Dialogs().MessageBox({"ERROR\r\n" + text, S(windowTitle()), TDialogButtons::Ok, TDialogIcon::Error});
}

// Each action gets the table's caption, object name, category property and optional shortcut. It
// is also added to the window, so its shortcut works even when no menu shows it. The category
// property later drives ApplyMenuVisibility.
void TMainForm::CreateActions() {
  for (const TActionDef& d : kActionDefs) {
    auto* a = new QAction(QString::fromUtf8(d.caption), this);
    a->setObjectName(d.name);
    a->setProperty("category", d.category);
    // An empty shortcut string sets no shortcut.
    if (*d.shortcut) a->setShortcut(QKeySequence(d.shortcut));
    a->setCheckable(d.checkable);
    a->setChecked(d.checked);
    addAction(a);
    acts_.*d.member = a;
  }

  // The send-mail bring-to-front option starts disabled, whatever its check state.
  acts_.Action_BringToFront_SendMailForm->setEnabled(false);
  connect(acts_.Action_Open, &QAction::triggered, this, &TMainForm::ActionOpenExecute);
  connect(acts_.Action_ShowOptionForm, &QAction::triggered, this, [this] { optionForm_->exec(); });
  connect(acts_.Action_CtrlTab, &QAction::triggered, this, &TMainForm::ActionCtrlTabExecute);
  connect(acts_.Action_SideMenu, &QAction::triggered, this, [this] { ShowSideMenu(!sideMenu_->isVisible()); });
  connect(acts_.Action_Show_SideMenu, &QAction::triggered, this, [this] { ShowSideMenu(true); });
  connect(acts_.Action_Hide_SideMenu, &QAction::triggered, this, [this] { ShowSideMenu(false); });
  connect(acts_.Action_OpenZip, &QAction::triggered, this, [this] {
    // Only the first chosen file is opened. A cancelled dialog gives an empty list and nothing
    // happens.
    auto files = Dialogs().OpenFiles(
        {"Open Zip File", store_.CurrentFolder, "", "ZIP Files (*.zip)|*.zip|All Files (*.*)|*.*"}, false);
    if (!files.empty()) LoadFolder(files.front());
  });
  connect(acts_.Action_Exit, &QAction::triggered, this, &QWidget::close);
  // Reload goes through LoadFolder with the current path, so the sort state, tree and list are
  // rebuilt as on any load.
  connect(acts_.Action_Reload, &QAction::triggered, this, [this] { LoadFolder(store_.CurrentFolder); });
  ConnectMailCommands();
  ConnectComposeCommands();
  ConnectZipCommands();
  ConnectViewCommands();
  ConnectAccountCommands();
  connect(acts_.Action_InWhichNode, &QAction::triggered, this, &TMainForm::ActionInWhichNodeExecute);
  // triggered passes the new check state, so on is the state after the click.
  connect(acts_.Action_DebugMode, &QAction::triggered, this, [this](bool on) {
    ApplyMenuVisibility();
    Dialogs().MessageBox({on ? "DEBUG mode = ON\r\n動作状況をチェックするメッセージが出ます"
                             : "DEBUG mode = OFF\r\n通常モードに変更しました",
                          S(windowTitle())});
  });
  connect(acts_.Action_Show_MainMenu, &QAction::triggered, this, [this] { ApplyMenuVisibility(); });
  connect(acts_.Action_LoadMailFiles_Light, &QAction::triggered, this, [this](bool on) {
    Dialogs().MessageBox({std::string(on ? "Activated: " : "Deactivated: ") +
                              S(acts_.Action_LoadMailFiles_Light->text()),
                          S(windowTitle())});
  });
  // The delegate and the reader read the check state when they paint, so repainting every list is
  // all the switch needs. The flag itself is stored by SaveFlags on close.
  connect(acts_.Action_DeliveryTimeCheck, &QAction::triggered, this, [this](bool on) {
    // Every list that shows dates picks up the new colouring.
    model_->RefreshRows();
    RepaintLists();
    if (RepaintServerList) RepaintServerList();
    if (RepaintReader) RepaintReader();
    Dialogs().MessageBox(
        {on ? "[送信日時]（通常は、送信したPC上での日時）\r\n　　と\r\n[配達日時]（メールサーバーの受信ボックスに届いた日時）\r\n"
              "の差が、2分以上で青、6分以上で紫、20分以上で赤\r\nのように日時表示の文字色などの変更を有効にします。"
            : "[送信日時] と[配達日時] の差による、\r\n日時表示の文字色などの変更を解除します。",
         S(windowTitle())});
  });
  // This handler writes its flag at once. The other handlers here leave theirs to SaveFlags on
  // close.
  connect(acts_.Action_Forward_ReplyTo, &QAction::triggered, this, [this](bool on) {
    WriteFlag(kSettingForwardReplyTo, on);
    Dialogs().MessageBox(
        {on ? "転送メールを作成する際に\r\n転送メールの返信先(Reply-To)に、\r\n転送する元メールの返信先を設定します"
            : "転送メールを作成する際に\r\n転送メールの返信先(Reply-To)に、\r\n転送者のメールアドレスを設定します",
         S(windowTitle())});
  });
  connect(acts_.Action_ZipByUTF8, &QAction::triggered, this, [this](bool on) {
    Dialogs().MessageBox(
        {on ? "メールをZIP形式で保存する際に\r\n項目名の文字コードに UTF-8 を使用します。\r\n\r\n注：2015/10/15時点のWindows7 "
              "の圧縮フォルダは\r\n　　UTF-8 に未対応です。"
            : "メールをZIP形式で保存する際に\r\n項目名の文字コードに UTF-8 を使用しません。\r\n\r\n注：タイ語やベトナム語などの"
              "ファイル名を\r\n　　正しく保存できません。",
         S(windowTitle())});
  });
  // Switching on repaints and explains the effect. Switching off only repaints.
  connect(acts_.Action_ShowColor_in_ReplyTree, &QAction::triggered, this, [this](bool on) {
    if (RepaintReader) RepaintReader();
    if (on)
      Dialogs().MessageBox({"メール表示フォーム（標準）の返信関係ツリー表示に\r\nPriority や To-Do により文字を修飾します。\r\n\r\n"
                            "注：ツリーの線が描画されないので、複雑な返信ツリーは\r\n　　見難くなるかもしれません。",
                            S(windowTitle())});
  });
  // An empty path from a cancelled dialog saves nothing.
  connect(acts_.Action_SaveFilterNode, &QAction::triggered, this, [this] {
    std::string path = Dialogs().SaveFile({"Save FilterNode", store_.CurrentFolder, kTreeFileName, ""});
    if (!path.empty()) store_.SaveTree(false, path);
  });

  // Tree commands act on the entry under the popup point.
  connect(acts_.Action_AddChildTreeNode, &QAction::triggered, this, [this] {
    // CommandAddChild returns the new node or null. Only a non-null result counts as a change, and
    // only then is the tree rebuilt and saved.
    RunTreeCommand([this](const TTreeEntry& e, QTreeWidgetItem*) { return CommandAddChild(Dialogs(), e) != nullptr; });
  });
  connect(acts_.Action_DeleteTreeNode, &QAction::triggered, this, [this] {
    RunTreeCommand([this](const TTreeEntry& e, QTreeWidgetItem*) { return CommandDelete(Dialogs(), e); });
  });
  connect(acts_.Action_RenameTreeNode, &QAction::triggered, this, [this] {
    RunTreeCommand([this](const TTreeEntry& e, QTreeWidgetItem*) { return CommandRename(Dialogs(), e); });
  });
  const std::pair<QAction*, TNodeMove> moves[] = {{acts_.Action_MoveTreeNodeTop, TNodeMove::Top},
                                                 {acts_.Action_MoveTreeNodeUp, TNodeMove::Up},
                                                 {acts_.Action_MoveTreeNodeDown, TNodeMove::Down},
                                                 {acts_.Action_MoveTreeNodeBottom, TNodeMove::Bottom}};
  for (auto [action, move] : moves) {
    // The init-capture copies this row's direction, so each of the four handlers keeps its own
    // move.
    connect(action, &QAction::triggered, this, [this, move = move] {
      RunTreeCommand([this, move](const TTreeEntry& e, QTreeWidgetItem*) {
        // The root entry cannot move. Returning false leaves the tree and the saved file
        // untouched.
        if (e.kind == TTreeEntryKind::All) {
          Dialogs().MessageBox({"cannot move TopNode", S(windowTitle())});
          return false;
        }
        return CommandMove(Dialogs(), e, move);
      });
    });
  }
}

void TMainForm::CreateMenus() {
  QMenu* file = menuBar()->addMenu("ファイル(&F)");
  file->addAction(acts_.Action_Open);
  file->addAction(acts_.Action_Backup);
  file->addSeparator();
  file->addAction(acts_.Action_OpenZip);
  file->addAction(acts_.Action_MakeZip);
  file->addSeparator();
  file->addAction(acts_.Action_Exit);
  QMenu* mail = menuBar()->addMenu("メール(&M)");
  mail->setObjectName("Menu_Mail");
  mail->addAction(acts_.Action_ViewMailBox);
  mail->addSeparator();
  // The menu shows its own captions for the compose commands.
  auto entry = [this](QMenu* menu, const char* caption, QAction* target) {
    // The menu item triggers the target action and follows its enabled state through changed. When
    // ApplyAccountState disables the action, this item is greyed too.
    QAction* item = menu->addAction(QString::fromUtf8(caption), target, &QAction::trigger);
    item->setEnabled(target->isEnabled());
    connect(target, &QAction::changed, item, [item, target] { item->setEnabled(target->isEnabled()); });
  };
  entry(mail, "新規メール(&N)\tCtrl+N", acts_.Action_NewMail);
  entry(mail, "返信メール(&R)", acts_.Action_ReplyMail);
  entry(mail, "転送メール(&F)", acts_.Action_ForwardMail);
  entry(mail, "再送信メール(&A)", acts_.Action_SendAgain);
  mail->addAction(acts_.Action_NewMail_by_Template);
  // Drafts has no table action, so it is not in All() and no category rule hides it.
  QAction* drafts = mail->addAction("下書きを開く(&D)...", this, &TMainForm::ActionOpenDraftsExecute);
  drafts->setObjectName("MenuItem_OpenDrafts");
  mail->addSeparator();
  mail->addAction(acts_.Action_SelectAccount);
  mail->addAction(acts_.Action_Show_AccountData);
  QMenu* view = menuBar()->addMenu("表示(&V)");
  view->addAction(acts_.Action_Reload);
  QMenu* tool = menuBar()->addMenu("ツール(&T)");
  tool->setObjectName("Menu_Tool");
  tool->addAction(acts_.Action_Find);  // the search window connects itself to it
  tool->addAction(acts_.Action_OpenAddressBook);
  tool->addAction(acts_.Action_ShowOptionForm);
  // The DEBUG menu is kept apart from topMenus_ so that its visibility can depend on debug mode as
  // well.
  debugMenu_ = menuBar()->addMenu("DEBUG");
  for (QAction* action : {acts_.Action_SaveFilterNode, acts_.Action_Show_EMailAccountParams,
                          acts_.Action_Show_AttachedFilename, acts_.Action_Show_ViewItemParams,
                          acts_.Action_EditSMTPSignature, acts_.Action_ProvisionalFunction})
    debugMenu_->addAction(action);
  QMenu* help = menuBar()->addMenu("ヘルプ(&H)");
  help->setObjectName("Menu_Help");
  help->addAction(acts_.Action_About);
  // Only these five follow the main-menu option directly. ApplyMenuVisibility shows the DEBUG menu
  // only when debug mode and the main menu are both on.
  topMenus_ = {file, mail, view, tool, help};

  treeMenu_ = new QMenu(this);
  treeMenu_->setObjectName("PopupMenu_TreeView");
  treeMenu_->addAction(acts_.Action_AddChildTreeNode);
  treeMenu_->addAction(acts_.Action_DeleteTreeNode);
  treeMenu_->addAction(acts_.Action_RenameTreeNode);
  QMenu* move = treeMenu_->addMenu("移動(&M)");
  for (QAction* action : {acts_.Action_MoveTreeNodeTop, acts_.Action_MoveTreeNodeUp, acts_.Action_MoveTreeNodeDown,
                           acts_.Action_MoveTreeNodeBottom})
    move->addAction(action);

  listMenu_ = new QMenu(this);
  listMenu_->setObjectName("PopupMenu_ListView");
  // Saving as folder is offered by the reader window only.
  for (QAction* action : {acts_.Action_OpenMail, acts_.Action_OpenByRelatedApp, acts_.Action_OpenByTextEditor,
                          acts_.Action_CopyToFolder, acts_.Action_MakeZip})
    listMenu_->addAction(action);
  listMenu_->addSeparator();
  for (QAction* action : {acts_.Action_ReplyMail, acts_.Action_SendAgain, acts_.Action_ForwardMail,
                          acts_.Action_ForwardMailByAttach, acts_.Action_RemindMail})
    listMenu_->addAction(action);
  listMenu_->addSeparator();
  for (QAction* action : {acts_.Action_ShowHeaderText, acts_.Action_ShowSourceText, acts_.Action_ShowHtmlPartText,
                           acts_.Action_Show_AttachedFilename, acts_.Action_Show_ViewItemParams, acts_.Action_InWhichNode})
    listMenu_->addAction(action);
  listMenu_->addSeparator();
  // The attribute submenu is enabled only while rows are selected; ShowListPopup sets this on each
  // popup.
  attributeMenu_ = listMenu_->addMenu("属性の変更 >>");
  attributeMenu_->setObjectName("Menu_Attributes");
  attributeMenu_->addAction(acts_.Action_SetPriority_High);
  attributeMenu_->addAction(acts_.Action_SetPriority_Ordinary);
  attributeMenu_->addSeparator();
  attributeMenu_->addAction(acts_.Action_SetAsOpened);
  attributeMenu_->addAction(acts_.Action_SetAsUnOpened);
  for (QAction* action : {acts_.Action_CopyMessageID, acts_.Action_SetInReplyTo, acts_.Action_SetMemo})
    listMenu_->addAction(action);
  listMenu_->addSeparator();
  listMenu_->addAction(acts_.Action_Delete);
}

// Hiding a menu's action removes its menu-bar entry, but the actions added to the window keep
// their shortcuts. Hiding every DEBUG-category action also takes Show_AttachedFilename and
// Show_ViewItemParams out of the list popup outside debug mode.
void TMainForm::ApplyMenuVisibility() {
  const bool showMenu = acts_.Action_Show_MainMenu->isChecked();
  for (QMenu* m : topMenus_) m->menuAction()->setVisible(showMenu);
  const bool debug = DebugMode();
  debugMenu_->menuAction()->setVisible(debug && showMenu);
  // The category comparison ignores case, so "debug" and "DEBUG" match alike.
  for (QAction* action : acts_.All())
    if (action->property("category").toString().compare("DEBUG", Qt::CaseInsensitive) == 0)
      action->setVisible(debug);
}

// An empty folder argument falls back to the stored path. The account file is optional.
// ApplyAccountState runs either way, so the compose commands match whatever account ended up
// loaded.
void TMainForm::FirstShow(const std::string& folder) {
  std::string path = folder.empty() ? DecodeStorePath(ReadSetting(kSettingPath, "")) : folder;
  LoadFolder(path);
  const std::string accountFile = ReadSetting(kSettingAccountFileName, "");
  if (!accountFile.empty()) account_.LoadFromFile(JoinPath(AccountsFolder(), accountFile), false);
  ApplyAccountState();
  PostListCounts();
  // Each stored flag defaults to the check state the table gave its action.
  for (const auto& [action, key] : {std::pair{acts_.Action_BringToFront_ReadMailForm, kSettingBringToFrontReadMailForm},
                                  std::pair{acts_.Action_BringToFront_ViewMailBoxForm, kSettingBringToFrontViewMailBoxForm},
                                  std::pair{acts_.Action_BringToFront_FindForm, kSettingBringToFrontFindForm}})
    action->setChecked(ReadFlag(key, action->isChecked()));
}

// For example, with a POP3 host and user set but no SMTP From, mailbox is true and send is false.
// The server list can open, while new, reply, forward and send-again stay disabled.
void TMainForm::ApplyAccountState() {
  const bool mailbox = !account_.POP3Host.empty() && !account_.POP3User.empty();
  const bool send = mailbox && !account_.SMTPHost.empty() && !account_.SMTPFrom.empty();
  acts_.Action_ViewMailBox->setEnabled(mailbox);
  for (QAction* action : {acts_.Action_ReplyMail, acts_.Action_NewMail, acts_.Action_ForwardMail, acts_.Action_SendAgain})
    action->setEnabled(send);
  // AccountApplied is optional; other windows can hook it to react to the new account state.
  if (AccountApplied) AccountApplied();
}

void TMainForm::ShowSideMenu(bool show) {
  if (show)
    sideMenu_->ShowMenu();
  else
    sideMenu_->HideMenu();
}

void TMainForm::ActionCtrlTabExecute() {
  // The next visible window after the active one (the main window excluded).
  QList<QWidget*> windows;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this && w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w)) windows << w;
  if (!windows.isEmpty()) {
    // indexOf gives -1 when the active window is not in the list (for example, the main window),
    // and that picks the first window. Otherwise it picks the next one, wrapping: with three
    // windows and the third active, (2+1)%3 = 0.
    int at = static_cast<int>(windows.indexOf(QApplication::activeWindow()));
    QWidget* next = windows[at < 0 ? 0 : (at + 1) % static_cast<int>(windows.size())];
    next->raise();
    next->activateWindow();
  }
  // The question is asked on every press while the main window is not maximized, after the switch
  // has happened.
  if (!isMaximized() &&
      Dialogs().MessageBox({"メインフォームを最大化しますか？", S(QApplication::applicationName()), TDialogButtons::YesNo,
                            TDialogIcon::Question, TDialogResult::Yes}) == TDialogResult::Yes)
    showMaximized();
}

// The idle loader stops first so that no pass runs against a folder being replaced. On failure the
// earlier folder stays current and resumes loading if it was unfinished. On success the sort
// state, tree, list, sort arrow, status and title are reset for the new folder, and loading
// starts.
bool TMainForm::LoadFolder(const std::string& path) {
  idle_->stop();
  waitingForLoader_ = false;
  TLoadFolderResult r = store_.LoadFolder(path);
  if (!r.ok) {
    if (r.debugOnly)
      DebugMessage(r.message);
    else if (!r.message.empty())
      ErrorMessage(r.message);
    if (!store_.CurrentFolder.empty() && !store_.AllLoaded()) idle_->start();
    return false;
  }
  WriteSetting(kSettingPath, EncodeStorePath(store_.CurrentFolder));
  sortState_.fill(0);
  {
    // Blocked so that building the tree does not run RefreshSelection for each change; the model
    // is reset once below instead.
    QSignalBlocker block(tree_);
    BuildTreeView();
  }
  model_->Reset();
  ShowSortIndicator();
  // The counts of the folder shown before are no longer true.
  status_->clear();
  setWindowTitle(QString("Brevilo - ") + Q(store_.CurrentFolder));
  idle_->start();
  return true;
}

void TMainForm::BuildTreeView() {
  tree_->clear();
  // The root entry carries the store's root node. Others carries a null node and is inserted as
  // the root's first child after the node children, so EntryOf maps it to OthersEntry.
  auto* all = new QTreeWidgetItem(tree_, QStringList(kRootNodeName));
  all->setData(0, TreeNodeRole, QVariant::fromValue(static_cast<void*>(&store_.Root)));
  all->setData(0, TreeKindRole, static_cast<int>(TTreeEntryKind::All));
  // The root accepts drops, so nodes and messages can be dropped at the top level.
  all->setFlags(all->flags() | Qt::ItemIsDropEnabled);
  AddNodeEntries(all, &store_.Root);
  auto* others = new QTreeWidgetItem(QStringList(kOthersEntryText));
  others->setData(0, TreeNodeRole, QVariant::fromValue(static_cast<void*>(nullptr)));
  others->setData(0, TreeKindRole, static_cast<int>(TTreeEntryKind::Others));
  all->insertChild(0, others);
  tree_->expandAll();
}

// Walks the node tree depth-first. Each entry stores its node pointer and its kind, and EntryOf
// later reads these back.
void TMainForm::AddNodeEntries(QTreeWidgetItem* parent, TFilterNode* node) {
  for (auto& child : node->Children) {
    auto* e = new QTreeWidgetItem(parent, QStringList(Q(child->Name)));
    e->setData(0, TreeNodeRole, QVariant::fromValue(static_cast<void*>(child.get())));
    e->setData(0, TreeKindRole, static_cast<int>(EntryForNode(child.get()).kind));
    AddNodeEntries(e, child.get());
  }
}

// A null item gives an empty entry and a null node gives the Others entry. Otherwise the node's
// entry comes back with the tree's visible text.
TTreeEntry TMainForm::EntryOf(QTreeWidgetItem* entry) const {
  if (!entry) return {};
  auto* node = static_cast<TFilterNode*>(entry->data(0, TreeNodeRole).value<void*>());
  if (!node) return OthersEntry();
  TTreeEntry e = EntryForNode(node);
  e.text = S(entry->text(0));
  return e;
}

// True while loading is scheduled, either by the running timer or parked until the loader calls
// back.
bool TMainForm::IdleArmed() const { return idle_->isActive() || waitingForLoader_; }

// Runs one pass that blocks on the loader instead of parking, so a caller can drive loading step
// by step without the event loop.
bool TMainForm::IdleStep() { return IdlePass(true); }

// Ignored unless a pass parked itself. The timer restarts only if work remains.
void TMainForm::LoaderReady() {
  if (!waitingForLoader_) return;
  waitingForLoader_ = false;
  if (!store_.AllLoaded()) idle_->start();
}

bool TMainForm::IdlePass(bool waitForLoader) {
  const bool light = acts_.Action_LoadMailFiles_Light->isChecked();
  TIdlePassResult r = store_.IdlePass(light);
  // New rows are reported after every pass, so a large folder's list fills in while it loads.
  model_->SyncAppendedRows();
  if (r.waiting) {
    if (waitForLoader) {
      store_.WaitForLoader();
    } else {
      // Idle until the loader's queued call: a zero-interval timer would spin.
      idle_->stop();
      waitingForLoader_ = true;
    }
  }
  if (!r.statusText.empty()) {
    status_->setText(Q(r.statusText));
    status_->repaint();
  }
  // In light mode each pass also gives up the rest of its time slice to other threads.
  if (light) std::this_thread::yield();
  if (r.finished) {
    // Selecting the entry runs the selection handler; an entry that is
    // already current would not, and the list would keep its old rows and
    // the status bar its loading text.
    if (r.selectFirstEntry && tree_->topLevelItemCount() > 0 && tree_->currentItem() != tree_->topLevelItem(0)) {
      // setCurrentItem fires itemSelectionChanged, whose handler is RefreshSelection, so the else
      // branch is needed only when that signal would not come.
      tree_->setCurrentItem(tree_->topLevelItem(0));
    } else {
      RefreshSelection();
    }
  }
  // Stopping here also ends a parked wait. The final RefreshRows repaints rows whose headers
  // arrived in the last pass.
  if (r.done || store_.AllLoaded()) {
    idle_->stop();
    waitingForLoader_ = false;
    model_->RefreshRows();
  }
  // The result is the store's done flag, not AllLoaded, so IdleStep callers see what the store
  // reported for this pass.
  return r.done;
}

void TMainForm::RefreshSelection() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QTreeWidgetItem* current = tree_->currentItem();
  // No current entry, or the root entry, shows the whole store (nullopt). Any other entry filters
  // by its node.
  if (!current || current == tree_->topLevelItem(0))
    store_.RefreshSelection(std::nullopt);
  else
    store_.RefreshSelection(EntryOf(current));
  // The reset rebuilds every row from the store's new shown list, so the counts are recomputed
  // right after.
  model_->Reset();
  ShowSortIndicator();
  QApplication::restoreOverrideCursor();
  UpdateListCounts();
}

void TMainForm::ShowSortIndicator() {
  QHeaderView* header = list_->horizontalHeader();
  // A list just rebuilt from AllItems is in its order: by delivery once every
  // header is read (newest first), by file name before.
  int column = store_.AllLoaded() ? TMailListModel::ColDateTime : -1;
  Qt::SortOrder order = Qt::DescendingOrder;
  // The last non-zero state wins. At most one entry is non-zero, because SortByColumn clears them
  // all before it sets one and LoadFolder clears them on load.
  for (size_t c = 0; c < sortState_.size(); ++c) {
    if (sortState_[c] == 0) continue;
    column = static_cast<int>(c);
    const auto listColumn = ListColumnByCaption(TMailListModel::ColumnCaption(column));
    // Whether a state means descending depends on the column. A caption with no list column shows
    // ascending.
    const bool descending = listColumn && ColumnStateIsDescending(*listColumn, sortState_[c]);
    order = descending ? Qt::DescendingOrder : Qt::AscendingOrder;
  }
  header->setSortIndicator(column, order);
}

void TMainForm::PostListCounts() {
  // A burst of selection events costs one update.
  if (countsPosted_) return;
  countsPosted_ = true;
  QTimer::singleShot(kListCountsDelayMs, this, [this] {
    countsPosted_ = false;
    UpdateListCounts();
  });
}

void TMainForm::UpdateListCounts() {
  const QModelIndex current = list_->currentIndex();
  // The focused row counts as an index only when it is also selected; otherwise -1 is passed. When
  // the store returns no text, the status bar keeps what it shows.
  const long index = current.isValid() && list_->selectionModel()->isRowSelected(current.row(), {}) ? current.row() : -1;
  const long selected = static_cast<long>(list_->selectionModel()->selectedRows().size());
  if (auto text = store_.UpdateListCounts(index, selected, model_->rowCount())) status_->setText(Q(*text));
}

void TMainForm::SortByColumn(int column) {
  const std::string caption = TMailListModel::ColumnCaption(column);
  // Before every header is read, a click offers only a forced date sort. Declining puts the arrow
  // back where it was.
  if (!store_.AllLoaded()) {
    TMessageBoxRequest ask{"読込を中断して [DateTime] で強制ソートしますか？", "全項目の読込が終了しいません",
                           TDialogButtons::OkCancel, TDialogIcon::Warning, TDialogResult::Cancel};
    if (Dialogs().MessageBox(ask) != TDialogResult::Ok) {
      ShowSortIndicator();  // the header's click moved the arrow
      return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // After the forced date sort, loading stops and the list returns to the root entry. The tree's
    // signals are blocked so that RefreshSelection is not also run by the selection signal.
    store_.ForceSortByDate();
    idle_->stop();
    waitingForLoader_ = false;
    sortState_[static_cast<size_t>(column)] = 0;
    {
      QSignalBlocker block(tree_);
      tree_->setCurrentItem(tree_->topLevelItem(0));
    }
    store_.RefreshSelection(std::nullopt);
    model_->Reset();
    ShowSortIndicator();
    QApplication::restoreOverrideCursor();
    UpdateListCounts();
    return;
  }
  const auto listColumn = ListColumnByCaption(caption);
  if (!listColumn) {
    Dialogs().MessageBox({"[" + caption + "] のソートに対応していません", S(windowTitle())});
    ShowSortIndicator();
    return;
  }
  // The state-1 order when nothing was sorted since loading or this column was
  // last sorted with -1; otherwise the state -1 order.
  int& state = sortState_[static_cast<size_t>(column)];
  const bool allZero = std::all_of(sortState_.begin(), sortState_.end(), [](int v) { return v == 0; });
  // After a load all states are 0, so the first click on a column gives 1, and later clicks on it
  // alternate -1, 1, -1. Clicking a different column after a sort gives -1 on it, because not
  // every state is zero and its own is 0.
  const int next = (allZero || state == -1) ? 1 : -1;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  store_.SortShownByColumn(*listColumn, ColumnStateIsDescending(*listColumn, next));
  QApplication::restoreOverrideCursor();
  // state is a reference into the array, so it is written after the fill and ends as the only
  // non-zero entry.
  sortState_.fill(0);
  state = next;
  model_->Reset();
  ShowSortIndicator();
  UpdateListCounts();
}

TViewItem* TMainForm::FocusedItem() const {
  const QModelIndex current = list_->currentIndex();
  return current.isValid() ? model_->ItemAt(current.row()) : nullptr;
}

// Rows for which the model gives no item are skipped, so the result can be shorter than the
// selection.
std::vector<TViewItem*> TMainForm::SelectedItems() const {
  std::vector<TViewItem*> items;
  for (const QModelIndex& i : list_->selectionModel()->selectedRows())
    if (TViewItem* item = model_->ItemAt(i.row())) items.push_back(item);
  return items;
}

void TMainForm::ListViewDblClick() {
  const QModelIndex current = list_->currentIndex();
  TViewItem* item = current.isValid() ? model_->ItemAt(current.row()) : nullptr;
  if (!item) {
    DebugMessage("\"Out of Index\" in ListView1DblClick");
    return;
  }
  // ConnectReader sets OnOpenItem. Without a reader nothing opens, but the unread mark is still
  // cleared below.
  if (OnOpenItem) OnOpenItem(item);
  // Reading a message clears its unread mark in the file.
  if (!item->InArchive && RewriteHeaderField(item->FileName, "UnOpened:", "", false, item->DeliveredDate))
    item->Unopened = false;
  // Repaints so the row drops its unread look. Archive members keep their mark, because their file
  // is never rewritten.
  model_->RefreshRows();
}

void TMainForm::TreePopup(const QPoint& pos) {
  // popupEntry_ keeps the entry under the cursor, or null on blank space, for the tree commands
  // triggered from this menu.
  popupEntry_ = tree_->itemAt(pos);
  const TTreeEntry entry = EntryOf(popupEntry_);
  const TTreeMenuState s = TreeMenuStateFor(popupEntry_ ? entry.kind : TTreeEntryKind::None);
  acts_.Action_AddChildTreeNode->setEnabled(s.addChild);
  acts_.Action_DeleteTreeNode->setEnabled(s.deleteNode);
  acts_.Action_RenameTreeNode->setEnabled(s.rename);
  for (QAction* action : {acts_.Action_MoveTreeNodeTop, acts_.Action_MoveTreeNodeUp, acts_.Action_MoveTreeNodeDown,
                           acts_.Action_MoveTreeNodeBottom})
    action->setEnabled(s.move);
  if (DebugMode() && popupEntry_) {
    int absolute = 0;
    // Counts the entries before it in the iterator's depth-first order. For example, the root
    // gives 0 and its first child, Others, gives 1.
    for (QTreeWidgetItemIterator it(tree_); *it && *it != popupEntry_; ++it) ++absolute;
    status_->setText("AbsoluteIndex = " + QString::number(absolute));
  }
  treeMenu_->exec(tree_->viewport()->mapToGlobal(pos));
}

// A command returning false leaves the tree view, the selection and the saved tree untouched. On
// success the view is rebuilt from the model, the node selected before is selected again by
// identity, and the tree is saved.
void TMainForm::RunTreeCommand(const std::function<bool(const TTreeEntry&, QTreeWidgetItem*)>& command) {
  if (!popupEntry_) return;
  TTreeEntry entry = EntryOf(popupEntry_);
  if (!command(entry, popupEntry_)) return;
  // The model changed: rebuild the view from it and keep the selection on the same node.
  TFilterNode* selected = nullptr;
  if (QTreeWidgetItem* cur = tree_->currentItem()) selected = EntryOf(cur).node;
  {
    QSignalBlocker block(tree_);
    BuildTreeView();
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
      if (selected && EntryOf(*it).node == selected) tree_->setCurrentItem(*it);
  }
  store_.SaveTree(false);
  popupEntry_ = nullptr;
  RefreshSelection();
}

void TMainForm::ListPopup(const QPoint& pos) { ShowListPopup(mainList_, pos); }

// Enables the commands for the click position, makes the clicked row current, and holds the list
// and row in popupList_ and popupRow_ while the menu runs so a triggered command knows its target.
// Both are cleared once exec returns.
void TMainForm::ShowListPopup(const TMailListHook& list, const QPoint& pos) {
  const QModelIndex at = list.View->indexAt(pos);
  const bool onRow = at.isValid();
  for (QAction* action : {acts_.Action_OpenMail, acts_.Action_OpenByRelatedApp, acts_.Action_OpenByTextEditor,
                           acts_.Action_ShowHeaderText, acts_.Action_ShowSourceText})
    action->setEnabled(onRow);
  const bool anySelected = list.View->selectionModel() && list.View->selectionModel()->hasSelection();
  attributeMenu_->menuAction()->setEnabled(anySelected);
  acts_.Action_Delete->setEnabled(anySelected);
  if (onRow) list.View->setCurrentIndex(at);
  popupList_ = &list;
  popupRow_ = onRow ? at.row() : -1;
  listMenu_->exec(list.View->viewport()->mapToGlobal(pos));
  popupList_ = nullptr;
  popupRow_ = -1;
}

// Lets another window run a list command as if from this popup. The list and row context is set
// only for the duration of the trigger.
void TMainForm::TriggerFromListPopup(const TMailListHook& list, int row, QAction* action) {
  popupList_ = &list;
  popupRow_ = row;
  action->trigger();
  popupList_ = nullptr;
  popupRow_ = -1;
}

void TMainForm::ActionInWhichNodeExecute() {
  // From a popup, the target comes from PopupTarget, which is given the message text. Otherwise
  // the focused row is used, and the error is shown here.
  TViewItem* item = popupList_ ? PopupTarget("ListItem is empty") : FocusedItem();
  if (!item) {
    if (!popupList_) ErrorMessage("ListItem is empty");
    return;
  }
  std::string report = WhichNodesReport(store_.Root, std::string(TMailStore::NameOf(*item)), item->Subject,
                                        item->FromAddresses(), FormatDateTime(item->DeliveredDate));
  Dialogs().MessageBox({report, S(acts_.Action_InWhichNode->text())});
}

void TMainForm::ActionOpenExecute() {
  std::string folder = Dialogs().ChooseFolder({"Select Folder", store_.CurrentFolder, "", ""});
  // A cancelled folder dialog returns an empty string, and nothing is loaded.
  if (!folder.empty()) LoadFolder(folder);
}

void TMainForm::DropMessagesOnNode(QTreeWidgetItem* target, const QStringList& names, bool copy) {
  if (!target) {
    Dialogs().MessageBox({"TreeNode = nil", S(windowTitle())});
    return;
  }
  // Nothing changes unless the picture confirmation is accepted. The current entry's node is
  // passed as the source, and !copy tells PutMessagesInNode whether this is a move.
  TDropMessagesQuestion q = DropMessagesQuestion(copy, S(target->text(0)), static_cast<size_t>(names.size()));
  if (!Dialogs().PictureConfirm({q.title, copy ? TPicture::Copy : TPicture::Move, names.size(), q.text, false})) return;
  std::vector<std::string> list;
  for (const QString& n : names) list.push_back(S(n));
  TFilterNode* source = tree_->currentItem() ? EntryOf(tree_->currentItem()).node : nullptr;
  PutMessagesInNode(EntryOf(target).node, source, list, !copy);
  store_.SaveTree(false);
  // The list is refreshed only when an entry is current, since the shown rows may have left it.
  if (tree_->currentItem()) RefreshSelection();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* e = static_cast<QDropEvent*>(event);
      QTreeWidgetItem* over = tree_->itemAt(e->position().toPoint());
      if (e->mimeData()->hasFormat(kMessageNamesMimeType)) {
        // Rows of the main list may go onto any entry but the one whose list
        // they come from; rows of the search window onto any entry.
        const bool fromMainList = e->source() == list_ || e->source() == list_->viewport();
        // Deciding on each DragMove lets the cursor show, entry by entry, where a drop is allowed.
        if (over && !(fromMainList && over == tree_->currentItem())) e->acceptProposedAction(); else e->ignore();
        return true;
      }
      if (e->source() == tree_) {
        // A node drag carries the tree's current entry. Others, or a point outside any entry, has
        // no node and is refused; CanDropNode decides the rest.
        QTreeWidgetItem* dragged = tree_->currentItem();
        TTreeEntry d = EntryOf(dragged), t = EntryOf(over);
        if (over && d.node && t.node && CanDropNode(d.node, t.node)) e->acceptProposedAction(); else e->ignore();
        return true;
      }
    }
    if (event->type() == QEvent::Drop) {
      auto* e = static_cast<QDropEvent*>(event);
      QTreeWidgetItem* over = tree_->itemAt(e->position().toPoint());
      if (e->mimeData()->hasFormat(kMessageNamesMimeType)) {
        // Names arrive as UTF-8, one per line, and empty lines are dropped. Holding Ctrl at the
        // drop makes it a copy.
        QStringList names = QString::fromUtf8(e->mimeData()->data(kMessageNamesMimeType)).split('\n', Qt::SkipEmptyParts);
        const bool copy = e->modifiers() & Qt::ControlModifier;
        e->acceptProposedAction();
        DropMessagesOnNode(over, names, copy);
        return true;
      }
      if (e->source() == tree_) {
        // Setting the drop action to ignore keeps QTreeWidget from moving items itself. The model
        // command does the move, and the tree is rebuilt from the model.
        e->setDropAction(Qt::IgnoreAction);
        e->accept();
        // RunTreeCommand acts on popupEntry_, so the dragged entry is placed there before the
        // command runs.
        popupEntry_ = tree_->currentItem();
        TTreeEntry target = EntryOf(over);
        RunTreeCommand([this, target](const TTreeEntry& dragged, QTreeWidgetItem*) {
          return CommandDropNode(Dialogs(), dragged, target);
        });
        store_.SaveTree(false);
        return true;
      }
    }
  }
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(event);
    // Only a plain Enter on a valid row opens the message; Enter with any modifier passes through
    // to the list.
    if ((k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) && k->modifiers() == Qt::NoModifier &&
        list_->currentIndex().isValid()) {
      ListViewDblClick();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

// Writes every option flag kept in settings. LoadMailFiles_Light is not among them, so each run
// starts it from the table's checked state.
void TMainForm::SaveFlags() {
  const std::pair<const char*, QAction*> flags[] = {
      {kSettingDebugMode, acts_.Action_DebugMode},
      {kSettingForwardReplyTo, acts_.Action_Forward_ReplyTo},
      {kSettingAddSentNewReply, acts_.Action_AddSent_New_Reply},
      {kSettingDeliveryTimeCheck, acts_.Action_DeliveryTimeCheck},
      {kSettingZipByUTF8, acts_.Action_ZipByUTF8},
      {kSettingShowColorInReplyTree, acts_.Action_ShowColor_in_ReplyTree},
      {kSettingBringToFrontReadMailForm, acts_.Action_BringToFront_ReadMailForm},
      {kSettingBringToFrontViewMailBoxForm, acts_.Action_BringToFront_ViewMailBoxForm},
      {kSettingBringToFrontFindForm, acts_.Action_BringToFront_FindForm},
      {kSettingShowMainMenu, acts_.Action_Show_MainMenu},
      {kSettingHtmlOnlyFormatted, acts_.Action_HtmlOnly_Formatted},
      {kSettingPreferHtmlPart, acts_.Action_Prefer_HtmlPart},
  };
  for (const auto& [key, action] : flags) WriteFlag(key, action->isChecked());
}

void TMainForm::closeEvent(QCloseEvent* event) {
  // When the send forms refuse to close, the whole close is cancelled: nothing is saved and no
  // window closes.
  if (!ConfirmCloseSendForms()) {
    event->ignore();
    return;
  }
  // The tree is saved only when a folder is open. The flags are written before the other windows
  // close.
  if (!store_.CurrentFolder.empty()) store_.SaveTree(true);
  SaveFlags();
  QMainWindow::closeEvent(event);
  // The other windows (reader, search, server mailbox, text windows) go with the main window.
  // Guarded: closing one window may delete another.
  QList<QPointer<QWidget>> others;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != this) others << w;
  for (const QPointer<QWidget>& w : others)
    if (w && w->isVisible()) w->close();
  // OnExit runs last, after every other window has been asked to close.
  if (OnExit) OnExit();
}

namespace {

// The messages a reply tree is built from: the store's items, newest first.
std::vector<TViewItem*> ReplyTreeCandidates(TMailStore& store) {
  std::vector<TViewItem*> related;
  related.reserve(store.AllItems().size());
  for (auto& i : store.AllItems()) related.push_back(i.get());
  // While headers are still being read there is no tree (the list passed on
  // holds unloaded items). Once loading has ended, a file whose header cannot be
  // read belongs to no thread: it must not cost every other message its tree.
  if (!store.AllLoaded()) return related;
  bool loadedNow = false;
  for (TViewItem* i : related)
    if (i->LoadState == 0 && store.LoadItemCounted(i, true)) loadedNow = true;
  std::erase_if(related, [](const TViewItem* i) { return i->LoadState == 0; });
  // Headers read only now (after a forced sort) are not in date order yet.
  if (loadedNow)
    std::stable_sort(related.begin(), related.end(),
                     [](const TViewItem* a, const TViewItem* b) { return a->DeliveredDate > b->DeliveredDate; });
  return related;
}

}  // namespace

// Every callback captures the two windows and the store by reference, so both windows must outlive
// the callbacks set here.
void ConnectReader(TMainForm& main, TReadMailForm& reader) {
  TMailStore& store = main.Store();
  main.PlaceReader = [&main, &reader] {
    // Owned by the main window, the reader stays in front of it.
    const bool inFront = main.Acts().Action_BringToFront_ReadMailForm->isChecked();
    // When the option is off, the owner is cleared and the reader keeps its place but can go
    // behind the main window.
    SetOwnerKeepingPlace(&reader, inFront ? &main : nullptr);
  };
  QObject::connect(main.Acts().Action_BringToFront_ReadMailForm, &QAction::toggled, &reader, [&main, &reader] {
    // A toggle re-places the reader only while it is shown; a hidden reader is placed the next
    // time it opens.
    if (reader.isVisible()) main.PlaceReader();
  });
  main.OnOpenItem = [&main, &store, &reader](TViewItem* item) {
    // Reads the item's header first, then places the reader, then shows the message with the
    // candidates for its reply tree.
    store.LoadItemCounted(item);
    main.PlaceReader();
    reader.ShowMailWithReplyTree(item, ReplyTreeCandidates(store));
  };
  reader.OnItemChanged = [&main] { main.ListModel()->RefreshRows(); };
  reader.DeliveryTimeCheck = [&main] { return main.Acts().Action_DeliveryTimeCheck->isChecked(); };
  reader.ShowColorInReplyTree = [&main] { return main.Acts().Action_ShowColor_in_ReplyTree->isChecked(); };
  reader.HtmlOptions = [&main] {
    return THtmlViewOptions{main.Acts().Action_HtmlOnly_Formatted->isChecked(),
                            main.Acts().Action_Prefer_HtmlPart->isChecked()};
  };
  main.RepaintReader = [&reader] { reader.RepaintTrees(); };
  reader.LoadItemCounted = [&store](TViewItem* item) {
    store.LoadItemCounted(item);
    // Reports whether the header could be read, going by LoadState after the attempt.
    return item->LoadState != 0;
  };
  reader.CurrentFolder = [&store] { return store.CurrentFolder; };
  reader.OnCompose = [&main](TComposeKind kind, TViewItem* item) { main.OpenCompose(kind, {item}); };
  reader.ListPrefixPatterns = [&main] { return main.Account().MLPreFix; };
  reader.StartProgram = [&main](const QString& program, const QStringList& args) {
    return main.StartProgram(program, args);
  };
  // Alt+Right in the reader goes to the main window, which comes up with its side menu.
  reader.PassKeyToMain = [&main](QKeyCombination key) {
    // Only Alt+Right is acted on; any other key passed here is ignored.
    if (key != QKeyCombination(Qt::AltModifier, Qt::Key_Right)) return;
    main.raise();
    main.activateWindow();
    main.Acts().Action_Show_SideMenu->trigger();
  };
  main.ReaderIsActive = [&reader] { return reader.isActiveWindow(); };
  // Returns null when neither the reply tree nor the memo has the focus, or when the tree has no
  // current entry.
  main.ReaderTarget = [&reader]() -> TViewItem* {
    // The reply tree's entry when the tree has the focus, else the message shown.
    if (reader.ReplyTreeView()->hasFocus()) {
      QTreeWidgetItem* entry = reader.ReplyTreeView()->currentItem();
      return entry ? static_cast<TViewItem*>(entry->data(0, MailItemRole).value<void*>()) : nullptr;
    }
    return reader.MemoText()->hasFocus() ? reader.CurrentItem() : nullptr;
  };
}

}  // namespace brevilo
