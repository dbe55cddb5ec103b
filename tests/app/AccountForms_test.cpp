/*
 * Tests the account list form and the account editor on their own, without the main window. The
 * cases cover creating an account from an empty list or from a preset block, file naming on save,
 * the sender check on edit, deletion, the list's menus and view style, and the editor's captions,
 * password notes, presets and ports. Forms that run modally are driven by WhenModal callbacks
 * queued before the blocking call. Message, choice and input answers are queued on the scripted
 * dialogs in the order the code asks for them. Saved accounts are read back with
 * TEMailAccount::LoadFromFile to check what reached the disk.
 */
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "AppTestSupport.h"
#include "accounts/EditAccountForm.h"
#include "accounts/EditAccountFormOAuth2.h"
#include "accounts/SelectAccountForm.h"
#include "accounts/Settings.h"
#include "mail/TextFile.h"
#include "oauth/AccountTokens.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Runs fn on the modal window of type T once it is up and ready (polled from
// the event loop, so it works inside exec()).
template <class T>
void WhenModal(std::function<void(T*)> fn, std::function<bool(T*)> ready = {}) {
  // The timer has no parent and deletes itself once fn has run. A window that never appears, or
  // never becomes ready, keeps it polling.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn, ready] {
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    // An empty ready function counts as ready. Otherwise a false answer waits for the next 5 ms
    // tick, so fn can wait for a list to fill instead of firing when the window first shows.
    if (!w || (ready && !ready(w))) return;
    timer->stop();
    // deleteLater, because the timer is still inside its own timeout signal.
    timer->deleteLater();
    fn(w);
  });
  timer->start();
}

// Ends every line with CRLF, the last one included: {"x","y"} gives "x\r\ny\r\n".
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

class AccountFormsTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    accounts_ = AccountsFolder();
  }
  // Path of an account file inside this test's accounts folder.
  std::string File(const std::string& name) const { return JoinPath(accounts_, name); }
  void WriteAccount(const std::string& name, const std::vector<std::string>& lines) {
    WriteFile(File(name), Lines(lines));
  }
  // Fills the editor's main fields the way a user types them.
  static void Fill(TEditAccountForm* e, const std::string& name, const std::string& user,
                   const std::vector<std::string>& senders) {
    // Starts from the editor's current state, so ports, logins and every field not set here keep
    // their defaults or loaded values.
    TAccountEditorState s = e->State();
    s.DispName = name;
    s.POP3Host = "pop.example.jp";
    s.POP3User = user;
    s.SMTPHost = "smtp.example.jp";
    s.Senders = senders;
    e->SetState(s);
  }
  std::string accounts_;
};

TEST_F(AccountFormsTest, EmptyListAsksAndCreatesAnAccountTheCoreReadsBack) {
  TSelectAccountForm form(services);
  // With an empty accounts folder, SelectAccount first asks whether to create an account. Yes
  // opens the editor.
  dialogs.AnswerMessage(TDialogResult::Yes);  // "create?"
  WhenModal<TEditAccountForm>([](TEditAccountForm* e) {
    EXPECT_EQ(e->windowTitle(), "アカウント情報の編集");
    Fill(e, "仕事", "taro", {"Taro <taro@example.jp>"});
    QTest::mouseClick(e->SaveButton(), Qt::LeftButton);
  });
  // The list form is already modal while the editor runs, so its callback waits until the new row
  // is there before pressing OK.
  WhenModal<TSelectAccountForm>([](TSelectAccountForm* f) { f->accept(); },
                                [](TSelectAccountForm* f) { return f->RowCount() > 0; });
  std::string chosen;
  // SelectAccount returns true on OK and puts the chosen file's path into chosen.
  ASSERT_TRUE(form.SelectAccount(chosen));
  ASSERT_GE(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "アカウント情報を新規作成しますか？");
  EXPECT_EQ(dialogs.asked[0].title, "アカウント設定の読込み");
  // The sender's address starts with taro, the same as the POP3 user, so no mismatch question is
  // added.
  EXPECT_EQ(dialogs.asked.size(), 1u);  // user ID and sender agree: no check question
  // The file takes the display name plus .txt, and the new account is the row that ends up
  // selected.
  EXPECT_EQ(chosen, File("仕事.txt"));  // the new account is the selected row

  TEMailAccount a;
  a.LoadFromFile(chosen, false);
  EXPECT_EQ(a.DispName, "仕事");
  EXPECT_EQ(a.POP3Host, "pop.example.jp");
  EXPECT_EQ(a.POP3User, "taro");
  // No port or login was set, so these are the editor's defaults for a new account: POP3 over SSL
  // on 995 and SMTP over SSL on 465.
  EXPECT_EQ(a.POP3Port, 995);
  EXPECT_TRUE(a.PopOverSsl);
  EXPECT_FALSE(a.POP3Apop);
  EXPECT_EQ(a.SMTPPort, 465);
  EXPECT_TRUE(a.SmtpOverSsl);
  // The sender list is stored with each entry in quotes.
  EXPECT_EQ(a.SMTPFrom, "\"Taro <taro@example.jp>\"");
  EXPECT_EQ(a.SMTPTextEncoding, "UTF-8 + Base64");
  // The status line shows each host with its port in parentheses.
  EXPECT_EQ(form.StatusText(), "pop.example.jp(995), smtp.example.jp(465)");
}

