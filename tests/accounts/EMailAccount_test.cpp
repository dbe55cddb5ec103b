/*
 * Tests TEMailAccount's file handling and list operations. Loading is tested from UTF-8 with or
 * without a BOM and from UTF-16LE, along with decoding login captions into flags and making file
 * names from the display name. Also tested: the editor save, the full save and the UIDL save, UIDL
 * matching, copying, reloading and the password prompt. A file is a header of Key=value lines, an
 * empty line, then one UIDL per line; loading with true stops at the header. Helpers write raw
 * bytes, so each encoding reaches the reader as it would from disk.
 */
#include "accounts/EMailAccount.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "accounts/TestFiles.h"
#include "mail/TextFile.h"
#include "mail/Utf16.h"
#include "support/ScriptedDialogs.h"

namespace brevilo {
namespace {

using testing::CrLf;
using testing::ReadBytes;
using testing::TTempFolder;
using testing::WriteBytes;

// Encodes UTF-8 text as UTF-16 little-endian bytes, low byte first for each code unit, with the FF
// FE byte order mark unless bom is false. Used both to write test files and to search saved bytes
// for text in that form.
std::string Utf16Le(const std::string& utf8, bool bom = true) {
  std::u16string u = Utf8ToUtf16(utf8);
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t c : u) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

// Reads a file back through the program's own line reader, so tests compare decoded lines whatever
// encoding was written.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  LoadTextLines(lines, path);
  return lines;
}

// A header with a lower-case second DispName, SSL captions on both sides, and an ESMTP=0 line that
// loading does not take.
const std::vector<std::string> kHeader = {
    "{ Brevilo }",
    "DispName=仕事用",
    "dispname=second",
    "POP3Host=pop.example.jp",
    "POP3Port=995",
    "POP3User=taro",
    "POP3Login=POP3 by (USER + PASS) over SSL",
    "SMTPHost=smtp.example.jp",
    "SMTPPort=465",
    "SMTPLogin=ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over SSL",
    "SMTPFrom=\"Taro <taro@example.jp>\",\"t2@example.jp\"",
    "SMTPHelo=host.example.jp",
    "SMTPMailFrom=bounce@example.jp",
    "MLPreFix=\"[ml:%d]\"",
    "ESMTP=0",
};

// Every encoding the reader accepts, with and without the UIDL part.
struct TLoadCase {
  const char* name;
  // utf16 picks UTF-16LE over UTF-8; bom adds the mark of the chosen encoding.
  bool utf16;
  bool bom;
  bool withUidls;
};

class AccountLoad : public ::testing::TestWithParam<TLoadCase> {};

// Each case writes the same header, optionally followed by an empty line and a UIDL part holding a
// blank line, then loads it twice: fully, and with true, which gives the header values but no
// UIDLs.
TEST_P(AccountLoad, ReadsHeaderFirstKeyWinsAndUidls) {
  const auto& c = GetParam();
  TTempFolder dir;
  std::vector<std::string> lines = kHeader;
  if (c.withUidls) {
    lines.push_back("");
    lines.push_back("UID-1");
    lines.push_back("");  // empty lines in the UIDL part are dropped
    lines.push_back("uid-2");
  }
  std::string text = CrLf(lines);
  // UTF-8 gets the EF BB BF mark in front when bom is set; UTF-16 passes the flag to Utf16Le.
  std::string bytes = c.utf16 ? Utf16Le(text, c.bom) : (c.bom ? "\xEF\xBB\xBF" + text : text);
  WriteBytes(dir / "a.txt", bytes);

  TEMailAccount a;
  // Set before loading to show that LoadFromFile clears it.
  a.SetPassword("old");
  a.LoadFromFile(dir / "a.txt", false);
  EXPECT_EQ(a.FileName, dir / "a.txt");
  EXPECT_EQ(a.DispName, "仕事用");  // the first of two keys differing in case
  EXPECT_EQ(a.POP3Host, "pop.example.jp");
  EXPECT_EQ(a.POP3Port, 995);
  EXPECT_EQ(a.POP3User, "taro");
  EXPECT_FALSE(a.Imap4);
  EXPECT_TRUE(a.PopOverSsl);
  EXPECT_FALSE(a.POP3Apop);
  EXPECT_EQ(a.SMTPHost, "smtp.example.jp");
  EXPECT_EQ(a.SMTPPort, 465);
  EXPECT_TRUE(a.SMTPAuth);
  EXPECT_TRUE(a.SmtpOverSsl);
  EXPECT_TRUE(a.ESMTP);  // never read from a file
  EXPECT_EQ(a.SMTPFrom, "\"Taro <taro@example.jp>\",\"t2@example.jp\"");
  EXPECT_EQ(a.SMTPHelo, "host.example.jp");
  EXPECT_EQ(a.SMTPMailFrom, "bounce@example.jp");
  EXPECT_EQ(a.MLPreFix, "\"[ml:%d]\"");
  EXPECT_EQ(a.GetPassword(), "");  // loading clears the password
  if (c.withUidls) {
    EXPECT_EQ(a.UIDLs.Items(), (std::vector<std::string>{"UID-1", "uid-2"}));
  } else {
    EXPECT_TRUE(a.UIDLs.empty());
  }

  TEMailAccount h;
  h.LoadFromFile(dir / "a.txt", true);
  EXPECT_EQ(h.DispName, "仕事用");
  EXPECT_TRUE(h.UIDLs.empty());
}

INSTANTIATE_TEST_SUITE_P(Encodings, AccountLoad,
                         ::testing::Values(TLoadCase{"Utf8", false, false, true}, TLoadCase{"Utf8Bom", false, true, true},
                                           TLoadCase{"Utf16", true, true, true},
                                           TLoadCase{"Utf8NoUidls", false, true, false},
                                           TLoadCase{"Utf16NoUidls", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row feeds a single POP3Login line and checks the flags it sets. A caption absent from the
// table still sets flags but has no choice. Unknown text falls back to plain APOP, as a missing
// key does.
TEST(AccountKeys, LoginCaptionsDecode) {
  // choice: the editor's radio item for the value (-1: no caption of its own).
  struct Case {
    std::string pop3Login;
    bool imap4, popSsl, apop, startTls;
    int choice;
  } pop[] = {
      {"POP3 by APOP", false, false, true, false, 0},
      {"POP3 by APOP over SSL", false, true, true, false, 1},
      {"pop3 by apop over ssl", false, true, true, false, -1},
      {"POP3 by (USER + PASS) over SSL", false, true, false, false, 2},
      {"IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL", true, true, false, false, 3},
      // STARTTLS keeps the TLS flag: code unaware of it fails on TLS instead of falling back.
      {"POP3 by (USER + PASS) over STARTTLS", false, true, false, true, 4},
      {"IMAP4 by (CRAM-MD5 or \"USER + PASS\") over STARTTLS", true, true, false, true, 5},
      {"something else", false, false, true, false, -1},
      {"POP3 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL", false, true, false, false, 6},
      {"IMAP4 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL", true, true, false, false, 7},
  };
  for (const auto& c : pop) {
    TEMailAccount a;
    ParseAccountKeys(a, {"POP3Login=" + c.pop3Login});
    EXPECT_EQ(a.Imap4, c.imap4) << c.pop3Login;
    EXPECT_EQ(a.PopOverSsl, c.popSsl) << c.pop3Login;
    EXPECT_EQ(a.POP3Apop, c.apop) << c.pop3Login;
    EXPECT_EQ(a.PopStartTls, c.startTls) << c.pop3Login;
    // The OAuth2 captions are choices 6 and 7 on the receive side, so in this table the flag
    // equals choice >= 6.
    EXPECT_EQ(a.PopOAuth2, c.choice >= 6) << c.pop3Login;
    if (c.choice >= 0) {
      EXPECT_EQ(ReceiveLoginChoice(c.pop3Login), c.choice);
      EXPECT_EQ(kReceiveLoginCaptions[c.choice], c.pop3Login);
    }
  }
  struct SCase {
    std::string smtpLogin;
    bool auth, ssl, startTls;
    int choice;
  } smtp[] = {
      {"SMTP 認証は行わない", false, false, false, 0},
      {"ESMTP by CRAM-MD5", true, false, false, 1},
      {"esmtp by cram-md5", true, false, false, -1},
      {"ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over SSL", true, true, false, 2},
      {"ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over STARTTLS", true, true, true, 3},
      {"ESMTP by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL", true, true, false, 4},
      {"ESMTP by OAuth2 (XOAUTH2 or OAUTHBEARER) over STARTTLS", true, true, true, 5},
  };
  for (const auto& c : smtp) {
    TEMailAccount a;
    ParseAccountKeys(a, {"SMTPLogin=" + c.smtpLogin});
    EXPECT_EQ(a.SMTPAuth, c.auth) << c.smtpLogin;
    EXPECT_EQ(a.SmtpOverSsl, c.ssl) << c.smtpLogin;
    EXPECT_EQ(a.SmtpStartTls, c.startTls) << c.smtpLogin;
    // The copy constructor must carry the STARTTLS and OAuth2 flags too; the send OAuth2 captions
    // are choices 4 and 5.
    TEMailAccount copy(a);
    EXPECT_EQ(copy.SmtpStartTls, c.startTls);
    EXPECT_EQ(copy.SmtpOAuth2, c.choice >= 4) << c.smtpLogin;
    if (c.choice >= 0) {
      EXPECT_EQ(SendLoginChoice(c.smtpLogin), c.choice);
      EXPECT_EQ(kSendLoginCaptions[c.choice], c.smtpLogin);
    }
  }
  // Missing keys: plain POP3 with APOP, no SMTP authentication, default ports.
  TEMailAccount a;
  // Bad or empty port values and a line without "=" leave the defaults. Spaces around the digits
  // are still read as 995, while "9x" is rejected as a whole and SMTPPort stays 25.
  ParseAccountKeys(a, {"POP3Port=abc", "SMTPPort=", "no equals sign"});
  TEMailAccount spaced;
  ParseAccountKeys(spaced, {"POP3Port= 995 ", "SMTPPort=9x"});
  EXPECT_EQ(spaced.POP3Port, 995);
  EXPECT_EQ(spaced.SMTPPort, 25);
  EXPECT_TRUE(a.POP3Apop);
  EXPECT_FALSE(a.PopOverSsl);
  EXPECT_FALSE(a.SMTPAuth);
  EXPECT_EQ(a.POP3Port, 110);
  EXPECT_EQ(a.SMTPPort, 25);
}

// A failed load still resets the account: the earlier fields and UIDLs go and the default ports
// 110 and 25 return.
TEST(AccountLoadFailure, MissingFileGivesEmptyAccount) {
  TEMailAccount a;
  a.DispName = "x";
  a.AddUIDL("u");
  a.LoadFromFile("/nonexistent/brevilo/a.txt", false);
  EXPECT_EQ(a.DispName, "");
  EXPECT_EQ(a.POP3Port, 110);
  EXPECT_EQ(a.SMTPPort, 25);
  EXPECT_TRUE(a.UIDLs.empty());
}

// Each of "*,/:;<>?\|~ becomes ~ plus two uppercase hex digits of its code, the tilde included;
// dots and non-ASCII stay. A taken name gets .(0), then .(1), before .txt. Once chosen, the name
// is kept on the account.
TEST(AccountFileName, EscapesAndNumbers) {
  TTempFolder dir;
  TEMailAccount a;
  a.DispName = "a/b";
  EXPECT_EQ(a.GetFileName(dir.Path()), dir / "a~2Fb.txt");
  EXPECT_EQ(a.GetFileName(dir.Path()), dir / "a~2Fb.txt");  // kept once made

  WriteBytes(dir / "a~2Fb.txt", "");
  TEMailAccount b;
  b.DispName = "a/b";
  EXPECT_EQ(b.GetFileName(dir.Path()), dir / "a~2Fb.(0).txt");
  WriteBytes(dir / "a~2Fb.(0).txt", "");
  TEMailAccount c;
  c.DispName = "a/b";
  EXPECT_EQ(c.GetFileName(dir.Path()), dir / "a~2Fb.(1).txt");

  TEMailAccount all;
  all.DispName = "\"*,/:;<>?\\|~ok.日本";
  EXPECT_EQ(all.GetFileName(dir.Path()), dir / "~22~2A~2C~2F~3A~3B~3C~3E~3F~5C~7C~7Eok.日本.txt");
}

// A temporary folder and minimal editor values, with choice 1 on both sides and SMTP port 587.
class AccountSave : public ::testing::Test {
 protected:
  TTempFolder dir;
  std::string path = dir / "acct.txt";

  static TAccountEditorValues Values() {
    TAccountEditorValues v;
    v.DispName = "Home";
    v.POP3Host = "pop.example.com";
    v.POP3Port = "110";
    v.POP3User = "me";
    v.POP3Login = kReceiveLoginCaptions[1];
    v.SMTPHost = "smtp.example.com";
    v.SMTPPort = "587";
    v.SMTPFrom = "\"me@example.com\"";
    v.SMTPLogin = kSendLoginCaptions[1];
    return v;
  }
};

// A new file starts with the UTF-8 mark and the marker line, lists keys from DispName onward, and
// has SentFolder last even though it is empty. It closes with the empty line that would separate
// UIDLs.
TEST_F(AccountSave, EditorSaveOfNewFile) {
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(Values(), path));
  std::string bytes = ReadBytes(path);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  auto lines = Lines(path);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "{ Brevilo }");
  EXPECT_EQ(lines.back(), "");
  // Every key is inserted before the empty line, empty values too.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4),
            (std::vector<std::string>{"DispName=Home", "POP3Host=pop.example.com", "POP3Port=110"}));
  EXPECT_EQ(lines[lines.size() - 2], "SentFolder=");

  TEMailAccount a;
  a.LoadFromFile(path, false);
  EXPECT_EQ(a.DispName, "Home");
  EXPECT_TRUE(a.PopOverSsl);
  EXPECT_TRUE(a.POP3Apop);
  EXPECT_TRUE(a.SMTPAuth);
  EXPECT_FALSE(a.SmtpOverSsl);
  EXPECT_EQ(a.SMTPPort, 587);
}

// OAuth2 fields and RememberPassword are written only when set. The first save has no line
// containing "OAuth2", a save with them round-trips through load and copy, and saving plain values
// again removes them.
TEST_F(AccountSave, OAuth2SettingsRoundTripAndStayOutOfFilesThatDoNotUseThem) {
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(Values(), path));
  for (const auto& line : Lines(path)) EXPECT_EQ(line.find("OAuth2"), std::string::npos) << line;
  TAccountEditorValues v = Values();
  v.RememberPassword = "1";
  v.OAuth2 = {"Google", "", "", "", "id.apps", "OAUTHBEARER", "\"/usr/bin/helper\",\"--user\""};
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(v, path));
  TEMailAccount a;
  a.LoadFromFile(path, false);
  EXPECT_TRUE(a.RememberPassword);
  EXPECT_EQ(a.OAuth2, v.OAuth2);
  TEMailAccount copy(a);
  EXPECT_EQ(copy.OAuth2, v.OAuth2);
  // Cleared in the editor: the lines go.
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(Values(), path));
  a.LoadFromFile(path, false);
  EXPECT_FALSE(a.RememberPassword);
  EXPECT_EQ(a.OAuth2, TAccountOAuth2{});
}

