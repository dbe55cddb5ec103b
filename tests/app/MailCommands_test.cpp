// The main window's commands on stored messages, driven through their actions
// with scripted answers.
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>

#include "MailCommandsFixture.h"
#include "ui/ProgressForm.h"
#include "store/ItemFiltering.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Scripted answers are used in the order the command asks: first the folder chooser, then the
// question about opening the target.
TEST_F(MailCommandsTest, CopyOfOneMessageCopiesOnceThenStaysSilentAndReportsFailures) {
  Select({"beta"});
  dialogs.AnswerPath(target_.string());
  dialogs.AnswerMessage(TDialogResult::Yes);  // open the folder
  form_->Acts().Action_CopyToFolder->trigger();
  EXPECT_EQ(FileCount(target_), 1u);
  EXPECT_EQ(LastMessage()->text, "コピー先のフォルダを開きますか？");
  EXPECT_EQ(opened_, std::vector<std::string>{target_.string()});
  // The chosen target is remembered as the last target path.
  EXPECT_EQ(form_->LastTargetPath, target_.string());

  // Same target again: the file is there, nothing is asked after the chooser.
  dialogs.asked.clear();
  dialogs.AnswerPath(target_.string());
  form_->Acts().Action_CopyToFolder->trigger();
  // When the file already exists in the target, the copy asks nothing beyond the folder chooser.
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "folder");

  // A folder that is not there cannot be written; a vanished source cannot be read.
  dialogs.AnswerPath((dataDir_ / "missing" / "deeper").string());
  form_->Acts().Action_CopyToFolder->trigger();
  EXPECT_EQ(LastMessage()->text, "ERROR: Failure in Write");
  // The source is removed after the list was loaded, so reading it fails.
  fs::remove(folder_ / "20240102.000000.b.eml");
  fs::create_directories(dataDir_ / "other");
  dialogs.AnswerPath((dataDir_ / "other").string());
  form_->Acts().Action_CopyToFolder->trigger();
  EXPECT_EQ(LastMessage()->text, "ERROR: Failure in Read");
}

TEST_F(MailCommandsTest, CopyOfSeveralMessagesRunsInTheProgressWindowAndSummarises) {
  Select({"alpha", "beta"});
  // Declining the picture confirmation stops with the cancel text.
  dialogs.AnswerMessage(TDialogResult::Cancel);
  form_->Acts().Action_CopyToFolder->trigger();
  EXPECT_EQ(LastMessage()->text, "コピーを中止しました");
  // The first question states how many messages are selected.
  EXPECT_NE(dialogs.asked[0].text.find("2 個のメールが選択状態です。\r\n選択しているメールをコピーしますか？"),
            std::string::npos);

  // The open folder itself, spelled with other letter case and a trailing slash.
  std::string same = folder_.string();
  // Changing the case of the last letter and adding a trailing slash still names the open folder.
  // For example, ".../mail" becomes ".../maiL/", and the command refuses it.
  same[same.size() - 1] = static_cast<char>(std::toupper(same.back()));
  dialogs.AnswerMessage(TDialogResult::Ok);
  dialogs.AnswerPath(same + "/");
  form_->Acts().Action_CopyToFolder->trigger();
  EXPECT_EQ(LastMessage()->text, "表示中のフォルダと同じフォルダにはコピーできません");

  dialogs.asked.clear();
  dialogs.AnswerMessage(TDialogResult::Ok);
  dialogs.AnswerPath(target_.string());
  dialogs.AnswerMessage(TDialogResult::No);
  form_->Acts().Action_CopyToFolder->trigger();
  EXPECT_EQ(FileCount(target_), 2u);
  // The summary counts files, copies, skips and both kinds of failure, and then asks about opening
  // the target.
  EXPECT_EQ(LastMessage()->text,
            "File Count = 2\r\nCopied: 2\r\nSkipped: 0\r\nFailed(Read): 0\r\nFailed(Write): 0\r\n\r\n"
            "コピー先のフォルダを開きますか？");
  EXPECT_EQ(LastMessage()->title, "メールのコピー");
  EXPECT_TRUE(opened_.empty());
  // The progress window is hidden again once the command ends.
  EXPECT_FALSE(services.Progress().isVisible());
}

