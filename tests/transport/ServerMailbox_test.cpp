// The server mailbox's decisions without a window: rows from id lists, what
// header and download events do to them, check-mode stops, the worker choice
// and the texts of the periodic check.
#include "transport/ServerMailbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "transport/Imap4Thread.h"
#include "transport/Pop3Thread.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Drives TServerMailbox directly with the lines a POP3 or IMAP worker would deliver, with no
// window and no connection. An id list builds one placeholder row per message, newest first. Each
// header arrival fills a row and reports its index, a status text and whether a check should stop.
// Stored downloads update the account's id list. The mailbox works on the account passed in, so
// the tests read IsNewUIDL to see which ids were recorded or pruned. Pop3Uidls builds UIDL lines
// "i uid-i" for i from 1 to n.
std::vector<std::string> Pop3Uidls(int n) {
  std::vector<std::string> lines;
  for (int i = 1; i <= n; ++i) lines.push_back(std::to_string(i) + " uid-" + std::to_string(i));
  return lines;
}

// Three header lines whose Subject holds an encoded word followed by the index, so the subject
// compared after decoding shows which header landed in a row.
std::vector<std::string> Header(int i) {
  return {"From: Sender <s@test.local>", "Subject: =?UTF-8?B?5pel5pys?= " + std::to_string(i),
          "Date: Tue, 1 Dec 2026 10:00:00 +0900"};
}

// The server lists uid-1 to uid-3, while the account knows UID-2 (different case) and uid-gone.
// The placeholders read "* n/3", with the highest n in row 0.
TEST(ServerMailbox, Pop3ListingFillsPlaceholdersNewestFirstAndForgetsVanishedIds) {
  TEMailAccount account;
  account.AddUIDL("UID-2");
  account.AddUIDL("uid-gone");
  TServerMailbox box(account);
  const auto uidl = Pop3Uidls(3);
  // Listing also drops from the account any known id the server no longer lists, which is why
  // uid-gone reads as new afterwards.
  box.Pop3UidlArrived(uidl);
  ASSERT_EQ(box.FViewItems.size(), 3u);
  EXPECT_EQ(box.FViewItems[0]->Subject, "* 3/3");
  EXPECT_EQ(box.FViewItems[1]->Subject, "* 2/3");
  EXPECT_EQ(box.FViewItems[2]->Subject, "* 1/3");
  EXPECT_EQ(box.FViewItems[0]->Uid, "uid-3");
  EXPECT_TRUE(box.FViewItems[0]->Unopened);
  EXPECT_FALSE(box.FViewItems[1]->Unopened);  // ids compare without regard to case
  EXPECT_TRUE(account.IsNewUIDL("uid-gone"));  // the server no longer lists it

  // LIST lines "n size" are looked up by message number, which is the worker index plus 1. Index 2
  // takes "3 x", and index 1 takes "2 2000".
  const std::vector<std::string> list = {"1 100", "2 2000", "3 x"};
  // Rows run newest first, so row = count - 1 - index: with 3 rows, index 2 gives row 0, index 1
  // gives row 1, and index 7 gives -1.
  THeaderOutcome o = box.Pop3HeaderArrived(2, Header(3), list, false);  // worker index 2 = newest
  EXPECT_EQ(o.row, 0);
  EXPECT_FALSE(o.stop);
  EXPECT_EQ(box.FViewItems[0]->Subject, "日本 3");
  EXPECT_EQ(box.FViewItems[0]->FileSize, -1);  // "x" is no number
  // The status counts handled headers (1 of 3) and shows the sent date. The hour and minute are
  // taken from FormatDateTime of the computed SentDate rather than from a fixed value.
  EXPECT_EQ(o.status, "1/3 - (2026/12/01 " + FormatDateTime(box.FViewItems[0]->SentDate).substr(11, 5) + ")");
  o = box.Pop3HeaderArrived(1, Header(2), list, false);
  EXPECT_EQ(o.row, 1);
  EXPECT_EQ(box.FViewItems[1]->FileSize, 2000);
  EXPECT_EQ(box.Pop3HeaderArrived(7, Header(9), list, false).row, -1);  // out of range: nothing
}

// Fifty new ids are fed newest first in check mode. With no known id, the check stops after 21
// headers yet leaves all 50 rows marked new. When the newest id was downloaded before, that header
// is still handled, then stops the check.
TEST(ServerMailbox, CheckModeStopsAfter21NewHeadersOrAtTheFirstKnownOne) {
  TEMailAccount account;
  TServerMailbox box(account);
  box.Pop3UidlArrived(Pop3Uidls(50));
  int handled = 0;
  bool stopped = false;
  for (int index = 49; index >= 0 && !stopped; --index) {
    THeaderOutcome o = box.Pop3HeaderArrived(index, Header(index), {}, true);
    stopped = o.stop;
    // A header counts as handled only when it got a row (row >= 0).
    handled += o.row >= 0;
  }
  EXPECT_EQ(handled, 21);
  EXPECT_EQ(box.CountNewFromTop(), 50);  // every row is still marked new

  account.AddUIDL("uid-50");
  // Listing again rebuilds the rows, so the added uid-50 now marks the top row as known.
  box.Pop3UidlArrived(Pop3Uidls(50));
  THeaderOutcome o = box.Pop3HeaderArrived(49, Header(50), {}, true);
  EXPECT_EQ(o.row, 0);  // handled, then the stop
  EXPECT_TRUE(o.stop);
  EXPECT_EQ(box.CountNewFromTop(), 0);
}

