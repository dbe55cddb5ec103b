// The ways into a compose window from the main window and the reader, with
// the mail going out to the suite's SMTP server: reply, forward as
// attachments, template save and reopen, mailto links, and the exit question.
#include <QApplication>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "ui/MailListModel.h"
#include "app/MainForm.h"
#include "app/SingleInstance.h"
#include "compose/SendMailForm.h"
#include "reader/ReadMailForm.h"
#include "transport/TestServers.h"


namespace brevilo::testing {
namespace {

namespace fs = std::filesystem;

// Subject of the mailing-list message in the copied demo folder. Row looks it up by exact match.
constexpr const char* kMlSubject = "[ml-dev:00123] ビルド手順の更新";

// Before each test, the demo mail folder is copied into the test's own data folder, and a test
// SMTP server is started with AuthOnlyOptions for taro and pw-2, the password the account is
// given. A main window is shown whose account sends to that server, and the folder is loaded into
// it.
class ComposeCommandsTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    folder_ = dataDir_ / "demo";
    // The demo messages are copied from the source tree, so the tests can change the copy without
    // touching the source.
    fs::copy(fs::path(BREVILO_SOURCE_DIR) / "examples" / "demo-mail", folder_, fs::copy_options::recursive);
    server_ = std::make_unique<TSmtpTestServer>(tmp_ / "smtp", AuthOnlyOptions("taro", "pw-2"));
    main_ = std::make_unique<TMainForm>(services);
    TEMailAccount& a = main_->Account();
    a.POP3Host = "127.0.0.1";
    a.POP3User = "taro";
    a.SMTPHost = "127.0.0.1";
    a.SMTPPort = server_->Port();
    a.SMTPFrom = "\"山田 太郎 <taro@example.jp>\"";
    // Mailing-list prefix of the account. The reply below has the list tag removed from its
    // subject.
    a.MLPreFix = "\"[ml-dev:000]\"";
    a.SetPassword("pw-2");
    // Applied after the fields are set, so that the commands follow this account.
    main_->ApplyAccountState();
    main_->resize(1000, 700);
    main_->show();
    ASSERT_TRUE(main_->LoadFolder(folder_.string()));
    // Runs pending idle work one step at a time, at most 200 steps, so the list has settled before
    // any test starts.
    for (int i = 0; i < 200 && main_->IdleArmed(); ++i) main_->IdleStep();
  }
  void TearDown() override {
    // Compose windows left open are deleted first, then the main window, then the server.
    for (TSendMailForm* f : TSendMailForm::OpenWindows()) delete f;
    main_.reset();
    server_.reset();
    TWindowTest::TearDown();
  }
  // Index in the shown list, not in the whole store. A missing subject fails the test and returns
  // -1.
  int Row(const std::string& subject) {
    auto& shown = main_->Store().ShownItems();
    for (size_t r = 0; r < shown.size(); ++r)
      if (shown[r]->Subject == subject) return static_cast<int>(r);
    ADD_FAILURE() << "no row " << subject;
    return -1;
  }
  // Replaces the selection with whole rows, one for each subject given.
  void Select(std::initializer_list<std::string> subjects) {
    main_->ListView()->clearSelection();
    for (const auto& s : subjects)
      main_->ListView()->selectionModel()->select(main_->ListModel()->index(Row(s), 0),
                                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  // The most recently opened compose window, or null if none is open.
  TSendMailForm* Newest() {
    auto open = TSendMailForm::OpenWindows();
    return open.empty() ? nullptr : open.back();
  }
  // The server keeps files for each session. Session 1 is the first delivery of a test.
  std::string Data(int session) { return server_->SessionFile(session, "data.raw"); }
  std::string Commands(int session) { return server_->SessionFile(session, "commands.txt"); }

  fs::path folder_;
  TTempDir tmp_;
  std::unique_ptr<TSmtpTestServer> server_;
  std::unique_ptr<TMainForm> main_;
};

TEST_F(ComposeCommandsTest, ReplyToJapaneseMailingListMessage) {
  // Turns on sent copies for new mails and replies, which adds the account's own address at the
  // end of Cc.
  main_->Acts().Action_AddSent_New_Reply->setChecked(true);
  dialogs.AnswerChoice(0);                     // reply to the Reply-To address
  dialogs.AnswerMessage(TDialogResult::Yes);   // and put the sender into Cc
  // Acts as if reply was chosen from the list's popup on that row, so the row itself is the
  // message being answered.
  main_->TriggerFromListPopup(main_->MainListHook(), Row(kMlSubject), main_->Acts().Action_ReplyMail);
  TSendMailForm* form = Newest();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(dialogs.asked[0].title, "返信メールの作成");
  EXPECT_EQ(form->SubjectBox()->currentText(), "Re: ビルド手順の更新");
  EXPECT_EQ(form->InReplyToEdit()->text().toStdString(), main_->Store().ShownItems()[Row(kMlSubject)]->MessageId);
  EXPECT_EQ(form->ToEdit()->text(), "ml-dev@lists.example.jp");
  EXPECT_TRUE(form->CcEdit()->text().startsWith("中村 健 <nakamura@example.jp>")) << S(form->CcEdit()->text());
  EXPECT_TRUE(form->CcEdit()->text().endsWith("#送信記録 <taro@example.jp>"));
  const QString body = form->Memo()->toPlainText();
  // The body opens with three empty lines above the header of the quoted original.
  EXPECT_TRUE(body.startsWith("\n\n\n----(original message; 2024/01/15 ")) << body.toStdString();
  EXPECT_TRUE(body.contains("\n> ")) << S(body);
  EXPECT_EQ(form->SentText(), "0: not yet");
  HoldForScreenshot();

  // No keeps the window open after sending, so its fields can still be read.
  dialogs.AnswerMessage(TDialogResult::No);  // keep the window after sending
  ASSERT_TRUE(form->SendClick(false)) << Commands(1);
  const std::string commands = Commands(1);
  // Each of the three addresses from To and Cc must be sent as its own RCPT TO.
  for (const char* rcpt : {"<ml-dev@lists.example.jp>", "<nakamura@example.jp>", "<taro@example.jp>"})
    EXPECT_NE(commands.find(std::string("RCPT TO:") + rcpt), std::string::npos) << commands;
  const std::string data = Data(1);
  EXPECT_NE(data.find("In-Reply-To: " + S(form->InReplyToEdit()->text()) + "\r\n"), std::string::npos) << data;
  EXPECT_NE(data.find("Subject: =?UTF-8?B?"), std::string::npos);
}

TEST_F(ComposeCommandsTest, ReplyFromMenuNeedsASelectedRow) {
  main_->ListView()->clearSelection();
  main_->Acts().Action_ReplyMail->trigger();
  EXPECT_EQ(Newest(), nullptr);
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_NE(dialogs.asked.back().text.find("メール項目が選択されていません"), std::string::npos);
}

TEST_F(ComposeCommandsTest, ForwardTwoMessagesAsAttachments) {
  Select({kMlSubject, "明日の資料について"});
  dialogs.AnswerMessage(TDialogResult::Yes);
  main_->Acts().Action_ForwardMailByAttach->trigger();
  // The question counts the selected messages.
  ASSERT_EQ(dialogs.asked.front().text, "2個のメールを添付した新規メールを作成しますか？");
  TSendMailForm* form = Newest();
  ASSERT_NE(form, nullptr);
  QTreeWidget* list = form->AttachList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_TRUE(list->topLevelItem(0)->text(0).endsWith(".eml"));
  EXPECT_TRUE(form->Memo()->toPlainText().contains("----(original messages; 2 mails)----")) << S(form->Memo()->toPlainText());
  // The To list is set in the form's data, and LoadFields copies it into the widgets before
  // sending.
  form->Data().ToList = {"colleague@example.jp"};
  form->LoadFields();
  dialogs.AnswerMessage(TDialogResult::No);
  ASSERT_TRUE(form->SendClick(false)) << Commands(1);
  const std::string data = Data(1);
  size_t parts = 0;
  // Counts attachment parts. Each search starts one byte after the previous match, so every part
  // is counted once.
  for (size_t at = data.find("Content-Disposition: attachment;"); at != std::string::npos;
       at = data.find("Content-Disposition: attachment;", at + 1))
    ++parts;
  EXPECT_EQ(parts, 2u);
  EXPECT_NE(data.find("Content-Type: multipart/mixed;"), std::string::npos);
}

TEST_F(ComposeCommandsTest, TemplateSavedAndOpenedAgain) {
  main_->Acts().Action_NewMail->trigger();
  TSendMailForm* form = Newest();
  ASSERT_NE(form, nullptr);
  form->Data().ToList = {"Hanako <hanako@example.jp>"};
  form->Data().Subject = "定例会の議事録";
  form->Data().Body = {"各位", "", "議事録を送ります。"};
  TAttachFile file;
  file.FileName = "議事録.txt";
  file.Data = "memo";
  form->Data().Attachments.push_back(file);
  form->LoadFields();
  const size_t before = main_->Store().AllItems().size();
  // Saving as a template adds exactly one item to the store, and its memo marks it as a template.
  form->SaveAsTemplate();
  ASSERT_EQ(dialogs.asked.back().text.rfind("保存しました", 0), 0u) << dialogs.asked.back().text;
  ASSERT_EQ(main_->Store().AllItems().size(), before + 1);
  const int row = Row("定例会の議事録");
  ASSERT_GE(row, 0);
  EXPECT_EQ(main_->Store().ShownItems()[row]->Memo.view().rfind("*Saved As Template: ", 0), 0u);

  // Sending again from the template's row opens a new window filled from the stored copy,
  // attachment included.
  main_->TriggerFromListPopup(main_->MainListHook(), row, main_->Acts().Action_SendAgain);
  TSendMailForm* again = Newest();
  ASSERT_NE(again, form);
  EXPECT_EQ(again->SubjectBox()->currentText(), "定例会の議事録");
  EXPECT_TRUE(again->ToEdit()->text().contains("<hanako@example.jp>")) << S(again->ToEdit()->text());
  EXPECT_EQ(again->Memo()->toPlainText(), "各位\n\n議事録を送ります。");
  ASSERT_EQ(again->Data().Attachments.size(), 1u);
  EXPECT_EQ(again->Data().Attachments[0].FileName, "議事録.txt");
  EXPECT_EQ(again->Data().Attachments[0].Data, "memo");
}

TEST_F(ComposeCommandsTest, ReaderStartsAForward) {
  TReadMailForm reader(services);
  ConnectReader(*main_, reader);
  TViewItem* item = main_->Store().ShownItems()[Row("明日の資料について")];
  reader.ShowMailWithReplyTree(item, main_->Store().ShownItems());
  // The forward subject has no space after "Fwd:", and To starts empty.
  reader.Compose(TComposeKind::Forward);
  TSendMailForm* form = Newest();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->SubjectBox()->currentText(), "Fwd:明日の資料について");
  EXPECT_TRUE(form->ToEdit()->text().isEmpty());
}

TEST_F(ComposeCommandsTest, ExitAsksAboutOpenComposeWindows) {
  main_->Acts().Action_NewMail->trigger();
  QPointer<TSendMailForm> form = Newest();
  ASSERT_TRUE(form);
  dialogs.AnswerMessage(TDialogResult::No);
  // Answering No to the question makes close() return false and keeps the compose window open.
  EXPECT_FALSE(main_->close());
  EXPECT_EQ(dialogs.asked.back().text, "まだ送信フォームが開いていますが、終了しますか？");
  EXPECT_EQ(dialogs.asked.back().title, "Close Query");
  EXPECT_TRUE(form && form->isVisible());
  dialogs.AnswerMessage(TDialogResult::Yes);
  EXPECT_TRUE(main_->close());
  // Deletions are deferred, so they are processed here before the QPointer can show the form as
  // gone.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(form.isNull());
}

TEST_F(ComposeCommandsTest, MailtoLinkOpensFilledWindowInTheRunningInstance) {
  const std::string uri =
      "mailto:%E4%BD%90%E8%97%A4%20%3Csato@example.jp%3E?cc=kato@example.jp"
      "&subject=%E6%9D%A5%E9%80%B1%E3%81%AE%E4%BA%88%E5%AE%9A&body=%E3%82%88%E3%82%8D%E3%81%97%E3%81%8F%0D%0A%E5%B1%B1%E7%94%B0";
  TInstanceServer server;
  const QString name = InstanceSocketName((dataDir_ / "data").string());
  ASSERT_TRUE(server.Listen(name));
  server.OnMessage = [this](const QString& text) { main_->OpenMailto(S(text)); };
  // A second listener on the same folder sees the first one running.
  TInstanceServer second;
  // A second listener on the same name fails while the first is listening.
  EXPECT_FALSE(second.Listen(name));

  // The URI is sent over the socket. OnMessage opens it in the running main window, and the test
  // waits up to 5 s for the window.
  ASSERT_TRUE(HandToRunningInstance(name, Q(uri)));
  QTRY_VERIFY_WITH_TIMEOUT(Newest() != nullptr, 5000);
  TSendMailForm* form = Newest();
  EXPECT_EQ(form->ToEdit()->text(), "佐藤 <sato@example.jp>");
  EXPECT_EQ(form->CcEdit()->text(), "kato@example.jp");
  EXPECT_EQ(form->SubjectBox()->currentText(), "来週の予定");
  EXPECT_EQ(form->Memo()->toPlainText(), "よろしく\n山田");
  // A link that is not mailto opens no window and returns null.
  EXPECT_EQ(main_->OpenMailto("https://example.jp"), nullptr);
}

}  // namespace
}  // namespace brevilo::testing