TEST_F(AccountFormsTest, NewAccountFromAPresetBlock) {
  // The samples file is split into blocks by blank lines. Each named block is a preset that the
  // choice dialog offers.
  WriteFile(JoinPath(DataFolder(), "AccountSamles.txt"),
            Lines({"設定例", "", "DispName=Alpha", "POP3Host=pop.alpha.example", "", "DispName=Beta",
                   "POP3Host=pop.beta.example", "POP3User=b", "POP3Login=POP3 by APOP", "SMTPHost=smtp.beta.example",
                   "SMTPFrom=\"b@beta.example\""}));
  TSelectAccountForm form(services);
  dialogs.AnswerChoice(1);  // the second block
  WhenModal<TEditAccountForm>([](TEditAccountForm* e) {
    EXPECT_EQ(e->DispNameEdit()->text(), "Beta");
    QTest::mouseClick(e->SaveButton(), Qt::LeftButton);
  });
  form.NewAccount();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "choose");
  EXPECT_EQ(dialogs.asked[0].title, "アカウント情報の設定例（見本）の利用");
  TEMailAccount a;
  a.LoadFromFile(File("Beta.txt"), true);
  EXPECT_EQ(a.POP3Host, "pop.beta.example");
  // The preset's APOP login is kept rather than replaced by the SSL default, and it leaves SMTP on
  // plain port 25.
  EXPECT_FALSE(a.PopOverSsl);  // the preset's plain login is kept as chosen
  EXPECT_EQ(a.SMTPPort, 25);   // the preset names no port
  ASSERT_EQ(form.RowCount(), 1);
}

TEST_F(AccountFormsTest, NewAccountFileNamesAvoidBadCharactersAndNumberDuplicates) {
  TSelectAccountForm form(services);
  for (int i = 0; i < 2; ++i) {
    WhenModal<TEditAccountForm>([](TEditAccountForm* e) {
      // The name contains / and :, which become _ in the file name. The display name keeps them.
      Fill(e, "a/b:c", "x", {"x@example.jp"});
      QTest::mouseClick(e->SaveButton(), Qt::LeftButton);
    });
    form.NewAccount();
  }
  EXPECT_TRUE(FileExists(File("a_b_c.txt")));
  // A second save under the same name appends 0 before .txt instead of overwriting the first file.
  EXPECT_TRUE(FileExists(File("a_b_c0.txt")));
  ASSERT_EQ(form.RowCount(), 2);
  EXPECT_EQ(form.AccountAt(0)->DispName, "a/b:c");
}

TEST_F(AccountFormsTest, EditAsksAboutSendersThenSaves) {
  // Extra keys such as Custom, and the UIDL line after the blank line, must survive a save through
  // the editor.
  WriteAccount("w.txt", {"{ Brevilo }", "DispName=W", "POP3User=taro", "SMTPFrom=\"hanako@example.jp\"",
                         "Custom=kept", "", "uidl-1"});
  TSelectAccountForm form(services);
  std::string edited;
  form.AccountEdited = [&](const std::string& f) { edited = f; };
  form.BuildList();
  ASSERT_EQ(form.RowCount(), 1);
  // One answer for each save: Cancel on the mismatch question keeps the editor open, and Ok saves
  // the account as it stands.
  dialogs.AnswerMessage(TDialogResult::Cancel);  // first save: stay in the editor
  dialogs.AnswerMessage(TDialogResult::Ok);      // second save: keep as it is
  WhenModal<TEditAccountForm>([](TEditAccountForm* e) {
    EXPECT_EQ(e->Pop3UserEdit()->text(), "taro");
    EXPECT_EQ(e->SenderList()->currentText(), "hanako@example.jp");
    e->DispNameEdit()->setText("W2");
    QTest::mouseClick(e->SaveButton(), Qt::LeftButton);
    // The first save was cancelled, so the editor is still showing.
    EXPECT_TRUE(e->isVisible());
    QTest::mouseClick(e->SaveButton(), Qt::LeftButton);
  });
  form.EditAccount(0);
  ASSERT_EQ(dialogs.asked.size(), 2u);
  // The question lists the mismatched POP3 user and sender on one line.
  EXPECT_NE(dialogs.asked[0].text.find("  taro  ≠  hanako@example.jp"), std::string::npos);
  EXPECT_EQ(edited, File("w.txt"));
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadTextLines(lines, File("w.txt")));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "DispName=W2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Custom=kept"), lines.end());
  // The UIDL lines stay at the end of the file, after the keys.
  EXPECT_EQ(lines.back(), "uidl-1");
  EXPECT_EQ(form.AccountAt(0)->DispName, "W2");
}

