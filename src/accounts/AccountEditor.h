// What the account editor shows and decides, without a window: the values
// of its controls, how they are filled from key lines, the name of a new
// account file, the checks before saving and the three list editors.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/EMailAccount.h"
#include "mail/UserDialogs.h"

namespace brevilo {

inline constexpr const char* kEditAccountCaption = "アカウント情報の編集";
inline constexpr const char* kSelectAccountCaption = "アカウント設定の読込み";
// The presets file in the data folder (the name is part of the file format).
inline constexpr const char* kAccountSamplesFileName = "AccountSamles.txt";
inline constexpr const char* kSenderLabelCaption = "送信者のメールアドレス: ";

// Login choices offered by the editor: rows of the two tables in
// EMailAccount.h, so a new way to log in is one line there. A new account
// starts on implicit TLS; the plain-text choices stay selectable.
template <size_t N>
constexpr int CaptionIndex(const char* const (&table)[N], std::string_view caption) {
  for (size_t i = 0; i < N; ++i)
    if (std::string_view(table[i]) == caption) return static_cast<int>(i);
  return -1;
}
inline constexpr int kDefaultReceiveLogin = CaptionIndex(kReceiveLoginCaptions, "POP3 by (USER + PASS) over SSL");
inline constexpr int kDefaultSendLogin =
    CaptionIndex(kSendLoginCaptions, "ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over SSL");
static_assert(kDefaultReceiveLogin >= 0 && kDefaultSendLogin >= 0, "the default login choices must be in the tables");
inline constexpr int kDefaultReceivePort = 995;
inline constexpr int kDefaultSendPort = 465;
inline constexpr int kMinPort = 1;  // the port fields' range
inline constexpr int kMaxPort = 65535;

int ReceiveLoginCount();
int SendLoginCount();

// The values of the editor's controls.
struct TAccountEditorState {
  std::string DispName;
  std::string POP3Host;
  int POP3Port = kDefaultReceivePort;
  std::string POP3User;
  int ReceiveLogin = kDefaultReceiveLogin;  // index into kReceiveLoginCaptions
  std::string SMTPHost;
  int SMTPPort = kDefaultSendPort;
  std::vector<std::string> Senders;  // the sender list, one address entry each
  int SendLogin = kDefaultSendLogin;  // index into kSendLoginCaptions
  // Chosen captions of the four encoding lists.
  std::string SubjectEncoding;
  std::string TextEncoding;
  std::string FilenameEncoding;
  std::string FileExtProtection;
  std::string Signature;  // quoted comma list of lines
  std::string MLPreFix;   // quoted comma list of patterns
  std::string SentFolder;  // "" for the default sent folder
  int Tab = 0;            // 0 receive, 1 send
  bool RememberPassword = false;  // keep the password in the desktop keyring
  bool UseIdle = true;            // IMAP4: new mail at once through IDLE
  TAccountOAuth2 OAuth2;
  // Loaded from key lines: the values as found, and as the controls showed
  // them. A value the user did not change is written back as found.
  bool HasLoaded = false;
  TAccountEditorValues Found, Shown;
};

// Items of the four encoding lists, in menu order (the compose window's options).
const std::vector<std::string>& SubjectEncodingItems();
const std::vector<std::string>& TextEncodingItems();
const std::vector<std::string>& FilenameEncodingItems();
const std::vector<std::string>& FileExtProtectionItems();

// Defaults: first item of each list, implicit TLS both ways, first tab, and
// the built-in example's name, servers, user and sender.
void FillEditorDefaults(TAccountEditorState& state);
// The defaults, then every value found in the key lines (account file format).
void LoadEditorFromKeys(TAccountEditorState& state, const std::vector<std::string>& lines);
// The receive and send choice a "POP3Login" / "SMTPLogin" value selects.
int ReceiveLoginIndex(const std::string& value);
int SendLoginIndex(const std::string& value);
// What SaveAccountFile writes for the state.
TAccountEditorValues EditorValues(const TAccountEditorState& state);

// The usual port of a login choice (110/995 POP3, 143/993 IMAP4, 587/465 SMTP).
int UsualReceivePort(int receiveLogin);
int UsualSendPort(int sendLogin);
// The port to show after the user picks a login choice: its usual port while
// the current one is still the usual port of some choice, else the current one.
int ProposedReceivePort(int currentPort, int receiveLogin);
int ProposedSendPort(int currentPort, int sendLogin);

// The header lines of an account file (cut at the first empty line); empty when unreadable.
std::vector<std::string> AccountHeaderLines(const std::string& path);

// Path of a new account's file: the display name with \ / : * ? " < > |
// replaced by "_" (and a leading "." or an empty name too, which would make
// a hidden file), then
// ".txt", or base + "0".."9999" + ".txt" when taken. "" when all are taken.
std::string NewAccountFilePath(const std::string& accountsFolder, const std::string& dispName);
inline constexpr const char* kDuplicateFileNameMessage = "ERROR: Save Account Data\r\n(duplication of filename)";

// The check before saving: one line "  id  ≠  entry" per sender whose local
// part differs from the user ID's (ASCII case ignored).
std::vector<std::string> SenderMismatches(const std::string& userId, const std::vector<std::string>& senders);
// Asks when there are mismatches; true when the editor may close.
bool ConfirmSenders(IUserDialogs& dialogs, const std::string& userId, const std::vector<std::string>& senders);

// One line of the sender list editor is a usable address.
bool IsValidSenderLine(const std::string& line);
// The sender list editor; false (list unchanged) on Cancel.
bool EditSenders(IUserDialogs& dialogs, std::vector<std::string>& senders);
// The signature and ML prefix editors on their quoted comma lists; false on Cancel.
bool EditSignature(IUserDialogs& dialogs, std::string& signature);
bool EditMLPrefix(IUserDialogs& dialogs, std::string& mlPrefix);
// A quoted comma list edited one entry a line (no example offered); false on Cancel.
bool EditQuotedLines(IUserDialogs& dialogs, const std::string& caption, std::string& list);
// Examples offered when those lists are empty.
std::string ExampleSignatureText();
std::string ExampleMLPrefixText();

// ---- presets ---------------------------------------------------------------

// One preset of the presets menu: a block with a "DispName" value.
struct TAccountPreset {
  std::string caption;
  std::vector<std::string> lines;
};
// Blocks of the presets file cut at empty lines (lines trimmed), those with a "DispName".
std::vector<TAccountPreset> PresetMenuBlocks(const std::vector<std::string>& fileLines);
// For a new account: the text offered to choose a block from (title block
// dropped, trimmed); "" when three lines or fewer remain.
std::string PresetTextForNewAccount(const std::vector<std::string>& fileLines);
// Asks the user for one block of the presets file (chooseBlock answers with
// the chosen block's text, "" for none) and loads it into state. False when
// there is no file or nothing was chosen; state then keeps its defaults.
using TBlockChooser = std::function<std::string(const std::string& text)>;
bool ApplyPresetForNewAccount(TAccountEditorState& state, const std::string& samplesPath,
                              const TBlockChooser& chooseBlock);
inline constexpr const char* kPresetChooserCaption = "アカウント情報の設定例（見本）の利用";
inline constexpr const char* kPresetChooserPrompt = "設定例のリスト";
inline constexpr const char* kPresetChooserCancel = "設定例を利用しない(&C)";

// The built-in web-mail example: asks for the user ID and returns its key lines.
inline constexpr const char* kWebMailPresetCaption = "Webメール (SSL) の設定例を作成";
std::vector<std::string> WebMailPresetLines(std::string userId);
bool AskWebMailPreset(IUserDialogs& dialogs, std::vector<std::string>& lines);
// "ERROR: \r\n\"<name>\" が見つかりません".
std::string MissingPresetsMessage();

// ---- account list ----------------------------------------------------------

// Every "*.txt" file of the folder, sorted by name, as full paths.
std::vector<std::string> AccountFilePaths(const std::string& accountsFolder);
// Row texts of the list: name ("*" + file name when unnamed), receive and send server.
struct TAccountRow {
  std::string name, receive, send;
};
TAccountRow AccountRow(const TEMailAccount& account);
// Status bar text of a selected account: "pop(110), smtp(587)".
std::string AccountStatusText(const TEMailAccount& account);
inline constexpr const char* kCreateAccountQuestion = "アカウント情報を新規作成しますか？";
std::string DeleteAccountQuestion(const std::string& rowCaption);

// How a side (receive or send) signs in, for the editor's password note.
enum class TPasswordUse { Password, OAuth2, None };
struct TPasswordNote {
  std::string text;     // the fixed text beside "パスワード: "
  std::string toolTip;
};
// What happens to the password: kept in the desktop keyring (remember on and
// a Secret Service answers), not saved, or not used at all.
TPasswordNote PasswordNote(TPasswordUse use, bool remember, bool keyringAvailable);
TPasswordUse ReceivePasswordUse(int receiveLogin);
TPasswordUse SendPasswordUse(int sendLogin);
// Whether a receive login choice is IMAP4 (IDLE applies).
bool ReceiveLoginIsImap(int receiveLogin);

// The TLS label of the list window.
struct TTlsLabel {
  std::string text;
  bool ok;  // blue when true, red otherwise
};
TTlsLabel TlsLabelText(bool sslLoaded, bool cryptoLoaded);

// ---- after an edit ---------------------------------------------------------

// A window holding its own copy of an account (a compose window).
struct TAccountCopyHolder {
  std::string fileName;                // its account's file
  std::function<void()> reloadAccount;  // re-read the copy (keeping its password) and re-apply its options
};
// Counts the holders of editedFile, asks whether they should take the change,
// and reloads them on Yes. Returns how many were reloaded.
int OfferAccountSync(IUserDialogs& dialogs, const std::string& editedFile, const std::vector<TAccountCopyHolder>& holders);

}  // namespace brevilo
