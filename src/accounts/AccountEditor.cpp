/*
 * Maps an account's key lines onto the editor's controls and back, and holds the editor's choices,
 * checks and dialogs, none of which needs a window. LoadEditorFromKeys first resets the state to
 * defaults, then reads each key. It keeps both the raw text of every key (Found) and the text the
 * controls then show (Shown). EditorValues relies on that pair: a value the user left alone is
 * written back exactly as it was found. Login choices are indices into the caption tables, and
 * every lookup clamps them. Dialog work goes through IUserDialogs, so each editor returns false on
 * Cancel and leaves its target unchanged.
 */
#include "accounts/AccountEditor.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

#include "accounts/DataFolder.h"
#include "accounts/OutgoingCaptions.h"
#include "mail/Address.h"
#include "mail/HeaderAccess.h"  // TrimBytes
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

// The built-in example the defaults show.
constexpr const char* kExampleDispName = "Example Mail";
constexpr const char* kExamplePop3Host = "pop.example.com";
constexpr const char* kExampleUser = "user";
constexpr const char* kExampleSmtpHost = "smtp.example.com";
constexpr const char* kExampleSender = "user@example.com";

// The web-mail example's provider.
constexpr const char* kWebMailName = "Example Webmail";
constexpr const char* kWebMailPop3Host = "pop.webmail.example.net";
constexpr const char* kWebMailSmtpHost = "smtp.webmail.example.net";
constexpr const char* kWebMailDomain = "webmail.example.net";

// Copies a fixed caption array into a vector in the same order; N is deduced from the array, so
// adding a caption needs no count change.
template <size_t N>
std::vector<std::string> Items(const char* const (&list)[N]) {
  return std::vector<std::string>(std::begin(list), std::end(list));
}

// Value of the first line whose key (text before "=") is name, ASCII case ignored.
bool KeyValue(const std::vector<std::string>& lines, const char* name, std::string& value) {
  for (const auto& line : lines) {
    // Lines without '=' are skipped, and only the first '=' splits, so a value may itself hold
    // '='. The key is not trimmed, so "POP3Host =x" does not match "POP3Host", while
    // "smtpfrom=a=b" gives "a=b" for "SMTPFrom".
    auto eq = line.find('=');
    if (eq != std::string::npos && AsciiEqualsIgnoreCase(std::string_view(line).substr(0, eq), name)) {
      value = line.substr(eq + 1);
      return true;
    }
  }
  // On a miss, value is left as it was.
  return false;
}

// Gives "" both for a missing key and for an empty value; callers cannot tell the two apart.
std::string KeyValue(const std::vector<std::string>& lines, const char* name) {
  std::string v;
  KeyValue(lines, name, v);
  return v;
}

// The item equal to value (ASCII case ignored), else the first.
std::string Pick(const std::vector<std::string>& items, const std::string& value) {
  for (const auto& item : items)
    if (AsciiEqualsIgnoreCase(item, value)) return item;
  // With a non-empty list, an unknown or empty value falls back to the first item, which is also
  // the default FillEditorDefaults picks.
  return items.empty() ? std::string() : items.front();
}

// Index of the first caption equal to value with ASCII case ignored, or -1; the login parsers try
// this before guessing from keywords.
template <size_t N>
int ExactIndex(const char* const (&captions)[N], const std::string& value) {
  for (size_t i = 0; i < N; ++i)
    if (AsciiEqualsIgnoreCase(captions[i], value)) return static_cast<int>(i);
  return -1;
}

// Case-sensitive substring test; callers upper-case free text first, or pass captions whose
// spelling they know.
bool Has(const std::string& upper, const char* word) { return upper.find(word) != std::string::npos; }

