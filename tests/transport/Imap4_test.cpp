// IMAP4 workers against a private Dovecot on loopback.
#include "transport/Imap4Thread.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "transport/AuthMechanisms.h"
#include "transport/TestServers.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// The suite's Dovecot accepts this password; several tests check that it never shows up in Log.
const std::string kPassword = "imap-Secret9";
// The folder name in the form used on the wire, which is also how LIST reports it.
const std::string kJapanese = "&ZeVnLIqe-";  // 日本語

// Each message n has sender s<n> and subject m<n>, so listings can be matched back to the messages
// that were added.
std::string Message(int n, const std::string& body = "body\r\n") {
  return "From: s" + std::to_string(n) + "@test.local\r\nSubject: m" + std::to_string(n) + "\r\n\r\n" + body;
}

// Also covers GroupDigits, which inserts a comma every three digits from the right.
TEST(MailboxName, DecodesModifiedUtf7) {
  EXPECT_EQ(DecodeMailboxName("~peter/mail/&U,BTFw-/&ZeVnLIqe-"), "~peter/mail/台北/日本語");
  EXPECT_EQ(DecodeMailboxName("Tom &- Jerry"), "Tom & Jerry");
  EXPECT_EQ(DecodeMailboxName("INBOX"), "INBOX");
  EXPECT_EQ(DecodeMailboxName("open&U,B"), "open");  // a run left open is dropped
  EXPECT_EQ(GroupDigits(1234567), "1,234,567");
}

// One Dovecot serves the whole suite; SetUp resets its mail store so every test starts with INBOX
// and two empty folders.
class Imap4Test : public TServerSuite<> {
 protected:
  static void SetUpTestSuite() {
    StartDovecot("user", kPassword);
  }
  // Removing the root maildir discards messages left by earlier tests; the three folders created
  // here are the three LIST lines the folder-list test expects.
  void SetUp() override {
    fs::remove_all(dovecot_->MaildirPath(""));
    dovecot_->CreateMaildir("");
    dovecot_->CreateMaildir(kJapanese);
    dovecot_->CreateMaildir("Empty");
  }
  // The password parameter lets the wrong-password test reuse the same setup.
  void Configure(TImap4Thread& w, const std::string& password = kPassword) {
    w.Host = "localhost";
    w.Port = static_cast<uint16_t>(dovecot_->ImapsPort());
    w.User = "user";
    w.Password = password;
  }
};

TEST_F(Imap4Test, FolderListUsesOneTagPerStepAndShowsEveryFolder) {
  TImap4FolderListThread w;
  Configure(w);
  std::vector<std::string> listLines;
  // FRecv is read inside the callback, where it holds the lines of the reply just received.
  w.OnFolderList = [&] {
    for (const auto& l : w.FRecv)
      if (l.rfind("* LIST", 0) == 0) listLines.push_back(l);
  };
  w.Execute();
  EXPECT_FALSE(w.Failed()) << w.Log;
  EXPECT_EQ(listLines.size(), 3u);
  std::string all;
  for (const auto& l : listLines) all += l + "\n";
  EXPECT_NE(all.find("INBOX"), std::string::npos);
  EXPECT_NE(all.find(kJapanese), std::string::npos);
  EXPECT_NE(all.find("Empty"), std::string::npos);
  // Tags are TagPrefix followed by a four-digit counter; tag 0002 is the login, whose text is not
  // checked here.
  for (const char* step : {"0001 CAPABILITY", "0003 LIST \"\" \"*\"", "0004 LOGOUT"})
    EXPECT_NE(w.Log.find(">" + w.TagPrefix + step), std::string::npos) << step;
  EXPECT_EQ(w.Log.find(kPassword), std::string::npos);
}

TEST_F(Imap4Test, HeaderListingOfInboxNonAsciiAndEmptyFolders) {
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Message(n));
  dovecot_->AddMessage(kJapanese, Message(7));
  struct Case {
    std::string folder;
    std::vector<std::string> subjects;
    bool listsFolders;
  } cases[] = {{"", {"m3", "m2", "m1"}, true}, {"INBOX", {"m3", "m2", "m1"}, false},
               {kJapanese, {"m7"}, false},     {"Empty", {}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("folder '" + c.folder + "'");
    TImap4HeaderThread w;
    Configure(w);
    w.Folder = c.folder;
    int folderLists = 0, uidLists = 0;
    std::vector<int> indexes;
    std::vector<std::string> subjects;
    w.OnFolderList = [&] { ++folderLists; };
    w.OnUidList = [&] { ++uidLists; };
    w.OnHeader = [&] {
      indexes.push_back(w.Index);
      for (const auto& l : w.FRecv)
        if (l.rfind("Subject: ", 0) == 0) subjects.push_back(l.substr(9));
      // The first line of each header reply must carry the message size.
      EXPECT_NE(w.FRecv.front().find("RFC822.SIZE "), std::string::npos);
    };
    w.Execute();
    EXPECT_FALSE(w.Failed()) << w.Log;
    EXPECT_EQ(folderLists, c.listsFolders ? 1 : 0);
    EXPECT_EQ(uidLists, 1);
    EXPECT_EQ(subjects, c.subjects);
    EXPECT_EQ(w.UidList.size(), c.subjects.size());
    // For an empty folder, the first "UID FETCH" in the log must be the "UID FETCH on 0" entry, so
    // no fetch command was ever sent.
    if (c.subjects.empty()) EXPECT_EQ(w.Log.find("UID FETCH"), w.Log.find("UID FETCH on 0"));
    if (c.listsFolders) EXPECT_NE(w.Log.find("SELECT \"INBOX\""), std::string::npos);
  }
}

