// The server mailbox window driven against a private Dovecot: listing,
// download into the open folder, show without storing, delete, record as
// downloaded, the IMAP4 folder list, the periodic check, STARTTLS accounts,
// each kind of failure told as such, a refused password and a connection cut
// in the middle of a download.
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <arpa/inet.h>
#include <poll.h>

#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "app/MainForm.h"
#include "app/ViewMailBoxConnect.h"
#include "mail/MailFileName.h"
#include "reader/ReadMailForm.h"
#include "store/MailStore.h"
#include "transport/TestServers.h"
#include "transport/MailboxController.h"
#include "mailbox/ViewMailBoxForm.h"
#include "mailbox/ViewMailBoxFormModel.h"
#include "support/Loopback.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

std::string Mail(int n, const std::string& body = "body\r\n") {
  char date[64];
  std::snprintf(date, sizeof date, "Tue, 1 Dec 2026 10:%02d:%02d +0900", n / 60 % 60, n % 60);
  return "From: =?UTF-8?B?6YCB5L+h6ICF?= <s" + std::to_string(n) + "@test.local>\r\nTo: me@test.local\r\n" +
         "Subject: =?UTF-8?B?5pel5pys6Kqe44Gu5Lu25ZCN?= " + std::to_string(n) + "\r\nDate: " + date + "\r\n\r\n" + body;
}