// The folder name " INBOX " still counts as INBOX, despite the spaces. That listing prunes the
// account, saving to FileName, and reports progress through the callback, ending with an empty
// status.
TEST(ServerMailbox, ImapMarksAndSizeCodesOnlyInInbox) {
  TTempDir dir;
  TEMailAccount account;
  account.FileName = dir / "account.txt";  // the INBOX listing saves the id list
  account.AddUIDL("7");
  account.AddUIDL("99");  // not on the server any more
  TServerMailbox box(account);
  std::vector<std::string> statuses;
  std::vector<std::string> uids;
  for (int i = 1; i <= 20; ++i) uids.push_back(std::to_string(i));
  box.ImapUidListArrived(uids, " INBOX ", [&](const std::string& s) { statuses.push_back(s); });
  EXPECT_TRUE(account.IsNewUIDL("99"));
  EXPECT_FALSE(account.IsNewUIDL("7"));
  EXPECT_EQ(box.FViewItems[0]->Subject, "* 20/20");
  EXPECT_FALSE(box.FViewItems[13]->Unopened);  // uid 7
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "UIDL check (un-opened)"), statuses.end());
  EXPECT_NE(std::find(statuses.begin(), statuses.end(), "50.0%: UIDL status check"), statuses.end());
  EXPECT_EQ(statuses.back(), "");

  // A FETCH reply split into lines: RFC822.SIZE gives FileSize, and the header lines follow up to
  // the closing parenthesis.
  const std::vector<std::string> fetch = {"* 7 FETCH (UID 7 RFC822.SIZE 4711 RFC822.HEADER {80}",
                                          "Subject: known", "UnOpened: Yes", ")"};
  THeaderOutcome o = box.ImapHeaderArrived(6, fetch, "INBOX", true);
  // Index 6 of 20 rows gives row 20 - 1 - 6 = 13, which is the row of uid 7.
  EXPECT_EQ(o.row, 13);
  EXPECT_TRUE(o.stop);  // downloaded before
  EXPECT_EQ(box.FViewItems[13]->FileSize, 4711);
  EXPECT_FALSE(box.FViewItems[13]->Unopened);  // the server's "UnOpened:" line means nothing here

  // Another folder: the id list's marks stay, no stop, the account is not pruned.
  account.AddUIDL("99");
  box.ImapUidListArrived(uids, "Archive", {});
  EXPECT_FALSE(account.IsNewUIDL("99"));
  o = box.ImapHeaderArrived(6, fetch, "Archive", true);
  EXPECT_FALSE(o.stop);
  EXPECT_FALSE(box.FViewItems[13]->Unopened);
  // Index 0 maps to the last row, 19. An empty line list still yields a row, not -1.
  EXPECT_EQ(box.ImapHeaderArrived(0, {}, "Archive", false).row, 19);
  EXPECT_EQ(box.FViewItems[19]->FileSize, -4);
}

// StoreDownloaded calls the given writer, which returns a path or an "*ERROR*:" text. Only a path
// records the id as downloaded and clears Unopened, so after a failed write the message still
// counts as new.
TEST(ServerMailbox, OnlyAStoredMessageIsRecordedAsDownloaded) {
  TTempDir dir;
  TEMailAccount account;
  account.FileName = dir / "account.txt";
  TServerMailbox box(account);
  box.Pop3UidlArrived(Pop3Uidls(2));
  TViewItem_Header* item = box.At(0);
  EXPECT_FALSE(box.StoreDownloaded("uid-2", "text", item, [](const std::string&) { return "*ERROR*: disk full"; }));
  EXPECT_TRUE(account.IsNewUIDL("uid-2"));
  EXPECT_TRUE(item->Unopened);
  EXPECT_TRUE(box.StoreDownloaded("uid-2", "text", item, [](const std::string&) { return "/m/x.eml"; }));
  EXPECT_FALSE(account.IsNewUIDL("uid-2"));
  EXPECT_FALSE(item->Unopened);

  // SetAsDownloaded records ids without storing any text. RemoveDeleted removes a row once and
  // returns false for a row it no longer holds.
  box.SetAsDownloaded({box.At(1)});
  EXPECT_FALSE(account.IsNewUIDL("uid-1"));
  TViewItem_Header* gone = box.At(1);
  EXPECT_TRUE(box.RemoveDeleted(gone));
  EXPECT_FALSE(box.RemoveDeleted(gone));
  EXPECT_EQ(box.FViewItems.size(), 1u);
}

