/*
 * Drives the main window's account commands through their actions, with dialogs answered by
 * script: choosing an account from the list, which commands the chosen account enables, editing
 * the current account, turning provisional functions on and off under debug mode, and the About
 * box. The fixture writes two account files before each test. WhenModal queues a callback for the
 * modal form that an action will open; it polls for that form, so the callback must be queued
 * before trigger() enters the modal loop. Answers to message and text dialogs are queued on the
 * shared scripted dialogs, and the questions they record are checked afterwards.
 */
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>

#include "AppTestSupport.h"
#include "accounts/EditAccountForm.h"
#include "accounts/SelectAccountForm.h"
#include "accounts/Settings.h"
#include "app/AboutForm.h"
#include "app/MainForm.h"
#include "transport/AuthMechanisms.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Polls every 5 ms for the active modal widget of type T, runs fn on it once, then stops and
// disposes of the timer. The timer has no parent and runs until a matching window appears. Because
// it runs from the event loop, it reaches windows shown with exec() while trigger() is blocked.
template <class T>
void WhenModal(std::function<void(T*)> fn) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
    // A different modal window, or none, leaves the timer running for the next tick.
    if (!w) return;
    timer->stop();
    // deleteLater is used rather than delete because the timer is still emitting the signal whose
    // lambda is running.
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

class AccountCommandsTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    // Account a has receive and send hosts and a sender. After the blank line come two lines that
    // the tests read back as its UIDLs. Account b has only a receive host.
    WriteFile(JoinPath(AccountsFolder(), "a.txt"),
              Lines({"DispName=A", "POP3Host=pop.a", "POP3User=a", "SMTPHost=smtp.a", "SMTPFrom=\"a@a.example\"", "",
                     "uidl-a1", "uidl-a2"}));
    WriteFile(JoinPath(AccountsFolder(), "b.txt"), Lines({"DispName=B", "POP3Host=pop.b"}));
  }
  void TearDown() override {
    // ProvisionalMode() is read without any form, so it is switched off here to stop one test's
    // toggling from reaching the next.
    SetProvisionalMode(false);
    TWindowTest::TearDown();
  }
  // Chooses row of the account list (or none) and presses its OK button.
  static void ChooseRow(int row) {
    WhenModal<TSelectAccountForm>([row](TSelectAccountForm* f) {
      f->SelectRow(row);
      f->accept();
    });
  }
  // Another name for the fixture's scripted dialogs. It is read as the record of every question
  // the forms asked.
  TScriptedDialogs& editing = dialogs;
};