// Only trailing empty lines are dropped, so blank lines inside the text stay as empty entries,
// while a final line break adds no empty item.
std::vector<std::string> LinesWithoutTrailingEmpty(const std::string& text) {
  std::vector<std::string> lines = SplitTextLines(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The list editor of a quoted comma list: offers the example when empty.
bool EditQuotedList(IUserDialogs& dialogs, std::string& list, const std::string& caption,
                    const std::string& exampleQuestion, const std::string& exampleTitle, const std::string& example) {
  // The stored list is shown one entry per CRLF line.
  std::vector<std::string> lines;
  SplitQuoted(',', lines, list, true);
  std::string text = JoinCrLf(lines);
  // The example is offered only when the list is empty and a question is given, so
  // EditQuotedLines, which passes "", never asks.
  if (text.empty() && !exampleQuestion.empty() && dialogs.MessageBox({exampleQuestion, exampleTitle, TDialogButtons::YesNo, TDialogIcon::Question,
                                          TDialogResult::Yes}) == TDialogResult::Yes)
    text = example;
  // Cancel returns before list is touched.
  if (!dialogs.EditText(caption, text)) return false;
  list = JoinQuoted(LinesWithoutTrailingEmpty(text));
  return true;
}

// Every value the editor writes, by its key in the account file.
const std::pair<const char*, std::string TAccountEditorValues::*> kValueKeys[] = {
    {"DispName", &TAccountEditorValues::DispName},
    {"POP3Host", &TAccountEditorValues::POP3Host},
    {"POP3Port", &TAccountEditorValues::POP3Port},
    {"POP3User", &TAccountEditorValues::POP3User},
    {"POP3Login", &TAccountEditorValues::POP3Login},
    {"SMTPHost", &TAccountEditorValues::SMTPHost},
    {"SMTPPort", &TAccountEditorValues::SMTPPort},
    {"SMTPFrom", &TAccountEditorValues::SMTPFrom},
    {"SMTPLogin", &TAccountEditorValues::SMTPLogin},
    {"SMTPSubjectEncoding", &TAccountEditorValues::SMTPSubjectEncoding},
    {"SMTPTextEncoding", &TAccountEditorValues::SMTPTextEncoding},
    {"SMTPFilenameEncoding", &TAccountEditorValues::SMTPFilenameEncoding},
    {"SMTPFileExtProtection", &TAccountEditorValues::SMTPFileExtProtection},
    {"SMTPSignature", &TAccountEditorValues::SMTPSignature},
    {"MLPreFix", &TAccountEditorValues::MLPreFix},
    {"SentFolder", &TAccountEditorValues::SentFolder},
};

// Declared here so LoadEditorFromKeys and EditorValues can use it; it is defined in the second
// anonymous namespace below.
TAccountEditorValues ShownValues(const TAccountEditorState& s);

}  // namespace

// Row counts of the two login tables; every clamp below uses them, so any stored index maps to an
// existing row.
int ReceiveLoginCount() { return static_cast<int>(std::size(kReceiveLoginCaptions)); }
int SendLoginCount() { return static_cast<int>(std::size(kSendLoginCaptions)); }

// Each list is built once, on first call, as a function-local static, and every later call returns
// the same vector.
const std::vector<std::string>& SubjectEncodingItems() {
  static const auto items = Items(kSubjectEncodings);
  return items;
}
const std::vector<std::string>& TextEncodingItems() {
  static const auto items = Items(kTextEncodings);
  return items;
}
const std::vector<std::string>& FilenameEncodingItems() {
  static const auto items = Items(kFilenameEncodings);
  return items;
}
const std::vector<std::string>& FileExtProtectionItems() {
  static const auto items = Items(kFileExtProtections);
  return items;
}

// Starts from a value-initialised state, so Found, Shown and HasLoaded from an earlier account are
// cleared; with HasLoaded false, EditorValues writes the shown values as they are.
void FillEditorDefaults(TAccountEditorState& s) {
  s = TAccountEditorState{};
  s.SubjectEncoding = SubjectEncodingItems().front();
  s.TextEncoding = TextEncodingItems().front();
  s.FilenameEncoding = FilenameEncodingItems().front();
  s.FileExtProtection = FileExtProtectionItems().front();
  s.ReceiveLogin = kDefaultReceiveLogin;
  s.SendLogin = kDefaultSendLogin;
  s.POP3Port = kDefaultReceivePort;
  s.SMTPPort = kDefaultSendPort;
  s.Tab = 0;
  s.DispName = kExampleDispName;
  s.POP3Host = kExamplePop3Host;
  s.POP3User = kExampleUser;
  s.SMTPHost = kExampleSmtpHost;
  s.Senders = {kExampleSender};
}

int ReceiveLoginIndex(const std::string& value) {
  // A caption of the table as it stands; else the words of older or hand-written values.
  if (int exact = ExactIndex(kReceiveLoginCaptions, value); exact >= 0) return exact;
  // Keyword fallback on the upper-cased value. No "SSL" gives 0; "SSL" with "APOP" gives 1; "SSL"
  // without "IMAP" gives 2; "SSL" with "IMAP" gives 3. Example: "imap4 over ssl" becomes "IMAP4
  // OVER SSL" and picks 3.
  const std::string v = AsciiUpper(value);
  if (!Has(v, "SSL")) return 0;
  if (Has(v, "APOP")) return 1;
  if (!Has(v, "IMAP")) return 2;
  return 3;
}

int SendLoginIndex(const std::string& value) {
  if (int exact = ExactIndex(kSendLoginCaptions, value); exact >= 0) return exact;
  // SSL is tested before CRAM-MD5, so a value naming both picks 2; an empty or unknown value picks
  // 0.
  const std::string v = AsciiUpper(value);
  if (Has(v, "SSL")) return 2;
  if (Has(v, "CRAM-MD5")) return 1;
  return 0;
}

void LoadEditorFromKeys(TAccountEditorState& s, const std::vector<std::string>& lines) {
  FillEditorDefaults(s);
  // A missing key reads as "", which replaces the example defaults, so a loaded account never
  // shows the built-in example text.
  s.DispName = KeyValue(lines, "DispName");
  s.POP3Host = KeyValue(lines, "POP3Host");
  s.POP3User = KeyValue(lines, "POP3User");
  s.SMTPHost = KeyValue(lines, "SMTPHost");
  // The parsed port is clamped into kMinPort..kMaxPort, so "70000" shows as 65535.
  s.POP3Port = std::clamp(ParseIntOr(KeyValue(lines, "POP3Port"), 110), kMinPort, kMaxPort);
  s.SMTPPort = std::clamp(ParseIntOr(KeyValue(lines, "SMTPPort"), 25), kMinPort, kMaxPort);
  s.ReceiveLogin = ReceiveLoginIndex(KeyValue(lines, "POP3Login"));
  s.SendLogin = SendLoginIndex(KeyValue(lines, "SMTPLogin"));
  SplitQuoted(',', s.Senders, KeyValue(lines, "SMTPFrom"), true);
  s.SubjectEncoding = Pick(SubjectEncodingItems(), KeyValue(lines, "SMTPSubjectEncoding"));
  s.TextEncoding = Pick(TextEncodingItems(), KeyValue(lines, "SMTPTextEncoding"));
  s.FilenameEncoding = Pick(FilenameEncodingItems(), KeyValue(lines, "SMTPFilenameEncoding"));
  s.FileExtProtection = Pick(FileExtProtectionItems(), KeyValue(lines, "SMTPFileExtProtection"));
  s.Signature = KeyValue(lines, "SMTPSignature");
  s.MLPreFix = KeyValue(lines, "MLPreFix");
  // RememberPassword is on only for exactly "1", while UseIdle is on unless the value is exactly
  // "0", so a missing UseIdle key means on.
  s.RememberPassword = KeyValue(lines, "RememberPassword") == "1";
  s.UseIdle = KeyValue(lines, "UseIdle") != "0";
  s.OAuth2 = ParseOAuth2Keys([&lines](const char* key) { return KeyValue(lines, key); });
  s.SentFolder = KeyValue(lines, "SentFolder");
  // Shown is taken after every control is set, and Found keeps the raw text of each key. Example:
  // "POP3Login=pop3 over ssl" is not a table caption, so the control shows row 2 and Shown holds
  // that row's caption; if the user never changes it, EditorValues writes "pop3 over ssl" back.
  s.Shown = ShownValues(s);
  for (const auto& [key, field] : kValueKeys) s.Found.*field = KeyValue(lines, key);
  // Set last; EditorValues uses Found and Shown only when this is true.
  s.HasLoaded = true;
}

TAccountEditorValues EditorValues(const TAccountEditorState& s) {
  TAccountEditorValues v = ShownValues(s);
  // After a load, a non-empty found value replaces the shown one while the control still shows
  // what loading showed. A changed control, or a key that was absent or empty in the file, writes
  // the shown value.
  if (s.HasLoaded)
    for (const auto& [key, field] : kValueKeys)
      if (!(s.Found.*field).empty() && v.*field == s.Shown.*field) v.*field = s.Found.*field;
  return v;
}

int UsualReceivePort(int receiveLogin) {
  // Out-of-range indices are clamped to a row. The port follows from the caption's words: IMAP4
  // with SSL gives 993, IMAP4 alone 143, SSL alone 995, neither 110.
  const std::string caption = kReceiveLoginCaptions[std::clamp(receiveLogin, 0, ReceiveLoginCount() - 1)];
  const bool imap = Has(caption, "IMAP4");
  const bool implicitTls = Has(caption, "SSL");
  if (imap) return implicitTls ? 993 : 143;
  return implicitTls ? 995 : 110;
}

int UsualSendPort(int sendLogin) {
  const std::string caption = kSendLoginCaptions[std::clamp(sendLogin, 0, SendLoginCount() - 1)];
  // Any caption containing SSL gives 465; every other caption, STARTTLS or plain, gives 587.
  return Has(caption, "SSL") ? 465 : 587;
}

// A port equal to some choice's usual port counts as untouched and follows the new choice.
// Example: 110 with a choice whose caption has SSL and no IMAP4 becomes 995, while a custom 1110
// stays.
int ProposedReceivePort(int currentPort, int receiveLogin) {
  for (int i = 0; i < ReceiveLoginCount(); ++i)
    if (UsualReceivePort(i) == currentPort) return UsualReceivePort(receiveLogin);
  return currentPort;
}

int ProposedSendPort(int currentPort, int sendLogin) {
  // 25 is where plain SMTP used to be; it counts as a default too.
  bool isDefault = currentPort == 25;
  // Matches any choice's usual port (465 or 587) besides 25.
  for (int i = 0; i < SendLoginCount(); ++i) isDefault = isDefault || UsualSendPort(i) == currentPort;
  return isDefault ? UsualSendPort(sendLogin) : currentPort;
}

namespace {

TAccountEditorValues ShownValues(const TAccountEditorState& s) {
  TAccountEditorValues v;
  v.DispName = s.DispName;
  v.POP3Host = s.POP3Host;
  // Ports become decimal text, the form Shown and Found are compared in.
  v.POP3Port = std::to_string(s.POP3Port);
  v.POP3User = s.POP3User;
  // A stored index outside the table is shown as its nearest row.
  v.POP3Login = kReceiveLoginCaptions[std::clamp(s.ReceiveLogin, 0, ReceiveLoginCount() - 1)];
  v.SMTPHost = s.SMTPHost;
  v.SMTPPort = std::to_string(s.SMTPPort);
  v.SMTPFrom = JoinQuoted(s.Senders);
  v.SMTPLogin = kSendLoginCaptions[std::clamp(s.SendLogin, 0, SendLoginCount() - 1)];
  v.SMTPSubjectEncoding = s.SubjectEncoding;
  v.SMTPTextEncoding = s.TextEncoding;
  v.SMTPFilenameEncoding = s.FilenameEncoding;
  v.SMTPFileExtProtection = s.FileExtProtection;
  v.SMTPSignature = s.Signature;
  v.MLPreFix = s.MLPreFix;
  // Each flag's default becomes "", which is also how LoadEditorFromKeys reads a missing key, so
  // saving defaults writes empty values.
  v.RememberPassword = s.RememberPassword ? "1" : "";
  v.UseIdle = s.UseIdle ? "" : "0";
  v.OAuth2 = s.OAuth2;
  v.SentFolder = s.SentFolder;
  return v;
}

}  // namespace

std::vector<std::string> AccountHeaderLines(const std::string& path) {
  std::vector<std::string> lines;
  // An unreadable file gives an empty list, the same as a file whose first line is empty.
  if (!LoadTextLines(lines, path)) return {};
  // Cuts at the first line that is exactly ""; a line of spaces does not end the header. With no
  // empty line, find returns end and every line stays.
  lines.resize(static_cast<size_t>(std::find(lines.begin(), lines.end(), std::string()) - lines.begin()));
  return lines;
}

std::string NewAccountFilePath(const std::string& accountsFolder, const std::string& dispName) {
  std::string base = dispName;
  for (char& c : base)
    if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) c = '_';
  // A name beginning with "." would be a hidden file here.
  if (base.empty()) base = "_";
  // base is non-empty here, so front() is valid.
  if (base.front() == '.') base.front() = '_';
  // The plain name is tried first, then numbered names in order, "My_Mail0.txt" through
  // "My_Mail9999.txt"; the first that does not exist is returned.
  std::string path = JoinPath(accountsFolder, base + ".txt");
  if (!FileExists(path)) return path;
  for (int i = 0; i <= 9999; ++i) {
    path = JoinPath(accountsFolder, base + std::to_string(i) + ".txt");
    if (!FileExists(path)) return path;
  }
  // Empty when all 10001 candidates exist.
  return "";
}

