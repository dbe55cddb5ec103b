// The copy, backup, save-as-folder and ZIP flows driven without a window:
// scripted answers, a recording progress runner.
#include "store/MailFileFlows.h"

#include <gtest/gtest.h>

#include "store/ItemFiltering.h"
#include "store/StoreTestFiles.h"
#include "support/ScriptedDialogs.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

// Fixture with three loaded messages m1..m3 in src and an empty dst. The dialogs and the progress
// runner are scripted, so every flow runs without a window.
class MailFileFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    // With TZ fixed to UTC the dates shown and written do not depend on the machine's zone.
    setenv("TZ", "UTC", 1);
    tzset();
    // The folder is named after the running test so each test works on its own files. TearDown
    // removes it.
    dir = FreshDir(std::string("flows_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    src = dir / "src";
    dst = dir / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
    for (int i = 1; i <= 3; ++i) {
      const std::string name = "m" + std::to_string(i) + ".eml";
      // Dates fall on 1, 2 and 3 March so each message has a distinct date.
      WriteBytes(src / name, "From: a@example.com\r\nSubject: s" + std::to_string(i) + "\r\nDate: Tue, " +
                                 std::to_string(i) + " Mar 2024 14:30:15 +0000\r\n\r\nbody " + std::to_string(i) +
                                 "\r\n");
      // Load(false) reads the header fields the flows need, such as the file name and date.
      items.push_back(TViewItem::Create((src / name).string()));
      items.back()->Load(false);
    }
    // The trailing separator mirrors how a folder path is held, and the same-folder checks must
    // see past it.
    ctx.CurrentFolder = src.string() + "/";
    ctx.OpenFolder = [this](const std::string& folder) { opened.push_back(folder); };
    // The work runs at once on this thread. Each step records its status, or its text when the
    // status is empty. The step returns false once it reaches cancelAt: with cancelAt 3, steps 1
    // and 2 see sizes 1 and 2 below 3 and go on, and step 3 answers Cancel.
    ctx.RunProgress = [this](const std::function<bool(const TProgressStep&)>& work) {
      return work([this](const std::string& text, const std::string& status) {
        steps.push_back(status.empty() ? text : status);
        return cancelAt < 0 || static_cast<int>(steps.size()) < cancelAt;
      });
    };
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<TViewItem*> Rows() const {
    std::vector<TViewItem*> rows;
    for (const auto& item : items) rows.push_back(item.get());
    return rows;
  }
  // The lambda lets a flow fetch every row when the user picks all rows instead of the selection.
  TMailSelection Select(std::vector<TViewItem*> selected, bool searchList = false) const {
    return {std::move(selected), [this] { return Rows(); }, searchList};
  }
  size_t Count(const fs::path& folder, const std::string& ext = ".eml") const {
    size_t n = 0;
    // The bool comparison adds 0 or 1 per entry.
    for (const auto& e : fs::directory_iterator(folder)) n += e.path().extension() == ext;
    return n;
  }
  const TScriptedDialogs::TAsked& Last() const { return dialogs.asked.back(); }

  fs::path dir, src, dst;
  std::vector<std::unique_ptr<TViewItem>> items;
  TScriptedDialogs dialogs;
  // Declared after dialogs, since members are initialised in declaration order and ctx is built
  // from it.
  TFileFlowContext ctx{dialogs};
  std::vector<std::string> opened, steps;
  int cancelAt = -1;  // the step that answers Cancel (1-based); -1 never
};

}  // namespace

