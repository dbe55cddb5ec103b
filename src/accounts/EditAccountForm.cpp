/*
 * Builds the account editor dialog: a display name above three tabs (receive, send, OAuth2 /
 * keyring) and a bottom row of presets, save and cancel buttons. SetState pushes a
 * TAccountEditorState into the controls and keeps it in loaded_, and State reads the controls
 * back. Clicking a login choice proposes a port, and together with the keyring box it reruns
 * RefreshLoginNotes, so the password notes and the IDLE box follow the choices. SaveEditor writes
 * the file through TEMailAccount::SaveAccountFile and then sends the typed client secret to the
 * keyring, while accept only checks the senders before closing.
 */
#include "accounts/EditAccountForm.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "accounts/DataFolder.h"
#include "accounts/EditAccountFormOAuth2.h"
#include "accounts/KeyringPassword.h"
#include "ui/QtUserDialogs.h"
#include "compose/SentCopy.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

// The buddy makes the label's mnemonic move focus to that control.
QLabel* Label(const char* caption, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setBuddy(buddy);
  return label;
}

// The range is kMinPort..kMaxPort, and QSpinBox clamps any value set outside it, including one
// loaded from a file or proposed by a login choice.
QSpinBox* PortField(const char* name, QWidget* parent) {
  auto* port = new QSpinBox(parent);
  port->setObjectName(name);
  port->setRange(kMinPort, kMaxPort);
  port->setAccessibleName("ポート");
  port->setMinimumWidth(70);
  return port;
}

// A Secret Service on the session bus, running or started on demand.
bool SecretServiceAvailable() {
  // With no connected session bus there is no interface, so the keyring counts as unavailable.
  QDBusConnection bus = QDBusConnection::sessionBus();
  QDBusConnectionInterface* names = bus.isConnected() ? bus.interface() : nullptr;
  if (!names) return false;
  const QString service = "org.freedesktop.secrets";
  if (names->isServiceRegistered(service)) return true;
  // An invalid reply, for example when the bus call fails, also counts as unavailable.
  const QDBusReply<QStringList> activatable = names->activatableServiceNames();
  return activatable.isValid() && activatable.value().contains(service);
}

// A disabled line edit that shows notes, such as the password notes set by RefreshLoginNotes, and
// never takes input.
QLineEdit* FixedText(const char* name, const char* text, QWidget* parent) {
  auto* edit = new QLineEdit(text, parent);
  edit->setObjectName(name);
  edit->setEnabled(false);
  return edit;
}

// A radio group built from one caption table, so a new login way is a new row there.
template <size_t N>
QGroupBox* LoginGroup(const char* name, const char* const (&captions)[N], QButtonGroup*& group, QWidget* parent) {
  // Each radio's button id is its row in captions, so checkedId() and Check() use the same numbers
  // as the caption tables and ReceiveLoginChoice / SendLoginChoice.
  auto* box = new QGroupBox("接続(ログイン)方法", parent);
  box->setObjectName(name);
  auto* layout = new QVBoxLayout(box);
  // The group is parented to the box, so it is deleted with it, and the caller's pointer is set
  // through the reference.
  group = new QButtonGroup(box);
  for (size_t i = 0; i < N; ++i) {
    auto* radio = new QRadioButton(QString::fromUtf8(captions[i]), box);
    // Object names run "POP3Login_0", "POP3Login_1" and so on in caption order.
    radio->setObjectName(QString(name) + "_" + QString::number(i));
    group->addButton(radio, static_cast<int>(i));
    layout->addWidget(radio);
  }
  return box;
}

QComboBox* ChoiceList(const char* name, const std::vector<std::string>& items, QWidget* parent) {
  auto* combo = new QComboBox(parent);
  combo->setObjectName(name);
  for (const auto& item : items) combo->addItem(Q(item));
  return combo;
}

void Select(QComboBox* combo, const std::string& caption) {
  // findText returns -1 for a caption not in the list, and the first item is then chosen instead,
  // so an unknown file value shows as the list's first entry.
  const int i = combo->findText(Q(caption));
  combo->setCurrentIndex(i >= 0 ? i : 0);
}

void Check(QButtonGroup* group, int index) {
  // An id with no button, such as -1, leaves the buttons as they are.
  if (QAbstractButton* b = group->button(index)) b->setChecked(true);
}

}  // namespace

