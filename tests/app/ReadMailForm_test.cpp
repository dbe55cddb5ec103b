#include <QMimeData>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "AppTestSupport.h"
#include "app/MailListModel.h"
#include "app/MainForm.h"
#include "mail/AtomicFile.h"
#include "reader/ReadMailForm.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

const char* kWithAttachment =
    "From: =?UTF-8?B?5bGx55Sw?= <yamada@example.jp>\r\n"
    "To: taro@example.jp, =?UTF-8?B?6Yi05pyo?= <suzuki@例え.jp>\r\n"
    "Subject: =?UTF-8?B?6KaL56mN5pu4?=\r\n"
    "Date: Mon, 01 Jan 2024 09:00:00 +0900\r\n"
    "Message-Id: <m1@example.jp>\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
    "\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; charset=UTF-8\r\n"
    "\r\n"
    "見積書を送ります。よろしくおねがいします。\r\n"
    "--b1\r\n"
    "Content-Type: application/pdf; name=\"mitsumori.pdf\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''%E8%A6%8B%E7%A9%8D.pdf\r\n"
    "\r\n"
    "JVBERi0xLjQK\r\n"
    "--b1\r\n"
    "Content-Type: text/plain; name=\"note.txt\"\r\n"
    "\r\n"
    "plain attachment\r\n"
    "--b1--\r\n";

QTreeWidgetItem* FindEntry(QTreeWidget* tree, const QString& text) {
  for (QTreeWidgetItemIterator it(tree); *it; ++it)
    if ((*it)->text(0) == text) return *it;
  return nullptr;
}

class ReaderTest : public TWindowTest {
 protected:
  void SetUp() override {
    TWindowTest::SetUp();
    folder_ = dataDir_ / "mail";
    std::filesystem::create_directories(folder_);
    WriteFile(folder_ / "m1.eml", kWithAttachment);
  }
  std::filesystem::path folder_;
};

TEST_F(ReaderTest, ShowsSummaryPartsAndTextAndSavesOnlyBinaryAttachments) {
  auto item = TViewItem::Create((folder_ / "m1.eml").string());
  ASSERT_TRUE(item->Load(false));
  TReadMailForm reader;
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  EXPECT_EQ(reader.windowTitle(), "メール: 見積書");
  EXPECT_TRUE(reader.MemoText()->toPlainText().startsWith("見積書を送ります"));
  QTreeWidget* parts = reader.MimePartView();
  EXPECT_EQ(parts->topLevelItem(0)->text(0), "Subject: 見積書");
  ASSERT_NE(FindEntry(parts, "To: taro@example.jp,鈴木 <suzuki@例え.jp>"), nullptr);
  QTreeWidgetItem* pdf = FindEntry(parts, "見積.pdf");
  ASSERT_NE(pdf, nullptr);
  Screenshot(reader, "reader-japanese");

  // A text/plain part is not one of the savable families.
  QTreeWidgetItem* note = FindEntry(parts, "note.txt");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(reader.SaveAttachment(note));
  EXPECT_TRUE(dialogs.asked.empty());

  const std::string target = (dataDir_ / "saved.pdf").string();
  dialogs.AnswerPath(target);
  ASSERT_TRUE(reader.SaveAttachment(pdf));
  std::string bytes;
  ASSERT_TRUE(ReadWholeFile(target, bytes));
  EXPECT_EQ(bytes, "%PDF-1.4\n");
  EXPECT_EQ(dialogs.asked.back().title, "保存しました");

  // Cancelling the save dialog writes nothing.
  dialogs.AnswerPath("");
  EXPECT_FALSE(reader.SaveAttachment(pdf));
}

TEST_F(ReaderTest, FindMovesPastAMatchAtTheCaretAndWrapsAround) {
  auto item = TViewItem::Create((folder_ / "m1.eml").string());
  TReadMailForm reader;
  reader.ShowMailWithReplyTree(item.get(), {item.get()});
  // "ＯＮＥＧＡＩ" style folding: katakana/hiragana and width are ignored.
  ASSERT_TRUE(reader.FindNext("オネガイ"));
  const int first = reader.MemoText()->textCursor().selectionStart();
  EXPECT_EQ(reader.MemoText()->textCursor().selectedText(), "おねがい");
  dialogs.AnswerMessage(TDialogResult::Yes);  // wrap around
  ASSERT_TRUE(reader.FindNext("オネガイ"));
  EXPECT_EQ(reader.MemoText()->textCursor().selectionStart(), first);
  EXPECT_EQ(dialogs.asked.back().text, "見つかりませんでした。\r\n先頭から再検索しますか？");
}

TEST_F(ReaderTest, DroppingRowsOnANodeAsksWithThePictureAndCopiesWithCtrl) {
  WriteFile(folder_ / "m2.eml", "From: a@b\r\nSubject: two\r\nDate: Tue, 02 Jan 2024 09:00:00 +0900\r\n\r\nx\r\n");
  TMainForm form;
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  while (form.IdleArmed()) form.IdleStep();
  form.Store().Root.AddChild("Work");
  form.Store().SaveTree(false);
  ASSERT_TRUE(form.LoadFolder(folder_.string()));
  while (form.IdleArmed()) form.IdleStep();
  form.show();
  QTreeWidgetItem* work = form.TreeView()->topLevelItem(0)->child(1);
  ASSERT_EQ(work->text(0), "Work");

  form.DropMessagesOnNode(work, {"m1.eml", "m2.eml"}, true);  // Ctrl held: copy
  ASSERT_FALSE(dialogs.asked.empty());
  EXPECT_EQ(dialogs.asked.back().title, "ツリー項目にコピー(Copy)");
  EXPECT_EQ(dialogs.asked.back().text, "[Work] にコピーしますか?\r\n\r\nコピーするメールの数: 2");
  TFilterNode* node = form.Store().Root.FindChild("Work");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Items.size(), 2u);
  // The tree file was written at once.
  std::vector<std::string> names;
  TFilterNode reread("*all", nullptr);
  ASSERT_TRUE(reread.LoadFromFile((folder_ / kTreeFileName).string()));
  ASSERT_NE(reread.FindChild("Work"), nullptr);
  EXPECT_EQ(reread.FindChild("Work")->Items.size(), 2u);
}

}  // namespace