TEST_F(MailCommandsTest, SearchListOffersToCopyEveryRowWhenTheSelectionIsDeclined) {
  QTableView view;
  TMailListHook search;
  search.View = &view;
  search.IsSearchList = true;
  // Two items are selected, while the row list has an empty row between them.
  search.SelectedItems = [this] {
    return std::vector<TViewItem*>{form_->Store().ShownItems()[0], form_->Store().ShownItems()[2]};
  };
  search.RowItems = [this] {
    return std::vector<TViewItem*>{form_->Store().ShownItems()[0], nullptr, form_->Store().ShownItems()[2]};
  };
  search.ItemAt = [](int) { return nullptr; };
  search.Repaint = [] {};
  // No refuses to copy just the selection, and Yes accepts copying every row.
  dialogs.AnswerMessage(TDialogResult::No);  // not the two selected rows
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath(target_.string());
  dialogs.AnswerMessage(TDialogResult::No);
  form_->TriggerFromListPopup(search, -1, form_->Acts().Action_CopyToFolder);
  ASSERT_GE(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[1].text, "リスト項目に表示している全てのメールをコピーしますか？");
  // The empty row gives no file, so two of the three rows are copied.
  EXPECT_EQ(FileCount(target_), 2u);  // the row without a message is skipped
  EXPECT_EQ(LastMessage()->text.substr(0, 27), "File Count = 2\r\nCopied: 2\r\n");

  // With nothing selected the command does nothing at all.
  const size_t asked = dialogs.asked.size();
  // With an empty selection, the command asks nothing and returns.
  search.SelectedItems = [] { return std::vector<TViewItem*>{}; };
  form_->TriggerFromListPopup(search, -1, form_->Acts().Action_CopyToFolder);
  EXPECT_EQ(dialogs.asked.size(), asked);
}

TEST_F(MailCommandsTest, BackupSkipsExistingFilesCopiesTheTreeFileAndCanBeCancelled) {
  WriteFile(target_ / "20240101.000000.a.eml", "already here");
  WriteFile(folder_ / kTreeFileName, "");
  // Saves the tree so the folder has a tree file for the backup to copy.
  form_->Store().SaveTree(false);
  // Declining the selection leads to the question about every row.
  Select({"alpha"});
  dialogs.AnswerMessage(TDialogResult::No);
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath(target_.string());
  dialogs.AnswerMessage(TDialogResult::No);
  form_->Acts().Action_Backup->trigger();
  EXPECT_TRUE(Asked("リスト項目に表示している全てのメールをバックアップしますか？"));
  // Three files are counted. The existing alpha is skipped and left unchanged, and the other two
  // are copied.
  EXPECT_EQ(LastMessage()->text,
            "File Count = 3\r\nCopied: 2\r\nSkipped: 1\r\nFailed(Read): 0\r\nFailed(Write): 0\r\n\r\n"
            "バックアップ先のフォルダを開きますか？");
  EXPECT_EQ(Slurp(target_ / "20240101.000000.a.eml"), "already here");
  EXPECT_TRUE(fs::exists(target_ / kTreeFileName));

  // Cancel pressed before the first message: "中止?" answered Yes, nothing copied.
  const fs::path second = dataDir_ / "second";
  fs::create_directories(second);
  form_->ListView()->clearSelection();
  dialogs.asked.clear();
  // With no selection, the first answer goes to the question about every row.
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath(second.string());
  dialogs.AnswerMessage(TDialogResult::Yes);  // 中止?
  dialogs.AnswerMessage(TDialogResult::No);
  // The zero-delay timer fires only when an event loop runs during the command, so Cancel is
  // pressed while the progress window is up, before any message is copied.
  QTimer::singleShot(0, [this] { services.Progress().findChild<QPushButton*>("Button_Cancel")->click(); });
  form_->Acts().Action_Backup->trigger();
  EXPECT_TRUE(Asked("中止?"));
  EXPECT_EQ(FileCount(second), 0u);
  // Cancelling still reports the summary, with three files counted and none copied.
  EXPECT_EQ(LastMessage()->text.substr(0, 29), "File Count = 3\r\nCopied: 0\r\nSk");
}

TEST_F(MailCommandsTest, SaveAsFolderMakesOneFolderPerMessage) {
  Select({"alpha", "beta"});
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath(target_.string());
  dialogs.AnswerMessage(TDialogResult::No);
  form_->Acts().Action_CopyAsFolder->trigger();
  EXPECT_EQ(dialogs.asked[0].text, "2 個のメールが選択状態です。\r\n選択したメールをフォルダとして保存しますか？");
  size_t folders = 0;
  // Each message gets its own directory holding one .eml file and one .txt file.
  for (auto& e : fs::directory_iterator(target_))
    if (e.is_directory()) {
      ++folders;
      EXPECT_EQ(FileCount(e.path()), 1u);
      EXPECT_EQ(FileCount(e.path(), ".txt"), 1u);
    }
  EXPECT_EQ(folders, 2u);
  EXPECT_EQ(LastMessage()->text.substr(0, 27), "File Count = 2\r\nCopied: 2\r\n");
  EXPECT_NE(LastMessage()->text.find("保存先のフォルダを開きますか？"), std::string::npos);
}