// A loopback relay to a server that cuts both sides once limit bytes came back.
class TCuttingRelay {
 public:
  TCuttingRelay(int serverPort, size_t limit) : serverPort_(serverPort), limit_(limit) {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Run(); });
  }
  ~TCuttingRelay() {
    stop_ = true;
    thread_.join();
    close(listen_);
  }
  int Port() const { return port_; }

 private:
  void Run() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    int client = accept(listen_, nullptr, nullptr);
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(serverPort_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    size_t back = 0;
    char buf[4096];
    while (!stop_ && back < limit_) {
      pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (poll(fds, 2, 50) <= 0) continue;
      if (fds[0].revents) {
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) break;
        (void)write(server, buf, static_cast<size_t>(n));
      }
      if (fds[1].revents) {
        ssize_t n = read(server, buf, std::min(sizeof buf, limit_ - back));
        if (n <= 0) break;
        (void)write(client, buf, static_cast<size_t>(n));
        back += static_cast<size_t>(n);
      }
    }
    shutdown(client, SHUT_RDWR);
    close(client);
    close(server);
  }
  int serverPort_;
  size_t limit_;
  int listen_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ViewMailBoxTest : public TServerSuite<TWindowTest> {
 protected:
  static void SetUpTestSuite() { StartDovecot("user", "pw-Mailbox1"); }

  void SetUp() override {
    TServerSuite<TWindowTest>::SetUp();
    fs::remove_all(dovecot_->MaildirPath(""));
    dovecot_->CreateMaildir("");
    folder_ = (dataDir_ / "mail").string();
    fs::create_directories(folder_);
    ASSERT_TRUE(store_.LoadFolder(folder_).ok);
    account_.FileName = (dataDir_ / "account.txt").string();
    account_.DispName = "テスト";
    account_.POP3User = "user";
    account_.SetPassword("pw-Mailbox1");
    UsePop3();
    form_ = std::make_unique<TViewMailBoxForm>(services, account_, store_);
    form_->ShowMessageBytes = [this](const std::string& bytes) { shown_.push_back(bytes); };
    form_->ShowNotice = [this](const std::string& text) { notices_.push_back(text); };
    form_->ShowText = [this](const std::string& caption, const std::string& text) { texts_.push_back(caption + "|" + text); };
    form_->StoredMessages = [this] { ++storedCalls_; };
  }
  void TearDown() override {
    form_.reset();
    TServerSuite<TWindowTest>::TearDown();
  }

  void UsePop3() {
    account_.Imap4 = false;
    account_.PopOverSsl = false;
    account_.POP3Apop = true;
    account_.POP3Host = "127.0.0.1";
    account_.POP3Port = dovecot_->Pop3Port();
  }
  void UseImap() {
    account_.Imap4 = true;
    account_.PopOverSsl = true;
    account_.POP3Host = "localhost";
    account_.POP3Port = dovecot_->ImapsPort();
  }
  // An empty folder open in the store, no message downloaded yet, and the
  // account set for one protocol.
  bool StartAfresh(bool imap) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    if (!store_.LoadFolder(folder_).ok) return false;
    account_.UIDLs.Clear();
    imap ? UseImap() : UsePop3();
    return true;
  }
  void SelectRows(const std::vector<int>& rows) {
    form_->ListView()->clearSelection();
    for (int r : rows)
      form_->ListView()->selectionModel()->select(form_->Model()->index(r, 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // An INBOX on the server with messages 1..count, and a window that listed nothing yet.
  void ServerHolds(int count) {
    fs::remove_all(dovecot_->MaildirPath(""));
    dovecot_->CreateMaildir("");
    for (int n = 1; n <= count; ++n) dovecot_->AddMessage("", Mail(n));
    form_->ClearForNewAccount();
  }
  std::vector<std::string> StoredFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string Subject(int row) const { return form_->Mailbox().At(row)->Subject.str(); }
  // Until the background check ended and its events were shown.
  void WaitIdle() {
    for (int i = 0; i < 3000 && form_->Mailbox().Busy(); ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QCoreApplication::processEvents();
    ASSERT_FALSE(form_->Mailbox().Busy());
  }

  std::string folder_;
  TMailStore store_;
  TEMailAccount account_;
  std::unique_ptr<TViewMailBoxForm> form_;
  std::vector<std::string> shown_, notices_, texts_;
  int storedCalls_ = 0;
};

TEST_F(ViewMailBoxTest, ListsDownloadsByteExactAndRecordsOnlyWhatIsStored) {
  const std::string tricky = "line\r\n.\r\n..x\r\nlast line.\r\n";
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Mail(n, n == 2 ? tricky : "body\r\n"));
  for (bool imap : {false, true}) {
    SCOPED_TRACE(imap ? "IMAP4" : "POP3");
    ASSERT_TRUE(StartAfresh(imap));
    form_->ActionUpdateListExecute();
    ASSERT_TRUE(form_->LastOutcome().Ok()) << form_->LastOutcome().Message();
    ASSERT_EQ(form_->Model()->rowCount(), 3);
    EXPECT_EQ(Subject(0), "日本語の件名 3");  // newest first
    EXPECT_EQ(Subject(2), "日本語の件名 1");
    EXPECT_EQ(form_->Model()->data(form_->Model()->index(0, TServerListModel::ColFrom), Qt::DisplayRole).toString(),
              "送信者<s3@test.local>");
    EXPECT_GT(form_->Mailbox().At(1)->FileSize, 0);
    EXPECT_TRUE(form_->Mailbox().At(1)->Unopened);
    EXPECT_EQ(form_->StatusText(), "SelCount = 0 / 3");
    EXPECT_NE(form_->CheckedOnLabel()->text(), "Checked at ?");

    SelectRows({1});
    dialogs.AnswerMessage(TDialogResult::Ok);  // "1個のメールを ... コピーしますか?"
    form_->ActionRetreExecute();
    ASSERT_EQ(StoredFiles().size(), 1u);
    EXPECT_EQ(ReadFileText(folder_ + "/" + StoredFiles()[0]), "UnOpened: Yes\r\n" + Mail(2, tricky));
    EXPECT_EQ(store_.AllItems().size(), 1u);  // the main list has it at once
    EXPECT_GE(storedCalls_, 1);
    const std::string uid = form_->Mailbox().At(1)->Uid;
    EXPECT_FALSE(account_.IsNewUIDL(uid));
    EXPECT_FALSE(form_->Mailbox().At(1)->Unopened);
    TEMailAccount saved;
    saved.LoadFromFile(account_.FileName, false);
    EXPECT_FALSE(saved.IsNewUIDL(uid));

    // Show without storing: the text goes to the reader, nothing is written or recorded.
    SelectRows({0});
    form_->ActionRetreMemAndShowExecute();
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_.back(), Mail(3));
    shown_.clear();
    EXPECT_EQ(StoredFiles().size(), 1u);
    EXPECT_TRUE(account_.IsNewUIDL(form_->Mailbox().At(0)->Uid));

    form_->ActionUpdateListExecute();
    EXPECT_FALSE(form_->Mailbox().At(1)->Unopened);
    EXPECT_TRUE(form_->Mailbox().At(0)->Unopened);
  }
}

TEST_F(ViewMailBoxTest, FailedStoreLeavesTheMessageNew) {
  dovecot_->AddMessage("", Mail(1));
  form_->ActionUpdateListExecute();
  ASSERT_EQ(form_->Model()->rowCount(), 1);
  store_.SaveMessage = [](std::string_view, const std::string&) { return std::string("*ERROR*: disk full"); };
  SelectRows({0});
  dialogs.AnswerMessage(TDialogResult::Ok);
  form_->ActionRetreExecute();
  EXPECT_TRUE(account_.IsNewUIDL(form_->Mailbox().At(0)->Uid));
  EXPECT_TRUE(form_->Mailbox().At(0)->Unopened);
}

// The worker writes each downloaded message on its own thread (through the
// store's saver); the window only lists the file. A write that fails fails the
// run with its error, and that message stays new and on the server.
TEST_F(ViewMailBoxTest, DownloadWritesOffTheUiThreadAndAFailedWriteKeepsTheMessage) {
  dovecot_->AddMessage("", Mail(1));
  dovecot_->AddMessage("", Mail(2));
  const std::thread::id uiThread = std::this_thread::get_id();
  for (bool imap : {false, true}) {
    SCOPED_TRACE(imap ? "IMAP4" : "POP3");
    ASSERT_TRUE(StartAfresh(imap));
    std::vector<std::thread::id> writers;
    store_.SaveMessage = [&](std::string_view bytes, const std::string& folder) {
      writers.push_back(std::this_thread::get_id());
      if (bytes.find("<s2@test.local>") != std::string_view::npos) return std::string("*ERROR*: disk full");
      return SaveMessageToFolder(bytes, folder);
    };
    std::string debug;
    form_->DebugMessage = [&debug](const std::string& text) { debug += text + "\n"; };
    form_->ActionUpdateListExecute();
    ASSERT_EQ(form_->Model()->rowCount(), 2);
    ASSERT_EQ(Subject(0), "日本語の件名 2");

    SelectRows({0, 1});
    dialogs.AnswerMessage(TDialogResult::Ok);
    form_->ActionRetreExecute();
    ASSERT_EQ(writers.size(), 2u);
    for (const auto& id : writers) EXPECT_NE(id, uiThread);
    EXPECT_EQ(form_->LastOutcome().kind, TOutcomeKind::StoreFailed);
    EXPECT_NE(form_->ErrorText().toStdString().find("disk full"), std::string::npos);
    EXPECT_NE(debug.find("ERROR: cannot store " + form_->Mailbox().At(0)->Uid + ": *ERROR*: disk full"),
              std::string::npos)
        << debug;
    ASSERT_EQ(StoredFiles().size(), 1u);
    ASSERT_EQ(store_.AllItems().size(), 1u);
    EXPECT_EQ(store_.AllItems()[0]->FileName, folder_ + "/" + StoredFiles()[0]);
    EXPECT_TRUE(account_.IsNewUIDL(form_->Mailbox().At(0)->Uid));
    EXPECT_TRUE(form_->Mailbox().At(0)->Unopened);
    EXPECT_FALSE(account_.IsNewUIDL(form_->Mailbox().At(1)->Uid));
    EXPECT_EQ(dovecot_->MessageCount(""), 2u);
    form_->DebugMessage = nullptr;
  }
}

TEST_F(ViewMailBoxTest, DeleteRecordAndTheZipAndEmptySelectionRules) {
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Mail(n));
  form_->ActionUpdateListExecute();
  ASSERT_EQ(form_->Model()->rowCount(), 3);

  // Record as downloaded: the rows are no longer bold after a new listing.
  SelectRows({0, 2});
  dialogs.AnswerMessage(TDialogResult::Yes);
  form_->ActionSetAsDownloadedExecute();
  EXPECT_EQ(dialogs.asked.back().title, "2 items are Selected");
  form_->ActionUpdateListExecute();
  EXPECT_FALSE(form_->Mailbox().At(0)->Unopened);
  EXPECT_TRUE(form_->Mailbox().At(1)->Unopened);
  EXPECT_FALSE(form_->Mailbox().At(2)->Unopened);

  // Delete the newest: gone from the server and the list.
  SelectRows({0});
  const std::string deletedUid = form_->Mailbox().At(0)->Uid;
  dialogs.AnswerMessage(TDialogResult::Ok);
  form_->ActionDeleteExecute();
  EXPECT_EQ(dialogs.asked.back().text, "1個のメールをサーバーから削除しますか?");
  EXPECT_EQ(dovecot_->MessageCount(""), 2u);
  ASSERT_EQ(form_->Model()->rowCount(), 2);
  EXPECT_EQ(Subject(0), "日本語の件名 2");
  // The next listing forgets the id of the message the server no longer has.
  form_->ActionUpdateListExecute();
  EXPECT_TRUE(account_.IsNewUIDL(deletedUid));

  // Nothing selected, and a ZIP archive in the main window: only the messages.
  dialogs.asked.clear();
  form_->ListView()->clearSelection();
  form_->ActionRetreExecute();
  form_->ActionDeleteExecute();
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].text, "No items is selected.");
  EXPECT_EQ(dialogs.asked[1].text, "No items is selected.");
  store_.ArchiveMode = true;
  SelectRows({0});
  form_->ActionRetreExecute();
  EXPECT_EQ(dialogs.asked.back().text, "圧縮フォルダ(ZIP)の表示中は、\r\nメールの保存はできません。");
  EXPECT_TRUE(StoredFiles().empty());
  store_.ArchiveMode = false;
}

