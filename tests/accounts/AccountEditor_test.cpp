/*
 * Checks the account editor's helpers against scripted dialogs and temporary folders. The areas
 * covered are defaults, login captions mapped to radio indexes, loading stored key lines into the
 * editor state and saving them through TEMailAccount::SaveAccountFile, port proposals, new file
 * names, the sender, signature and ML-prefix editors, the presets file, and the window sync
 * prompt. Each test builds its own state, dialogs and folder. Dialog answers are queued before the
 * call that asks for them, and the recorded `asked` list is read afterwards to check captions,
 * texts and order.
 */
#include "accounts/AccountEditor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "accounts/DataFolder.h"
#include "accounts/TestFiles.h"
#include "support/ScriptedDialogs.h"

namespace brevilo {
namespace {

using testing::CrLf;
using testing::ReadBytes;
using testing::TTempFolder;
using testing::WriteBytes;

// Scripted dialogs with the text editor's openings at hand.
class TDialogs : public testing::TScriptedDialogs {
 public:
  // Caption and initial text of every opening of the text editor, in order.
  std::vector<std::pair<std::string, std::string>> Edited() const {
    // Keeps only the entries whose kind is "edit", in the order they were asked, so message boxes
    // recorded in the same list are skipped.
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& a : asked)
      if (a.kind == "edit") out.push_back({a.title, a.text});
    return out;
  }
};

// A fresh state picks the over-SSL login captions with their usual ports 995 and 465, the UTF-8
// encodings, a non-empty display name and sender list, and tab 0.
TEST(AccountEditorTest, DefaultsPreferImplicitTlsAndFirstEncodings) {
  TAccountEditorState s;
  FillEditorDefaults(s);
  // The login fields are indexes into the caption tables, so the caption is looked up to compare
  // readable text.
  EXPECT_EQ(std::string(kReceiveLoginCaptions[s.ReceiveLogin]), "POP3 by (USER + PASS) over SSL");
  EXPECT_EQ(std::string(kSendLoginCaptions[s.SendLogin]), "ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over SSL");
  EXPECT_EQ(s.POP3Port, 995);
  EXPECT_EQ(s.SMTPPort, 465);
  EXPECT_EQ(s.SubjectEncoding, "UTF-8");
  EXPECT_EQ(s.TextEncoding, "UTF-8 + Base64");
  EXPECT_EQ(s.FilenameEncoding, "UTF-8 (RFC2231)");
  EXPECT_EQ(s.FileExtProtection, "Exclude from Encoding");
  EXPECT_FALSE(s.DispName.empty());
  EXPECT_FALSE(s.Senders.empty());
  EXPECT_EQ(s.Tab, 0);
}

// The rows show receive matching that ignores case for a known caption ("pop3 by apop over ssl"
// gives 1). Other text ending in "over ssl" gives 2 on both sides, and text matching nothing gives
// 0. For a receive caption, the send index only shows whether it says over SSL.
TEST(AccountEditorTest, LoginChoicesFromStoredValues) {
  struct Case {
    const char* value;
    int receive;
    int send;
  } cases[] = {
      {"", 0, 0},
      {"POP3 by APOP", 0, 0},
      {"pop3 by apop over ssl", 1, 2},
      {"POP3 by (USER + PASS) over SSL", 2, 2},
      {"IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL", 3, 2},
      {"something over ssl", 2, 2},
      {"ESMTP by CRAM-MD5", 0, 1},
      {"ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over SSL", 2, 2},
      {"SMTP 認証は行わない", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReceiveLoginIndex(c.value), c.receive) << c.value;
    EXPECT_EQ(SendLoginIndex(c.value), c.send) << c.value;
  }
  // Every caption of the tables selects itself.
  for (int i = 0; i < ReceiveLoginCount(); ++i) EXPECT_EQ(ReceiveLoginIndex(kReceiveLoginCaptions[i]), i);
  for (int i = 0; i < SendLoginCount(); ++i) EXPECT_EQ(SendLoginIndex(kSendLoginCaptions[i]), i);
}

// One load covers each fallback: a second DispName spelled in another case (the first wins), a
// POP3Port that is not a number (110), a missing SMTPPort (25), and a subject encoding that
// matches no caption.
TEST(AccountEditorTest, LoadFromKeysAndSaveRoundTrip) {
  TTempFolder dir;
  const std::vector<std::string> keys = {
      "{ Brevilo }",
      "dispname=仕事",
      "DispName=second is ignored",
      "POP3Host=pop.work.example",
      "POP3Port=not a number",
      "POP3User=taro",
      "POP3Login=POP3 by APOP over SSL",
      "SMTPHost=smtp.work.example",
      "SMTPFrom=\"Taro <taro@work.example>\",\"taro@home.example\"",
      "SMTPLogin=ESMTP by CRAM-MD5",
      "SMTPTextEncoding=ISO-2022-JP",
      "SMTPSubjectEncoding=no such caption",
      "SMTPSignature=\"--\",\"Taro\"",
      "MLPreFix=\"[ml:000]\"",
  };
  TAccountEditorState s;
  LoadEditorFromKeys(s, keys);
  EXPECT_EQ(s.DispName, "仕事");
  EXPECT_EQ(s.POP3Port, 110);
  EXPECT_EQ(s.SMTPPort, 25);  // missing
  EXPECT_EQ(s.ReceiveLogin, 1);
  EXPECT_EQ(s.SendLogin, 1);
  // SMTPFrom's quoted comma list is split into one sender per entry with the quotes removed, while
  // MLPreFix keeps its quotes as stored.
  EXPECT_EQ(s.Senders, (std::vector<std::string>{"Taro <taro@work.example>", "taro@home.example"}));
  EXPECT_EQ(s.TextEncoding, "ISO-2022-JP");
  EXPECT_EQ(s.SubjectEncoding, "UTF-8");  // unknown value: the first item stays
  EXPECT_EQ(s.MLPreFix, "\"[ml:000]\"");

  // What the editor writes reads back as the same account.
  const std::string path = dir / "a.txt";
  // EditorValues turns the state back into the strings the file holds; loading with false also
  // reads the part after the header.
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(EditorValues(s), path));
  TEMailAccount a;
  a.LoadFromFile(path, false);
  EXPECT_EQ(a.DispName, "仕事");
  EXPECT_EQ(a.POP3Host, "pop.work.example");
  EXPECT_EQ(a.POP3Port, 110);
  // Receive choice 1 decodes to both the SSL and the APOP flag, and send choice 1 to
  // authentication without SSL.
  EXPECT_TRUE(a.PopOverSsl);
  EXPECT_TRUE(a.POP3Apop);
  EXPECT_FALSE(a.Imap4);
  EXPECT_TRUE(a.SMTPAuth);
  EXPECT_FALSE(a.SmtpOverSsl);
  EXPECT_EQ(a.SMTPFrom, "\"Taro <taro@work.example>\",\"taro@home.example\"");
  EXPECT_EQ(a.SMTPTextEncoding, "ISO-2022-JP");
  EXPECT_EQ(a.SMTPSignature, "\"--\",\"Taro\"");
  // Reading the saved header into a second state must give the same sender string and receive
  // choice, so load and save are inverse for these fields.
  TAccountEditorState again;
  LoadEditorFromKeys(again, AccountHeaderLines(path));
  EXPECT_EQ(EditorValues(again).SMTPFrom, EditorValues(s).SMTPFrom);
  EXPECT_EQ(again.ReceiveLogin, s.ReceiveLogin);
}