TEditAccountForm::TEditAccountForm(TWindowServices& services, QWidget* parent)
    : QDialog(parent), services_(services) {
  setObjectName("EditAccountForm");
  setWindowTitle(kEditAccountCaption);
  // Set before any preset menu is built, and public so it can be changed after construction.
  SamplesPath = JoinPath(DataFolder(), kAccountSamplesFileName);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QFormLayout;
  dispName_ = new QLineEdit(this);
  dispName_->setObjectName("DispName");
  dispName_->setToolTip("保存したアカウント情報のリストに表示する名前");
  top->addRow(Label("リストに表示する名前: ", dispName_, this), dispName_);
  layout->addLayout(top);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName("PageControl1");
  layout->addWidget(tabs_, 1);

  // Receive tab.
  auto* receive = new QWidget(tabs_);
  auto* rl = new QVBoxLayout(receive);
  auto* rf = new QFormLayout;
  pop3Host_ = new QLineEdit(receive);
  pop3Host_->setObjectName("Pop3Host");
  pop3Port_ = PortField("Pop3Port", receive);
  auto* rHost = new QHBoxLayout;
  rHost->addWidget(pop3Host_, 1);
  rHost->addWidget(pop3Port_);
  rf->addRow(Label("サーバー: ", pop3Host_, receive), rHost);
  pop3User_ = new QLineEdit(receive);
  pop3User_->setObjectName("Pop3User");
  pop3User_->setToolTip("\"受信\"設定のユーザーIDを送信メールでも使います");
  rf->addRow(Label("ユーザーID: ", pop3User_, receive), pop3User_);
  // Shows only the note text from RefreshLoginNotes and never the password itself.
  pop3Pass_ = FixedText("Pop3Pass", "", receive);
  rf->addRow(Label("パスワード: ", pop3Pass_, receive), pop3Pass_);
  rl->addLayout(rf);
  rl->addWidget(LoginGroup("POP3Login", kReceiveLoginCaptions, pop3Login_, receive));
  useIdle_ = new QCheckBox("新着メールをすぐに受け取る (IMAP IDLE)(&I)", receive);
  useIdle_->setObjectName("CheckBox_UseIdle");
  useIdle_->setAccessibleName("新着メールをすぐに受け取る (IMAP IDLE)");
  useIdle_->setToolTip("このアカウントを読み込んでいる間、受信箱を見張り、届いたメールをすぐに知らせます。"
                       "IDLE のないサーバーでは定期チェックだけになります");
  rl->addWidget(useIdle_);
  rl->addStretch(1);
  tabs_->addTab(receive, "受信 (POP3 or IMAP4)");

  // Send tab.
  auto* send = new QWidget(tabs_);
  auto* sl = new QVBoxLayout(send);
  auto* sf = new QFormLayout;
  smtpHost_ = new QLineEdit(send);
  smtpHost_->setObjectName("SmtpHost");
  smtpPort_ = PortField("SmtpPort", send);
  auto* sHost = new QHBoxLayout;
  sHost->addWidget(smtpHost_, 1);
  sHost->addWidget(smtpPort_);
  sf->addRow(Label("サーバー: ", smtpHost_, send), sHost);
  auto* smtpUser = FixedText("SmtpUser", "* 受信のユーザーIDが使用されます", send);
  sf->addRow(Label("ユーザーID: ", smtpUser, send), smtpUser);
  smtpPass_ = FixedText("SmtpPass", "", send);
  sf->addRow(Label("パスワード: ", smtpPass_, send), smtpPass_);
  smtpFrom_ = new QComboBox(send);
  smtpFrom_->setObjectName("ComboBox_SmtpFrom");
  auto* editFrom = new QPushButton("編集(&E)", send);
  editFrom->setObjectName("Button_EditSmtpFrom");
  auto* fromRow = new QHBoxLayout;
  fromRow->addWidget(smtpFrom_, 1);
  fromRow->addWidget(editFrom);
  sf->addRow(Label(kSenderLabelCaption, smtpFrom_, send), fromRow);
  sl->addLayout(sf);
  sl->addWidget(LoginGroup("SmtpLogin", kSendLoginCaptions, smtpLogin_, send));
  auto* ef = new QFormLayout;
  subjectEncoding_ = ChoiceList("ComboBox_SubjectEncoding", SubjectEncodingItems(), send);
  textEncoding_ = ChoiceList("ComboBox_TextEncoding", TextEncodingItems(), send);
  filenameEncoding_ = ChoiceList("ComboBox_FilenameEncoding", FilenameEncodingItems(), send);
  fileExtProtection_ = ChoiceList("ComboBox_FileExtProtection", FileExtProtectionItems(), send);
  ef->addRow(Label("メール件名のエンコード形式: ", subjectEncoding_, send), subjectEncoding_);
  ef->addRow(Label("メール本文のエンコード形式: ", textEncoding_, send), textEncoding_);
  ef->addRow(Label("添付ファイル名のエンコード形式: ", filenameEncoding_, send), filenameEncoding_);
  ef->addRow(Label("添付ファイル名拡張子の保護策: ", fileExtProtection_, send), fileExtProtection_);
  sl->addLayout(ef);
  auto* signature = new QPushButton("Signature の編集", send);
  signature->setObjectName("Button_Signature");
  signature->setToolTip("送信メール作成時に自動挿入する署名（複数パターン）の設定");
  auto* mlPrefix = new QPushButton("件名のML情報フィルタの編集", send);
  mlPrefix->setObjectName("Button_MLPrefix");
  mlPrefix->setToolTip("返信・転送メール作成時に、元メールの件名からメーリングリストの通し番号等を除去するためのフィルタの設定");
  auto* lists = new QHBoxLayout;
  lists->addWidget(signature);
  lists->addWidget(mlPrefix);
  lists->addStretch(1);
  sl->addLayout(lists);
  auto* sentForm = new QFormLayout;
  sentFolder_ = new QLineEdit(send);
  sentFolder_->setObjectName("SentFolder");
  // The placeholder shows the folder used when the field is left empty.
  sentFolder_->setPlaceholderText(Q(JoinPath(DataFolder(), kDefaultSentFolderName)));
  sentFolder_->setToolTip("送信したメールを保存するフォルダ（空欄: データフォルダの \"送信済み\"）");
  sentForm->addRow(Label("送信済みフォルダ(&K): ", sentFolder_, send), sentFolder_);
  sl->addLayout(sentForm);
  sl->addStretch(1);
  tabs_->addTab(send, "送信 (SMTP)");
  oauth2_ = new TOAuth2AccountPage(tabs_);
  tabs_->addTab(oauth2_, "OAuth2 / キーリング");

  // Bottom row.
  presets_ = new QPushButton("設定例を読込む", this);
  presets_->setObjectName("Button_Presets");
  save_ = new QPushButton("保存 (&Save)", this);
  save_->setObjectName("Button_Save");
  // Enter in the dialog presses Save.
  save_->setDefault(true);
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("Button_Cancel");
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(presets_);
  bottom->addStretch(1);
  bottom->addWidget(save_);
  bottom->addWidget(cancel);
  layout->addLayout(bottom);

  // A login choice proposes its usual port while the port is still some choice's default.
  connect(pop3Login_, &QButtonGroup::idClicked, this, [this](int id) {
    // idClicked fires only on a user click, not on setChecked, so SetState's Check calls never
    // move the port. The port is set first, then the notes are refreshed for the new choice.
    pop3Port_->setValue(ProposedReceivePort(pop3Port_->value(), id));
    RefreshLoginNotes();
  });
  connect(smtpLogin_, &QButtonGroup::idClicked, this, [this](int id) {
    smtpPort_->setValue(ProposedSendPort(smtpPort_->value(), id));
    RefreshLoginNotes();
  });
  // setChecked in SetValues also emits toggled when the state changes, which refreshes the notes
  // mid-load, and SetState refreshes them once more at its end.
  connect(oauth2_->RememberBox(), &QCheckBox::toggled, this, &TEditAccountForm::RefreshLoginNotes);
  connect(editFrom, &QPushButton::clicked, this, &TEditAccountForm::EditSenders);
  connect(signature, &QPushButton::clicked, this, &TEditAccountForm::EditSignature);
  connect(mlPrefix, &QPushButton::clicked, this, &TEditAccountForm::EditMLPrefix);
  connect(presets_, &QPushButton::clicked, this, &TEditAccountForm::ShowPresetMenu);
  // Save goes through the overridden accept, which checks the senders and closes. It does not
  // write the file, which is SaveEditor's job.
  connect(save_, &QPushButton::clicked, this, &TEditAccountForm::accept);
  connect(cancel, &QPushButton::clicked, this, &TEditAccountForm::reject);

  resize(520, 560);
  // Runs last because SetState touches every control and relies on the connections above.
  FillEditorDefaults();
}