// The file is UTF-16 at first. Both spellings of DispName are replaced in place, an unknown key is
// kept, an emptied MLPreFix is removed, the UIDLs after the empty line stay, and the rewrite is
// UTF-8 with its mark.
TEST_F(AccountSave, EditorSaveRewritesDuplicatesDeletesEmptyKeepsUidls) {
  WriteBytes(path, Utf16Le(CrLf({"{ Brevilo }", "DispName=Old", "MLPreFix=\"[x]\"", "dispname=old2", "Custom=keep",
                                 "", "U1", "U2"})));
  TAccountEditorValues v = Values();
  v.MLPreFix = "";
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(v, path));
  auto lines = Lines(path);
  EXPECT_EQ(ReadBytes(path).substr(0, 3), "\xEF\xBB\xBF");
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "DispName=Home");
  EXPECT_EQ(lines[2], "DispName=Home");  // both spellings rewritten in place
  EXPECT_EQ(lines[3], "Custom=keep");
  for (const auto& l : lines) EXPECT_NE(l.rfind("MLPreFix", 0), 0u) << l;
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), (std::vector<std::string>{"", "U1", "U2"}));
}

// Without an empty line the whole file counts as header. Existing keys are replaced, only missing
// keys that have values are appended, and no empty separator is added.
TEST_F(AccountSave, EditorSaveWithoutEmptyLineAppendsOnlyValues) {
  WriteBytes(path, CrLf({"DispName=Old"}));
  TAccountEditorValues v = Values();
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(v, path));
  auto lines = Lines(path);
  EXPECT_EQ(lines.front(), "DispName=Home");
  for (const auto& l : lines) {
    EXPECT_NE(l, "MLPreFix=");
    EXPECT_NE(l, "");
  }
}

