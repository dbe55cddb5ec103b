// The main window: the folder tree on the left, the message list of the
// selected tree entry on the right, headers filled in while the user works.
#pragma once
#include <QMainWindow>
#include <QStringList>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "accounts/AccountEditor.h"
#include "accounts/EMailAccount.h"
#include "app/MainActions.h"
#include "compose/ComposeRules.h"
#include "compose/SendMailForm.h"
#include "store/ListSort.h"
#include "store/MailFileFlows.h"
#include "store/MailFileOps.h"
#include "store/MailStore.h"
#include "store/ZipArchiveSource.h"
#include "ui/WindowServices.h"

class QAbstractItemView;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace brevilo {

class TMailListModel;
class TMailListStoreLink;
class TReadMailForm;
class TSendMailForm;
class TOptionForm;
class TShowTextForm;
class TSideMenu;
class TSelectAccountForm;

// A message list the commands can act on: the main list or the search
// window's result list. The owner of the list fills it in.
struct TMailListHook {
  QAbstractItemView* View = nullptr;
  bool IsSearchList = false;
  // Items of the selected rows, in row order (nullptr for a row without one).
  std::function<std::vector<TViewItem*>()> SelectedItems;
  // Items of every row, in row order.
  std::function<std::vector<TViewItem*>()> RowItems;
  // Item of one row, nullptr when none.
  std::function<TViewItem*(int row)> ItemAt;
  std::function<void()> Repaint;
};

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(TWindowServices& services, QWidget* parent = nullptr);
  ~TMainForm() override;

  // Opens a folder or ZIP archive as the current store. False when it could not be opened.
  bool LoadFolder(const std::string& path);
  // First show: the given folder, else the saved "Path" (Documents folder by default).
  void FirstShow(const std::string& folder);

  TMailStore& Store() { return store_; }
  TEMailAccount& Account() { return account_; }
  TSideMenu* SideMenu() const { return sideMenu_; }
  // Enables the commands that need an account with servers.
  void ApplyAccountState();
  // DEBUG mode with the provisional functions switched on.
  bool ProvisionalFunctionsEnabled() const;
  TSelectAccountForm* SelectAccountForm() const { return selectAccountForm_; }
  // Around a change of the current account (the server window resets before
  // and refreshes after).
  std::function<void()> BeforeAccountChange;
  // Whether the account may change now (the server window refuses while it talks to the server).
  std::function<bool()> MayChangeAccount;
  std::function<void()> AfterAccountChange;
  std::function<void()> AccountApplied;  // after ApplyAccountState: the account or its settings may have changed
  // The open windows holding a copy of an account (compose windows), offered
  // the change after an account was edited.
  std::function<std::vector<TAccountCopyHolder>()> AccountCopyHolders;
  QTreeWidget* TreeView() const { return tree_; }
  QTableView* ListView() const { return list_; }
  TMailListModel* ListModel() const { return model_; }
  const TMainActions& Acts() const { return acts_; }
  bool DebugMode() const;
  void DebugMessage(const std::string& text);
  void ErrorMessage(const std::string& text);

  // One idle event of the header loader; true when it has nothing more to do.
  // While the background loader has nothing ready it waits for it (for
  // callers that drive loading themselves; the idle timer does not wait).
  bool IdleStep();
  // Loading is not finished: the idle timer runs or waits for the loader.
  bool IdleArmed() const;
  // The column-click handler.
  void SortByColumn(int column);
  // Rebuilds the shown list for the selected tree entry.
  void RefreshSelection();
  // The counts in the status bar, after rows were added from outside.
  void UpdateListCounts();
  // The selected (or given) row's item, nullptr when none.
  TViewItem* FocusedItem() const;
  std::vector<TViewItem*> SelectedItems() const;
  // Messages (file names without folder) dropped on a tree entry; asks first.
  void DropMessagesOnNode(QTreeWidgetItem* target, const QStringList& names, bool copy);
  // Tree entry of a tree-view item.
  TTreeEntry EntryOf(QTreeWidgetItem* entry) const;