TEST_F(AccountFormsTest, DeleteAsksFirstAndUnnamedAccountsShowTheirFile) {
  // There is no DispName, so the delete question names the file, with * in front.
  WriteAccount("x.txt", {"POP3Host=pop.x", "POP3Login=IMAP4 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL",
                         "OAuth2TokenUrl=https://token.example/", "OAuth2ClientId=c"});
  TSelectAccountForm form(services);
  form.BuildList();
  ASSERT_NE(form.AccountAt(0), nullptr);
  const TEMailAccount account = *form.AccountAt(0);
  // The same shared client is returned for the account while it exists. The pointer is kept to see
  // whether deleting the account drops it.
  const std::shared_ptr<TOAuth2Client> client = AccountOAuth2Client(account);
  ASSERT_EQ(AccountOAuth2Client(account), client);  // one client per account while it lives
  // No keeps the file, and below it also keeps the client.
  dialogs.AnswerMessage(TDialogResult::No);
  form.DeleteAccount(0);
  EXPECT_TRUE(FileExists(File("x.txt")));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "\"*x.txt\" を削除しますか?");
  // The delete question defaults to No.
  EXPECT_EQ(dialogs.asked[0].defaultButton, TDialogResult::No);
  dialogs.AnswerMessage(TDialogResult::Yes);
  EXPECT_EQ(AccountOAuth2Client(account), client) << "kept while the account was kept";
  form.DeleteAccount(0);
  EXPECT_FALSE(FileExists(File("x.txt")));
  EXPECT_EQ(form.RowCount(), 0);
  // The deleted account's client (with its tokens) is gone: the next use would start afresh.
  EXPECT_NE(AccountOAuth2Client(account), client);
}

TEST_F(AccountFormsTest, SelectionMenusViewStyleAndTlsLabel) {
  WriteAccount("a.txt", {"DispName=A", "POP3Host=pop.a", "SMTPHost=smtp.a", "SMTPPort=587"});
  // The saved view style is applied when the form opens. The end of the test shows it is written
  // back even when the form is rejected.
  WriteSetting("SelectAccountForm.ViewStyle", "Icon");
  TSelectAccountForm form(services);
  WhenModal<TSelectAccountForm>([](TSelectAccountForm* f) {
    EXPECT_EQ(f->ViewStyle(), TSelectAccountForm::TViewStyle::Icon);
    EXPECT_EQ(f->TlsLabel()->text().toStdString(), "このPCではSSLが使えます（OpenSSLライブラリが検出できました）");
    // 読込み follows the chosen row, which may be the focused one before any click.
    EXPECT_EQ(f->findChild<QPushButton*>("Button_OK")->isEnabled(), f->SelectedRow() >= 0);
    // The menu for no row (-1) enables exactly three items. The menu for row 0 also selects that
    // row, which enables OK.
    QMenu* m = f->ContextMenuFor(-1);
    int enabled = 0;
    for (QAction* a : m->actions()) enabled += a->isEnabled() && !a->isSeparator();
    EXPECT_EQ(enabled, 3);  // style, new, data folder
    m = f->ContextMenuFor(0);
    EXPECT_EQ(f->SelectedRow(), 0);
    EXPECT_TRUE(f->findChild<QPushButton*>("Button_OK")->isEnabled());
    // The file gives no POP3Port, so the list shows 110. The 587 for SMTP comes from the file.
    EXPECT_EQ(f->StatusText(), "pop.a(110), smtp.a(587)");
    f->SetViewStyle(TSelectAccountForm::TViewStyle::Report);
    f->reject();
  });
  std::string chosen;
  // A rejected form returns false. A list that already holds an account asks nothing.
  EXPECT_FALSE(form.SelectAccount(chosen));
  EXPECT_TRUE(dialogs.asked.empty());  // a list with an account asks nothing
  EXPECT_EQ(ReadSetting("SelectAccountForm.ViewStyle", ""), "Report");
}