// Line breaks inside a value must not create header lines or an early empty line; on load, neither
// the POP3Host inside the value nor a UIDL is seen.
TEST_F(AccountSave, ValuesCannotInjectLines) {
  TAccountEditorValues v = Values();
  v.DispName = "x\r\nPOP3Host=evil\r\n\r\nUIDL";
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(v, path));
  TEMailAccount a;
  a.LoadFromFile(path, false);
  EXPECT_EQ(a.POP3Host, "pop.example.com");
  EXPECT_TRUE(a.UIDLs.empty());
}

// The UIDL save keeps the header lines exactly, adds the empty line and the list, and writes
// UTF-16LE with its mark.
TEST_F(AccountSave, UidlSaveKeepsHeaderAndFullSaveKeepsUidls) {
  // Editor file without an empty line: the UIDL save adds one and the UIDLs after it.
  WriteBytes(path, "\xEF\xBB\xBF" + CrLf({"{ Brevilo }", "DispName=Home", "POP3Login=POP3 by APOP over SSL",
                                          "MLPreFix=\"[x]\""}));
  TEMailAccount a;
  a.LoadFromFile(path, false);
  a.AddUIDL("A1");
  a.AddUIDL("B2");
  ASSERT_TRUE(a.SaveUIDLs());
  EXPECT_EQ(ReadBytes(path).substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(Lines(path), (std::vector<std::string>{"{ Brevilo }", "DispName=Home", "POP3Login=POP3 by APOP over SSL",
                                                   "MLPreFix=\"[x]\"", "", "A1", "B2"}));

  // Full save: flags written, editor-only keys kept, UIDLs kept.
  a.SMTPHelo = "helo.example";
  a.SMTPSignature = "\"-- \",\"me\"";
  ASSERT_TRUE(a.SaveToFile(false));
  auto lines = Lines(path);
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("POP3Login=POP3 by APOP over SSL"));
  EXPECT_TRUE(has("MLPreFix=\"[x]\""));
  EXPECT_TRUE(has("PopOverSsl=1"));
  EXPECT_TRUE(has("ESMTP=1"));
  EXPECT_TRUE(has("SMTPHelo=helo.example"));
  EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()), (std::vector<std::string>{"", "A1", "B2"}));

  TEMailAccount b;
  b.LoadFromFile(path, false);
  EXPECT_EQ(b.SMTPSignature, "\"-- \",\"me\"");
  EXPECT_EQ(b.UIDLs.Items(), a.UIDLs.Items());
  EXPECT_TRUE(b.PopOverSsl);

  // Editor save after a UTF-16 full save still keeps the UIDLs.
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(Values(), path));
  TEMailAccount c;
  c.LoadFromFile(path, false);
  EXPECT_EQ(c.UIDLs.Items(), a.UIDLs.Items());
}