  // Shows a message of the list (the reader window is wired in by its owner).
  std::function<void(TViewItem* item)> OnOpenItem;
  // Gives the reader window its owner before it is shown: the main window when
  // the reader is to stay in front of it, else none.
  std::function<void()> PlaceReader;
  // The reader window as a command target: whether it is the active window and
  // the message it offers to the mark and priority commands.
  std::function<bool()> ReaderIsActive;
  std::function<TViewItem*()> ReaderTarget;
  // Repaint the reader's trees and the server window's list after a display option changed.
  std::function<void()> RepaintReader;
  std::function<void()> RepaintServerList;
  // Called once the main window has closed for good: the program ends.
  std::function<void()> OnExit;

  // The search window registers its result list here (nullptr to drop it).
  void SetSearchList(const TMailListHook* list) { searchList_ = list; }
  const TMailListHook& MainListHook() const { return mainList_; }
  // The message-list popup menu for list, opened at pos of its viewport.
  void ShowListPopup(const TMailListHook& list, const QPoint& pos);
  // Runs an action as if chosen from list's popup menu opened on row (-1: no row).
  void TriggerFromListPopup(const TMailListHook& list, int row, QAction* action);
  // Files dropped onto the window (copy: Ctrl was held).
  void DropFiles(const std::vector<std::string>& paths, bool copy);
  // The text window of the header, source and HTML displays.
  TShowTextForm& TextForm();

  // Opens a compose window of kind for items (none: a new mail); nullptr when
  // the user stopped it (ComposeCommands.cpp).
  TSendMailForm* OpenCompose(TComposeKind kind, const std::vector<TViewItem*>& items);
  // A compose window filled from a mailto link; nullptr when it is not one.
  TSendMailForm* OpenMailto(const std::string& uri);
  // The exit question for each compose window still open; on Yes to all they
  // are closed and the result is true (the program may close).
  bool ConfirmCloseSendForms();
  // Drafts (ComposeCommands.cpp): a compose window continuing a saved draft,
  // the list of saved drafts to reopen, and the drafts an unfinished run left.
  TSendMailForm* OpenDraft(const std::string& path);
  void ActionOpenDraftsExecute();
  void OfferLeftoverDrafts();

  // System services, replaceable in tests: open a file or folder with its
  // associated application, start a program without a shell.
  std::function<bool(const std::string& path)> OpenWithShell;
  std::function<bool(const QString& program, const QStringList& args)> StartProgram;

  // Folder (or archive) chosen last by a copy, backup or ZIP command.
  std::string LastTargetPath;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  void CreateActions();
  void CreateMenus();
  void BuildTreeView();
  void AddNodeEntries(QTreeWidgetItem* parent, TFilterNode* node);
  void PostListCounts();
  bool IdlePass(bool waitForLoader);
  // The background loader has results (queued from a worker).
  void LoaderReady();
  // The header's arrow: the column sorted last, else the order of AllItems.
  void ShowSortIndicator();
  void ListViewDblClick();
  void TreePopup(const QPoint& pos);
  void ListPopup(const QPoint& pos);
  void RunTreeCommand(const std::function<bool(const TTreeEntry&, QTreeWidgetItem*)>& command);
  void SaveFlags();
  void ApplyMenuVisibility();
  void ActionOpenExecute();
  void ActionCtrlTabExecute();
  void ShowSideMenu(bool show);
  void ActionInWhichNodeExecute();