TEST_F(MailFileFlows, CopyOfOneMessageIsSilentWhenThereAndTellsReadAndWriteFailures) {
  TViewItem* one = items[1].get();
  // A single message gets no "how many are selected" question: first the chooser, then the
  // question about opening the folder.
  dialogs.AnswerPath(dst.string());
  dialogs.AnswerMessage(TDialogResult::Yes);  // open the folder
  TFileFlowResult r = CopyToFolderFlow(ctx, Select({one}));
  EXPECT_EQ(r.End, TFlowEnd::Done);
  EXPECT_EQ(r.Info.Copied, 1);
  EXPECT_EQ(Count(dst), 1u);
  EXPECT_EQ(opened, std::vector<std::string>{dst.string()});
  // The chosen folder is remembered for the next chooser.
  EXPECT_EQ(ctx.LastTargetPath, dst.string());

  // The file is there: nothing written, nothing asked after the chooser.
  dialogs.asked.clear();
  dialogs.AnswerPath(dst.string());
  // The same file is already in dst, so it counts as skipped. The only dialog is the chooser,
  // which is given the empty text.
  r = CopyToFolderFlow(ctx, Select({one}));
  EXPECT_EQ(r.Info.Skipped, 1);
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].kind, "folder");
  EXPECT_EQ(dialogs.asked[0].text, "");

  // A target folder that is not there, a source that vanished: each is told.
  dialogs.AnswerPath((dir / "missing" / "deeper").string());
  r = CopyToFolderFlow(ctx, Select({one}));
  EXPECT_EQ(r.End, TFlowEnd::Failed);
  EXPECT_EQ(Last().text, "ERROR: Failure in Write");
  fs::remove(one->FileName);
  fs::create_directories(dir / "other");
  // A fresh folder is used so that the target-exists skip cannot hide the missing source.
  dialogs.AnswerPath((dir / "other").string());
  r = CopyToFolderFlow(ctx, Select({one}));
  EXPECT_EQ(r.End, TFlowEnd::Failed);
  EXPECT_EQ(Last().text, "ERROR: Failure in Read");

  // Nothing selected: nothing asked.
  dialogs.asked.clear();
  EXPECT_EQ(CopyToFolderFlow(ctx, Select({})).End, TFlowEnd::Nothing);
  EXPECT_TRUE(dialogs.asked.empty());
}

TEST_F(MailFileFlows, CopyOfSeveralAsksThenChoosesThenSummarises) {
  struct Case {
    const char* name;
    bool searchList;
    std::vector<TDialogResult> answers;  // before the folder chooser
    std::string folder;                  // chooser answer ("" cancels)
    TFlowEnd end;
    std::string last;                    // last message (prefix)
    size_t copied;
  };
  // The source folder with its last character upper-cased, and later a trailing "/", shows that
  // the same-folder refusal ignores case and the separator.
  std::string sameUpper = src.string();
  sameUpper.back() = static_cast<char>(std::toupper(sameUpper.back()));
  const std::vector<Case> cases = {
      {"picture declined", false, {TDialogResult::Cancel}, "", TFlowEnd::Stopped, "コピーを中止しました", 0},
      {"chooser cancelled", false, {TDialogResult::Ok}, "", TFlowEnd::Stopped, "コピーを中止しました", 0},
      {"open folder itself", false, {TDialogResult::Ok}, sameUpper + "/", TFlowEnd::Stopped,
       "表示中のフォルダと同じフォルダにはコピーできません", 0},
      {"selected rows", false, {TDialogResult::Ok}, dst.string(), TFlowEnd::Done,
       "File Count = 2\r\nCopied: 2\r\nSkipped: 0\r\nFailed(Read): 0\r\nFailed(Write): 0\r\n\r\n"
       "コピー先のフォルダを開きますか？",
       2},
      {"search list: every row", true, {TDialogResult::Cancel, TDialogResult::Yes}, dst.string(), TFlowEnd::Done,
       "File Count = 3\r\nCopied: 3", 3},
      // A target folder that is not there: every message counted as a write failure, none hidden.
      {"missing target", false, {TDialogResult::Ok}, (dir / "gone").string(), TFlowEnd::Done,
       "File Count = 2\r\nCopied: 0\r\nSkipped: 0\r\nFailed(Read): 0\r\nFailed(Write): 2", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dst);
    fs::create_directories(dst);
    // A fresh script per row, so answers left over from one row cannot feed the next.
    dialogs = TScriptedDialogs();
    for (TDialogResult a : c.answers) dialogs.AnswerMessage(a);
    dialogs.AnswerPath(c.folder);
    // Queued last for the "open the folder?" question. Rows that stop earlier never use it.
    dialogs.AnswerMessage(TDialogResult::No);  // do not open
    // Only m1 and m3 are selected. In the search-list row the first answer, Cancel, declines
    // copying just the selection, and Yes then takes all three rows.
    const TFileFlowResult r = CopyToFolderFlow(ctx, Select({items[0].get(), items[2].get()}, c.searchList));
    EXPECT_EQ(r.End, c.end);
    // Only the prefix in the row is compared.
    EXPECT_EQ(Last().text.substr(0, c.last.size()), c.last);
    EXPECT_EQ(r.Info.Copied, static_cast<int>(c.copied));
    EXPECT_EQ(Count(dst), c.copied);
  }
  // asked is reset per row, so front() is the first question of the last row.
  EXPECT_NE(dialogs.asked.front().text.find("2 個のメールが選択状態です。\r\n選択しているメールをコピーしますか？"),
            std::string::npos);
  EXPECT_EQ(dialogs.asked.front().title, "メールのコピー");
  // Every row either stopped or answered No, so no folder was opened.
  EXPECT_TRUE(opened.empty());
}