TEST_F(Imap4Test, DownloadStoresExactlyTheLiteralEvenWhenALineLooksLikeTheTaggedReply) {
  TImap4EmlThread w;
  Configure(w);
  // CAPABILITY 0001, login 0002, SELECT 0003, FETCH 0004.
  const std::string body = "line\r\n" + w.TagPrefix + "0004 OK UID FETCH completed\r\n* 1 FETCH (FLAGS ())\r\n)\r\n" +
                           "{5}\r\nend.\r\n";
  dovecot_->AddMessage("", Message(1, body));
  dovecot_->AddMessage("", Message(2));
  // A separate lister learns the UIDs first, since the download thread needs them as input.
  TImap4HeaderThread lister;
  Configure(lister);
  lister.Folder = "INBOX";
  lister.Execute();
  ASSERT_EQ(lister.UidList.size(), 2u);

  w.UidList = {lister.UidList[0], lister.UidList[1]};
  std::vector<std::string> literals;
  w.OnEml = [&] { literals.push_back(w.FLiteral); };
  w.Execute();
  EXPECT_FALSE(w.Failed()) << w.Log;
  ASSERT_EQ(literals.size(), 2u);
  // The literal must equal the stored message byte for byte, body included.
  EXPECT_EQ(literals[0], Message(1, body));
  EXPECT_EQ(literals[1], Message(2));
}

TEST_F(Imap4Test, DeleteFlagsAndExpungesTheChosenUids) {
  for (int n = 1; n <= 3; ++n) dovecot_->AddMessage("", Message(n));
  TImap4HeaderThread lister;
  Configure(lister);
  lister.Folder = "INBOX";
  lister.Execute();
  ASSERT_EQ(lister.UidList.size(), 3u);
  TImap4DeleteThread w;
  Configure(w);
  w.UidList = {lister.UidList[0], lister.UidList[2]};
  std::vector<int> deleted;
  w.OnDeleted = [&] { deleted.push_back(w.Index); };
  w.Execute();
  EXPECT_FALSE(w.Failed()) << w.Log;
  // Index counts positions within UidList, so the two chosen UIDs report 0 and 1, and only the
  // middle message remains.
  EXPECT_EQ(deleted, (std::vector<int>{0, 1}));
  EXPECT_EQ(dovecot_->MessageCount(""), 1u);
}

TEST_F(Imap4Test, StopRequestDuringDeleteStillExpungesWhatWasFlagged) {
  for (int n = 1; n <= 5; ++n) dovecot_->AddMessage("", Message(n));
  TImap4HeaderThread lister;
  Configure(lister);
  lister.Folder = "INBOX";
  lister.Execute();
  ASSERT_EQ(lister.UidList.size(), 5u);
  TImap4DeleteThread w;
  Configure(w);
  w.UidList = lister.UidList;
  int deleted = 0;
  w.OnStatus = [&] {
    // Stopping at "3/5:" still leaves three deletions reported and an EXPUNGE sent, so the two
    // unflagged messages remain.
    if (w.Status.rfind("3/5:", 0) == 0) w.Terminate();
  };
  w.OnDeleted = [&] { ++deleted; };
  w.Execute();
  EXPECT_EQ(deleted, 3);
  EXPECT_NE(w.Log.find(" EXPUNGE"), std::string::npos);
  EXPECT_EQ(dovecot_->MessageCount(""), 2u);
}

TEST_F(Imap4Test, DigestMd5InProvisionalMode) {
  // Provisional mode is switched off right after Execute, before any check, so later tests run
  // without it.
  SetProvisionalMode(true);
  TImap4FolderListThread w;
  Configure(w);
  w.Execute();
  SetProvisionalMode(false);
  EXPECT_FALSE(w.Failed()) << w.Log;
  EXPECT_NE(w.Log.find("Try... DIGEST-MD5"), std::string::npos);
  EXPECT_EQ(w.Log.find("Login failure"), std::string::npos) << w.Log;
}