TEST_F(ViewMailBoxTest, ImapFolderListDecodesNamesAndDeletesInTheListedFolder) {
  UseImap();
  const std::string japanese = "&ZeVnLIqe-";  // 日本語
  dovecot_->CreateMaildir(japanese);
  dovecot_->AddMessage(japanese, Mail(7));
  dovecot_->AddMessage("", Mail(1));
  form_->UpdateCaption();
  EXPECT_EQ(form_->windowTitle().toStdString(),
            "サーバーにあるメールのリスト: \"テスト\" (localhost:" + std::to_string(dovecot_->ImapsPort()) + ")");

  dialogs.AnswerMessage(TDialogResult::Yes);  // "サーバーのフォルダ情報を更新しますか?"
  form_->SpeedButtonImap4FolderClick();
  QComboBox* folders = form_->FolderCombo();
  ASSERT_EQ(folders->count(), 2);
  EXPECT_EQ(folders->currentText(), "INBOX");
  const int at = folders->findText("日本語");
  ASSERT_GE(at, 0);
  folders->setCurrentIndex(at);
  EXPECT_EQ(form_->FolderName(), japanese);

  form_->ActionUpdateListExecute();
  ASSERT_EQ(form_->Model()->rowCount(), 1);
  EXPECT_EQ(Subject(0), "日本語の件名 7");
  EXPECT_EQ(form_->ListedFolder(), japanese);

  // The folder list now points elsewhere; the delete still goes to the listed folder.
  folders->setCurrentIndex(folders->findText("INBOX"));
  SelectRows({0});
  dialogs.AnswerMessage(TDialogResult::Ok);
  form_->ActionDeleteExecute();
  EXPECT_NE(dialogs.asked.back().text.find("注：他ソフトで \"削除予定\" に設定した"), std::string::npos);
  EXPECT_EQ(dovecot_->MessageCount(japanese), 0u);
  EXPECT_EQ(dovecot_->MessageCount(""), 1u);
}