TEST_F(AccountCommandsTest, SelectingAnAccountLoadsItRemembersItAndResetsTheServerWindow) {
  TMainForm form(services);
  std::vector<std::string> calls;
  // Records the account name around each change. The first "before" sees the empty starting
  // account, which is why the expected entry is "before " with nothing after the space.
  form.BeforeAccountChange = [&] { calls.push_back("before " + form.Account().DispName); };
  form.AfterAccountChange = [&] { calls.push_back("after " + form.Account().DispName); };
  EXPECT_EQ(form.Acts().Action_SelectAccount->shortcut(), QKeySequence("Ctrl+M"));

  // Queued before the trigger because the select form runs modally and blocks trigger() until it
  // closes.
  ChooseRow(0);
  form.Acts().Action_SelectAccount->trigger();
  EXPECT_EQ(form.Account().DispName, "A");
  EXPECT_EQ(form.Account().UIDLs.size(), 2u);  // with its downloaded ids
  // The remembered setting holds only the file name, not its full path.
  EXPECT_EQ(ReadSetting(kSettingAccountFileName, ""), "a.txt");
  EXPECT_EQ(calls, (std::vector<std::string>{"before ", "after A"}));
  EXPECT_TRUE(editing.asked.empty());

  // Cancel changes nothing; OK without a row says so and keeps the account.
  WhenModal<TSelectAccountForm>([](TSelectAccountForm* f) { f->reject(); });
  // After Cancel, neither hook fires and nothing is asked, so calls still has two entries at the
  // end.
  form.Acts().Action_SelectAccount->trigger();
  ChooseRow(-1);
  form.Acts().Action_SelectAccount->trigger();
  // Only the case of OK without a row asks a question, so exactly one message is recorded.
  ASSERT_EQ(editing.asked.size(), 1u);
  EXPECT_EQ(editing.asked[0].text, "ERROR: アカウントが選択されていません");
  EXPECT_EQ(form.Account().DispName, "A");
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(AccountCommandsTest, AccountDependentCommandsFollowTheAccount) {
  TMainForm form(services);
  // Gives one digit per account-dependent action, in the order mailbox, new, reply, forward, send
  // again. For example, "10000" means only the mailbox view is enabled.
  auto enabled = [&form] {
    std::string s;
    const TMainActions& a = form.Acts();
    for (QAction* action :
         {a.Action_ViewMailBox, a.Action_NewMail, a.Action_ReplyMail, a.Action_ForwardMail, a.Action_SendAgain})
      s += action->isEnabled() ? "1" : "0";
    return s;
  };
  EXPECT_EQ(enabled(), "00000");  // no account
  WriteSetting(kSettingAccountFileName, "b.txt");  // receive host, no user
  // FirstShow is given a folder that does not exist, so only the remembered account b can affect
  // the commands. b has no user, so everything stays off.
  form.FirstShow((dataDir_ / "nowhere").string());
  EXPECT_EQ(enabled(), "00000");
  ChooseRow(0);  // a: receive and send
  form.Acts().Action_SelectAccount->trigger();
  // Account a can both receive and send, so all five commands are enabled.
  EXPECT_EQ(enabled(), "11111");

  // A receive-only account, chosen after an edit of the list: only the server list.
  WriteFile(JoinPath(AccountsFolder(), "c.txt"), Lines({"DispName=C", "POP3Host=pop.c", "POP3User=c"}));
  // c.txt is written after the fixture ran, yet row 2 reaches it, which shows the list is read
  // again each time the form opens.
  ChooseRow(2);
  form.Acts().Action_SelectAccount->trigger();
  EXPECT_EQ(form.Account().DispName, "C");
  EXPECT_EQ(enabled(), "10000");

  // OK without a row still re-applies (the account stays).
  ChooseRow(-1);
  // OK without a row keeps account C, and its enabled set comes out the same.
  form.Acts().Action_SelectAccount->trigger();
  EXPECT_EQ(enabled(), "10000");
}

TEST_F(AccountCommandsTest, EditingTheCurrentAccountReloadsItAndOffersOpenComposeWindows) {
  TMainForm form(services);
  form.Account().LoadFromFile(JoinPath(AccountsFolder(), "a.txt"), false);
  // The password is set only in memory. The checks below require it to survive the reload and
  // never reach the file.
  form.Account().SetPassword("pw-never-on-disk");
  int reloaded = 0;
  // Two compose windows hold copies: one of a.txt that adds 1 per reload, and one of b.txt that
  // adds 100. So reloaded == 1 means only the edited account's holder was refreshed.
  form.AccountCopyHolders = [&] {
    return std::vector<TAccountCopyHolder>{{JoinPath(AccountsFolder(), "a.txt"), [&] { ++reloaded; }},
                                           {JoinPath(AccountsFolder(), "b.txt"), [&] { reloaded += 100; }}};
  };
  // Answers Yes to whether the edit should also go to the open compose window of the same account.
  editing.AnswerMessage(TDialogResult::Yes);  // apply to the open compose window
  // The editor's handler is queued inside the select form's callback, before EditAccount(0) blocks
  // on the editor. Rejecting the select form afterwards still leaves the saved edit applied to the
  // current account.
  WhenModal<TSelectAccountForm>([](TSelectAccountForm* f) {
    WhenModal<TEditAccountForm>([](TEditAccountForm* e) {
      e->DispNameEdit()->setText("A renamed");
      QTest::mouseClick(e->SaveButton(), Qt::LeftButton);
    });
    f->EditAccount(0);
    f->reject();
  });
  form.Acts().Action_SelectAccount->trigger();
  // The new name, the in-memory password and the UIDLs all come through the reload.
  EXPECT_EQ(form.Account().DispName, "A renamed");
  EXPECT_EQ(form.Account().GetPassword(), "pw-never-on-disk");
  EXPECT_EQ(form.Account().UIDLs.size(), 2u);
  EXPECT_EQ(reloaded, 1);
  ASSERT_EQ(editing.asked.size(), 1u);
  EXPECT_EQ(editing.asked[0].text, "同じアカウントのメール送信フォーム(1)にも変更を適用しますか？");

  // The signature editor saves the whole account; the password stays in memory only.
  editing.AnswerEditText(true, "--\r\nA\r\n");
  form.Acts().Action_EditSMTPSignature->trigger();
  EXPECT_EQ(editing.asked.back().title, "Edit Text: SMTP Signature");
  TEMailAccount saved;
  saved.LoadFromFile(JoinPath(AccountsFolder(), "a.txt"), false);
  EXPECT_EQ(saved.SMTPSignature, "\"--\",\"A\"");
  EXPECT_EQ(saved.UIDLs.size(), 2u);
  // Reads the saved file as raw bytes so the password search below sees exactly what is on disk.
  const std::string bytes = [&] {
    std::ifstream in(JoinPath(AccountsFolder(), "a.txt"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  std::string wide;
  // Builds the password with a zero byte after each ASCII byte, so the second search also covers a
  // two-byte little-endian encoding of it.
  for (char c : std::string("pw-never-on-disk")) wide += std::string(1, c) + '\0';
  EXPECT_EQ(bytes.find("pw-never-on-disk"), std::string::npos);
  EXPECT_EQ(bytes.find(wide), std::string::npos);
}

TEST_F(AccountCommandsTest, ProvisionalFunctionsNeedDebugMode) {
  TMainForm form(services);
  QAction* provisional = form.Acts().Action_ProvisionalFunction;
  EXPECT_FALSE(provisional->isVisible());  // a DEBUG command
  provisional->trigger();  // on, but not in DEBUG mode: no message, nothing enabled
  EXPECT_FALSE(form.ProvisionalFunctionsEnabled());
  EXPECT_FALSE(ProvisionalMode());
  EXPECT_TRUE(editing.asked.empty());

  // Turning debug mode on records the first message, so the two toggles that follow land at
  // indexes 1 and 2 of three.
  form.Acts().Action_DebugMode->trigger();
  EXPECT_TRUE(ProvisionalMode());
  provisional->trigger();  // off
  provisional->trigger();  // on
  ASSERT_EQ(editing.asked.size(), 3u);
  EXPECT_EQ(editing.asked[1].text, "DEBUG\r\nProvisional Functions are Disabled.");
  EXPECT_EQ(editing.asked[2].text, "DEBUG\r\nProvisional Functions are Enabled.");
  // A second trigger turns debug mode off again.
  form.Acts().Action_DebugMode->trigger();
  EXPECT_FALSE(ProvisionalMode());
}

TEST_F(AccountCommandsTest, AboutBoxNamesTheProgramAndItsLibraries) {
  TMainForm form(services);
  bool seen = false;
  // The About form is modal, so its labels are checked from inside the polling callback. The flag
  // seen proves that the callback ran.
  WhenModal<TAboutForm>([&](TAboutForm* about) {
    seen = true;
    const QString program = about->findChild<QLabel*>("Label_Program")->text();
    EXPECT_TRUE(program.contains("Brevilo"));
    EXPECT_TRUE(program.contains(QString::fromStdString(ProgramVersion())));
    const QString libs = about->findChild<QLabel*>("Label_Libraries")->text();
    // The library label carries the running Qt version as returned by qVersion().
    EXPECT_TRUE(libs.contains(QString("Qt ") + qVersion()));
    EXPECT_TRUE(libs.contains("OpenSSL"));
    EXPECT_TRUE(libs.contains("zlib"));
    EXPECT_FALSE(about->findChild<QLabel*>("Label_Licence")->text().isEmpty());
    about->accept();
  });
  form.Acts().Action_About->trigger();
  EXPECT_TRUE(seen);
  EXPECT_FALSE(ProgramVersion().empty());
  // The help menu is found by its object name. Its title carries & before H to mark the keyboard
  // mnemonic.
  QMenu* help = form.menuBar()->findChild<QMenu*>("Menu_Help");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->title(), "ヘルプ(&H)");
}

}  // namespace