TEST_F(AccountFormsTest, DoubleClickOnEmptySpaceOffersANewAccount) {
  WriteAccount("a.txt", {"DispName=A"});
  TSelectAccountForm form(services);
  // The form is shown at a fixed size so that a point near the bottom of the viewport falls below
  // the only item.
  form.resize(600, 360);
  form.show();
  QApplication::processEvents();
  dialogs.AnswerMessage(TDialogResult::No);
  QWidget* viewport = form.CurrentView()->viewport();
  // A double click on empty space asks whether to create an account. No ends it without opening
  // the editor.
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, QPoint(viewport->width() / 2, viewport->height() - 5));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "アカウント情報を新規作成しますか？");
  form.hide();
}

TEST_F(AccountFormsTest, EditorPresetMenu) {
  TEditAccountForm editor(services);
  editor.SamplesPath = JoinPath(DataFolder(), "AccountSamles.txt");
  // With no samples file, building the menu reports the file as missing and leaves only the
  // built-in entry.
  QMenu* menu = editor.BuildPresetMenu();
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "ERROR: \r\n\"AccountSamles.txt\" が見つかりません");
  ASSERT_EQ(menu->actions().size(), 1);  // only the built-in example

  WriteFile(editor.SamplesPath, Lines({"DispName=Home", "POP3Host=pop.home", "SMTPFrom=\"me@home.example\"", "",
                                       "POP3Host=unnamed"}));
  menu = editor.BuildPresetMenu();
  // Two blocks plus the built-in entry make three actions. The first takes its text from its
  // DispName.
  ASSERT_EQ(menu->actions().size(), 3);
  EXPECT_EQ(menu->actions()[0]->text(), "Home");
  menu->actions()[0]->trigger();
  EXPECT_EQ(editor.DispNameEdit()->text(), "Home");
  EXPECT_EQ(editor.SenderList()->currentText(), "me@home.example");

  // The action triggered next asks for an address. The part before @ becomes the POP3 user, and
  // the preset also sets the receive login and SMTP port.
  dialogs.AnswerInput(true, "hanako@anything");
  menu->actions()[2]->trigger();
  EXPECT_EQ(editor.Pop3UserEdit()->text(), "hanako");
  EXPECT_EQ(editor.State().ReceiveLogin, 2);
  EXPECT_EQ(editor.State().SMTPPort, 465);
  EXPECT_TRUE(IsValidSenderLine(editor.SenderList()->currentText().toStdString()));
}

TEST_F(AccountFormsTest, EditorControlsCarryCaptionsAndNames) {
  TEditAccountForm editor(services);
  // Each control must carry a caption a screen reader can read: either an accessible name of its
  // own, or a label whose buddy it is.
  for (const char* name : {"DispName", "Pop3Host", "Pop3User", "Pop3Pass", "SmtpHost", "SmtpUser", "SmtpPass",
                           "ComboBox_SmtpFrom", "ComboBox_SubjectEncoding", "ComboBox_TextEncoding",
                           "ComboBox_FilenameEncoding", "ComboBox_FileExtProtection", "CheckBox_UseIdle"}) {
    auto* w = editor.findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    bool labelled = !w->accessibleName().isEmpty();
    for (QLabel* l : editor.findChildren<QLabel*>()) labelled = labelled || l->buddy() == w;
    EXPECT_TRUE(labelled) << name;
  }
  for (const char* name : {"Pop3Port", "SmtpPort"})
    EXPECT_EQ(editor.findChild<QWidget*>(name)->accessibleName(), "ポート");
  auto* pass = editor.findChild<QLineEdit*>("Pop3Pass");
  // In a fresh editor the POP3 password box is disabled and shows a note in place of a password.
  EXPECT_FALSE(pass->isEnabled());
  EXPECT_EQ(pass->text(), "* 保存しません");
  // Every login choice of the tables is a radio button.
  for (int i = 0; i < ReceiveLoginCount(); ++i)
    EXPECT_NE(editor.findChild<QWidget*>("POP3Login_" + QString::number(i)), nullptr);
  for (int i = 0; i < SendLoginCount(); ++i)
    EXPECT_NE(editor.findChild<QWidget*>("SmtpLogin_" + QString::number(i)), nullptr);
  // Saves a picture only when BREVILO_SCREENSHOT_DIR is set. Otherwise it does nothing.
  Screenshot(editor, "edit_account_form");
}

