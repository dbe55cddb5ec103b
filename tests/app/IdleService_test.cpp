// The desktop's IDLE service with the server window against a private
// Dovecot: a message delivered while the program waits raises the new-mail
// notice within seconds; without a known password nothing starts until a
// login made one known; an account that does not want IDLE is left alone.
#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "AppTestSupport.h"
#include "app/IdleService.h"
#include "mailbox/ViewMailBoxForm.h"
#include "store/MailStore.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;
using Clock = std::chrono::steady_clock;

const std::string kPassword = "pw-Idle7";

class IdleServiceTest : public TServerSuite<TWindowTest> {
 protected:
  static void SetUpTestSuite() { StartDovecot("user", kPassword); }

  void SetUp() override {
    TServerSuite<TWindowTest>::SetUp();
    fs::remove_all(dovecot_->MaildirPath(""));
    dovecot_->CreateMaildir("");
    const std::string folder = (dataDir_ / "mail").string();
    fs::create_directories(folder);
    ASSERT_TRUE(store_.LoadFolder(folder).ok);
    account_.FileName = (dataDir_ / "account.txt").string();
    account_.POP3User = "user";
    account_.Imap4 = true;
    account_.PopOverSsl = true;
    account_.POP3Host = "localhost";
    account_.POP3Port = dovecot_->ImapsPort();
    account_.SetPassword(kPassword);
    form_ = std::make_unique<TViewMailBoxForm>(services, account_, store_);
    form_->ShowNotice = [this](const std::string& text) { notices_.push_back(text); };
    service_ = std::make_unique<TIdleService>(account_);
    service_->NewMail = [this] { form_->CheckSoon(); };
    form_->LoggedIn = [this] { service_->Refresh(); };
  }
  void TearDown() override {
    service_.reset();
    form_.reset();
    TServerSuite<TWindowTest>::TearDown();
  }
  // Runs the event loop until done() or timeoutMs; the time it took, or -1.
  long Until(const std::function<bool()>& done, int timeoutMs = 10000) {
    const auto start = Clock::now();
    while (!done()) {
      if (Clock::now() - start > std::chrono::milliseconds(timeoutMs)) return -1;
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  }
  bool Idling() const { return service_->StateText().find("新着メールを待っています") != std::string::npos; }

  TMailStore store_;
  TEMailAccount account_;
  std::unique_ptr<TViewMailBoxForm> form_;
  std::unique_ptr<TIdleService> service_;
  std::vector<std::string> notices_;
};

TEST_F(IdleServiceTest, MessageDeliveredWhileIdleRaisesTheNoticeWithinSeconds) {
  service_->Restart();
  ASSERT_GE(Until([this] { return Idling(); }), 0) << service_->StateText();
  dovecot_->AddMessage("", "From: a@test.local\r\nSubject: idle\r\n\r\nbody\r\n");
  const long took = Until([this] { return !notices_.empty(); });
  ASSERT_GE(took, 0) << "no notice";
  RecordProperty("notice_ms", static_cast<int>(took));
  EXPECT_LT(took, 5000);
  EXPECT_EQ(notices_[0].rfind("未ダウンロードのメールが\r\n1通 あります", 0), 0u) << notices_[0];
  const auto start = Clock::now();
  service_->Stop();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_FALSE(service_->Watching());
}

TEST_F(IdleServiceTest, WaitsForAKnownPasswordAndLeavesAccountsThatDoNotWantIt) {
  account_.SetPassword("");
  service_->Restart();
  EXPECT_FALSE(service_->Watching());
  EXPECT_EQ(service_->StateText(), "新着の待機 (IDLE) は、パスワードを入力してから始めます");
  // The window's login makes the password known; its success starts the watcher.
  dialogs.AnswerInput(true, kPassword);
  form_->CheckForNewMail();
  ASSERT_GE(Until([this] { return !form_->Mailbox().Busy(); }), 0);
  ASSERT_TRUE(form_->LastOutcome().Ok()) << form_->LastOutcome().Message();
  ASSERT_GE(Until([this] { return Idling(); }), 0) << service_->StateText();

  for (auto change : {+[](TEMailAccount& a) { a.UseIdle = false; }, +[](TEMailAccount& a) { a.Imap4 = false; }}) {
    change(account_);
    service_->Restart();
    EXPECT_FALSE(service_->Watching());
    account_.UseIdle = true;
    account_.Imap4 = true;
  }
}

}  // namespace
}  // namespace brevilo