// A download acts on the folder its rows came from; choosing another folder
// clears the rows, so nothing listed from one folder is fetched from another.
TEST_F(ViewMailBoxTest, ImapDownloadAfterAFolderChangeNeverFetchesFromTheOtherFolder) {
  ASSERT_TRUE(StartAfresh(true));
  dovecot_->CreateMaildir("Archive");
  dovecot_->AddMessage("Archive", Mail(7));
  dovecot_->AddMessage("", Mail(1));  // the same UID in INBOX
  dialogs.AnswerMessage(TDialogResult::Yes);
  form_->SpeedButtonImap4FolderClick();
  QComboBox* folders = form_->FolderCombo();
  folders->setCurrentIndex(folders->findText("Archive"));
  form_->ActionUpdateListExecute();
  ASSERT_EQ(form_->Model()->rowCount(), 1);

  // The box now shows INBOX but nothing was chosen by the user yet: the rows' folder counts.
  folders->setCurrentIndex(folders->findText("INBOX"));
  SelectRows({0});
  dialogs.AnswerMessage(TDialogResult::Ok);
  form_->ActionRetreExecute();
  ASSERT_TRUE(form_->LastOutcome().Ok()) << form_->LastOutcome().Message();
  ASSERT_EQ(StoredFiles().size(), 1u);
  EXPECT_EQ(ReadFileText(folder_ + "/" + StoredFiles()[0]), "UnOpened: Yes\r\n" + Mail(7));

  // The user picks the other folder: the old rows go before any command can act on them.
  folders->setCurrentIndex(folders->findText("Archive"));
  form_->ActionUpdateListExecute();
  ASSERT_EQ(form_->Model()->rowCount(), 1);
  const int inbox = folders->findText("INBOX");
  folders->setCurrentIndex(inbox);
  emit folders->activated(inbox);
  EXPECT_EQ(form_->Model()->rowCount(), 0);
  EXPECT_TRUE(form_->SelectedItems().empty());
}

