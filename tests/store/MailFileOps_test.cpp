/*
 * Tests the single-message file operations: copying under a standard name without overwriting,
 * with its read and write failures; the backup counters and tree file; saving a message as a
 * folder with a UTF-16 summary and attachments; deleting from a loaded store; editing header
 * lines; the memo and Message-ID texts; dropped files; and folder-path comparison. Each test gets
 * its own folder with src and dst. Messages are written by Mail dated 14:30:15 +0900 and read with
 * TZ set to UTC.
 */
#include "store/MailFileOps.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include "mail/MailDate.h"
#include "mail/TextFile.h"
#include "store/ItemFiltering.h"
#include "store/MailStore.h"
#include "store/StoreTestFiles.h"
#include "support/ScriptedDialogs.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

class MailFileOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // UTC turns 14:30:15 +0900 into 05:30:15, which is the time seen in the expected file names
    // and texts.
    setenv("TZ", "UTC", 1);
    tzset();
    dir = FreshDir(std::string("ops_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    src = dir / "src";
    dst = dir / "dst";
    fs::create_directories(src);
    fs::create_directories(dst);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A message file in src; its header is loaded into the returned item.
  std::unique_ptr<TViewItem> Mail(const std::string& file, const std::string& subject, int day = 5,
                                  const std::string& extraHeader = "", const std::string& body = "body\r\n") {
    // The From line carries two addresses so the summary can be checked listing them on separate
    // lines.
    std::string text = "From: \"Alice\" <a@example.com>, b@example.com\r\nTo: c@example.com\r\nSubject: " + subject +
                       "\r\nDate: Tue, " + std::to_string(day) + " Mar 2024 14:30:15 +0900\r\n" + extraHeader +
                       "\r\n" + body;
    WriteBytes(src / file, text);
    auto item = TViewItem::Create((src / file).string());
    item->Load(false);
    return item;
  }

  // Sorted so the comparisons do not depend on directory order.
  std::vector<std::string> Files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir, src, dst;
};

}  // namespace

TEST_F(MailFileOps, CopyUsesTheStandardNameAndNeverOverwrites) {
  auto item = Mail("a.eml", "[ml:12] hello");
  // The access time is 1000000000 and the modification time 1100000000. Only the latter is
  // expected on the copy.
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, item->FileName.c_str(), times, 0), 0);

  // The name is the UTC date and time, then the subject with the "[ml:12]" tag removed, which
  // leaves its leading blank: "20240305.053015. hello.eml".
  EXPECT_EQ(CopyMailToFolder(dst.string(), *item, "\"[ml:0]\""), CopyDone);
  const fs::path target = dst / "20240305.053015. hello.eml";
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(ReadBytes(target), ReadBytes(item->FileName));
  struct stat st;
  stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mtime, 1100000000);  // (the access time moves when the source is read)

  // The target now holds other content. A second copy, given a trailing "/", must report
  // CopyTargetExists and leave it alone.
  WriteBytes(target, "someone else's file");
  EXPECT_EQ(CopyMailToFolder(dst.string() + "/", *item, "\"[ml:0]\""), CopyTargetExists);
  EXPECT_EQ(ReadBytes(target), "someone else's file");

  fs::remove(item->FileName);
  // A missing source reports a read failure before any write is tried.
  EXPECT_EQ(CopyMailToFolder((dir / "other").string(), *item, ""), CopyReadFailed);
}

TEST_F(MailFileOps, FailedWriteLeavesNoPartialFile) {
  // The 20000-byte body is well over the 4096-byte limit set below.
  auto item = Mail("a.eml", "x", 5, "", std::string(20000, 'x') + "\r\n");
  EXPECT_EQ(CopyMailToFolder((dir / "missing").string(), *item, ""), CopyWriteFailed);

  // The file size limit makes the write stop half-way (also for root).
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  // With SIGXFSZ ignored, passing the limit makes the write fail instead of ending the process.
  // The limit and handler are put back before any expectation is checked.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  const int result = CopyMailToFolder(dst.string(), *item, "");
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result, CopyWriteFailed);
  // No partial file is left behind after the failed write.
  EXPECT_TRUE(Files(dst).empty());
}

