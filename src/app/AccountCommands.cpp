// Main window commands about the current account: choosing it, the
// enabling that depends on it, the signature editor, the provisional
// functions switch and the about box.
#include <QAction>
#include <filesystem>

#include "accounts/AccountEditor.h"
#include "accounts/DataFolder.h"
#include "accounts/SelectAccountForm.h"
#include "accounts/Settings.h"
#include "app/AboutForm.h"
#include "app/MainForm.h"
#include "ui/QtUserDialogs.h"
#include "transport/AuthMechanisms.h"

namespace brevilo {

void TMainForm::ConnectAccountCommands() {
  selectAccountForm_ = new TSelectAccountForm(services_, this);
  selectAccountForm_->DebugMessage = [this](const std::string& text) { DebugMessage(text); };
  selectAccountForm_->AccountEdited = [this](const std::string& file) { AccountFileEdited(file); };

  connect(acts_.Action_SelectAccount, &QAction::triggered, this, &TMainForm::ActionSelectAccountExecute);
  connect(acts_.Action_EditSMTPSignature, &QAction::triggered, this, &TMainForm::ActionEditSMTPSignatureExecute);
  connect(acts_.Action_ProvisionalFunction, &QAction::triggered, this, [this] {
    SetProvisionalMode(ProvisionalFunctionsEnabled());
    DebugMessage(ProvisionalFunctionsEnabled() ? "Provisional Functions are Enabled."
                                               : "Provisional Functions are Disabled.");
  });
  // Leaving DEBUG mode also ends the provisional functions.
  connect(acts_.Action_DebugMode, &QAction::toggled, this,
          [this] { SetProvisionalMode(ProvisionalFunctionsEnabled()); });
  connect(acts_.Action_About, &QAction::triggered, this, [this] {
    TAboutForm about(this);
    about.exec();
  });
  ApplyAccountState();  // no account yet
}

bool TMainForm::ProvisionalFunctionsEnabled() const {
  return DebugMode() && acts_.Action_ProvisionalFunction->isChecked();
}

void TMainForm::ActionSelectAccountExecute() {
  if (MayChangeAccount && !MayChangeAccount()) return;
  std::string file;
  if (!selectAccountForm_->SelectAccount(file)) return;
  if (file.empty()) {
    Dialogs().MessageBox({"ERROR: アカウントが選択されていません", S(windowTitle()), TDialogButtons::Ok,
                          TDialogIcon::Error});
  } else {
    if (BeforeAccountChange) BeforeAccountChange();  // the server window lets go of the old account
    account_.LoadFromFile(file, false);
    WriteSetting(kSettingAccountFileName, std::filesystem::path(file).filename().string());
    if (AfterAccountChange) AfterAccountChange();  // the server window refreshes and clears its list
  }
  ApplyAccountState();
}

void TMainForm::AccountFileEdited(const std::string& file) {
  account_.Reload();
  OfferAccountSync(Dialogs(), file, AccountCopyHolders ? AccountCopyHolders() : std::vector<TAccountCopyHolder>{});
  ApplyAccountState();
}

void TMainForm::ActionEditSMTPSignatureExecute() {
  if (!EditQuotedLines(Dialogs(), "Edit Text: SMTP Signature", account_.SMTPSignature)) return;
  // Without an account there is no file to keep the signature in.
  if (!account_.FileName.empty()) account_.SaveToFile(false);
}

}  // namespace brevilo
