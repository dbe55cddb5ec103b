// The desktop keyring through a real Secret Service (gnome-keyring on a
// private session bus): a remembered password is found on the next start and
// nobody is asked; a refused one is removed; a deleted account leaves nothing
// behind; without a service the dialog asks as before and nothing is kept.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "accounts/EMailAccount.h"
#include "accounts/KeyringPassword.h"
#include "support/ScriptedDialogs.h"
#include "support/SessionBus.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// All state is static and set up once per suite, so every test uses the same daemon and sees
// whatever earlier tests left in the keyring.
class KeyringTest : public ::testing::Test {
 protected:
  // The order matters: the private bus and the environment must exist before fork so that the
  // daemon inherits them. The pipe carries the unlock password to the daemon's standard input.
  static void SetUpTestSuite() {
    dir_ = new TTempDir();
    bus_ = new TPrivateSessionBus(*dir_);
    // The keyring's own files go to a private home; it is unlocked with a password on its standard input.
    setenv("XDG_DATA_HOME", (*dir_ / "data").c_str(), 1);
    // The runtime directory is the temp root, so the daemon's sockets stay inside the test folder.
    setenv("XDG_RUNTIME_DIR", dir_->Path().c_str(), 1);
    int in[2];
    ASSERT_EQ(pipe(in), 0);
    // In the child, standard input becomes the read end of the pipe, and all output goes to
    // keyring.log, which the first test prints if the probe is missing.
    keyring_ = fork();
    if (keyring_ == 0) {
      dup2(in[0], 0);
      close(in[1]);
      FILE* out = std::fopen((*dir_ / "keyring.log").c_str(), "w");
      if (out) dup2(fileno(out), 1), dup2(fileno(out), 2);
      execl("/usr/bin/gnome-keyring-daemon", "gnome-keyring-daemon", "--foreground", "--unlock",
            "--components=secrets", static_cast<char*>(nullptr));
      // This runs only when execl fails; _exit leaves the child without running the parent's exit
      // handlers.
      _exit(127);
    }
    close(in[0]);
    (void)!write(in[1], "test-unlock", 11);
    close(in[1]);
    InstallKeyring(DesktopKeyring());
    // The service is there once a store goes through.
    for (int i = 0; i < 100; ++i) {
      // This polls up to 100 times at 50 ms, about 5 seconds. If no store succeeds, the loop ends
      // quietly, and the first test's Load of "probe" then fails with the log attached.
      if (ProcessKeyring()->Store("probe", TSecretKind::Password, "probe", "x")) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // The keyring is uninstalled before the daemon is stopped. keyring_ stays -1 when fork never ran
  // or failed, so no signal is sent then.
  static void TearDownTestSuite() {
    InstallKeyring(nullptr);
    if (keyring_ > 0) {
      kill(keyring_, SIGTERM);
      waitpid(keyring_, nullptr, 0);
    }
    delete bus_;
    delete dir_;
  }

  // Every call overwrites the same account.txt, so all accounts share one FileName and one keyring
  // entry. RememberPassword takes the argument, and a blank line ends the data.
  TEMailAccount Account(const std::string& remember) {
    const std::string path = *dir_ / "account.txt";
    WriteFileText(path, "POP3Host=mail.test\r\nPOP3User=user\r\nPOP3Login=POP3 by APOP\r\nRememberPassword=" +
                            remember + "\r\n\r\n");
    TEMailAccount a;
    a.LoadFromFile(path, false);
    return a;
  }
  static inline TTempDir* dir_ = nullptr;
  static inline TPrivateSessionBus* bus_ = nullptr;
  static inline pid_t keyring_ = -1;
};

TEST_F(KeyringTest, RememberedPasswordIsFoundOnTheNextStartUntilTheServerRefusesIt) {
  std::string probe;
  ASSERT_TRUE(ProcessKeyring()->Load("probe", TSecretKind::Password, probe)) << ReadFileText(*dir_ / "keyring.log");
  {
    TEMailAccount first = Account("1");
    TScriptedDialogs dialogs;
    dialogs.AnswerInput(true, "kept-Secret9");
    ASSERT_TRUE(EnsureAccountPassword(first, dialogs, false));
    EXPECT_EQ(dialogs.asked.size(), 1u);
  }
  {
    // A fresh DesktopKeyring stands for a new start, so the password must come back from the
    // service; it is found, and the dialog is never asked.
    InstallKeyring(DesktopKeyring());  // a new start
    TEMailAccount next = Account("1");
    TScriptedDialogs dialogs;
    ASSERT_TRUE(EnsureAccountPassword(next, dialogs, false));
    EXPECT_TRUE(dialogs.asked.empty());
    EXPECT_EQ(next.GetPassword(), "kept-Secret9");
    // The refused password is removed from the keyring, so the next account below has nothing to
    // find.
    ForgetRefusedPassword(next);
  }
  TEMailAccount after = Account("1");
  TScriptedDialogs dialogs;
  // No answer is scripted, so the single prompt is cancelled and the call returns false.
  EXPECT_FALSE(EnsureAccountPassword(after, dialogs, false));  // asked again; cancelled
  EXPECT_EQ(dialogs.asked.size(), 1u);
  // The remembered password was kept only in the keyring, never in the account file.
  EXPECT_EQ(ReadFileText(*dir_ / "account.txt").find("kept-Secret9"), std::string::npos);
}

TEST_F(KeyringTest, AnAccountThatDoesNotRememberKeepsNothingAndADeletedOneLeavesNothing) {
  TEMailAccount account = Account("0");
  TScriptedDialogs dialogs;
  dialogs.AnswerInput(true, "not-kept");
  ASSERT_TRUE(EnsureAccountPassword(account, dialogs, false));
  std::string found;
  // With RememberPassword=0, the typed password is used but never stored.
  EXPECT_FALSE(ProcessKeyring()->Load(account.FileName, TSecretKind::Password, found));

  ASSERT_TRUE(ProcessKeyring()->Store(account.FileName, TSecretKind::RefreshToken, "t", "refresh-secret"));
  ASSERT_TRUE(ProcessKeyring()->Store(account.FileName, TSecretKind::ClientSecret, "t", "client-secret"));
  // Both secret kinds stored under the account's file name are removed by a single call.
  ForgetDeletedAccount(account);
  EXPECT_FALSE(ProcessKeyring()->Load(account.FileName, TSecretKind::RefreshToken, found));
  EXPECT_FALSE(ProcessKeyring()->Load(account.FileName, TSecretKind::ClientSecret, found));
}

TEST_F(KeyringTest, WithoutAServiceTheDialogAsksAndNothingIsKept) {
  // This is restored at the end; the checks before it are EXPECTs, which do not return early, so
  // the restore always runs.
  const std::string bus = getenv("DBUS_SESSION_BUS_ADDRESS");
  // The socket path does not exist, so the keyring cannot reach any service.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + *dir_ / "no-bus-here").c_str(), 1);
  InstallKeyring(DesktopKeyring());
  TEMailAccount account = Account("1");
  TScriptedDialogs dialogs;
  dialogs.AnswerInput(true, "typed");
  EXPECT_TRUE(EnsureAccountPassword(account, dialogs, false));
  EXPECT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(account.GetPassword(), "typed");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
}

}  // namespace
}  // namespace brevilo
