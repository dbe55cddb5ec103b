// The main window: the folder tree on the left, the message list of the
// selected tree entry on the right, headers filled in while the user works.
#pragma once
#include <QMainWindow>
#include <array>
#include <map>
#include <memory>
#include <optional>

#include "accounts/EMailAccount.h"
#include "store/ListSort.h"
#include "store/MailStore.h"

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
class TReadMailForm;
class TOptionForm;
class TSideMenu;

class TMainForm : public QMainWindow {
  Q_OBJECT
 public:
  explicit TMainForm(QWidget* parent = nullptr);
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
  QTreeWidget* TreeView() const { return tree_; }
  QTableView* ListView() const { return list_; }
  TMailListModel* ListModel() const { return model_; }
  QAction* Action(const QString& name) const;
  bool DebugMode() const;
  void DebugMessage(const std::string& text);
  void ErrorMessage(const std::string& text);

  // One idle event of the header loader; true when it has nothing more to do.
  bool IdleStep();
  bool IdleArmed() const;
  // The column-click handler.
  void SortByColumn(int column);
  // Rebuilds the shown list for the selected tree entry.
  void RefreshSelection();
  // The selected (or given) row's item, nullptr when none.
  TViewItem* FocusedItem() const;
  std::vector<TViewItem*> SelectedItems() const;
  // Tree entry of a tree-view item.
  TTreeEntry EntryOf(QTreeWidgetItem* entry) const;

  // Shows a message of the list (the reader window is wired in by its owner).
  std::function<void(TViewItem* item)> OnOpenItem;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateActions();
  void CreateMenus();
  void BuildTreeView();
  void AddNodeEntries(QTreeWidgetItem* parent, TFilterNode* node);
  void PostListCounts();
  void UpdateListCounts();
  void ListViewDblClick();
  void TreePopup(const QPoint& pos);
  void ListPopup(const QPoint& pos);
  void RunTreeCommand(const std::function<bool(const TTreeEntry&, QTreeWidgetItem*)>& command);
  void DropMessagesOnNode(QTreeWidgetItem* target, const QStringList& names, bool copy);
  void SaveFlags();
  void ApplyMenuVisibility();
  void ActionOpenExecute();
  void ActionCtrlTabExecute();
  void ShowSideMenu(bool show);
  void ActionInWhichNodeExecute();

  TMailStore store_;
  TEMailAccount account_;
  TSideMenu* sideMenu_ = nullptr;
  QPushButton* sideButton_ = nullptr;
  TOptionForm* optionForm_ = nullptr;
  QTreeWidget* tree_;
  QCheckBox* recursive_;
  QTableView* list_;
  TMailListModel* model_;
  QTimer* idle_;
  QLabel* status_;
  std::array<int, 6> sortState_{};  // per column: 0 unsorted, 1 / -1 the last direction
  bool countsPosted_ = false;
  QTreeWidgetItem* popupEntry_ = nullptr;
  std::map<QString, QAction*> actions_;
  QMenu* treeMenu_ = nullptr;
  QMenu* listMenu_ = nullptr;
  std::vector<QMenu*> topMenus_;
  QMenu* debugMenu_ = nullptr;
};

// Opens the main window's messages in the reader and lets the reader call back.
void ConnectReader(TMainForm& main, TReadMailForm& reader);

}  // namespace brevilo