// With the file made unreadable, both saves return false instead of writing a new file, and with
// access restored the content is unchanged. Skipped as root, because permission bits do not stop
// root from reading.
TEST_F(AccountSave, UnreadableFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WriteBytes(path, CrLf({"DispName=Home", "", "U1"}));
  ::chmod(path.c_str(), 0);
  TEMailAccount a;
  a.FileName = path;
  EXPECT_FALSE(a.SaveToFile(true));
  EXPECT_FALSE(TEMailAccount::SaveAccountFile(Values(), path));
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(Lines(path), (std::vector<std::string>{"DispName=Home", "", "U1"}));
}

// UIDLs compare without case, so a second spelling and an empty UIDL are not added.
// KeepOnlyUIDLsFromListing takes "number uid" lines and keeps only listed entries. Its lookup must
// drop removed entries, so "def" counts as new again and can be added back.
TEST(AccountUidls, CaseInsensitiveListOperations) {
  TEMailAccount a;
  a.AddUIDL("abc");
  a.AddUIDL("ABC");
  a.AddUIDL("");
  a.AddUIDL("def");
  EXPECT_EQ(a.UIDLs.Items(), (std::vector<std::string>{"abc", "def"}));
  EXPECT_FALSE(a.IsNewUIDL("AbC"));
  EXPECT_TRUE(a.IsNewUIDL("xyz"));

  std::vector<std::string> listing = {"3 ABC", "4 other"};
  a.KeepOnlyUIDLsFromListing(&listing);
  EXPECT_EQ(a.UIDLs.Items(), (std::vector<std::string>{"abc"}));
  EXPECT_TRUE(a.IsNewUIDL("def"));  // the index follows deletions
  a.AddUIDL("def");
  EXPECT_EQ(a.UIDLs.size(), 2u);

  // A null listing or keep list empties the list.
  a.KeepOnlyUIDLsFromListing(nullptr);
  EXPECT_TRUE(a.UIDLs.empty());
  a.AddUIDL("x");
  a.KeepOnlyUIDLs(nullptr);
  EXPECT_TRUE(a.UIDLs.empty());
}