TEST_F(MailFileFlows, CancelDuringARunKeepsWhatIsDoneAndStillSummarises) {
  // Step 3 returns false, so the third copy never starts. The summary still appears.
  cancelAt = 3;  // the third message is never started
  dialogs.AnswerMessage(TDialogResult::Yes);  // the selection
  dialogs.AnswerPath(dst.string());
  const TFileFlowResult r = BackupFlow(ctx, Select({items[0].get(), items[1].get(), items[2].get()}));
  EXPECT_EQ(r.End, TFlowEnd::Cancelled);
  EXPECT_EQ(r.Info.Copied, 2);
  EXPECT_EQ(Count(dst), 2u);
  EXPECT_EQ(steps.size(), 3u);
  // 29 characters: 16 for "File Count = 3\r\n", 11 for "Copied: 2\r\n", and "Sk".
  EXPECT_EQ(Last().text.substr(0, 29), "File Count = 3\r\nCopied: 2\r\nSk");
}

TEST_F(MailFileFlows, BackupSkipsExistingCountsUnreadableAndTakesTheTreeFile) {
  // m1 is already in dst (skipped) and m3's file is gone (read failure). That leaves m2 as the
  // only copy: 3 = 1 + 1 + 1.
  WriteBytes(dst / "m1.eml", "already here");
  WriteBytes(src / kTreeFileName, "tree");
  fs::remove(items[2]->FileName);  // vanished since it was listed
  // The first No declines the selection alone, and the Yes takes every row, hence a file count of
  // 3 from a one-row selection.
  dialogs.AnswerMessage(TDialogResult::No);   // not only the selection
  dialogs.AnswerMessage(TDialogResult::Yes);  // every row
  dialogs.AnswerPath(dst.string());
  dialogs.AnswerMessage(TDialogResult::Yes);  // open it
  const TFileFlowResult r = BackupFlow(ctx, Select({items[0].get()}));
  EXPECT_EQ(r.End, TFlowEnd::Done);
  EXPECT_EQ(Last().text,
            "File Count = 3\r\nCopied: 1\r\nSkipped: 1\r\nFailed(Read): 1\r\nFailed(Write): 0\r\n\r\n"
            "バックアップ先のフォルダを開きますか？");
  EXPECT_EQ(Last().title, "メールのバックアップ");
  EXPECT_EQ(ReadBytes(dst / "m1.eml"), "already here");
  EXPECT_EQ(ReadBytes(dst / kTreeFileName), "tree");
  EXPECT_EQ(opened, std::vector<std::string>{dst.string()});

  // Declining both questions stops with the cancel text; nothing chosen.
  dialogs.asked.clear();
  dialogs.AnswerMessage(TDialogResult::No);
  dialogs.AnswerMessage(TDialogResult::No);
  EXPECT_EQ(BackupFlow(ctx, Select({items[0].get()})).End, TFlowEnd::Stopped);
  EXPECT_EQ(Last().text, "バックアップを中止しました");
  for (const auto& a : dialogs.asked) EXPECT_NE(a.kind, "folder");
}