TEST_F(ViewMailBoxTest, PeriodicCheckReportsNewMailAndStopsEarly) {
  for (bool imap : {false, true}) {
    SCOPED_TRACE(imap ? "IMAP4" : "POP3");
    ASSERT_TRUE(StartAfresh(imap));
    ServerHolds(50);
    notices_.clear();
    form_->CheckPeriodCombo()->setCurrentIndex(2);  // "5分間隔"
    form_->CheckForNewMail();
    WaitIdle();
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].rfind("未ダウンロードのメールが\r\n20通以上 あります\r\n\r\n(checked at ", 0), 0u);
    // 21 headers fetched; the rest were never listed and stay placeholders.
    EXPECT_EQ(Subject(20), "日本語の件名 30");
    EXPECT_EQ(Subject(21), "* 29/50");
    EXPECT_EQ(form_->CheckTimer()->interval(), 5 * 60000);
    EXPECT_TRUE(form_->CheckTimer()->isActive());
    // The same new messages again: no second notice.
    form_->CheckForNewMail();
    WaitIdle();
    EXPECT_EQ(notices_.size(), 1u);

    // Everything downloaded before: one header, no notice, and the rows keep what they showed.
    for (const auto& item : form_->Mailbox().Rows()) account_.AddUIDL(item->Uid);
    notices_.clear();
    form_->CheckForNewMail();
    WaitIdle();
    EXPECT_TRUE(notices_.empty());
    EXPECT_EQ(Subject(1), "日本語の件名 49");
  }
  form_->CheckPeriodCombo()->setCurrentIndex(0);
  form_->ComboBoxCheckPeriodicallySelect(0);
  EXPECT_FALSE(form_->CheckTimer()->isActive());
}

// The failing case of old: a full listing, some messages downloaded, one new
// message, then the check. Every listed row keeps its header, and the count is
// every message on the server not downloaded yet.
TEST_F(ViewMailBoxTest, AfterAPeriodicCheckListedRowsKeepTheirHeadersAndTheCountIsRight) {
  for (bool imap : {false, true}) {
    SCOPED_TRACE(imap ? "IMAP4" : "POP3");
    ASSERT_TRUE(StartAfresh(imap));
    ServerHolds(12);
    form_->ActionUpdateListExecute();
    ASSERT_EQ(form_->Model()->rowCount(), 12);
    // Rows 2, 4 and 5 downloaded: nine on the server are not.
    SelectRows({2, 4, 5});
    dialogs.AnswerMessage(TDialogResult::Yes);
    form_->ActionSetAsDownloadedExecute();
    dovecot_->AddMessage("", Mail(13));
    notices_.clear();
    form_->CheckForNewMail();
    WaitIdle();
    ASSERT_EQ(form_->Model()->rowCount(), 13);
    for (int row = 0; row < 13; ++row) {
      SCOPED_TRACE(row);
      EXPECT_TRUE(form_->Mailbox().At(row)->HeaderLoaded);
      EXPECT_EQ(Subject(row), "日本語の件名 " + std::to_string(13 - row));
      EXPECT_GT(form_->Mailbox().At(row)->FileSize, 0);
    }
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].rfind("未ダウンロードのメールが\r\n10通 あります", 0), 0u) << notices_[0];
  }
}