// Three runs: no UseIdle key, UseIdle=0 and UseIdle=1. Only the explicit 0 turns the setting off.
// The save writes a UseIdle line only in that case, so the file carries no such key while the
// default holds.
TEST(AccountEditorTest, IdleSettingIsOnByDefaultAndWrittenOnlyWhenOff) {
  TTempFolder dir;
  for (const char* storedText : {"", "UseIdle=0", "UseIdle=1"}) {
    const std::string stored = storedText;
    SCOPED_TRACE(stored);
    std::vector<std::string> keys = {"{ Brevilo }", "POP3Host=imap.example",
                                     "POP3Login=IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL"};
    if (!stored.empty()) keys.push_back(stored);
    TAccountEditorState s;
    LoadEditorFromKeys(s, keys);
    const bool on = stored != "UseIdle=0";
    EXPECT_EQ(s.UseIdle, on);
    const std::string path = dir / "idle.txt";
    // Each run saves into a fresh file, so lines left by the previous run cannot decide whether a
    // UseIdle line is found.
    std::remove(path.c_str());
    ASSERT_TRUE(TEMailAccount::SaveAccountFile(EditorValues(s), path));
    TEMailAccount a;
    a.LoadFromFile(path, true);
    EXPECT_EQ(a.UseIdle, on);
    const std::vector<std::string> lines = AccountHeaderLines(path);
    // rfind at position 0 is a prefix test: a line counts when it starts with "UseIdle=".
    const bool written = std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("UseIdle=", 0) == 0; });
    EXPECT_EQ(written, !on);
  }
}