// Twenty entries are walked from index 19 down, and matching ignores case while keeping the stored
// spelling. Reports come at indexes 10 and 0, matching (20 - index) / 20: 10 gives 50.0% and 0
// gives 100.0%.
TEST(AccountUidls, KeepOnlyReportsProgressEveryTenthStep) {
  TEMailAccount a;
  for (int i = 0; i < 20; ++i) a.AddUIDL("u" + std::to_string(i));
  std::vector<std::string> keep = {"U5", "u19"};
  std::vector<std::string> status;
  a.KeepOnlyUIDLs(&keep, [&](const std::string& s) { status.push_back(s); });
  EXPECT_EQ(a.UIDLs.Items(), (std::vector<std::string>{"u5", "u19"}));
  // Walked from the last entry: indexes 10 and 0.
  EXPECT_EQ(status, (std::vector<std::string>{"50.0%: UIDL downloaded check", "100.0%: UIDL downloaded check"}));
}

// Assign copies every field, the password included, and the copy owns its UIDL list: adding to it
// or destroying it leaves the source's list. Assign(nullptr) resets to defaults with SMTPPort 587,
// unlike the 25 a failed load gives.
TEST(AccountCopy, AssignCopiesEverythingAndOwnsItsList) {
  TEMailAccount src;
  src.DispName = "d";
  src.Imap4 = true;
  src.SMTPPort = 2525;
  src.MLPreFix = "\"[x]\"";
  src.AddUIDL("u1");
  src.SetPassword("secret");
  {
    auto copy = std::make_unique<TEMailAccount>();
    copy->Assign(&src);
    EXPECT_EQ(copy->DispName, "d");
    EXPECT_TRUE(copy->Imap4);
    EXPECT_EQ(copy->SMTPPort, 2525);
    EXPECT_EQ(copy->MLPreFix, "\"[x]\"");
    EXPECT_EQ(copy->GetPassword(), "secret");
    copy->AddUIDL("u2");
    EXPECT_EQ(src.UIDLs.size(), 1u);
  }
  EXPECT_EQ(src.UIDLs.Items(), (std::vector<std::string>{"u1"}));
  EXPECT_EQ(src.GetPassword(), "secret");

  src.Assign(nullptr);
  EXPECT_EQ(src.DispName, "");
  EXPECT_EQ(src.SMTPPort, 587);
  EXPECT_TRUE(src.UIDLs.empty());
  EXPECT_EQ(src.GetPassword(), "");
}