// A check runs in the background: nothing else may start meanwhile, the
// account cannot change, and if the list is cleared anyway its late results
// touch neither the rows nor the ids of the account now loaded.
TEST_F(ViewMailBoxTest, ThePeriodicCheckAndAnAccountSwitchCannotMixTheirIds) {
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Mail(n));
  account_.AddUIDL("gone-from-the-server");
  form_->CheckForNewMail();
  ASSERT_TRUE(form_->Mailbox().Busy());
  dialogs.asked.clear();
  EXPECT_FALSE(form_->MayChangeAccount());
  form_->ActionUpdateListExecute();
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].text.rfind("サーバーとの通信中は、アカウントを切り替えられません。", 0), 0u);
  EXPECT_EQ(dialogs.asked[1].text, "サーバーとの通信中です。終わってから、もう一度操作してください。");

  // Another account's ids come in while the old check still runs.
  form_->ClearForNewAccount();
  EXPECT_EQ(form_->CheckedOnLabel()->text(), "Checked at ?");
  account_.UIDLs.Clear();
  account_.AddUIDL("gone-from-the-server");
  account_.AddUIDL("other-account");
  for (int i = 0; i < 300; ++i) {  // long enough for the old check to end
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(form_->Model()->rowCount(), 0);
  EXPECT_FALSE(account_.IsNewUIDL("gone-from-the-server"));
  EXPECT_FALSE(account_.IsNewUIDL("other-account"));
  EXPECT_TRUE(notices_.empty());
  EXPECT_TRUE(form_->MayChangeAccount());
}

// Each way a server can fail is told as what it is: never "Checked at" or an
// empty list as if the mailbox were empty, and the password stays.
TEST_F(ViewMailBoxTest, EachFailureGivesItsOwnErrorInTheWindow) {
  dovecot_->AddMessage("", Mail(1));
  form_->ActionUpdateListExecute();
  ASSERT_EQ(form_->Model()->rowCount(), 1);
  int silentPort = 0;
  const int silent = ListenOnLoopback(silentPort, 4);  // accepts and never answers
  auto tlsServer = [this](const char* cert) {
    TSmtpServerOptions o;
    o.tls = true;
    o.certName = cert;
    return std::make_unique<TSmtpTestServer>(*pki_, *dir_ / (std::string("tls-") + cert), o);
  };
  auto wrongHost = tlsServer("wrong-host");
  auto selfSigned = tlsServer("self-signed");
  struct Case {
    const char* name;
    int port;
    bool tls;
    TOutcomeKind kind;
    std::string text;
  } cases[] = {
      {"closed port", FreePort(), false, TOutcomeKind::NetworkError, "に接続できません: Connection refused"},
      {"silent server", silentPort, false, TOutcomeKind::Timeout, "秒以内に応答がありません"},
      {"wrong-host certificate", wrongHost->Port(), true, TOutcomeKind::TlsRefused,
       "の証明書を受け入れられません: 証明書がこのサーバー名のものではありません"},
      {"self-signed certificate", selfSigned->Port(), true, TOutcomeKind::TlsRefused,
       "の証明書を受け入れられません: 自己署名の証明書"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    account_.PopOverSsl = c.tls;
    account_.POP3Apop = !c.tls;
    account_.POP3Host = "localhost";
    account_.POP3Port = c.port;
    dialogs.asked.clear();
    form_->ActionUpdateListExecute();
    EXPECT_EQ(form_->LastOutcome().kind, c.kind) << form_->LastOutcome().text;
    const std::string where = "localhost:" + std::to_string(c.port) + " ";
    EXPECT_EQ(form_->LastOutcome().text.rfind(where.substr(0, where.size() - 1), 0), 0u) << form_->LastOutcome().text;
    EXPECT_NE(form_->LastOutcome().text.find(c.text), std::string::npos) << form_->LastOutcome().text;
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].text.rfind("リスト更新に失敗しました。\r\n", 0), 0u);
    EXPECT_NE(form_->ErrorText().toStdString().find(c.text), std::string::npos);
    EXPECT_EQ(form_->CheckedOnLabel()->text().toStdString().find("Checked at"), std::string::npos);
    EXPECT_EQ(form_->Model()->rowCount(), 1);  // what was listed stays; nothing looks empty
    EXPECT_EQ(account_.GetPassword(), "pw-Mailbox1");
  }
  close(silent);
}