void TEditAccountForm::SetState(const TAccountEditorState& s) {
  dispName_->setText(Q(s.DispName));
  pop3Host_->setText(Q(s.POP3Host));
  pop3Port_->setValue(s.POP3Port);
  pop3User_->setText(Q(s.POP3User));
  // Port values are set before the login choices, and neither step changes the other here.
  Check(pop3Login_, s.ReceiveLogin);
  smtpHost_->setText(Q(s.SMTPHost));
  smtpPort_->setValue(s.SMTPPort);
  SetSenders(s.Senders);
  Check(smtpLogin_, s.SendLogin);
  Select(subjectEncoding_, s.SubjectEncoding);
  Select(textEncoding_, s.TextEncoding);
  Select(filenameEncoding_, s.FilenameEncoding);
  Select(fileExtProtection_, s.FileExtProtection);
  signature_ = s.Signature;
  mlPrefix_ = s.MLPreFix;
  oauth2_->SetValues(s.RememberPassword, s.OAuth2);
  useIdle_->setChecked(s.UseIdle);
  sentFolder_->setText(Q(s.SentFolder));
  // Kept so State can return HasLoaded, Found and Shown, which no control holds.
  loaded_ = s;
  tabs_->setCurrentIndex(s.Tab);
  RefreshLoginNotes();
}

