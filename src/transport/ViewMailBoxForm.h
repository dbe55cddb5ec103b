// The server mailbox window: lists the messages on the current account's
// POP3 or IMAP4 server, downloads chosen ones into the folder the main window
// shows, shows one without storing it, deletes on the server, records
// messages as downloaded, and checks periodically for new mail. Every server
// command runs on a worker thread; its handlers run on the UI thread.
#pragma once
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/ServerMailbox.h"

class QAction;
class QComboBox;
class QEventLoop;
class QLabel;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class QToolButton;
class QWidget;

namespace brevilo {

class TMailStore;
class TServerListModel;

class TViewMailBoxForm : public QMainWindow {
  Q_OBJECT
 public:
  TViewMailBoxForm(TEMailAccount& account, TMailStore& store, QWidget* parent = nullptr);
  ~TViewMailBoxForm() override;

  // Hooks into the main window (set by the program's start-up).
  std::function<void(const std::string& text)> DebugMessage;
  std::function<void()> StoredMessages;            // new files in the store: re-sort, refresh the main list
  std::function<bool()> KeepInFront;               // the main window's BringToFront option
  QWidget* OwnerWindow = nullptr;                  // the main window
  std::function<void(const std::string& caption, const std::string& text)> ShowText;
  std::function<void(const std::string& bytes)> ShowMessageBytes;  // the reader, without storing
  std::function<void(const std::string& text)> ShowNotice;        // the pop-up notice
  // Whether the user works in this window (the periodic check then waits).
  std::function<bool()> IsActiveWindow;

  // The main window's view-mailbox command: restore, show, focus the list-update button.
  void ShowFromMain();
  // Another account became current: forget the old account's list.
  void ClearForNewAccount();

  // Commands.
  void ActionUpdateListExecute();
  void ActionRetreExecute();
  void ActionRetreMemAndShowExecute();
  void ActionDeleteExecute();
  void ActionSetAsDownloadedExecute();
  void ShowHeaderText(int row);
  void SpeedButtonImap4FolderClick();
  void ComboBoxCheckPeriodicallySelect(int index);
  void TimerCheckPeriodicallyTimer();
  // The periodic check itself (the timer's work once it decided to run).
  void CheckForNewMail();
  void RefreshStatusBar();
  void UpdateCaption();

  TServerMailbox& Mailbox() { return box_; }
  QTableView* ListView() const { return list_; }
  TServerListModel* Model() const { return model_; }
  QComboBox* CheckPeriodCombo() const { return checkCombo_; }
  QComboBox* FolderCombo() const { return folderCombo_; }
  QTimer* CheckTimer() const { return timer_; }
  QLabel* CheckedOnLabel() const { return checkedOn_; }
  QString StatusText() const;
  QWidget* Imap4Panel() const { return topPanel_; }
  std::vector<TViewItem_Header*> SelectedItems() const;
  // Folder whose messages are listed (the raw, modified UTF-7 name).
  std::string FolderName() const;
  std::string ListedFolder() const { return listedFolder_; }

  QAction* Action_UpdateList;
  QAction* Action_Retre;
  QAction* Action_Retre_Mem_and_Show;
  QAction* Action_Delete;
  QAction* Action_SetAsDownloaded;
  QAction* Action_ShowHeaderText;

  // Result of the last worker run (1 done, 2 password refused or cancelled, 3 errors).
  int LastResult() const { return lastResult_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CreateControls();
  void PostStatusRefresh();
  void ListPopup(const QPoint& pos);
  bool AskPasswordIfNeeded();
  // Lists the headers; checkOnly ends early (periodic check) and shows no progress window.
  void ListHeaders(bool checkOnly);
  // Runs a prepared worker: in the modal progress window, or quietly for the
  // periodic check. Returns the result (1 ok, 2 password / cancel, 3 errors).
  int RunWorker(TMailboxWorker& w, bool quiet);
  // A handler decided the run is over (1 ok, 2 password, 3 errors); the first word counts.
  void SetRunResult(int result);
  void ProgressAddLine(const std::string& text);
  void ProgressSetStatus(const std::string& text);
  void FillFolderList(const std::vector<std::string>& frecv, bool fromFolderCommand);
  void DownloadSelected(const std::vector<TViewItem_Header*>& items, bool store);
  TViewItem_Header* ItemByUid(const std::string& uid) const;
  void NoteChecked();
  void RearmTimer();

  // Disables the periodic check while a command runs; restores its state after.
  class TTimerPause {
   public:
    explicit TTimerPause(QTimer* timer);
    ~TTimerPause();

   private:
    QTimer* timer_;
    bool wasActive_;
  };

  TEMailAccount& account_;
  TMailStore& store_;
  TServerMailbox box_;
  TServerListModel* model_;
  QTableView* list_;
  QWidget* topPanel_;
  QToolButton* folderButton_;
  QComboBox* folderCombo_;
  QPushButton* updateButton_;
  QPushButton* retreButton_;
  QPushButton* deleteButton_;
  QComboBox* checkCombo_;
  QLabel* checkedOn_;
  QLabel* status_;
  QMenu* popup_;
  QTimer* timer_;
  std::string listedFolder_;
  TDateTime lastCheckTime_ = 0;
  int popupRow_ = -1;
  bool statusPosted_ = false;
  bool quiet_ = false;           // the running worker has no progress window
  int quietResult_ = 0;
  QEventLoop* quietLoop_ = nullptr;
  TMailThread* running_ = nullptr;
  int lastResult_ = 0;
  bool lastFilesFlushed_ = false;  // the last worker finished and flushed the folders it wrote into
};

}  // namespace brevilo