TEST_F(MailFileOps, BackupCountsSkippedTargetsAndCopiesTheTreeFile) {
  auto a = Mail("a.eml", "a", 1), b = Mail("b.eml", "b", 2), c = Mail("c.eml", "c", 3);
  // b.eml is already in dst and must be skipped. The tree file, however, is replaced: v1 becomes
  // v2.
  WriteBytes(dst / "b.eml", "already here");
  WriteBytes(src / kTreeFileName, "tree v2");
  WriteBytes(dst / kTreeFileName, "tree v1");
  TBackupInfo info;
  info.Mails = {a.get(), b.get(), c.get()};
  info.TargetPath = dst.string();
  std::vector<std::string> texts;
  EXPECT_TRUE(BackupMailsWorker(info, [&](const std::string& t) {
    texts.push_back(t);
    return true;
  }));
  EXPECT_TRUE(BackupTreeFile(src.string(), dst.string()));
  EXPECT_EQ(SummaryText(info), "File Count = 3\r\nCopied: 2\r\nSkipped: 1\r\nFailed(Read): 0\r\nFailed(Write): 0");
  ASSERT_EQ(texts.size(), 3u);
  // The third text shows c's date, 3 Mar 14:30:15 +0900, as 05:30:15 UTC. Its counters are from
  // before c is copied: one copied, one skipped.
  EXPECT_EQ(texts[2],
            "Copying...\r\n3/3 - 2024/03/03 05:30:15\r\n\r\nICopied: 1\r\nISkipped: 1\r\nIFailed(Read): 0\r\n"
            "IFailed(Write): 0");
  EXPECT_EQ(ReadBytes(dst / "b.eml"), "already here");
  EXPECT_EQ(ReadBytes(dst / kTreeFileName), "tree v2");
  EXPECT_EQ(ReadBytes(dst / "a.eml"), ReadBytes(a->FileName));
}

TEST_F(MailFileOps, CancelStopsBeforeTheNextMessageAndKeepsTheCounters) {
  auto a = Mail("a.eml", "a", 1), b = Mail("b.eml", "b", 2), c = Mail("c.eml", "c", 3);
  TBackupInfo info;
  info.Mails = {a.get(), b.get(), c.get()};
  info.TargetPath = dst.string();
  int calls = 0;
  // The third call returns false, so the run stops before the third message.
  EXPECT_FALSE(CopyMailsToFolderWorker(info, "", [&](const std::string&) { return ++calls < 3; }));
  EXPECT_EQ(info.Copied, 2);
  EXPECT_EQ(Files(dst).size(), 2u);
}

TEST_F(MailFileOps, SaveAsFolderWritesCopySummaryAndSafeAttachmentNames) {
  // The parts cover a path-like attachment name, a name given only in Content-Type, and a name
  // that reduces to nothing. The base64 "QUJD" decodes to "ABC".
  const std::string body =
      "--B\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nHello there\r\n"
      "--B\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"../../evil.bin\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
      "--B\r\nContent-Type: application/pdf; name=\"doc.pdf\"\r\n\r\nPDF\r\n"
      "--B\r\nContent-Type: image/png; name=\"..\"\r\n\r\nPNG\r\n"
      "--B--\r\n";
  auto item = Mail("a.eml", "report", 5, "Cc: d@example.com\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n", body);
  std::vector<std::string> debug;
  TSaveAsFolderOptions options;
  options.Debug = [&](const std::string& t) { debug.push_back(t); };
  ASSERT_TRUE(SaveMailAsFolder(dst.string(), *item, "", options));

  // The folder takes the message's standard name, here date-only with the subject, and the .eml
  // copy inside shares it.
  const fs::path folder = dst / "20240305.report.eml";
  EXPECT_EQ(Files(folder), (std::vector<std::string>{"20240305.report.eml", "20240305.report.txt", "doc.pdf", "evil.bin"}));
  EXPECT_EQ(Files(dst), std::vector<std::string>{"20240305.report.eml"});  // nothing escaped the folder
  EXPECT_EQ(ReadBytes(folder / "evil.bin"), "ABC");
  EXPECT_EQ(ReadBytes(folder / "20240305.report.eml"), ReadBytes(item->FileName));
  ASSERT_EQ(debug.size(), 1u);
  // Only the part named ".." is reported. It is saved under no name, and its debug text starts
  // with the part's header.
  EXPECT_EQ(debug[0].rfind("Failed to get Filename from Part\r\nPart.Header = Content-Type: image/png", 0), 0u);

  const std::string summary = ReadBytes(folder / "20240305.report.txt");
  // The summary starts with the UTF-16LE byte order mark. LoadTextLines reads it back as lines.
  EXPECT_EQ(summary.substr(0, 2), "\xFF\xFE");
  std::vector<std::string> lines;
  ASSERT_TRUE(LoadTextLines(lines, (folder / "20240305.report.txt").string()));
  EXPECT_EQ(lines, (std::vector<std::string>{"------------(2024/03/05 05:30:15)-----------", " subject: report",
                                             " from: Alice <a@example.com>", "    b@example.com",
                                             " to: c@example.com", " cc: d@example.com",
                                             "--------------------------------------------", "Hello there"}));

  // An existing folder is used again only when the user says so.
  TScriptedDialogs dialogs;
  dialogs.AnswerMessage(TDialogResult::No);
  options.AskOverwrite = &dialogs;
  // doc.pdf is removed first so that its absence afterwards proves nothing was rewritten once the
  // user said No.
  fs::remove(folder / "doc.pdf");
  EXPECT_FALSE(SaveMailAsFolder(dst.string(), *item, "", options));
  EXPECT_FALSE(fs::exists(folder / "doc.pdf"));
  ASSERT_EQ(dialogs.asked.size(), 1u);
  EXPECT_EQ(dialogs.asked[0].title, "フォルダが既に存在します");
  EXPECT_EQ(dialogs.asked[0].text, "上書きしますか？");
}