void TEditAccountForm::RefreshLoginNotes() {
  const bool remember = oauth2_->RememberBox()->isChecked();
  // Asked once per editor: the answer does not change while it is open.
  if (remember && !keyringKnown_) {
    // The KeyringAvailable hook wins when set, otherwise the session bus is asked. While the box
    // has never been checked, keyringAvailable_ stays false and no bus query is made.
    keyringAvailable_ = KeyringAvailable ? KeyringAvailable() : SecretServiceAvailable();
    keyringKnown_ = true;
  }
  const auto show = [&](QLineEdit* edit, TPasswordUse use) {
    const TPasswordNote note = PasswordNote(use, remember, keyringAvailable_);
    edit->setText(Q(note.text));
    edit->setToolTip(Q(note.toolTip));
  };
  // checkedId() is -1 when no radio is checked, and it is passed on as is.
  show(pop3Pass_, ReceivePasswordUse(pop3Login_->checkedId()));
  show(smtpPass_, SendPasswordUse(smtpLogin_->checkedId()));
  // Only enables or disables the box, so its checked state survives a switch to POP3 and is still
  // returned by State.
  useIdle_->setEnabled(ReceiveLoginIsImap(pop3Login_->checkedId()));
}

TAccountEditorState TEditAccountForm::State() const {
  TAccountEditorState s;
  // The display name keeps its spaces, while hosts, user and sent folder are trimmed.
  s.DispName = S(dispName_->text());
  s.POP3Host = S(pop3Host_->text().trimmed());
  s.POP3Port = pop3Port_->value();
  s.POP3User = S(pop3User_->text().trimmed());
  s.ReceiveLogin = pop3Login_->checkedId();
  s.SMTPHost = S(smtpHost_->text().trimmed());
  s.SMTPPort = smtpPort_->value();
  // Every sender in the list is returned in list order, not only the current one.
  for (int i = 0; i < smtpFrom_->count(); ++i) s.Senders.push_back(S(smtpFrom_->itemText(i)));
  s.SendLogin = smtpLogin_->checkedId();
  s.SubjectEncoding = S(subjectEncoding_->currentText());
  s.TextEncoding = S(textEncoding_->currentText());
  s.FilenameEncoding = S(filenameEncoding_->currentText());
  s.FileExtProtection = S(fileExtProtection_->currentText());
  s.Signature = signature_;
  s.MLPreFix = mlPrefix_;
  s.SentFolder = S(sentFolder_->text().trimmed());
  s.HasLoaded = loaded_.HasLoaded;
  s.Found = loaded_.Found;
  s.Shown = loaded_.Shown;
  s.Tab = tabs_->currentIndex();
  oauth2_->Values(s.RememberPassword, s.OAuth2);
  s.UseIdle = useIdle_->isChecked();
  return s;
}