TEST_F(MailCommandsTest, DeleteAsksWithCancelFocusedAndRemovesFileListEntryAndNodeName) {
  TFilterNode* node = form_->Store().Root.AddChild("box");
  // The filter node lists beta, so deleting beta must also remove it from the node.
  node->AddItem("20240102.000000.b.eml");
  Select({"beta"});
  form_->ListView()->setFocus();
  dialogs.AnswerMessage(TDialogResult::Cancel);
  Popup("beta", &TMainActions::Action_Delete);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].text, "1 個のメールファイルを削除しますか");
  // Cancel is the default button, so a plain Enter keeps the file.
  EXPECT_EQ(dialogs.asked[0].defaultButton, TDialogResult::Cancel);
  EXPECT_TRUE(fs::exists(folder_ / "20240102.000000.b.eml"));

  dialogs.AnswerMessage(TDialogResult::Ok);
  Popup("beta", &TMainActions::Action_Delete);
  EXPECT_FALSE(fs::exists(folder_ / "20240102.000000.b.eml"));
  EXPECT_EQ(form_->ListModel()->rowCount(), 2);
  EXPECT_EQ(form_->Store().AllItems().size(), 2u);
  EXPECT_TRUE(node->Items.empty());
  // The node loses its item but stays in the tree.
  EXPECT_EQ(form_->Store().Root.Children.size(), 1u);
}

TEST_F(MailCommandsTest, MarksRewriteTheHeaderAfterAQuestionWithCancelDefault) {
  // Alpha starts with two UnOpened lines. Cancel leaves both, and setting the mark rewrites them
  // into a single header.
  WriteFile(folder_ / "20240101.000000.a.eml",
            "UnOpened: No\r\nUnOpened: maybe\r\n" + Message("alpha", "Mon, 01 Jan 2024 09:00:00 +0900"));
  Select({"alpha", "gamma"});
  dialogs.AnswerMessage(TDialogResult::Cancel);
  // The popup is on alpha, but the command acts on the whole selection of alpha and gamma.
  Popup("alpha", &TMainActions::Action_SetAsUnOpened);
  EXPECT_EQ(dialogs.asked.back().text, "\"未読\" に設定しますか?");
  EXPECT_EQ(dialogs.asked.back().defaultButton, TDialogResult::Cancel);
  EXPECT_EQ(Occurrences(Slurp(folder_ / "20240101.000000.a.eml"), "UnOpened:"), 2u);

  dialogs.AnswerMessage(TDialogResult::Ok);
  Popup("alpha", &TMainActions::Action_SetAsUnOpened);
  const std::string a = Slurp(folder_ / "20240101.000000.a.eml");
  EXPECT_EQ(Occurrences(a, "UnOpened:"), 1u);
  EXPECT_NE(a.find("UnOpened:Yes\r\n"), std::string::npos);
  EXPECT_TRUE(form_->Store().ShownItems()[static_cast<size_t>(Row("alpha"))]->Unopened);

  dialogs.AnswerMessage(TDialogResult::Ok);
  Popup("alpha", &TMainActions::Action_SetAsOpened);
  // Marking as opened removes gamma's UnOpened header altogether.
  EXPECT_EQ(Slurp(folder_ / "20240103.000000.c.eml").find("UnOpened:"), std::string::npos);
  EXPECT_FALSE(form_->Store().ShownItems()[static_cast<size_t>(Row("gamma"))]->Unopened);

  dialogs.AnswerMessage(TDialogResult::Ok);
  Popup("alpha", &TMainActions::Action_SetPriority_High);
  EXPECT_EQ(dialogs.asked.back().text, "重要度 \"高\" を設定しますか?");
  // High priority writes X-Priority:1 into the file and sets priority 1 on the item.
  EXPECT_NE(Slurp(folder_ / "20240103.000000.c.eml").find("X-Priority:1\r\n"), std::string::npos);
  EXPECT_EQ(form_->Store().ShownItems()[static_cast<size_t>(Row("gamma"))]->Priority, 1);

  // The reader window as target when it is active; no message there is an error.
  form_->ReaderIsActive = [] { return true; };
  form_->ReaderTarget = [] { return nullptr; };
  form_->Acts().Action_SetPriority_Ordinary->trigger();
  EXPECT_EQ(LastMessage()->text, "ERROR\r\nViewItem = nil in TMainForm.Action_SetPriority_OrdinaryExecute");
}

