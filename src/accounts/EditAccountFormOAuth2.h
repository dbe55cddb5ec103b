// The account editor's "OAuth2 / キーリング" page: keeping the password in the
// desktop keyring, the provider (a preset or own endpoints), client id and
// secret, the SASL mechanism, or a token command.
#pragma once
#include <QWidget>
#include <string>

#include "accounts/OAuth2Settings.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace brevilo {

class TOAuth2AccountPage : public QWidget {
 public:
  explicit TOAuth2AccountPage(QWidget* parent = nullptr);

  void SetValues(bool rememberPassword, const TAccountOAuth2& settings);
  void Values(bool& rememberPassword, TAccountOAuth2& settings) const;
  // The client secret typed in this edit ("" when untouched); it goes to the keyring, never to the file.
  std::string TypedClientSecret() const;

  QComboBox* PresetList() const { return preset_; }
  QCheckBox* RememberBox() const { return remember_; }

 private:
  void PresetChosen();
  QCheckBox* remember_;
  QComboBox* preset_;
  QLineEdit* authUrl_;
  QLineEdit* tokenUrl_;
  QLineEdit* scope_;
  QLineEdit* clientId_;
  QLineEdit* clientSecret_;
  QComboBox* mechanism_;
  QLineEdit* tokenCommand_;
};

}  // namespace brevilo
