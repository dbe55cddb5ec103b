// The compose and send window: sender, Reply-To and In-Reply-To, the three
// recipient lists, subject, urgent flag, body, attachments and the encoding
// options of one outgoing mail, sent through an SMTP worker while the
// progress window shows the dialogue. Any number can be open; each has its
// own copy of the account and is destroyed when closed.
#pragma once
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/ComposeData.h"
#include "compose/ComposeRules.h"
#include "compose/Drafts.h"
#include "ui/WindowServices.h"

class QActionGroup;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace brevilo {

class TSmtpWorker;

// What the compose windows need from the main window; it fills this in once.
struct TSendMailHost {
  std::function<bool()> DebugMode;
  std::function<TEMailAccount*()> MainAccount;  // the current account (password sharing)
  TMessageStore StoreMessage;                   // stores a template into the open folder and lists it
  std::function<bool()> BringToFront;           // option: compose windows stay in front of the main window
  QWidget* MainWindow = nullptr;
  // The address selection window for the three lists (title, To, Cc, Bcc);
  // true when OK changed them. Unset: the window's own simple editor.
  std::function<bool(const std::string& title, std::vector<std::string>& to, std::vector<std::string>& cc,
                      std::vector<std::string>& bcc)>
      EditRecipients;
  // Addresses offered while the user types a recipient (the address book). Unset: none.
  std::function<std::vector<std::string>()> RecipientCompletions;
};

class TSendMailForm : public QWidget {
  Q_OBJECT
 public:
  // A window for a copy of account (options applied, From list filled).
  // host: the main window's hooks; it outlives every compose window.
  TSendMailForm(TWindowServices& services, const TSendMailHost& host, const TEMailAccount& account);
  ~TSendMailForm() override;

  // The window's content. After changing it from outside, call LoadFields.
  TComposeData& Data() { return data_; }
  void LoadFields();   // data -> controls
  void StoreFields();  // controls -> data
  // Fills the From list and selects the option choices by the account's captions.
  void ApplyAccountOptions(const TEMailAccount& account);
  // Shows the window as a new compose window does (owner, focus on the subject).
  void ShowWindow();

  // Drafts. The content as it is now counts as unchanged (no question on close).
  void MarkClean();
  // Whether the user changed anything since the window opened, was saved or sent.
  bool HasUnsavedChanges();
  // The window continues a draft the user kept; sending removes it.
  void AdoptDraft(const std::string& path) { keptDraft_.Adopt(path); }
  // Writes the autosave draft when the content changed since the last write;
  // false (and the reason in the status line) when it could not be written.
  bool AutosaveDraft();
  const std::string& AutosavePath() const { return autosaveDraft_.Path(); }
  const std::string& KeptDraftPath() const { return keptDraft_.Path(); }
  // Closing because the program ends: unsent changes are kept as a draft, no question.
  void CloseForExit();

  // Commands.
  // rawEdit: Ctrl+Shift+Alt was held on the send button. True when the mail went out.
  bool SendClick(bool rawEdit);
  void SaveAsTemplate();
  void AddFiles();
  void AddFileList(const std::vector<std::string>& paths);
  void DropFiles(const std::vector<std::string>& paths);
  void RenameAttachment(int row);
  void DeleteAttachments();
  void ReloadAttachments();
  void AddClipboardImage();
  void EditRecipients();
  void ToggleFromField();

  int SentCount() const { return sent_; }
  QString SentText() const;
  bool FromIsFreeText() const;

  // Controls, for the tests.
  QComboBox* FromBox() const { return from_; }
  QLineEdit* ReplyToEdit() const { return replyTo_; }
  QLineEdit* InReplyToEdit() const { return inReplyTo_; }
  QLineEdit* ToEdit() const { return to_; }
  QLineEdit* CcEdit() const { return cc_; }
  QLineEdit* BccEdit() const { return bcc_; }
  QComboBox* SubjectBox() const { return subject_; }
  QCheckBox* UrgentBox() const { return urgent_; }
  QPlainTextEdit* Memo() const { return memo_; }
  QTreeWidget* AttachList() const { return attach_; }
  QPushButton* SendButton() const { return send_; }
  QPushButton* CloseButton() const { return close_; }
  QPushButton* OptionsButton() const { return options_; }
  QMenu* OptionsMenu() const { return optionsMenu_; }
  QMenu* MemoMenu() const;
  QMenu* AttachMenu() const;
  QLabel* SentLabel() const { return sentLabel_; }
  QLabel* DraftStatusLabel() const { return draftStatus_; }

  // Every compose window still open (for the exit question).
  static std::vector<TSendMailForm*> OpenWindows();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  const TSendMailHost& host_;
  // SendMailForm.cpp: fields
  void BuildControls();
  void RefreshRecipientFields();
  void ApplyUrgentColour();
  void SetSent(int counter);
  void ResetSent() { SetSent(0); }
  bool DebugMode() const;
  void DebugNote(const std::string& text);
  // SendMailFormAttach.cpp
  QMenu* BuildAttachMenu();
  void RefreshAttachList();
  std::vector<int> SelectedAttachRows() const;
  // SendMailFormOptions.cpp
  QMenu* BuildOptionsMenu();
  void SelectOptionChoices();
  // SendMailFormRecipients.cpp: typed addresses and the keys that open the editor
  void StoreRecipientFields();
  bool RecipientKeyOpensEditor(QLineEdit* field, const QKeyEvent& key);
  void SetUpRecipientCompletion();
  // SendMailFormSend.cpp
  bool RunSend(bool rawEdit);
  // SendMailFormSentCopy.cpp
  bool ConfirmSendAgain();
  // A copy of what the worker will transmit, readable once it has finished.
  void SendSucceeded(const std::string& transmitted);
  // SendMailFormDrafts.cpp
  void SetUpDrafts();
  bool SaveDraftAndClose();
  void DraftSent();
  bool EditRecipientsFallback(const std::string& title, std::vector<std::string>& to, std::vector<std::string>& cc,
                              std::vector<std::string>& bcc);

  TComposeData data_;
  int sent_ = 0;
  int sentTotal_ = 0;     // successful sends from this window, edits or not
  bool sending_ = false;  // a send runs: the attachments are with the worker
  bool closeDecided_ = false;
  TDraftFile autosaveDraft_;
  TDraftFile keptDraft_;
  std::string baseline_;     // DraftSignature when the content was last clean
  std::string lastWritten_;  // DraftSignature of the last autosave
  QTimer* autosaveTimer_ = nullptr;
  QLabel* draftStatus_ = nullptr;
  bool loading_ = false;  // controls being filled: no change events
  QLabel* fromLabel_;
  QComboBox* from_;
  QLineEdit* replyTo_;
  QLineEdit* inReplyTo_;
  QLabel* toLabel_;
  QLabel* ccLabel_;
  QLabel* bccLabel_;
  QLineEdit* to_;
  QLineEdit* cc_;
  QLineEdit* bcc_;
  QLabel* subjectLabel_;
  QComboBox* subject_;
  QCheckBox* urgent_;
  QPlainTextEdit* memo_;
  QMenu* memoMenu_ = nullptr;
  QTreeWidget* attach_;
  QMenu* attachMenu_ = nullptr;
  QPushButton* send_;
  QPushButton* close_;
  QLabel* sentLabel_;
  QPushButton* options_;
  QMenu* optionsMenu_ = nullptr;
  // One radio group per option (subject, text, file name, extension).
  QActionGroup* optionGroups_[4] = {};
};

}  // namespace brevilo