std::vector<std::string> SenderMismatches(const std::string& userId, const std::vector<std::string>& senders) {
  TMailAddress a;
  const std::string idLocal = ParseAddress(userId, a) ? a.local : userId;
  std::vector<std::string> lines;
  for (const auto& entry : senders) {
    TMailAddress e;
    const std::string entryLocal = ParseAddress(entry, e) ? e.local : entry;
    // One line per mismatching entry, in list order; an empty sender list gives no lines.
    if (!AsciiEqualsIgnoreCase(idLocal, entryLocal)) lines.push_back("  " + userId + "  ≠  " + entry);
  }
  return lines;
}

bool ConfirmSenders(IUserDialogs& dialogs, const std::string& userId, const std::vector<std::string>& senders) {
  const std::vector<std::string> lines = SenderMismatches(userId, senders);
  // Without mismatches the save goes on without a question.
  if (lines.empty()) return true;
  std::string text =
      "ユーザーID（受信(POP3 or IMAP4)） と\r\n送信者のメールアドレス（送信(SMTP)）の\r\nアカウント名が一致しません。\r\n";
  for (const auto& line : lines) text += "\r\n" + line;
  text += "\r\n\r\nこのまま保存しますか？";
  // Cancel is the default button, and only OK lets the save go on.
  return dialogs.MessageBox({text, kEditAccountCaption, TDialogButtons::OkCancel, TDialogIcon::Warning,
                             TDialogResult::Cancel}) == TDialogResult::Ok;
}