TEST_F(MailFileOps, AttachmentNamesAreReducedToTheirLastComponent) {
  struct TCase {
    const char *name, *expected;
  } cases[] = {{"a.pdf", "a.pdf"},       {"../../x.pdf", "x.pdf"}, {"C:\\tmp\\y.doc", "y.doc"},
               {"c:z.txt", "z.txt"},     {"dir/", ""},             {"..", ""},
               {"a/..", ""},             {".", ""},                {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(AttachmentLastComponent(c.name), c.expected) << c.name;
}

TEST_F(MailFileOps, DeleteRemovesFilesItemsAndTreeNames) {
  Mail("a.eml", "a", 1);
  Mail("b.eml", "b", 2);
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(src.string()).ok);
  TFilterNode* node = store.Root.AddChild("only-a");
  // The tree entry is written as "A.eml", yet deleting a.eml still clears it from the node.
  node->AddItem("A.eml");
  TViewItem* a = nullptr;
  for (const auto& item : store.AllItems())
    if (TMailStore::NameOf(*item) == "a.eml") a = item.get();
  ASSERT_NE(a, nullptr);

  // One file is deleted. The item leaves both the full and the shown lists.
  EXPECT_EQ(DeleteMailFiles(store, {a}), 1u);
  EXPECT_FALSE(fs::exists(src / "a.eml"));
  ASSERT_EQ(store.AllItems().size(), 1u);
  EXPECT_EQ(store.ShownItems().size(), 1u);
  EXPECT_EQ(store.PendingCount(), 1);
  EXPECT_EQ(store.Root.FindChild("only-a"), node);  // the node stays, empty
  EXPECT_TRUE(node->Items.empty());
}

TEST_F(MailFileOps, HeaderLineCommands) {
  // Two UnOpened lines to start with: setting leaves exactly one "UnOpened:Yes", and clearing
  // removes every one.
  auto item = Mail("a.eml", "x", 5, "UnOpened: Yes\r\nUnOpened: 1\r\n");
  auto header = [&] { return ReadBytes(item->FileName).substr(0, ReadBytes(item->FileName).find("\r\n\r\n")); };
  auto count = [&](const std::string& what) {
    size_t n = 0;
    // Searching again from p + 1 also counts overlapping hits.
    for (size_t p = header().find(what); p != std::string::npos; p = header().find(what, p + 1)) ++n;
    return n;
  };

  ASSERT_TRUE(SetUnopened(*item, true));
  EXPECT_EQ(count("UnOpened:"), 1u);
  EXPECT_EQ(count("\r\nUnOpened:Yes"), 1u);
  ASSERT_TRUE(SetUnopened(*item, false));
  EXPECT_EQ(count("UnOpened"), 0u);
  EXPECT_FALSE(item->Unopened);

  ASSERT_TRUE(SetPriorityHigh(*item, true));
  EXPECT_EQ(count("X-Priority:1"), 1u);
  EXPECT_EQ(item->Priority, 1);

  std::string message;
  ASSERT_TRUE(SetInReplyTo(*item, "<first@x>", message));
  // The surrounding blanks are trimmed. Each new value turns the earlier live line into a
  // "*In-Reply-To:" line, so one live line remains and the message reports the old and new values.
  ASSERT_TRUE(SetInReplyTo(*item, " <second@x> ", message));
  ASSERT_TRUE(SetInReplyTo(*item, "<third@x>", message));
  EXPECT_NE(header().find("*In-Reply-To:<first@x>\r\n*In-Reply-To:<second@x>"), std::string::npos);
  EXPECT_EQ(count("\r\nIn-Reply-To:"), 1u);
  EXPECT_EQ(message, "\"In-Reply-To\" is updated\r\n\r\n  Old: <second@x>\r\n  New: <third@x>");

  ASSERT_TRUE(SetMemo(*item, "call back", message));
  EXPECT_EQ(count("Memo:call back"), 1u);
  // A blank-only memo removes the Memo line. The body after the header stays byte for byte.
  ASSERT_TRUE(SetMemo(*item, "   ", message));
  EXPECT_EQ(count("Memo:"), 0u);
  EXPECT_EQ(message, "\"Memo\" is updated\r\n\r\n  Old: call back\r\n  New: ");
  EXPECT_TRUE(ReadBytes(item->FileName).ends_with("\r\n\r\nbody\r\n"));

  fs::remove(item->FileName);
  // With the file gone the edit fails and the message says which field.
  EXPECT_FALSE(SetMemo(*item, "x", message));
  EXPECT_EQ(message, "ERROR: update of \"Memo\"");
}

TEST_F(MailFileOps, MemoDialogAndMessageIdTexts) {
  auto item = Mail("a.eml", "subj", 5, "Message-ID: <id@x>\r\n");
  TScriptedDialogs dialogs;
  // One input answer, then the result message: two dialogs. The old memo is empty.
  dialogs.AnswerInput(true, "todo: now");
  EditMemo(item.get(), dialogs, "Brevilo");
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].title, "\"Memo\" の設定： subj");
  EXPECT_EQ(dialogs.asked[0].text, "  Old: \r\n  \r\n\r\n  New: ");
  EXPECT_EQ(dialogs.asked[1].text, "\"Memo\" is updated\r\n\r\n  Old: \r\n  New: todo: now");
  EXPECT_EQ(item->Memo, "todo: now");

  // With no item there is only an error message.
  EditInReplyTo(nullptr, dialogs, "Brevilo");
  EXPECT_EQ(dialogs.asked.back().text, "メール項目が特定できませんでした");

  TMessageIdCopy copy = MessageIdCopy(*item);
  EXPECT_EQ(copy.ClipboardText, "<id@x>");
  EXPECT_EQ(copy.Title, "Message-ID をコピーしました： subj");
  EXPECT_EQ(copy.Text, "コピーした \"Message-ID\"\r\n\r\n<id@x>");
  // Without a Message-ID the copy reports that there is none.
  item->MessageId.clear();
  EXPECT_EQ(MessageIdCopy(*item).Text, "Message-ID がありません");
}

