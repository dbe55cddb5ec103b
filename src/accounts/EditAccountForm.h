// The account editor: shows a TAccountEditorState in its controls and writes
// the account file. Opened anew, modally, for every new or edited account.
#pragma once
#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "accounts/AccountEditor.h"
#include "ui/WindowServices.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QTabWidget;

namespace brevilo {
class TOAuth2AccountPage;
}

namespace brevilo {

class TEditAccountForm : public QDialog {
  Q_OBJECT
 public:
  explicit TEditAccountForm(TWindowServices& services, QWidget* parent = nullptr);

  void SetState(const TAccountEditorState& state);
  TAccountEditorState State() const;

  void FillEditorDefaults();
  void LoadEditorFromKeys(const std::vector<std::string>& lines);
  // Writes the account file through the editor's save; false when it could not be written.
  bool SaveEditor(const std::string& path) const;

  // The presets menu as it is when the button is pressed (rebuilt each time;
  // tells the user first when the presets file is missing).
  QMenu* BuildPresetMenu();
  // The presets file (the data folder's "AccountSamles.txt" unless set).
  std::string SamplesPath;

  // Controls the tests and the window's own handlers use.
  QLineEdit* DispNameEdit() const { return dispName_; }
  QLineEdit* Pop3UserEdit() const { return pop3User_; }
  QComboBox* SenderList() const { return smtpFrom_; }
  QSpinBox* Pop3PortBox() const { return pop3Port_; }
  QSpinBox* SmtpPortBox() const { return smtpPort_; }
  QButtonGroup* ReceiveLoginGroup() const { return pop3Login_; }
  QButtonGroup* SendLoginGroup() const { return smtpLogin_; }
  QLineEdit* SentFolderEdit() const { return sentFolder_; }
  QPushButton* SaveButton() const { return save_; }
  TOAuth2AccountPage* OAuth2Page() const { return oauth2_; }
  QLineEdit* Pop3PassNote() const { return pop3Pass_; }
  QLineEdit* SmtpPassNote() const { return smtpPass_; }
  QCheckBox* UseIdleBox() const { return useIdle_; }
  // Whether a desktop keyring answers; unset: ask the session bus (tests set it).
  std::function<bool()> KeyringAvailable;

 public slots:
  void accept() override;

 private:
  // The program's dialogs and progress window, handed in at construction.
  IUserDialogs& Dialogs() const { return services_.Dialogs(); }
  TWindowServices& services_;
  void EditSenders();
  void EditSignature();
  void EditMLPrefix();
  void ShowPresetMenu();
  void SetSenders(const std::vector<std::string>& senders);
  // The password notes and the IDLE box follow the login choices and the keyring option.
  void RefreshLoginNotes();

  QTabWidget* tabs_;
  QLineEdit* dispName_;
  QLineEdit* pop3Host_;
  QSpinBox* pop3Port_;
  QLineEdit* pop3User_;
  QButtonGroup* pop3Login_;
  QLineEdit* smtpHost_;
  QSpinBox* smtpPort_;
  QComboBox* smtpFrom_;
  QButtonGroup* smtpLogin_;
  QComboBox* subjectEncoding_;
  QComboBox* textEncoding_;
  QComboBox* filenameEncoding_;
  QComboBox* fileExtProtection_;
  QPushButton* presets_;
  QPushButton* save_;
  QMenu* presetMenu_ = nullptr;
  TOAuth2AccountPage* oauth2_;
  std::string signature_;  // quoted comma lists kept outside the controls
  std::string mlPrefix_;
  QLineEdit* sentFolder_;
  QLineEdit* pop3Pass_;
  QLineEdit* smtpPass_;
  QCheckBox* useIdle_;
  bool keyringKnown_ = false;
  bool keyringAvailable_ = false;
  TAccountEditorState loaded_;  // what SetState showed: values found in the file
};

}  // namespace brevilo