bool IsValidSenderLine(const std::string& line) {
  TMailAddress a;
  if (!ParseAddress(line, a)) return false;
  const std::string& d = a.domain;
  return a.local.find('@') == std::string::npos && !d.empty() && d.find('@') == std::string::npos &&
         d.find('.', 1) != std::string::npos && d.back() != '.';
}

bool EditSenders(IUserDialogs& dialogs, std::vector<std::string>& senders) {
  std::string text = JoinCrLf(senders);
  // Repeats until the text is accepted or the editor is cancelled; the typed text carries over
  // between rounds.
  for (;;) {
    if (!dialogs.EditText(std::string("Edit Text: ") + kSenderLabelCaption, text)) return false;
    const std::string trimmed = TrimBytes(text);
    bool ok = true;
    // Blank lines are ignored; any other line that fails IsValidSenderLine marks the whole text
    // invalid.
    for (const auto& line : SplitTextLines(trimmed))
      if (!TrimBytes(line).empty() && !IsValidSenderLine(line)) ok = false;
    // For an invalid text, Yes goes back to the editor; No falls through and keeps the list
    // anyway, invalid lines included.
    if (!ok && dialogs.MessageBox({"送信者のメールアドレス（送信(SMTP)）の形式をご確認ください。\r\n\r\n" + trimmed +
                                       "\r\n\r\n編集に戻りますか？",
                                   kEditAccountCaption, TDialogButtons::YesNo, TDialogIcon::Warning,
                                   TDialogResult::Yes}) == TDialogResult::Yes)
      continue;  // back to the editor with the text as typed
    // senders is replaced only here, with each non-blank line trimmed, so a Cancel earlier leaves
    // it unchanged.
    senders.clear();
    for (const auto& line : SplitTextLines(trimmed))
      if (!TrimBytes(line).empty()) senders.push_back(TrimBytes(line));
    return true;
  }
}