TEST_F(MailFileOps, DroppedFilesAreStoredUnderTheirOwnNames) {
  Mail("one.eml", "one");
  WriteBytes(src / "two.txt", "Subject: two\r\nFrom: x@y\r\nDate: Tue, 5 Mar 2024 14:30:15 +0900\r\n\r\nbody\r\n");
  const std::vector<std::string> paths = {(src / "one.eml").string(), (src / "two.txt").string()};
  {
    TScriptedDialogs dialogs;
    // two.txt is not .eml, so the first question concerns the extensions, and No stops with
    // nothing stored.
    dialogs.AnswerMessage(TDialogResult::No);  // non-.eml file: stop
    EXPECT_TRUE(DropMailFiles(paths, false, dst.string() + "/", "Brevilo", dialogs).empty());
    EXPECT_EQ(dialogs.asked[0].title, "Checking dropped file extentions");
  }
  {
    TScriptedDialogs dialogs;  // copy mode: chooser cancelled, then "Cancel ?" Yes
    dialogs.AnswerMessage(TDialogResult::Yes);
    dialogs.AnswerMessage(TDialogResult::Yes);
    dialogs.AnswerMessage(TDialogResult::Yes);
    EXPECT_TRUE(DropMailFiles(paths, true, dst.string() + "/", "Brevilo", dialogs).empty());
    EXPECT_EQ(dialogs.asked[1].text, "Copy 2 EML file(s) ?");
    EXPECT_EQ(dialogs.asked.back().text, "Cancel ?");
  }
  TScriptedDialogs dialogs;
  dialogs.AnswerMessage(TDialogResult::Yes);
  dialogs.AnswerMessage(TDialogResult::Yes);
  // The target is given without a trailing separator, yet every saved path starts with dst
  // followed by "/".
  auto saved = DropMailFiles(paths, false, dst.string(), "Brevilo", dialogs);
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(Files(dst).size(), 2u);
  EXPECT_TRUE(fs::exists(src / "one.eml"));  // sources stay
  for (const auto& s : saved) EXPECT_EQ(s.rfind(dst.string() + "/", 0), 0u) << s;
}

TEST_F(MailFileOps, SameFolderComparisonIgnoresCaseAndTrailingSeparator) {
  // Case and a trailing "/" are ignored, but a different last name such as "inbox2" is still a
  // different folder.
  EXPECT_TRUE(SameFolderPath("/Mail/Inbox", "/mail/inbox/"));
  EXPECT_TRUE(SameFolderPath("/mail/a.zip", "/mail/A.ZIP/"));
  EXPECT_FALSE(SameFolderPath("/mail/inbox2", "/mail/inbox/"));
}