// For a password, the note depends on remember and keyring. Not remembering means not saved;
// remembering with a keyring means saved there; remembering without a keyring falls back to not
// saved with a reason. OAuth2 and None get their own notes whatever the flags.
TEST(AccountEditorTest, PasswordNoteSaysWhereThePasswordGoes) {
  struct Case {
    TPasswordUse use;
    bool remember, keyring;
    const char* text;
  } cases[] = {
      {TPasswordUse::Password, false, true, "* 保存しません"},
      {TPasswordUse::Password, true, true, "* デスクトップのキーリングに保存します"},
      {TPasswordUse::Password, true, false, "* 保存しません (キーリングが見つかりません)"},
      {TPasswordUse::OAuth2, true, true, "* 使いません (OAuth2 のトークンでログインします)"},
      {TPasswordUse::None, true, true, "* 使いません (認証しません)"},
  };
  for (const auto& c : cases) EXPECT_EQ(PasswordNote(c.use, c.remember, c.keyring).text, c.text) << c.text;
  // SendPasswordUse and ReceivePasswordUse take a caption index, so the captions are turned into
  // indexes with CaptionIndex first.
  EXPECT_EQ(SendPasswordUse(CaptionIndex(kSendLoginCaptions, "SMTP 認証は行わない")), TPasswordUse::None);
  EXPECT_EQ(SendPasswordUse(CaptionIndex(kSendLoginCaptions, "ESMTP by CRAM-MD5")), TPasswordUse::Password);
  EXPECT_EQ(ReceivePasswordUse(CaptionIndex(kReceiveLoginCaptions, "IMAP4 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL")),
            TPasswordUse::OAuth2);
}

// Five-digit ports and SentFolder load and save unchanged. The SMTPLogin and SMTPTextEncoding
// values match no caption's spelling, yet they must be written back character for character
// because the user did not touch those fields.
TEST(AccountEditorTest, PortsAboveNineThousandAndUntouchedValuesRoundTrip) {
  TTempFolder dir;
  const std::vector<std::string> keys = {"DispName=high", "POP3Port=24995", "SMTPPort=10025", "SentFolder=/mail/sent",
                                         "SMTPLogin=esmtp by cram-md5 (old spelling)", "SMTPTextEncoding=utf-8"};
  TAccountEditorState s;
  LoadEditorFromKeys(s, keys);
  EXPECT_EQ(s.POP3Port, 24995);
  EXPECT_EQ(s.SMTPPort, 10025);
  EXPECT_EQ(s.SentFolder, "/mail/sent");
  const std::string path = dir / "high.txt";
  ASSERT_TRUE(TEMailAccount::SaveAccountFile(EditorValues(s), path));
  TEMailAccount a;
  a.LoadFromFile(path, true);
  EXPECT_EQ(a.POP3Port, 24995);
  EXPECT_EQ(a.SMTPPort, 10025);
  EXPECT_EQ(a.SentFolder, "/mail/sent");
  // What the editor did not change is written back as found, spelling included.
  const std::vector<std::string> saved = AccountHeaderLines(path);
  for (const char* line : {"SMTPLogin=esmtp by cram-md5 (old spelling)", "SMTPTextEncoding=utf-8"})
    EXPECT_NE(std::find(saved.begin(), saved.end(), line), saved.end()) << line;

  // Out of the fields' range: shown clamped, kept as found unless the user changes it.
  LoadEditorFromKeys(s, {"POP3Port=70000", "SMTPPort=0"});
  EXPECT_EQ(s.POP3Port, kMaxPort);
  EXPECT_EQ(s.SMTPPort, kMinPort);
  EXPECT_EQ(EditorValues(s).POP3Port, "70000");
  EXPECT_EQ(EditorValues(s).SMTPPort, "0");
  // Once a field is assigned, even the login choice through its index, EditorValues writes the
  // edited value: the port as decimal text and the login as the caption at that index.
  s.POP3Port = 995;
  s.SendLogin = 2;
  EXPECT_EQ(EditorValues(s).POP3Port, "995");
  EXPECT_EQ(EditorValues(s).SMTPLogin, kSendLoginCaptions[2]);
}