// Offered by EditSignature when the signature list is empty; each CRLF line becomes one list entry
// once the edit is accepted.
std::string ExampleSignatureText() {
  return "%DATE%  <= （日付の自動入力）\r\n"
         "--\r\n"
         "山田 太郎 <user@example.com>\r\n"
         "\r\n"
         "--\r\n"
         "Taro Yamada\r\n"
         "user@example.com\r\n"
         "\r\n"
         "----------------------------------------\r\n"
         "  山田 太郎 (Taro Yamada)\r\n"
         "  Example Co., Ltd.  https://www.example.com/\r\n"
         "----------------------------------------";
}

// Offered by EditMLPrefix when the prefix list is empty, one pattern per line.
std::string ExampleMLPrefixText() { return "[example-ml:000]\r\n[users-jp:000]\r\n[announce:000]"; }

bool EditSignature(IUserDialogs& dialogs, std::string& signature) {
  return EditQuotedList(dialogs, signature, "Edit Text: SMTP Signature", "Signatureの例文をコピーしますか？",
                        "Edit Signamture", ExampleSignatureText());
}

// With no question and no example, an empty list opens straight into the editor.
bool EditQuotedLines(IUserDialogs& dialogs, const std::string& caption, std::string& list) {
  return EditQuotedList(dialogs, list, caption, "", "", "");
}