TEST_F(MailCommandsTest, MemoInReplyToAndMessageIdActOnThePopupRow) {
  dialogs.AnswerInput(true, "   ");
  Popup("beta", &TMainActions::Action_SetMemo);
  EXPECT_EQ(dialogs.asked[0].title, "\"Memo\" の設定： beta");
  // A memo of blanks only is stored as empty.
  EXPECT_EQ(LastMessage()->text, "\"Memo\" is updated\r\n\r\n  Old: \r\n  New: ");

  dialogs.AnswerInput(true, "<first@x>");
  Popup("beta", &TMainActions::Action_SetInReplyTo);
  dialogs.AnswerInput(true, "<second@x>");
  Popup("beta", &TMainActions::Action_SetInReplyTo);
  const std::string b = Slurp(folder_ / "20240102.000000.b.eml");
  // The earlier In-Reply-To is kept with a leading asterisk, and the new value is written as the
  // live header.
  EXPECT_NE(b.find("*In-Reply-To:<first@x>"), std::string::npos);
  EXPECT_NE(b.find("In-Reply-To:<second@x>"), std::string::npos);

  Popup("beta", &TMainActions::Action_CopyMessageID);
  EXPECT_EQ(QApplication::clipboard()->text(), "<beta@x>");
  EXPECT_EQ(LastMessage()->title, "Message-ID をコピーしました： beta");

  // No row under the popup point; and the command not started from a popup.
  Popup("", &TMainActions::Action_SetMemo);
  EXPECT_EQ(LastMessage()->text, "メール項目が特定できませんでした");
  form_->Acts().Action_CopyMessageID->trigger();
  // Triggered outside a popup, the row commands report an error instead of guessing a row.
  EXPECT_EQ(LastMessage()->text, "ERROR\r\nTMenuItem(SrcAction.ActionComponent).GetParentComponent is not TPopupMenu");
}

TEST_F(MailCommandsTest, PopupEnablesRowCommandsOnARowAndMarkCommandsWithASelection) {
  form_->resize(900, 500);
  form_->show();
  QTableView* list = form_->ListView();
  QMenu* attributes = form_->findChild<QMenu*>("Menu_Attributes");
  ASSERT_NE(attributes, nullptr);
  auto popupAt = [&](const QPoint& pos) {
    // The popup runs its own loop, so a zero-delay timer takes its screenshot and closes it to let
    // the test go on.
    QTimer::singleShot(0, [] {
      if (QWidget* menu = QApplication::activePopupWidget()) {
        Screenshot(*menu, "list-popup");
        menu->close();
      }
    });
    form_->ShowListPopup(form_->MainListHook(), pos);
  };
  const QPoint belowRows(10, list->viewport()->height() - 5);
  list->clearSelection();
  popupAt(belowRows);
  // With no row under the point, the row commands and the attributes submenu are disabled. Making
  // a zip stays enabled.
  for (QAction* action : {form_->Acts().Action_OpenMail, form_->Acts().Action_OpenByRelatedApp, form_->Acts().Action_OpenByTextEditor,
                           form_->Acts().Action_ShowHeaderText, form_->Acts().Action_ShowSourceText, form_->Acts().Action_Delete})
    EXPECT_FALSE(action->isEnabled()) << action->objectName().toStdString();
  EXPECT_FALSE(attributes->menuAction()->isEnabled());
  EXPECT_TRUE(form_->Acts().Action_MakeZip->isEnabled());

  popupAt(list->visualRect(form_->ListModel()->index(Row("beta"), 0)).center());
  Select({"beta"});
  popupAt(list->visualRect(form_->ListModel()->index(Row("beta"), 0)).center());
  // Once beta is selected, a popup on its row enables the row commands and the attributes submenu.
  for (QAction* action : {form_->Acts().Action_OpenMail, form_->Acts().Action_ShowHeaderText, form_->Acts().Action_Delete})
    EXPECT_TRUE(action->isEnabled()) << action->objectName().toStdString();
  EXPECT_TRUE(attributes->menuAction()->isEnabled());
}

TEST_F(MailCommandsTest, DroppedFilesAreStoredUnderTheirStandardName) {
  const fs::path outside = dataDir_ / "dropped.EML";
  WriteFile(outside, Message("dropped", "Thu, 04 Jan 2024 09:00:00 +0900"));
  // No declines the drop, and the folder keeps its three messages.
  dialogs.AnswerMessage(TDialogResult::No);
  form_->DropFiles({outside.string()}, false);
  EXPECT_EQ(dialogs.asked.back().text, "Accept 1 EML file(s) ?");
  EXPECT_EQ(FileCount(folder_), 3u);

  dialogs.AnswerMessage(TDialogResult::Yes);
  form_->DropFiles({outside.string()}, false);
  // The fourth file is counted by its lower-case .eml extension, so the dropped file is stored
  // under a standard name. The outside file remains.
  EXPECT_EQ(FileCount(folder_), 4u);
  EXPECT_TRUE(fs::exists(outside));
}

}  // namespace