// Named indexes for the radio items. A new login choice proposes its usual port only when the
// current port is the usual port of another choice; 1995 and 2525 belong to no choice and stay.
TEST(AccountEditorTest, LoginChoiceProposesItsUsualPortOverAnotherDefault) {
  const int pop3Tls = 2, imapTls = 3, pop3StartTls = 4, imapStartTls = 5;
  const int smtpTls = 2, smtpStartTls = 3;
  struct Row {
    int port, choice, want;
  };
  for (const Row& r : {Row{995, pop3StartTls, 110}, Row{995, imapTls, 993}, Row{993, imapStartTls, 143},
                       Row{110, pop3Tls, 995}, Row{1995, imapTls, 1995}})
    EXPECT_EQ(ProposedReceivePort(r.port, r.choice), r.want) << r.port << " " << r.choice;
  for (const Row& r : {Row{465, smtpStartTls, 587}, Row{587, smtpTls, 465}, Row{25, smtpTls, 465},
                       Row{2525, smtpStartTls, 2525}})
    EXPECT_EQ(ProposedSendPort(r.port, r.choice), r.want) << r.port << " " << r.choice;
}

// Slash, backslash and each of :*?"<>| become one underscore, as does a leading dot, and an empty
// name becomes "_". Spaces, parentheses and non-ASCII text stay.
TEST(AccountEditorTest, NewAccountFileNames) {
  TTempFolder dir;
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"a/b", "a_b.txt"},
      {"x\\y:z*?\"<>|", "x_y_z______.txt"},
      {"仕事 (work)", "仕事 (work).txt"},
      {".hidden", "_hidden.txt"},
      {"", "_.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(NewAccountFilePath(dir.Path(), c.name), dir / c.file) << c.name;

  // Taken names are numbered from 0.
  WriteBytes(dir / "a_b.txt", "");
  // With a_b.txt taken, a number is put before the extension starting at 0.
  EXPECT_EQ(NewAccountFilePath(dir.Path(), "a/b"), dir / "a_b0.txt");
  WriteBytes(dir / "a_b0.txt", "");
  // "a:b" maps to the same base a_b as "a/b", so it continues at 1 once a_b0.txt exists.
  EXPECT_EQ(NewAccountFilePath(dir.Path(), "a:b"), dir / "a_b1.txt");
}

// With n.txt and n0 through n9999 all present, the search stops and returns an empty path instead
// of trying n10000.
TEST(AccountEditorTest, NewAccountFileNameGivesUpAfter9999) {
  TTempFolder dir;
  WriteBytes(dir / "n.txt", "");
  for (int i = 0; i <= 9999; ++i) WriteBytes(dir / ("n" + std::to_string(i) + ".txt"), "");
  EXPECT_EQ(NewAccountFilePath(dir.Path(), "n"), "");
}

// The user ID's part before any "@" is compared with each sender's local part, ignoring case and
// any display name. Each mismatch becomes one line "  user  ≠  sender" with the sender as given.
TEST(AccountEditorTest, SenderCheckComparesLocalParts) {
  EXPECT_TRUE(SenderMismatches("Taro", {"taro@example.com", "TARO <taro@example.net>"}).empty());
  EXPECT_TRUE(SenderMismatches("taro@pop.example", {"Taro@example.com"}).empty());
  EXPECT_EQ(SenderMismatches("taro", {"taro@example.com", "hanako@example.com"}),
            (std::vector<std::string>{"  taro  ≠  hanako@example.com"}));

  // When all senders match, ConfirmSenders asks nothing. Otherwise one message lists every
  // mismatch with Cancel as the default button; a Cancel answer gives false and Ok gives true.
  testing::TScriptedDialogs d;
  EXPECT_TRUE(ConfirmSenders(d, "taro", {"taro@example.com"}));
  EXPECT_TRUE(d.asked.empty());
  d.AnswerMessage(TDialogResult::Cancel);
  EXPECT_FALSE(ConfirmSenders(d, "taro", {"a@example.com", "b@example.com"}));
  ASSERT_EQ(d.asked.size(), 1u);
  EXPECT_EQ(d.asked[0].text,
            "ユーザーID（受信(POP3 or IMAP4)） と\r\n送信者のメールアドレス（送信(SMTP)）の\r\nアカウント名が一致しません。\r\n"
            "\r\n  taro  ≠  a@example.com\r\n  taro  ≠  b@example.com\r\n\r\nこのまま保存しますか？");
  EXPECT_EQ(d.asked[0].title, kEditAccountCaption);
  EXPECT_EQ(d.asked[0].defaultButton, TDialogResult::Cancel);
  d.AnswerMessage(TDialogResult::Ok);
  EXPECT_TRUE(ConfirmSenders(d, "taro", {"a@example.com"}));
}