bool EditMLPrefix(IUserDialogs& dialogs, std::string& mlPrefix) {
  return EditQuotedList(dialogs, mlPrefix, "Edit Text: ML-Prefix", "ML-Prefix の設定例をコピーしますか？",
                        "Edit ML-Prefix", ExampleMLPrefixText());
}

// ---- presets ---------------------------------------------------------------

std::vector<TAccountPreset> PresetMenuBlocks(const std::vector<std::string>& fileLines) {
  // Starts with one empty block. A blank line closes the current block only when that block has
  // lines, so a run of blank lines makes no empty blocks.
  std::vector<std::vector<std::string>> blocks(1);
  for (const auto& raw : fileLines) {
    std::string line = TrimBytes(raw);
    if (line.empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
      continue;
    }
    blocks.back().push_back(std::move(line));
  }
  std::vector<TAccountPreset> presets;
  for (auto& block : blocks) {
    std::string name = KeyValue(block, "DispName");
    // Blocks with no DispName, or an empty one, are left out of the menu; a kept block's lines
    // move into its preset.
    if (!name.empty()) presets.push_back({std::move(name), std::move(block)});
  }
  return presets;
}

std::string PresetTextForNewAccount(const std::vector<std::string>& fileLines) {
  std::vector<std::string> lines = fileLines;
  // An empty line among the first three ends a title block, which is dropped together with that
  // line. Example: "Title", "", "DispName=A" loses its first two lines.
  for (size_t i = 0; i < lines.size() && i < 3; ++i)
    if (lines[i].empty()) {
      lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(i) + 1);  // the title block
      break;
    }
  // Three lines or fewer after that count as no presets.
  if (lines.size() <= 3) return "";
  return TrimBytes(JoinCrLf(lines));
}

