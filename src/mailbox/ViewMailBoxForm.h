// The server mailbox window: the questions, the password prompt, the row
// model and the timer around the account's mailbox controller, which lists
// the messages on the POP3 or IMAP4 server, downloads chosen ones into the
// folder the main window shows, shows one without storing it, deletes on the
// server, records messages as downloaded and checks periodically for new
// mail. Commands run on a worker thread whose events are posted here; one
// command at a time, the periodic check included.
#pragma once
#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/WorkerRunner.h"
#include "transport/MailboxController.h"
#include "ui/WindowServices.h"

class QAction;
class QComboBox;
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
  TViewMailBoxForm(TWindowServices& services, TEMailAccount& account, TMailStore& store,
                   QWidget* parent = nullptr);
  ~TViewMailBoxForm() override;

  // Hooks into the main window (set by the program's start-up).
  std::function<void(const std::string& text)> DebugMessage;
  std::function<void()> StoredMessages;            // a download run added rows to the store
  std::function<bool()> KeepInFront;               // the main window's BringToFront option
  QWidget* OwnerWindow = nullptr;                  // the main window
  std::function<void(const std::string& caption, const std::string& text)> ShowText;
  std::function<void(const std::string& bytes)> ShowMessageBytes;  // the reader, without storing
  std::function<void(const std::string& text)> ShowNotice;        // the pop-up notice
  // Whether the user works in this window (the periodic check then waits).
  std::function<bool()> IsActiveWindow;
  // A command reached the server and ended well: the password is good.
  std::function<void()> LoggedIn;

  // The main window's view-mailbox command: restore, show, focus the list-update button.
  void ShowFromMain();
  // Another account became current: forget the old account's list.
  void ClearForNewAccount();
  // Whether the current account may change now; says why not (a command runs).
  bool MayChangeAccount();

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
  // The check, now or as soon as the running command ended (the server said new mail came).
  void CheckSoon();
  void RefreshStatusBar();
  void UpdateCaption();

  TMailboxController& Mailbox() { return box_; }
  QTableView* ListView() const { return list_; }
  TServerListModel* Model() const { return model_; }
  QComboBox* CheckPeriodCombo() const { return checkCombo_; }
  QComboBox* FolderCombo() const { return folderCombo_; }
  QTimer* CheckTimer() const { return timer_; }
  QLabel* CheckedOnLabel() const { return checkedOn_; }
  QString StatusText() const;
  // The status bar's report of the last failure; "" after a success.
  QString ErrorText() const;
  QWidget* Imap4Panel() const { return topPanel_; }
  std::vector<TViewItem_Header*> SelectedItems() const;
  // Folder whose messages are to be listed (the raw, modified UTF-7 name).
  std::string FolderName() const;
  std::string ListedFolder() const { return box_.ListedFolder(); }

  QAction* Action_UpdateList;
  QAction* Action_Retre;
  QAction* Action_Retre_Mem_and_Show;
  QAction* Action_Delete;
  QAction* Action_SetAsDownloaded;
  QAction* Action_ShowHeaderText;

  // The outcome of the last command that ended.
  const TRunOutcome& LastOutcome() const { return box_.LastOutcome(); }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  void CreateControls();
  void PostStatusRefresh();
  void ListPopup(const QPoint& pos);
  bool AskPasswordIfNeeded();
  // Begins a command; false (the user told why) when another one runs.
  // Modal commands show the progress window until they end; the periodic
  // check runs in the background and ends in CheckEnded.
  bool RunCommand(const TMailboxRequest& request, const std::string& what, bool modal);
  // A worker's event, on the UI thread.
  void OnEvent(const TMailboxEvent& event);
  // Tells the user how a command ended: a failure in the status bar and a
  // message box naming what failed; a refused password is forgotten.
  void Report(const std::string& what, const TRunOutcome& outcome, bool messageBox = true);
  void CheckEnded();
  void RunPendingCheck();
  // Lets go of a running periodic check.
  void StopCheck();
  void FillFolderList(const std::vector<std::string>& names, bool fromFolderCommand);
  void FolderChosen();
  void DownloadSelected(const std::vector<TViewItem_Header*>& items, bool store);
  void NoteChecked(bool ok);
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
  TMailboxController box_;
  TUiPoster poster_;                 // before the worker: it shuts down after it let go
  TWorkerPtr<TMailThread> checker_;  // the periodic check running in the background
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
  QLabel* error_;
  QMenu* popup_;
  QTimer* timer_;
  int popupRow_ = -1;
  bool statusPosted_ = false;
  bool checkFailedBefore_ = false;  // the last periodic check failed (told once per streak)
  bool checkPending_ = false;       // CheckSoon came while a command ran
  std::string shown_;               // the message fetched to show without storing
};

}  // namespace brevilo