// Reload rereads the header but keeps the password and the in-memory UIDLs rather than the file's.
// When the file is gone, nothing changes.
TEST(AccountReload, KeepsPasswordAndUidls) {
  TTempFolder dir;
  std::string path = dir / "a.txt";
  WriteBytes(path, CrLf({"DispName=One", "", "U1"}));
  TEMailAccount a;
  a.LoadFromFile(path, false);
  a.SetPassword("pw");
  a.AddUIDL("U2");
  WriteBytes(path, CrLf({"DispName=Two", "", "X"}));
  a.Reload();
  EXPECT_EQ(a.DispName, "Two");
  EXPECT_EQ(a.GetPassword(), "pw");
  EXPECT_EQ(a.UIDLs.Items(), (std::vector<std::string>{"U1", "U2"}));
  ::unlink(path.c_str());
  a.Reload();  // gone: nothing changes
  EXPECT_EQ(a.DispName, "Two");
}

// Two queued answers: OK with "typed" sets the password and returns true, and cancel returns false
// and keeps it. The title uses DispName and the text "user (host:port)".
TEST(AccountPassword, PromptThroughDialogs) {
  TEMailAccount a;
  a.DispName = "Home";
  a.POP3User = "me";
  a.POP3Host = "pop.example.com";
  a.POP3Port = 995;
  testing::TScriptedDialogs dialogs;
  dialogs.AnswerInput(true, "typed");
  dialogs.AnswerInput(false, "ignored");
  EXPECT_TRUE(PromptPassword(a, dialogs));
  EXPECT_EQ(a.GetPassword(), "typed");
  EXPECT_FALSE(PromptPassword(a, dialogs));
  EXPECT_EQ(a.GetPassword(), "typed");
  ASSERT_EQ(dialogs.asked.size(), 2u);
  EXPECT_EQ(dialogs.asked[0].kind, "password");
  EXPECT_EQ(dialogs.asked[0].title, "Home のパスワード");
  EXPECT_EQ(dialogs.asked[0].text, "me (pop.example.com:995)");
  a.SetPassword("");
  EXPECT_EQ(a.GetPassword(), "");
}