bool ApplyPresetForNewAccount(TAccountEditorState& state, const std::string& samplesPath,
                              const TBlockChooser& chooseBlock) {
  std::vector<std::string> lines;
  // A missing or unreadable file, an empty preset text or an empty choice each return false before
  // state is touched.
  if (!FileExists(samplesPath) || !LoadTextLines(lines, samplesPath)) return false;
  const std::string text = PresetTextForNewAccount(lines);
  if (text.empty()) return false;
  const std::string chosen = chooseBlock(text);
  if (TrimBytes(chosen).empty()) return false;
  std::vector<std::string> block;
  // Lines are trimmed so KeyValue sees keys without leading spaces; LoadEditorFromKeys then resets
  // state to its defaults before reading them.
  for (const auto& line : SplitTextLines(chosen)) block.push_back(TrimBytes(line));
  LoadEditorFromKeys(state, block);
  return true;
}

std::vector<std::string> WebMailPresetLines(std::string userId) {
  // Everything from the first '@' on is dropped, then the rest is trimmed; e.g. " taro@x " gives
  // "taro", and an empty result becomes "example".
  if (auto at = userId.find('@'); at != std::string::npos) userId.resize(at);
  userId = TrimBytes(userId);
  if (userId.empty()) userId = "example";
  // Key lines in account file format: implicit-TLS ports 995 and 465 and the default login
  // captions.
  return {std::string("DispName=") + kWebMailName + " (" + userId + ")",
          std::string("POP3Host=") + kWebMailPop3Host,
          "POP3Port=995",
          "POP3User=" + userId,
          std::string("POP3Login=") + kReceiveLoginCaptions[kDefaultReceiveLogin],
          std::string("SMTPHost=") + kWebMailSmtpHost,
          "SMTPPort=465",
          "SMTPFrom=" + JoinQuoted({userId + "@" + kWebMailDomain}),
          std::string("SMTPLogin=") + kSendLoginCaptions[kDefaultSendLogin]};
}

bool AskWebMailPreset(IUserDialogs& dialogs, std::vector<std::string>& lines) {
  std::string id;
  // Cancel returns false and leaves lines unchanged.
  if (!dialogs.InputText(kWebMailPresetCaption, "ユーザーIDを入力してください（@ 以降は不要です）", id)) return false;
  lines = WebMailPresetLines(id);
  return true;
}

std::string MissingPresetsMessage() {
  return std::string("ERROR: \r\n\"") + kAccountSamplesFileName + "\" が見つかりません";
}

// ---- account list ----------------------------------------------------------

std::vector<std::string> AccountFilePaths(const std::string& accountsFolder) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  // Errors end the listing without a report: a missing folder gives an empty list, and an error
  // midway keeps the names found so far.
  std::error_code ec;
  for (fs::directory_iterator it(accountsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ".txt" is matched with ASCII case ignored; a name that is exactly ".txt" fails the length
    // test.
    if (name.size() > 4 && AsciiEqualsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".txt") &&
        it->is_regular_file(ec))
      names.push_back(name);
  }
  // Sorted by bare file name, case ignored, before the folder is joined on.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return AsciiCompareIgnoreCase(a, b) < 0; });
  for (auto& n : names) n = JoinPath(accountsFolder, n);
  return names;
}

TAccountRow AccountRow(const TEMailAccount& a) {
  TAccountRow r;
  // An account with no display name shows "*" plus its file name, e.g. "*a.txt".
  r.name = a.DispName.empty() ? "*" + std::filesystem::path(a.FileName).filename().string() : a.DispName;
  r.receive = a.POP3Host + "(" + std::to_string(a.POP3Port) + ")";
  r.send = a.SMTPHost + "(" + std::to_string(a.SMTPPort) + ")";
  return r;
}

std::string AccountStatusText(const TEMailAccount& a) {
  const TAccountRow r = AccountRow(a);
  return r.receive + ", " + r.send;
}

std::string DeleteAccountQuestion(const std::string& rowCaption) { return "\"" + rowCaption + "\" を削除しますか?"; }

