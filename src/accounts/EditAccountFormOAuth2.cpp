/*
 * Builds the OAuth2 / keyring tab: the keyring check box, a provider choice, endpoint and scope
 * fields, client ID and secret, SASL mechanism and token command. SetValues fills the controls
 * from an account's TAccountOAuth2 and shows a preset's endpoints and scope where the account
 * leaves them empty. Values reads the controls back and blanks any value still equal to the
 * preset's. Choosing a provider copies its endpoints and scope into the fields, and the client
 * secret is never loaded, so TypedClientSecret returns only what was typed.
 */
#include "accounts/EditAccountFormOAuth2.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "ui/QtUserDialogs.h"
#include "oauth/ProviderPresets.h"

namespace brevilo {
namespace {

// Its item data is empty, so choosing it stores an empty Preset.
constexpr const char* kOwnProvider = "個別に設定";
// Its item data is empty, so choosing it stores an empty Mechanism.
constexpr const char* kAutoMechanism = "自動 (サーバーの対応から選ぶ)";

QLineEdit* Field(const char* name, const char* accessible, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setAccessibleName(QString::fromUtf8(accessible));
  return edit;
}

QLabel* Buddy(const char* caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setBuddy(buddy);
  return label;
}

}  // namespace

TOAuth2AccountPage::TOAuth2AccountPage(QWidget* parent) : QWidget(parent) {
  setObjectName("OAuth2Page");
  auto* layout = new QVBoxLayout(this);
  remember_ = new QCheckBox("パスワードをデスクトップのキーリングに保存する(&K)", this);
  remember_->setObjectName("CheckBox_RememberPassword");
  remember_->setToolTip("保存したパスワードは次回から尋ねません。サーバーに拒否されたら消します");
  layout->addWidget(remember_);

  auto* box = new QGroupBox("OAuth2 (受信・送信の方法で OAuth2 を選んだとき)", this);
  box->setObjectName("GroupBox_OAuth2");
  auto* form = new QFormLayout(box);
  preset_ = new QComboBox(box);
  preset_->setObjectName("ComboBox_OAuth2Preset");
  preset_->setAccessibleName("OAuth2 のプロバイダー");
  preset_->addItem(kOwnProvider, QString());
  // Item data is the preset's name, so findData in SetValues matches a stored Preset by name and
  // Values writes that name back.
  for (const auto& p : OAuth2Presets()) preset_->addItem(QString::fromUtf8(p.name), QString::fromUtf8(p.name));
  form->addRow(Buddy("プロバイダー(&P): ", preset_, box), preset_);
  authUrl_ = Field("OAuth2AuthUrl", "認可エンドポイント", box);
  form->addRow(Buddy("認可エンドポイント: ", authUrl_, box), authUrl_);
  tokenUrl_ = Field("OAuth2TokenUrl", "トークンエンドポイント", box);
  form->addRow(Buddy("トークンエンドポイント: ", tokenUrl_, box), tokenUrl_);
  scope_ = Field("OAuth2Scope", "スコープ", box);
  form->addRow(Buddy("スコープ: ", scope_, box), scope_);
  clientId_ = Field("OAuth2ClientId", "クライアント ID", box);
  clientId_->setPlaceholderText("空欄: このビルドの既定値");
  form->addRow(Buddy("クライアント ID: ", clientId_, box), clientId_);
  clientSecret_ = Field("OAuth2ClientSecret", "クライアント シークレット", box);
  clientSecret_->setEchoMode(QLineEdit::Password);
  clientSecret_->setToolTip("キーリングにだけ保存します (アカウントのファイルには書きません)");
  form->addRow(Buddy("クライアント シークレット: ", clientSecret_, box), clientSecret_);
  mechanism_ = new QComboBox(box);
  mechanism_->setObjectName("ComboBox_OAuth2Mechanism");
  mechanism_->setAccessibleName("SASL の方式");
  mechanism_->addItem(kAutoMechanism, QString());
  mechanism_->addItem("XOAUTH2", "XOAUTH2");
  mechanism_->addItem("OAUTHBEARER", "OAUTHBEARER");
  form->addRow(Buddy("SASL の方式(&M): ", mechanism_, box), mechanism_);
  tokenCommand_ = Field("OAuth2TokenCommand", "トークンを出力するコマンド", box);
  tokenCommand_->setPlaceholderText("\"プログラム\",\"引数\",... (空欄: ブラウザでサインイン)");
  tokenCommand_->setToolTip("標準出力の 1 行目をアクセストークンとして使います。シェルは通しません");
  form->addRow(Buddy("トークンのコマンド: ", tokenCommand_, box), tokenCommand_);
  layout->addWidget(box);
  layout->addStretch(1);
  // activated fires only on a user choice, not on setCurrentIndex in SetValues, so loading an
  // account never overwrites its stored fields.
  connect(preset_, &QComboBox::activated, this, [this] { PresetChosen(); });
}

void TOAuth2AccountPage::PresetChosen() {
  const TOAuth2Preset* p = FindOAuth2Preset(S(preset_->currentData().toString()));
  // When the data matches no preset, the fields are left as typed. Client ID, mechanism and
  // command are never touched by a preset choice.
  if (!p) return;
  authUrl_->setText(QString::fromUtf8(p->authUrl));
  tokenUrl_->setText(QString::fromUtf8(p->tokenUrl));
  scope_->setText(QString::fromUtf8(p->scope));
}

void TOAuth2AccountPage::SetValues(bool rememberPassword, const TAccountOAuth2& s) {
  remember_->setChecked(rememberPassword);
  const int preset = preset_->findData(Q(s.Preset));
  preset_->setCurrentIndex(preset >= 0 ? preset : 0);
  const TOAuth2Preset* p = FindOAuth2Preset(s.Preset);
  // A non-empty stored value wins. With Preset set and AuthUrl empty, the preset's authUrl is
  // shown, and with no matching preset an empty value shows as empty.
  authUrl_->setText(Q(!s.AuthUrl.empty() || !p ? s.AuthUrl : p->authUrl));
  tokenUrl_->setText(Q(!s.TokenUrl.empty() || !p ? s.TokenUrl : p->tokenUrl));
  scope_->setText(Q(!s.Scope.empty() || !p ? s.Scope : p->scope));
  clientId_->setText(Q(s.ClientId));
  // The secret field starts empty each time an account is shown.
  clientSecret_->clear();  // a stored secret is never shown; typing one replaces it
  const int mechanism = mechanism_->findData(Q(s.Mechanism));
  mechanism_->setCurrentIndex(mechanism >= 0 ? mechanism : 0);
  tokenCommand_->setText(Q(s.TokenCommand));
}

void TOAuth2AccountPage::Values(bool& rememberPassword, TAccountOAuth2& s) const {
  rememberPassword = remember_->isChecked();
  s.Preset = S(preset_->currentData().toString());
  s.AuthUrl = S(authUrl_->text().trimmed());
  s.TokenUrl = S(tokenUrl_->text().trimmed());
  s.Scope = S(scope_->text().trimmed());
  // A preset's own values are not written out, so a later fix of the preset reaches the account.
  if (const TOAuth2Preset* p = FindOAuth2Preset(s.Preset)) {
    // Example: a scope left exactly at the preset's scope is written as "", while an edited scope
    // is kept. The comparison uses the trimmed text.
    if (s.AuthUrl == p->authUrl) s.AuthUrl.clear();
    if (s.TokenUrl == p->tokenUrl) s.TokenUrl.clear();
    if (s.Scope == p->scope) s.Scope.clear();
  }
  s.ClientId = S(clientId_->text().trimmed());
  s.Mechanism = S(mechanism_->currentData().toString());
  s.TokenCommand = S(tokenCommand_->text().trimmed());
}

// Returned untrimmed, unlike the other fields, and empty unless something was typed since
// SetValues.
std::string TOAuth2AccountPage::TypedClientSecret() const { return S(clientSecret_->text()); }

}  // namespace brevilo