// The cases show that one "@" with a local part is needed, and a domain with a dot that has text
// on both sides. A display name before an address in angle brackets is accepted.
TEST(AccountEditorTest, SenderLineFormat) {
  struct Case {
    const char* line;
    bool ok;
  } cases[] = {
      {"taro@example.com", true},
      {"Taro Yamada <taro@mail.example.co.jp>", true},
      {"taro@example.", false},
      {"taro@localhost", false},
      {"taro@.com", false},
      {"taro@", false},
      {"taro", false},
      {"a@b@example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidSenderLine(c.line), c.ok) << c.line;
}

// The first text has a bad line, so the user is asked whether to go back. Yes reopens the editor
// with the text exactly as typed, and the second text is accepted with blank lines dropped.
TEST(AccountEditorTest, SenderEditorReturnsToTheEditorOnABadLine) {
  TDialogs d;
  std::vector<std::string> senders = {"old@example.com"};
  // Answers are consumed in order: the first edit, then the second edit, with the queued message
  // answer taken by the question between them.
  d.AnswerEditText(true, "  good@example.com\r\nbad@example.\r\n");
  d.AnswerEditText(true, "\r\ngood@example.com\r\n\r\nnext@example.org\r\n");
  d.AnswerMessage(TDialogResult::Yes);  // back to the editor
  ASSERT_TRUE(EditSenders(d, senders));
  EXPECT_EQ(senders, (std::vector<std::string>{"good@example.com", "next@example.org"}));
  ASSERT_EQ(d.Edited().size(), 2u);
  EXPECT_EQ(d.Edited()[0].first, "Edit Text: 送信者のメールアドレス: ");
  EXPECT_EQ(d.Edited()[0].second, "old@example.com");
  EXPECT_EQ(d.Edited()[1].second, "  good@example.com\r\nbad@example.\r\n");  // as typed
  // asked[0] is the first editor opening, so the question is at index 1. It lists the lines
  // trimmed, without the trailing blank.
  EXPECT_EQ(d.asked[1].text,
            "送信者のメールアドレス（送信(SMTP)）の形式をご確認ください。\r\n\r\ngood@example.com\r\nbad@example."
            "\r\n\r\n編集に戻りますか？");

  // No keeps the text as it is; Cancel changes nothing.
  TDialogs d2;
  // No to going back stores the text as it is, bad line included.
  d2.AnswerEditText(true, "bad");
  d2.AnswerMessage(TDialogResult::No);
  ASSERT_TRUE(EditSenders(d2, senders));
  EXPECT_EQ(senders, std::vector<std::string>{"bad"});
  // d3 queues no answer; the call returns false and leaves the list untouched.
  TDialogs d3;
  EXPECT_FALSE(EditSenders(d3, senders));
  EXPECT_EQ(senders, std::vector<std::string>{"bad"});
}

// Yes to the example question puts the example, starting with the %DATE% line, into the editor.
// The returned lines lose their trailing blanks and become a comma list: each non-empty line is
// quoted with inner quotes doubled, and an inner blank line becomes an empty entry.
TEST(AccountEditorTest, SignatureAndPrefixEditors) {
  // An empty signature offers the example; the lines become a quoted list.
  TDialogs d;
  d.AnswerMessage(TDialogResult::Yes);
  d.AnswerEditText(true, "%DATE%\r\n--\r\n\r\n\"Taro\"\r\n\r\n");
  std::string signature;
  ASSERT_TRUE(EditSignature(d, signature));
  EXPECT_EQ(d.asked[0].text, "Signatureの例文をコピーしますか？");
  EXPECT_EQ(d.asked[0].title, "Edit Signamture");
  EXPECT_EQ(d.Edited()[0].first, "Edit Text: SMTP Signature");
  EXPECT_EQ(d.Edited()[0].second.rfind("%DATE%  <= （日付の自動入力）", 0), 0u);
  EXPECT_EQ(signature, "\"%DATE%\",\"--\",,\"\"\"Taro\"\"\"");

  // A filled list is shown one entry a line and not asked about; Cancel keeps it.
  TDialogs d2;
  // The signature is no longer empty, so no example question comes. The editor shows the entries
  // unquoted, one a line, and its cancel returns false with signature unchanged.
  ASSERT_FALSE(EditSignature(d2, signature));
  EXPECT_EQ(d2.Edited()[0].second, "%DATE%\r\n--\r\n\r\n\"Taro\"");
  EXPECT_EQ(d2.asked.size(), 1u);

  // No to the example question opens the ML-Prefix editor empty; the two returned lines become a
  // quoted comma list.
  TDialogs d3;
  d3.AnswerMessage(TDialogResult::No);
  d3.AnswerEditText(true, "[ml:000]\r\n(other:000)");
  std::string prefix;
  ASSERT_TRUE(EditMLPrefix(d3, prefix));
  EXPECT_EQ(d3.asked[0].text, "ML-Prefix の設定例をコピーしますか？");
  EXPECT_EQ(d3.asked[0].title, "Edit ML-Prefix");
  EXPECT_EQ(d3.Edited()[0].first, "Edit Text: ML-Prefix");
  EXPECT_EQ(d3.Edited()[0].second, "");
  EXPECT_EQ(prefix, "\"[ml:000]\",\"(other:000)\"");
}

// Blocks are separated by empty lines, and here the first block is the title. A block without a
// DispName line gets no menu entry; lines are trimmed, and a block's caption is its DispName
// value.
TEST(AccountEditorTest, PresetsFile) {
  // A two-line title block, one unnamed block, two named ones.
  const std::vector<std::string> file = {
      "Account samples",     "for Brevilo", "",
      "POP3Host=nameless",   "",            "  DispName=Alpha  ",
      "POP3Host=pop.alpha",  "",            "",
      "DispName=Beta",       "SMTPPort=465",
  };
  // The two empty lines between Alpha and Beta make no empty block of their own.
  auto presets = PresetMenuBlocks(file);
  ASSERT_EQ(presets.size(), 2u);
  EXPECT_EQ(presets[0].caption, "Alpha");
  EXPECT_EQ(presets[0].lines, (std::vector<std::string>{"DispName=Alpha", "POP3Host=pop.alpha"}));
  EXPECT_EQ(presets[1].caption, "Beta");

  // For a new account the title block is not offered.
  const std::string offered = PresetTextForNewAccount(file);
  EXPECT_EQ(offered.find("Account samples"), std::string::npos);
  EXPECT_EQ(offered.rfind("POP3Host=nameless", 0), 0u);
  // Three lines or fewer after the title: nothing to offer.
  EXPECT_EQ(PresetTextForNewAccount({"title", "", "DispName=A", "POP3Host=x", "SMTPHost=y"}), "");
  EXPECT_NE(PresetTextForNewAccount({"DispName=A", "POP3Host=x", "SMTPHost=y", "POP3User=u"}), "");
}

// The callback receives the offered text and returns the chosen lines; those are loaded over the
// defaults, and the call returns true.
TEST(AccountEditorTest, NewAccountTakesTheChosenPresetBlock) {
  TTempFolder dir;
  const std::string path = dir / kAccountSamplesFileName;
  WriteBytes(path, CrLf({"title", "", "DispName=Alpha", "POP3Host=pop.alpha", "", "DispName=Beta", "POP3Host=pop.beta",
                         "SMTPFrom=\"b@beta.example\""}));
  std::string offered;
  TAccountEditorState s;
  FillEditorDefaults(s);
  ASSERT_TRUE(ApplyPresetForNewAccount(s, path, [&](const std::string& text) {
    offered = text;
    return std::string("DispName=Beta\r\nPOP3Host=pop.beta\r\nSMTPFrom=\"b@beta.example\"");
  }));
  EXPECT_EQ(offered.rfind("DispName=Alpha", 0), 0u);
  EXPECT_EQ(s.DispName, "Beta");
  EXPECT_EQ(s.POP3Host, "pop.beta");
  EXPECT_EQ(s.Senders, std::vector<std::string>{"b@beta.example"});

  // Declined or no file: the defaults stay.
  TAccountEditorState d;
  FillEditorDefaults(d);
  // An empty answer from the callback, or a samples file that does not exist, returns false and
  // leaves the state as FillEditorDefaults made it.
  EXPECT_FALSE(ApplyPresetForNewAccount(d, path, [](const std::string&) { return std::string(); }));
  EXPECT_FALSE(ApplyPresetForNewAccount(d, dir / "missing.txt", [](const std::string& t) { return t; }));
  TAccountEditorState defaults;
  FillEditorDefaults(defaults);
  EXPECT_EQ(d.DispName, defaults.DispName);
}

// From an address, the local part becomes the user ID and starts the sender line, and the over-SSL
// choices with ports 995 and 465 are set. A blank address still yields a user ID, here "example".
TEST(AccountEditorTest, WebMailPreset) {
  auto lines = WebMailPresetLines("taro@somewhere.example");
  TAccountEditorState s;
  LoadEditorFromKeys(s, lines);
  EXPECT_EQ(s.POP3User, "taro");
  EXPECT_EQ(s.POP3Port, 995);
  EXPECT_EQ(s.ReceiveLogin, 2);
  EXPECT_EQ(s.SMTPPort, 465);
  EXPECT_EQ(s.SendLogin, 2);
  ASSERT_EQ(s.Senders.size(), 1u);
  EXPECT_EQ(s.Senders[0].rfind("taro@", 0), 0u);
  EXPECT_TRUE(IsValidSenderLine(s.Senders[0]));
  LoadEditorFromKeys(s, WebMailPresetLines("  "));
  EXPECT_EQ(s.POP3User, "example");
}

// Only files ending in .txt count, matched without regard to case, and they come back in the order
// checked. A file without DispName is listed by its file name with a leading asterisk; the columns
// and status text show host(port).
TEST(AccountEditorTest, AccountListFilesAndRows) {
  TTempFolder dir;
  WriteBytes(dir / "b.txt", CrLf({"DispName=B", "POP3Host=pop.b", "POP3Port=995", "SMTPHost=smtp.b", "SMTPPort=465"}));
  WriteBytes(dir / "A.TXT", CrLf({"POP3Host=pop.a"}));
  WriteBytes(dir / "notes.md", "x");
  auto files = AccountFilePaths(dir.Path());
  ASSERT_EQ(files, (std::vector<std::string>{dir / "A.TXT", dir / "b.txt"}));
  TEMailAccount a, b;
  a.LoadFromFile(files[0], true);
  b.LoadFromFile(files[1], true);
  EXPECT_EQ(AccountRow(a).name, "*A.TXT");
  EXPECT_EQ(AccountRow(b).name, "B");
  EXPECT_EQ(AccountRow(b).receive, "pop.b(995)");
  EXPECT_EQ(AccountStatusText(b), "pop.b(995), smtp.b(465)");
}

// Holders are matched by file path. The question names how many windows match, and on Yes each
// matching holder's reload callback runs once, so only the two a.txt callbacks count while b.txt's
// would add 100.
TEST(AccountEditorTest, SyncOffersOnlyWindowsOfTheEditedFile) {
  int reloaded = 0;
  std::vector<TAccountCopyHolder> holders = {{"/acc/a.txt", [&] { ++reloaded; }},
                                             {"/acc/b.txt", [&] { reloaded += 100; }},
                                             {"/acc/a.txt", [&] { ++reloaded; }}};
  testing::TScriptedDialogs d;
  d.AnswerMessage(TDialogResult::Yes);
  EXPECT_EQ(OfferAccountSync(d, "/acc/a.txt", holders), 2);
  EXPECT_EQ(reloaded, 2);
  EXPECT_EQ(d.asked[0].text, "同じアカウントのメール送信フォーム(2)にも変更を適用しますか？");
  EXPECT_EQ(d.asked[0].title, "アカウント設定情報の同期");
  d.AnswerMessage(TDialogResult::No);
  // On No nothing reloads and 0 is returned; for a file no window holds, no question is asked at
  // all, so the count stays 2.
  EXPECT_EQ(OfferAccountSync(d, "/acc/a.txt", holders), 0);
  EXPECT_EQ(reloaded, 2);
  EXPECT_EQ(OfferAccountSync(d, "/acc/c.txt", holders), 0);
  EXPECT_EQ(d.asked.size(), 2u);  // no question without a window of that file
}

}  // namespace
}  // namespace brevilo