TEST_F(MailFileFlows, SaveAsFolderAsksBeforeReusingAFolderAndTellsFailures) {
  ctx.Caption = "フォルダとして保存";
  TViewItem* one = items[0].get();
  dialogs.AnswerPath(dst.string());
  // One message needs only the chooser. The created folder is opened, and it holds the message
  // copy and a .txt summary.
  EXPECT_EQ(SaveAsFolderFlow(ctx, Select({one})).End, TFlowEnd::Done);
  ASSERT_EQ(opened.size(), 1u);
  const fs::path folder = opened[0];
  EXPECT_EQ(Count(folder), 1u);
  EXPECT_EQ(Count(folder, ".txt"), 1u);

  // Again: "上書きしますか？"; No leaves the folder as it is.
  dialogs.AnswerPath(dst.string());
  dialogs.AnswerMessage(TDialogResult::No);
  WriteBytes(folder / "mine.txt", "mine");
  EXPECT_EQ(SaveAsFolderFlow(ctx, Select({one})).End, TFlowEnd::Stopped);
  EXPECT_EQ(Last().text, "上書きしますか？");
  EXPECT_EQ(Last().title, "フォルダが既に存在します");

  // An unreadable message is told, not passed over.
  fs::remove(items[1]->FileName);
  dialogs.AnswerPath(dst.string());
  EXPECT_EQ(SaveAsFolderFlow(ctx, Select({items[1].get()})).End, TFlowEnd::Failed);
  EXPECT_EQ(Last().text, "ERROR: Failure in Read");

  // Several: the question, the chooser (the open folder is refused with its own text), the summary.
  dialogs.AnswerMessage(TDialogResult::Yes);
  // Choosing the shown folder is refused. The refusal uses the save wording, where the copy flow
  // says コピー.
  dialogs.AnswerPath(src.string());
  EXPECT_EQ(SaveAsFolderFlow(ctx, Select({items[0].get(), items[2].get()})).End, TFlowEnd::Stopped);
  EXPECT_EQ(Last().text, "表示中のフォルダと同じフォルダには保存できません");
  dialogs.asked.clear();
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath((dir / "saved").string());
  fs::create_directories(dir / "saved");
  // The first question asks about the selected count, two, under the caption set in ctx.Caption.
  const TFileFlowResult r = SaveAsFolderFlow(ctx, Select({items[0].get(), items[2].get()}));
  EXPECT_EQ(dialogs.asked[0].text, "2 個のメールが選択状態です。\r\n選択したメールをフォルダとして保存しますか？");
  EXPECT_EQ(dialogs.asked[0].title, "フォルダとして保存");
  EXPECT_EQ(r.Info.Copied, 2);
  EXPECT_NE(Last().text.find("保存先のフォルダを開きますか？"), std::string::npos);
}

TEST_F(MailFileFlows, ZipAddsTheExtensionRefusesTheOpenArchiveAndTellsAShortArchive) {
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath((dir / "out").string());
  // The path lacks ".zip" and the flow appends it. The progress runner records "1/2" and "2/2" as
  // its statuses.
  TFileFlowResult r = MakeZipFlow(ctx, Select({items[0].get(), items[1].get()}), {});
  EXPECT_EQ(r.End, TFlowEnd::Done);
  EXPECT_TRUE(fs::exists(dir / "out.zip"));
  EXPECT_EQ(ctx.LastTargetPath, (dir / "out.zip").string());
  EXPECT_EQ(steps, (std::vector<std::string>{"1/2", "2/2"}));
  // unzip -tq tests the archive's integrity. RunQuiet gives its exit status, and 0 means every
  // entry checks out.
  EXPECT_EQ(RunQuiet("unzip -tq " + Quote((dir / "out.zip").string())), 0);

  // The open archive itself.
  ctx.CurrentFolder = (dir / "out.zip").string() + "/";
  ctx.ArchiveMode = true;
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerPath((dir / "out.zip").string());
  EXPECT_EQ(MakeZipFlow(ctx, Select({items[0].get()}), {}).End, TFlowEnd::Stopped);
  EXPECT_EQ(Last().text, "表示中のフォルダと同じフォルダにはコピーできません");

  // A message that cannot be read ends the run; the error says how far it got.
  ctx.CurrentFolder = src.string() + "/";
  ctx.ArchiveMode = false;
  // All three rows are taken. m1 is written, m2 is unreadable and stops the run, so Copied is 1
  // and the message ends with "1 / 3".
  fs::remove(items[1]->FileName);
  dialogs.AnswerMessage(TDialogResult::No);
  dialogs.AnswerMessage(TDialogResult::Yes);  // every row
  dialogs.AnswerPath((dir / "short.zip").string());
  r = MakeZipFlow(ctx, Select({items[0].get()}), {});
  EXPECT_EQ(r.End, TFlowEnd::Failed);
  EXPECT_EQ(r.Info.Copied, 1);
  const std::string told = Last().text;
  EXPECT_EQ(told.substr(told.size() - 5), "1 / 3");
}