// Last in the suite: the server slows down logins from an address after failures.
TEST_F(Imap4Test, WrongPasswordTriesEachMechanismAndNeverLogsThePassword) {
  // A space and quote characters make the password need quoting; none of its text may reach Log or
  // ErrorLog.
  const std::string wrong = "wrong \"pw\"";
  TImap4FolderListThread w;
  Configure(w, wrong);
  int lists = 0;
  w.OnFolderList = [&] { ++lists; };
  w.Execute();
  EXPECT_EQ(w.Outcome().kind, TOutcomeKind::LoginRefused);
  EXPECT_TRUE(w.Failed());
  EXPECT_EQ(lists, 0);
  EXPECT_NE(w.Log.find("Try... CRAM-MD5"), std::string::npos);
  EXPECT_NE(w.Log.find("Try... LOGIN user *** (Plain Login)"), std::string::npos);
  EXPECT_NE(w.Log.find("ERROR: Authentication (Login)"), std::string::npos);
  // After a refused login the session still logs out, under tag 0003, right after CAPABILITY and
  // the login.
  EXPECT_NE(w.Log.find(w.TagPrefix + "0003 LOGOUT"), std::string::npos);
  EXPECT_EQ(w.Log.find("wrong"), std::string::npos);
  EXPECT_EQ(w.ErrorLog.find("wrong"), std::string::npos);
}

TEST(Imap4Login, QuotesOrSendsLiteralsForAwkwardPasswords) {
  TTempDir dir;
  TTestPki pki(dir / "pki");
  // The first password holds a quote and a backslash, the second bytes outside ASCII; the login
  // must still succeed, and the password must never be logged.
  for (const std::string password : {std::string("a \"quoted\\ pass"), std::string("p\xc3\xa4ssw\xc3\xb6rd")}) {
    SCOPED_TRACE(password);
    // The two passwords differ in length, so each gets its own server directory; only plain login
    // mechanisms are offered.
    TDovecot dovecot(pki, dir / ("dv" + std::to_string(password.size())), "user", password, "server",
                     "plain login");
    TImap4FolderListThread w;
    w.Host = "localhost";
    w.Port = static_cast<uint16_t>(dovecot.ImapsPort());
    w.User = "user";
    w.Password = password;
    w.Execute();
    EXPECT_FALSE(w.Failed()) << w.Log;
    EXPECT_EQ(w.Log.find(password), std::string::npos);
  }
}

TEST(Imap4Login, FallsBackToLoginWhenTheServerCannotCheckCram) {
  // A hashed password: the server offers CRAM-MD5 but cannot verify it.
  TTempDir dir;
  TTestPki pki(dir / "pki");
  // Dovecot stores only the SHA256 digest in base64, so it cannot verify CRAM-MD5, which needs the
  // plain password.
  ASSERT_EQ(RunShell("printf 'hashed-Pw' | openssl dgst -sha256 -binary | base64 > " + dir / "hash"), 0);
  std::string hash = ReadFileText(dir / "hash");
  // Strips the trailing newline that base64 writes, which would otherwise become part of the
  // stored digest.
  hash.erase(hash.find_last_not_of("\r\n") + 1);
  TDovecot dovecot(pki, dir / "dv", "user", "{SHA256}" + hash, "server", "plain login cram-md5");
  TImap4FolderListThread w;
  w.Host = "localhost";
  w.Port = static_cast<uint16_t>(dovecot.ImapsPort());
  w.User = "user";
  w.Password = "hashed-Pw";
  int lists = 0;
  w.OnFolderList = [&] { ++lists; };
  w.Execute();
  // The CRAM-MD5 attempt is logged as failed, yet the fallback login still lists the folders once.
  EXPECT_NE(w.Log.find("Login failure: CRAM-MD-5"), std::string::npos) << w.Log;
  EXPECT_EQ(lists, 1);
  EXPECT_FALSE(w.Failed()) << w.ErrorLog;  // the refused first attempt is not a failed run
}

TEST(Imap4Inputs, LineBreaksAndNonNumericUidsAreRefusedBeforeConnecting) {
  TImap4HeaderThread h;
  h.Host = "127.0.0.1";
  h.Port = 1;
  // A line break would let a folder name carry a second IMAP command.
  h.Folder = "INBOX\r\nA1 DELETE INBOX";
  h.Execute();
  EXPECT_EQ(h.ErrorLog, "ERROR: folder contains a line break");
  TImap4DeleteThread d;
  d.Host = "127.0.0.1";
  d.Port = 1;
  // "1:*" is a range, not a single numeric UID, and is refused like any other non-numeric value.
  d.UidList = {"1:*"};
  d.Execute();
  EXPECT_NE(d.ErrorLog.find("ERROR: UID"), std::string::npos);
  // No connect entry in the log shows that the bad inputs were refused before any connection was
  // made to port 1.
  EXPECT_EQ(d.Log.find("OK: connect"), std::string::npos);
}

}  // namespace
}  // namespace brevilo