// STARTTLS accounts on the plain ports: list, byte-exact download and delete,
// with the switch to TLS before any login.
TEST_F(ViewMailBoxTest, StartTlsAccountsListDownloadAndDelete) {
  const std::string tricky = "line\r\n.\r\n..x\r\nlast line.\r\n";
  const std::pair<const char*, int> logins[] = {
      {"POP3 by (USER + PASS) over STARTTLS", dovecot_->Pop3Port()},
      {"IMAP4 by (CRAM-MD5 or \"USER + PASS\") over STARTTLS", dovecot_->ImapPort()},
  };
  for (const auto& [login, port] : logins) {
    SCOPED_TRACE(login);
    ASSERT_TRUE(StartAfresh(false));
    fs::remove_all(dovecot_->MaildirPath(""));
    dovecot_->CreateMaildir("");
    dovecot_->AddMessage("", Mail(1));
    dovecot_->AddMessage("", Mail(2, tricky));
    ParseAccountKeys(account_, {"POP3Host=localhost", "POP3Port=" + std::to_string(port), std::string("POP3Login=") + login});
    ASSERT_TRUE(account_.PopStartTls);
    account_.POP3User = "user";
    account_.SetPassword("pw-Mailbox1");
    form_->ClearForNewAccount();
    std::string debug;
    form_->DebugMessage = [&debug](const std::string& text) { debug += text + "\n"; };
    form_->ActionUpdateListExecute();
    ASSERT_TRUE(form_->LastOutcome().Ok()) << form_->LastOutcome().Message();
    ASSERT_EQ(form_->Model()->rowCount(), 2) << debug;
    EXPECT_NE(form_->CheckedOnLabel()->text().toStdString().find("Checked at "), std::string::npos);
    EXPECT_LT(debug.find("STARTTLS") == std::string::npos ? debug.find("STLS") : debug.find("STARTTLS"),
              debug.find("OK: TLS handshake"))
        << debug;

    SelectRows({0});
    dialogs.AnswerMessage(TDialogResult::Ok);
    form_->ActionRetreExecute();
    ASSERT_TRUE(form_->LastOutcome().Ok()) << form_->LastOutcome().Message();
    ASSERT_EQ(StoredFiles().size(), 1u);
    EXPECT_EQ(ReadFileText(folder_ + "/" + StoredFiles()[0]), "UnOpened: Yes\r\n" + Mail(2, tricky));

    SelectRows({1});
    dialogs.AnswerMessage(TDialogResult::Ok);
    form_->ActionDeleteExecute();
    ASSERT_TRUE(form_->LastOutcome().Ok()) << form_->LastOutcome().Message();
    EXPECT_EQ(dovecot_->MessageCount(""), 1u);
    EXPECT_EQ(form_->Model()->rowCount(), 1);
    form_->DebugMessage = nullptr;
  }
}

// Dovecot slows down logins from an address after refused ones: this suite has its own server.
class RefusedPasswordTest : public ViewMailBoxTest {};

TEST_F(RefusedPasswordTest, RefusedPasswordIsToldAndForgotten) {
  dovecot_->AddMessage("", Mail(1));
  for (bool imap : {false, true}) {
    SCOPED_TRACE(imap ? "IMAP4" : "POP3");
    imap ? UseImap() : UsePop3();
    account_.SetPassword("wrong");
    dialogs.asked.clear();
    form_->ActionUpdateListExecute();
    EXPECT_EQ(form_->LastOutcome().kind, TOutcomeKind::LoginRefused);
    bool told = false;
    for (const auto& a : dialogs.asked) told |= a.text.find("がログインを拒否しました") != std::string::npos;
    EXPECT_TRUE(told);
    EXPECT_EQ(form_->CheckedOnLabel()->text().toStdString().find("Checked at"), std::string::npos);
    EXPECT_EQ(account_.GetPassword(), "");
    // The next command asks for it; a cancelled prompt stops before any connection.
    dialogs.asked.clear();
    form_->ActionUpdateListExecute();
    ASSERT_EQ(dialogs.asked.size(), 1u);
    EXPECT_EQ(dialogs.asked[0].kind, "password");
  }
}

