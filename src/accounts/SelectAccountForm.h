// The account list: every account file of the accounts folder, in a report
// or an icon view. Returns the account the user picks and creates, edits
// and deletes accounts through the account editor.
#pragma once
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/AccountEditor.h"
#include "ui/WindowServices.h"

class QAbstractItemView;
class QAction;
class QLabel;
class QListView;
class QMenu;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QStatusBar;
class QTreeView;

namespace brevilo {

class TSelectAccountForm : public QDialog {
  Q_OBJECT
 public:
  enum class TViewStyle { Report, Icon };

  explicit TSelectAccountForm(TWindowServices& services, QWidget* parent = nullptr);
  ~TSelectAccountForm() override;

  // Shows the list modally. False on Cancel; otherwise fileName is the chosen
  // account's file ("" when none was selected).
  bool SelectAccount(std::string& fileName);

  void NewAccount();
  void EditAccount(int row);
  void DeleteAccount(int row);
  void OpenAccountFolder();
  // Rebuilds the list from the accounts folder.
  void BuildList();

  int RowCount() const;
  int SelectedRow() const;  // -1 when none
  void SelectRow(int row);
  const TEMailAccount* AccountAt(int row) const;
  TViewStyle ViewStyle() const { return style_; }
  void SetViewStyle(TViewStyle style);
  // The context menu as opened on row (-1: on empty space).
  QMenu* ContextMenuFor(int row);
  QLabel* TlsLabel() const { return tlsLabel_; }
  QAbstractItemView* CurrentView() const;
  QString StatusText() const;

  // Set by the owner.
  std::string AccountsFolder;                                        // default: the data folder's
  std::function<void(const std::string& file)> AccountEdited;        // after an edit was saved
  std::function<void(const std::string& text)> DebugMessage;         // shown in debug mode only
  std::function<bool(const std::string& folder)> OpenFolder;         // the system file manager

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  void AfterShow();
  void RefreshSelection();
  int RowAt(const QPoint& viewportPos) const;
  void ViewDoubleClicked(const QPoint& viewportPos);
  void AskCreate();
  std::string EditorSamplesPath() const;

  std::vector<std::unique_ptr<TEMailAccount>> accounts_;
  QStandardItemModel* model_;
  QStackedWidget* views_;
  QTreeView* report_;
  QListView* icons_;
  QLabel* tlsLabel_;
  QPushButton* ok_;
  QPushButton* edit_;
  QStatusBar* status_;
  QMenu* menu_;
  QAction* styleReport_;
  QAction* styleIcon_;
  QAction* new_;
  QAction* editAction_;
  QAction* delete_;
  QAction* openFolder_;
  TViewStyle style_ = TViewStyle::Report;
  int menuRow_ = -1;
};

}  // namespace brevilo