// The POP3 id here is the path of an existing file. Filling the row from its header must leave
// that file's content and modification time unchanged.
TEST(ServerMailbox, AServerIdNamingAnExistingFileLeavesTheFileAlone) {
  TTempDir dir;
  const std::string path = dir / "uid-1";
  WriteFileText(path, "Subject: on disk\r\n\r\nbody\r\n");
  struct stat before {};
  stat(path.c_str(), &before);
  TEMailAccount account;
  TServerMailbox box(account);
  box.Pop3UidlArrived({"1 " + path});
  box.Pop3HeaderArrived(0, Header(1), {"1 10"}, false);
  EXPECT_EQ(box.At(0)->Subject, "日本 1");
  struct stat after {};
  stat(path.c_str(), &after);
  EXPECT_EQ(ReadFileText(path), "Subject: on disk\r\n\r\nbody\r\n");
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
}

// MakeMailboxWorker picks a worker by command, IMAP flag and TLS flag, and returns its class note,
// log header and not-finished text, which are compared verbatim. Every worker takes its host and
// port from the account.
TEST(ServerMailbox, WorkerChoiceAndItsDebugTexts) {
  struct Case {
    bool imap, tls;
    TMailboxCommand command;
    const char *note, *log, *notFinished;
  } cases[] = {
      {true, true, TMailboxCommand::List, "IMAP4 over SSL", "Imap4HeaderThread.Log = \r\n",
       "Imap4HeaderThread is not yet finished"},
      {true, true, TMailboxCommand::FolderList, "IMAP4 over SSL", "Imap4ListThread.Log = \r\n",
       "Imap4ListThread is not yet finished"},
      {false, true, TMailboxCommand::List, "POP3 over SSL", "POP3sTopThread.Log = \r\n",
       "POP3sTopThread is not yet finished"},
      {false, true, TMailboxCommand::Download, "Pop over SSL", "POP3sRetrThread.Log = \r\n",
       "POP3sRetrThread is not finished"},
      {false, false, TMailboxCommand::Delete, "", "POP3DeleThread.Log = \r\n", "POP3DeleThread is not finished"},
      {true, true, TMailboxCommand::Delete, "IMAP4 over SSL", "Imap4DeleteThread.Log = \r\n",
       "Imap4DeleteThread is not finished"},
  };
  TEMailAccount account;
  account.POP3Host = "mail.test";
  account.POP3Port = 995;
  account.POP3User = "me";
  account.SetPassword("pw");
  for (const Case& c : cases) {
    account.Imap4 = c.imap;
    account.PopOverSsl = c.tls;
    TMailboxWorker w = MakeMailboxWorker(c.command, account);
    ASSERT_TRUE(w.worker);
    EXPECT_EQ(w.classNote, c.note);
    EXPECT_EQ(w.logHeader, c.log);
    EXPECT_EQ(w.notFinished, c.notFinished);
    EXPECT_EQ(w.worker->Host, "mail.test");
    EXPECT_EQ(w.worker->Port, 995);
    EXPECT_EQ(w.worker->UsesTls(), c.tls);
  }
  account.Imap4 = false;
  // FolderList is only built for IMAP, so a POP3 account gets no worker.
  EXPECT_FALSE(MakeMailboxWorker(TMailboxCommand::FolderList, account).worker);
  account.PopOverSsl = false;
  auto retr = MakeMailboxWorker(TMailboxCommand::Download, account);
  // A plain POP3 download yields a TPOP3RetrThread carrying the account's user and password.
  auto* pop = dynamic_cast<TPOP3RetrThread*>(retr.worker.get());
  ASSERT_TRUE(pop);
  EXPECT_EQ(pop->User, "me");
  EXPECT_EQ(pop->Password, "pw");
}

TEST(ServerMailbox, CheckPeriodAndNoticeTexts) {
  const std::pair<const char*, int> periods[] = {
      {"しない", 0}, {"1分（主に動作チェック用）", 1}, {"5分間隔", 5}, {"60分間隔", 60}, {"", 0}};
  // Each entry gives its leading number of minutes; an entry with no number, or an empty one,
  // gives 0.
  for (const auto& [entry, minutes] : periods) EXPECT_EQ(CheckPeriodMinutes(entry), minutes) << entry;

  TCalendar c{2026, 12, 16, 9, 5, 7, 0};
  // The notice shows the count and the check time as hh:mm:ss; a count of 20 is shown with the 以上
  // suffix.
  EXPECT_EQ(NewMailNoticeText(3, EncodeDateTime(c)), "未ダウンロードのメールが\r\n3通 あります\r\n\r\n(checked at 09:05:07)");
  EXPECT_EQ(NewMailNoticeText(20, EncodeDateTime(c)).rfind("未ダウンロードのメールが\r\n20通以上 あります\r\n", 0), 0u);

  TEMailAccount account;
  account.DispName = "仕事";
  account.POP3Host = "pop.test";
  account.POP3Port = 110;
  EXPECT_EQ(MailboxCaption(account), "サーバーにあるメールのリスト: \"仕事\" (pop.test:110)");
  EXPECT_EQ(MailboxStatusText(2, 10), "SelCount = 2 / 10");
}

}  // namespace
}  // namespace brevilo