  // Command plumbing (MailCommands.cpp).
  void ConnectMailCommands();
  void ConnectZipCommands();
  void ConnectViewCommands();
  void ConnectAccountCommands();
  // AccountCommands.cpp
  void ActionSelectAccountExecute();
  void ActionEditSMTPSignatureExecute();
  void AccountFileEdited(const std::string& file);
  std::string AppTitle() const;
  // The list a multi-message command works on: the popup's list, else the main list.
  const TMailListHook* CommandList() const;
  // The list with the keyboard focus (the popup's list while one is open).
  const TMailListHook* FocusedList() const;
  // Target of a one-message command: the popup row's item. Shows the errors of
  // a missing target (emptyText when the row has no item; nullptr: silent).
  TViewItem* PopupTarget(const char* emptyText);
  // The items of rows; rows without one are skipped with a debug message.
  std::vector<TViewItem*> ItemsOfRows(const std::vector<TViewItem*>& rows);
  // What the file flows need from this window; caption: the command's caption.
  TFileFlowContext FileFlowContext(const std::string& caption);
  // The rows a list command works on.
  static TMailSelection SelectionOf(const TMailListHook& list);
  // Runs work in the modal progress window; true when it was not cancelled.
  bool RunWithProgress(const std::function<bool(const TProgressStep& step)>& work);
  // A file flow on the command's list (copy, backup, save as folder).
  void RunFileFlow(QAction* action, TFileFlowResult (*flow)(TFileFlowContext& ctx, const TMailSelection& selection));
  void RepaintLists();
  TItemLoader Loader();
  void ActionCopyToFolderExecute();
  void ActionBackupExecute();
  void ActionCopyAsFolderExecute();
  void ActionDeleteExecute();
  void MarkCommand(int kind);
  void ActionCopyMessageIdExecute();
  // ComposeCommands.cpp
  void ConnectComposeCommands();
  TComposeContext ComposeContext();
  // Reply, forward, remind, send again on the popup row or the focused row.
  void ComposeOnTarget(TComposeKind kind);
  void ActionForwardMailByAttachExecute();
  void ActionNewMailByTemplateExecute();
  // ZipCommands.cpp
  void ActionMakeZipExecute();
  // ViewCommands.cpp
  void ActionOpenMailExecute();
  void ActionOpenByRelatedAppExecute();
  void ActionOpenByTextEditorExecute();
  void ActionShowHeaderTextExecute();
  void ActionShowSourceTextExecute();
  void ActionShowHtmlPartTextExecute();
  void FileOperationError();
  void ActionOpenAddressBookExecute();
  void ActionShowAccountDataExecute();
  void ActionShowViewItemParamsExecute();
  void ActionShowAttachedFilenameExecute();
  void ActionShowEMailAccountParamsExecute();

  TMailStore store_;
  TZipArchiveSource archives_;
  TEMailAccount account_;
  TSendMailHost composeHost_;  // the hooks every compose window opened here uses
  TMailListHook mainList_;
  const TMailListHook* searchList_ = nullptr;
  const TMailListHook* popupList_ = nullptr;  // while a list's popup command runs
  int popupRow_ = -1;
  TShowTextForm* textForm_ = nullptr;
  QMenu* attributeMenu_ = nullptr;
  TSideMenu* sideMenu_ = nullptr;
  QPushButton* sideButton_ = nullptr;
  TOptionForm* optionForm_ = nullptr;
  TSelectAccountForm* selectAccountForm_ = nullptr;
  QTreeWidget* tree_;
  QCheckBox* recursive_;
  QTableView* list_;
  TMailListModel* model_;
  std::unique_ptr<TMailListStoreLink> storeLink_;  // the store's single-row news to model_
  QTimer* idle_;
  QLabel* status_;
  std::array<int, 6> sortState_{};  // per column: 0 unsorted, 1 / -1 the last direction
  bool countsPosted_ = false;
  bool waitingForLoader_ = false;  // idle timer stopped until LoaderReady
  QTreeWidgetItem* popupEntry_ = nullptr;
  TMainActions acts_;
  QMenu* treeMenu_ = nullptr;
  QMenu* listMenu_ = nullptr;
  std::vector<QMenu*> topMenus_;
  QMenu* debugMenu_ = nullptr;
};

// Opens the main window's messages in the reader and lets the reader call back.
void ConnectReader(TMainForm& main, TReadMailForm& reader);

}  // namespace brevilo