TTlsLabel TlsLabelText(bool sslLoaded, bool cryptoLoaded) {
  // ok is true only when both libraries are loaded; otherwise the text also shows both flags.
  if (sslLoaded && cryptoLoaded) return {"このPCではSSLが使えます（OpenSSLライブラリが検出できました）", true};
  return {std::string("このPCではSSLが使えません（OpenSSLライブラリが検出できませんでした）\n") +
              "OpenSSL.IsSSLloaded() = " + (sslLoaded ? "TRUE" : "FALSE") + "\n" +
              "OpenSSL.Islibealoaded() = " + (cryptoLoaded ? "TRUE" : "FALSE"),
          false};
}

int OfferAccountSync(IUserDialogs& dialogs, const std::string& editedFile,
                     const std::vector<TAccountCopyHolder>& holders) {
  std::vector<const TAccountCopyHolder*> same;
  // An empty editedFile matches no holder, even holders whose fileName is empty.
  for (const auto& h : holders)
    if (!editedFile.empty() && h.fileName == editedFile) same.push_back(&h);
  if (same.empty()) return 0;
  if (dialogs.MessageBox({"同じアカウントのメール送信フォーム(" + std::to_string(same.size()) + ")にも変更を適用しますか？",
                          "アカウント設定情報の同期", TDialogButtons::YesNo, TDialogIcon::Question,
                          TDialogResult::Yes}) != TDialogResult::Yes)
    return 0;
  // Holders without a reload function are skipped here but still counted in the result.
  for (const auto* h : same)
    if (h->reloadAccount) h->reloadAccount();
  return static_cast<int>(same.size());
}

TPasswordNote PasswordNote(TPasswordUse use, bool remember, bool keyringAvailable) {
  switch (use) {
    case TPasswordUse::OAuth2: return {"* 使いません (OAuth2 のトークンでログインします)", "OAuth2 ではパスワードを使いません"};
    case TPasswordUse::None: return {"* 使いません (認証しません)", "この方法ではパスワードを使いません"};
    case TPasswordUse::Password: break;
  }
  // Remember matters only for TPasswordUse::Password, and a keyring must also be available for the
  // password to be stored.
  if (remember && keyringAvailable)
    return {"* デスクトップのキーリングに保存します",
            "パスワードはアカウントのファイルには書かず、デスクトップのキーリングにだけ保存します。"
            "サーバーに拒否されたら消します"};
  if (remember)
    return {"* 保存しません (キーリングが見つかりません)",
            "デスクトップのキーリング (Secret Service) が動いていないため、パスワードはこのプログラムの実行中だけ覚えます"};
  return {"* 保存しません", "パスワードはアカウント情報として保存しません。保存するには \"OAuth2 / キーリング\" のタブで選びます"};
}

TPasswordUse ReceivePasswordUse(int receiveLogin) {
  // Receive choices are either OAuth2 or password, never None.
  const int i = std::clamp(receiveLogin, 0, ReceiveLoginCount() - 1);
  return LoginUsesOAuth2(kReceiveLoginCaptions[i]) ? TPasswordUse::OAuth2 : TPasswordUse::Password;
}

TPasswordUse SendPasswordUse(int sendLogin) {
  const int i = std::clamp(sendLogin, 0, SendLoginCount() - 1);
  // Clamped like the other lookups, so any index reads a real caption.
  const std::string caption = kSendLoginCaptions[i];
  if (LoginUsesOAuth2(caption)) return TPasswordUse::OAuth2;
  // The same reading as the account file's: no TLS and no CRAM-MD5 means no SMTP authentication.
  const bool auth = Has(caption, "SSL") || Has(caption, "STARTTLS") || Has(caption, "CRAM-MD5");
  return auth ? TPasswordUse::Password : TPasswordUse::None;
}

bool ReceiveLoginIsImap(int receiveLogin) {
  return Has(kReceiveLoginCaptions[std::clamp(receiveLogin, 0, ReceiveLoginCount() - 1)], "IMAP4");
}

}  // namespace brevilo