void TEditAccountForm::FillEditorDefaults() {
  TAccountEditorState s;
  brevilo::FillEditorDefaults(s);
  SetState(s);
}

void TEditAccountForm::LoadEditorFromKeys(const std::vector<std::string>& lines) {
  TAccountEditorState s;
  brevilo::LoadEditorFromKeys(s, lines);
  SetState(s);
}

bool TEditAccountForm::SaveEditor(const std::string& path) const {
  // State() is built twice. If the file cannot be written, the function returns before the keyring
  // is touched.
  if (!TEMailAccount::SaveAccountFile(EditorValues(State()), path)) return false;
  // The client secret goes to the keyring only; without one it is kept nowhere.
  const std::string secret = oauth2_->TypedClientSecret();
  if (!secret.empty())
    ProcessKeyring()->Store(path, TSecretKind::ClientSecret, "Brevilo OAuth2 client: " + State().DispName, secret);
  return true;
}

void TEditAccountForm::accept() {
  const TAccountEditorState s = State();
  // When ConfirmSenders refuses, QDialog::accept is skipped, so no accepted result is produced.
  if (!ConfirmSenders(Dialogs(), s.POP3User, s.Senders)) return;  // the editor stays open
  QDialog::accept();
}

void TEditAccountForm::SetSenders(const std::vector<std::string>& senders) {
  smtpFrom_->clear();
  for (const auto& s : senders) smtpFrom_->addItem(Q(s));
  // With no senders, index -1 leaves the combo blank.
  smtpFrom_->setCurrentIndex(senders.empty() ? -1 : 0);
}

void TEditAccountForm::EditSenders() {
  // The editor works on a copy of the current list, which replaces the combo only when EditSenders
  // returns true.
  std::vector<std::string> senders = State().Senders;
  if (brevilo::EditSenders(Dialogs(), senders)) SetSenders(senders);
}

// The signature is edited in place in signature_ and reaches the file only through State().
void TEditAccountForm::EditSignature() { brevilo::EditSignature(Dialogs(), signature_); }

void TEditAccountForm::EditMLPrefix() { brevilo::EditMLPrefix(Dialogs(), mlPrefix_); }

QMenu* TEditAccountForm::BuildPresetMenu() {
  // The previous menu and its actions are deleted on every build, so the returned pointer is valid
  // only until the next call.
  delete presetMenu_;
  presetMenu_ = new QMenu(this);
  presetMenu_->setObjectName("PopupMenu_Presets");
  std::vector<std::string> lines;
  // A missing or unreadable presets file shows an error, but the menu is still built with the web
  // mail entry alone.
  if (!FileExists(SamplesPath) || !LoadTextLines(lines, SamplesPath)) {
    Dialogs().MessageBox({MissingPresetsMessage(), kEditAccountCaption, TDialogButtons::Ok, TDialogIcon::Error});
  } else {
    for (auto& preset : PresetMenuBlocks(lines)) {
      QAction* a = presetMenu_->addAction(Q(preset.caption));
      // Each action owns its block by move, and triggering it rebuilds the whole state from that
      // block through SetState, not merged with what the controls hold.
      connect(a, &QAction::triggered, this, [this, block = std::move(preset.lines)] { LoadEditorFromKeys(block); });
    }
    presetMenu_->addSeparator();
  }
  QAction* web = presetMenu_->addAction(kWebMailPresetCaption);
  connect(web, &QAction::triggered, this, [this] {
    std::vector<std::string> block;
    if (AskWebMailPreset(Dialogs(), block)) LoadEditorFromKeys(block);
  });
  return presetMenu_;
}

void TEditAccountForm::ShowPresetMenu() {
  // The menu opens under the button's bottom-left corner and blocks until an entry is chosen or it
  // is dismissed.
  BuildPresetMenu()->exec(presets_->mapToGlobal(QPoint(0, presets_->height())));
}

}  // namespace brevilo