TEST_F(AccountFormsTest, EditorPasswordNotesFollowTheKeyringAndTheLoginChoices) {
  for (bool keyring : {true, false}) {
    SCOPED_TRACE(keyring ? "keyring" : "no keyring");
    TEditAccountForm e(services);
    // The keyring check is replaced, so both notes can be checked with and without a keyring on
    // any machine.
    e.KeyringAvailable = [keyring] { return keyring; };
    // Both logins use passwords and RememberPassword=1 is set, so the notes depend only on the
    // keyring. UseIdle=0 leaves IDLE unchecked but still enabled for an IMAP4 login.
    e.LoadEditorFromKeys({"DispName=k", "POP3Login=IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL",
                          "SMTPLogin=ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over SSL", "RememberPassword=1", "UseIdle=0"});
    const QString kept = keyring ? "* デスクトップのキーリングに保存します" : "* 保存しません (キーリングが見つかりません)";
    EXPECT_EQ(e.Pop3PassNote()->text(), kept);
    EXPECT_EQ(e.SmtpPassNote()->text(), kept);
    EXPECT_TRUE(e.UseIdleBox()->isEnabled());
    EXPECT_FALSE(e.UseIdleBox()->isChecked());
    if (keyring) Screenshot(e, "edit_account_form_keyring");
    // Remember off: nothing is kept.
    e.OAuth2Page()->RememberBox()->setChecked(false);
    EXPECT_EQ(e.Pop3PassNote()->text(), "* 保存しません");
    EXPECT_EQ(e.SmtpPassNote()->text(), "* 保存しません");
    // OAuth2 and no authentication use no password; IDLE is for IMAP4 only.
    e.ReceiveLoginGroup()->button(CaptionIndex(kReceiveLoginCaptions, "POP3 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL"))
        ->click();
    // The notes for OAuth2 and for no authentication both say the password is not used. Switching
    // the receive login to POP3 disables the IDLE box.
    e.SendLoginGroup()->button(CaptionIndex(kSendLoginCaptions, "SMTP 認証は行わない"))->click();
    EXPECT_EQ(e.Pop3PassNote()->text(), "* 使いません (OAuth2 のトークンでログインします)");
    EXPECT_EQ(e.SmtpPassNote()->text(), "* 使いません (認証しません)");
    EXPECT_FALSE(e.UseIdleBox()->isEnabled());
  }
}

TEST_F(AccountFormsTest, EditorTakesHighPortsAndProposesTheUsualOne) {
  TEditAccountForm e(services);
  // Ports above 9999 are kept by the spin boxes and survive a save and a load.
  e.LoadEditorFromKeys({"DispName=high", "POP3Port=24995", "SMTPPort=10025"});
  EXPECT_EQ(e.Pop3PortBox()->value(), 24995);
  EXPECT_EQ(e.SmtpPortBox()->value(), 10025);
  const std::string path = File("high.txt");
  ASSERT_TRUE(e.SaveEditor(path));
  TEMailAccount saved;
  saved.LoadFromFile(path, true);
  EXPECT_EQ(saved.POP3Port, 24995);
  EXPECT_EQ(saved.SMTPPort, 10025);

  // Typed by hand: all five digits arrive.
  e.Pop3PortBox()->selectAll();
  // Typing five digits over a selection is accepted from the keyboard as well.
  QTest::keyClicks(e.Pop3PortBox(), "65001");
  EXPECT_EQ(e.Pop3PortBox()->value(), 65001);

  // A login choice proposes its usual port only over another choice's default.
  e.Pop3PortBox()->setValue(995);
  e.ReceiveLoginGroup()->button(4)->click();  // POP3 over STARTTLS
  EXPECT_EQ(e.Pop3PortBox()->value(), 110);
  e.SmtpPortBox()->setValue(465);
  e.SendLoginGroup()->button(3)->click();  // SMTP over STARTTLS
  EXPECT_EQ(e.SmtpPortBox()->value(), 587);
  // 2525 is no choice's default, so picking button 2 leaves it as the user set it.
  e.SmtpPortBox()->setValue(2525);
  e.SendLoginGroup()->button(2)->click();
  EXPECT_EQ(e.SmtpPortBox()->value(), 2525);
}

}  // namespace