TEST_F(ViewMailBoxTest, ConnectionCutMidDownloadKeepsWhatIsStoredAndNothingElse) {
  const std::string body(9000, 'x');
  std::vector<std::string> sent;
  for (int n = 1; n <= 20; ++n) {
    std::string lines;
    for (int k = 0; k < 90; ++k) lines += std::to_string(n) + ":" + body.substr(0, 98) + "\r\n";
    sent.push_back(Mail(n, lines));
    dovecot_->AddMessage("", sent.back());
  }
  form_->ActionUpdateListExecute();
  ASSERT_EQ(form_->Model()->rowCount(), 20);
  std::vector<int> all;
  for (int r = 0; r < 20; ++r) all.push_back(r);

  {
    TCuttingRelay relay(dovecot_->Pop3Port(), 100000);  // about ten messages, then the line goes dead
    account_.POP3Port = relay.Port();
    SelectRows(all);
    dialogs.AnswerMessage(TDialogResult::Ok);
    form_->ActionRetreExecute();
  }
  EXPECT_EQ(form_->LastOutcome().kind, TOutcomeKind::NetworkError) << form_->LastOutcome().text;
  const std::vector<std::string> files = StoredFiles();
  ASSERT_GT(files.size(), 0u);
  ASSERT_LT(files.size(), 20u);
  size_t recorded = 0;
  for (const auto& item : form_->Mailbox().Rows()) recorded += !account_.IsNewUIDL(item->Uid);
  EXPECT_EQ(recorded, files.size());  // recorded exactly when stored
  for (const auto& f : files) {
    ASSERT_NE(f[0], '.') << "temporary file left: " << f;
    const std::string text = ReadFileText(folder_ + "/" + f);
    EXPECT_NE(std::find(sent.begin(), sent.end(), text.substr(std::string("UnOpened: Yes\r\n").size())), sent.end())
        << f << " is not a whole message";
  }

  // The next try downloads the rest.
  UsePop3();
  form_->ActionUpdateListExecute();
  std::vector<int> fresh;
  for (int r = 0; r < 20; ++r)
    if (form_->Mailbox().At(r)->Unopened) fresh.push_back(r);
  EXPECT_EQ(fresh.size(), 20 - files.size());
  SelectRows(fresh);
  dialogs.AnswerMessage(TDialogResult::Ok);
  form_->ActionRetreExecute();
  EXPECT_TRUE(form_->LastOutcome().Ok());
  EXPECT_EQ(StoredFiles().size(), 20u);
}

}  // namespace
}  // namespace brevilo

namespace brevilo {
namespace {

using namespace brevilo::testing;

TEST_F(TWindowTest, MainWindowOpensTheMailboxWithCtrlLWhenTheAccountHasAServer) {
  TMainForm main(services);
  TReadMailForm reader(services);
  TViewMailBoxForm mailbox(services, main.Account(), main.Store());
  ConnectViewMailBox(main, mailbox, reader);
  QAction* view = main.Acts().Action_ViewMailBox;
  ASSERT_TRUE(view);
  EXPECT_EQ(view->shortcut(), QKeySequence("Ctrl+L"));
  main.ApplyAccountState();
  EXPECT_FALSE(view->isEnabled());  // no server yet

  main.Account().DispName = "仕事";
  main.Account().POP3Host = "pop.test";
  main.Account().POP3User = "me";
  main.ApplyAccountState();
  ASSERT_TRUE(view->isEnabled());
  main.Acts().Action_BringToFront_ViewMailBoxForm->setChecked(true);
  view->trigger();
  EXPECT_TRUE(mailbox.isVisible());
  EXPECT_EQ(mailbox.parentWidget(), &main);  // kept in front of the main window
  EXPECT_EQ(mailbox.windowTitle(), "サーバーにあるメールのリスト: \"仕事\" (pop.test:110)");
  EXPECT_FALSE(mailbox.Imap4Panel()->isVisible());
  EXPECT_EQ(mailbox.Model()->rowCount(), 0);  // listing waits for the user
  mailbox.hide();
}

}  // namespace
}  // namespace brevilo