// Runs each save path: editor save, full save, UIDL save, a copy saved under its own name, and
// reload then save. It then scans both files for the secret in UTF-8 and in UTF-16LE; the mark is
// left off so the search matches inside a file.
TEST(AccountPassword, NeverReachesAnyFile) {
  TTempFolder dir;
  const std::string secret = "Pa55-wörd-S3cret";
  std::string path = dir / "acct.txt";
  TAccountEditorValues v;
  v.DispName = "Home";
  v.POP3User = "me";
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(v, path));

  TEMailAccount a;
  a.LoadFromFile(path, false);
  a.SetPassword(secret);
  a.AddUIDL("U1");
  ASSERT_TRUE(a.SaveToFile(false));
  ASSERT_TRUE(a.SaveUIDLs());
  TEMailAccount copy(a);
  copy.DispName = "Copy";
  copy.FileName.clear();
  // Clearing FileName makes GetFileName choose a new file, so the folder ends with two files.
  ASSERT_FALSE(copy.GetFileName(dir.Path()).empty());
  ASSERT_TRUE(copy.SaveToFile(false));
  a.Reload();
  ASSERT_TRUE(a.SaveToFile(false));
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(v, path));
  EXPECT_EQ(a.GetPassword(), secret);

  auto files = dir.Files();
  ASSERT_EQ(files.size(), 2u);
  for (const auto& f : files) {
    std::string bytes = ReadBytes(f);
    EXPECT_EQ(bytes.find(secret), std::string::npos) << f;
    EXPECT_EQ(bytes.find(Utf16Le(secret, false)), std::string::npos) << f;
  }
}

}  // namespace
}  // namespace brevilo
