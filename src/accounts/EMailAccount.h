// One mail account: receive and send servers, sending preferences and the
// UIDLs already downloaded. Lives in one text file in the accounts folder.
// The password is never written anywhere; in memory it is held scrambled.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "accounts/OAuth2Settings.h"

namespace brevilo {

class IUserDialogs;

// Program title written into new account files ("{ Brevilo }").
inline constexpr const char* kProgramTitle = "Brevilo";
// The version of project() in the top CMakeLists.txt; every program shows this one.
inline constexpr const char* kProgramVersion = BREVILO_VERSION;

// Captions of the receive login choices, in editor order (value of "POP3Login").
// The STARTTLS choices come last so the older choices keep their numbers.
inline constexpr const char* kReceiveLoginCaptions[] = {
    "POP3 by APOP",
    "POP3 by APOP over SSL",
    "POP3 by (USER + PASS) over SSL",
    "IMAP4 by (CRAM-MD5 or \"USER + PASS\") over SSL",
    "POP3 by (USER + PASS) over STARTTLS",
    "IMAP4 by (CRAM-MD5 or \"USER + PASS\") over STARTTLS",
    "POP3 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL",
    "IMAP4 by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL",
};
// Captions of the send login choices, in editor order (value of "SMTPLogin").
inline constexpr const char* kSendLoginCaptions[] = {
    "SMTP 認証は行わない",
    "ESMTP by CRAM-MD5",
    "ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over SSL",
    "ESMTP by  (CRAM-MD5, LOGIN or PLAIN) over STARTTLS",
    "ESMTP by OAuth2 (XOAUTH2 or OAUTHBEARER) over SSL",
    "ESMTP by OAuth2 (XOAUTH2 or OAUTHBEARER) over STARTTLS",
};

// The editor's choice for a "POP3Login" / "SMTPLogin" value (index into the
// caption lists above), decoded like the account flags; ASCII case ignored.
int ReceiveLoginChoice(const std::string& value);
int SendLoginChoice(const std::string& value);

// Progress report while pruning UIDLs: the status line to show
// ("12.5%: UIDL downloaded check").
using TUidlProgress = std::function<void(const std::string& status)>;

// UIDLs in the order they were added, with a hash index for fast lookups.
// Entries compare without regard to ASCII case.
class TUidlList {
 public:
  const std::vector<std::string>& Items() const { return items_; }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const std::string& operator[](size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  bool Contains(const std::string& uidl) const;
  void Append(const std::string& uidl);  // always appends (file loading keeps duplicates)
  void Clear();
  void RemoveEmpty();
  // Deletes the entries for which drop(index) is true, walking from the last to the first.
  void RemoveIf(const std::function<bool(size_t index, const std::string& uidl)>& drop);

 private:
  std::vector<std::string> items_;
  std::unordered_map<std::string, size_t> count_;  // ASCII-lowered entry -> occurrences
};

// What the account editor hands to SaveAccountFile: every value as text.
struct TAccountEditorValues {
  std::string DispName;
  std::string POP3Host;
  std::string POP3Port;
  std::string POP3User;
  std::string POP3Login;  // caption of the chosen receive login
  std::string SMTPHost;
  std::string SMTPPort;
  std::string SMTPFrom;   // quoted comma list
  std::string SMTPLogin;  // caption of the chosen send login
  std::string SMTPSubjectEncoding;
  std::string SMTPTextEncoding;
  std::string SMTPFilenameEncoding;
  std::string SMTPFileExtProtection;
  std::string SMTPSignature;  // quoted comma list
  std::string MLPreFix;       // quoted comma list
  std::string RememberPassword;  // "1": keep the password in the desktop keyring; "": do not
  std::string UseIdle;           // "0": no IMAP IDLE; "": IDLE (the default)
  TAccountOAuth2 OAuth2;
  std::string SentFolder;     // where sent copies go; "" for the default
};

class TEMailAccount {
 public:
  TEMailAccount();
  ~TEMailAccount();  // wipes the scrambled password
  TEMailAccount(const TEMailAccount& other);
  TEMailAccount& operator=(const TEMailAccount& other);

  std::string FileName;
  std::string DispName;
  bool Imap4 = false;
  std::string POP3Host;
  int POP3Port = 110;
  bool PopOverSsl = false;   // the TLS workers (implicit TLS, or STARTTLS below)
  bool PopStartTls = false;  // TLS through STLS / STARTTLS on the plain port
  std::string POP3User;
  bool POP3Apop = true;
  std::string SMTPFileExtProtection;
  std::string SMTPFilenameEncoding;
  std::string SMTPSubjectEncoding;
  TUidlList UIDLs;
  bool ESMTP = true;
  std::string SMTPHost;
  int SMTPPort = 587;
  bool SmtpOverSsl = false;   // the TLS worker (implicit TLS, or STARTTLS below)
  bool SmtpStartTls = false;  // TLS through STARTTLS on the plain port
  std::string SMTPHelo;      // empty means SMTPHost
  std::string SMTPMailFrom;  // carried, not used by sending
  std::string SMTPFrom;      // quoted comma list of sender addresses
  bool SMTPAuth = true;
  std::string SMTPSignature;  // quoted comma list of text lines
  std::string SMTPTextEncoding;
  std::string MLPreFix;  // quoted comma list
  bool PopOAuth2 = false;   // receive: sign in with an OAuth2 token (TLS choices only)
  bool SmtpOAuth2 = false;  // send: the same
  bool RememberPassword = false;  // the password is kept in the desktop keyring
  bool UseIdle = true;            // IMAP4: wait for new mail in IDLE while the program runs
  TAccountOAuth2 OAuth2;
  std::string SentFolder;  // folder of the sent copies; "" for "送信済み" in the data folder

  // Copies every field, the password and the UIDLs; null resets to the constructor values.
  void Assign(const TEMailAccount* other);

  // Reads an account file; headerOnly skips the UIDL part. Missing file: empty account.
  void LoadFromFile(const std::string& path, bool headerOnly);
  // Reads the header part of FileName again; password and UIDLs stay.
  void Reload();
  // The account file path; invents one in the accounts folder when FileName is empty.
  std::string GetFileName();
  std::string GetFileName(const std::string& accountsFolder);
  // Full save (header keys and UIDLs) or UIDL-only save, as UTF-16 LE with BOM. False on failure.
  bool SaveToFile(bool uidlOnly);
  bool SaveUIDLs() { return SaveToFile(true); }
  // The account editor's save: sets the editor's keys, keeps the rest, UTF-8 with BOM.
  static bool SaveAccountFile(const TAccountEditorValues& values, const std::string& path);

  std::string GetPassword() const;
  void SetPassword(const std::string& password);  // empty clears (and wipes) it

  void AddUIDL(const std::string& uidl);
  bool IsNewUIDL(const std::string& uidl) const;
  // Keeps only stored UIDLs found in keep; null clears the list.
  void KeepOnlyUIDLs(const std::vector<std::string>* keep, const TUidlProgress& progress = {});
  // Same from POP3 "UIDL" listing lines ("n uidl"); null clears the list.
  void KeepOnlyUIDLsFromListing(const std::vector<std::string>* listing, const TUidlProgress& progress = {});

 private:
  std::string scrambled_;  // password XOR the per-process key
  void WipePassword();
};

// A decimal number (spaces around allowed), else fallback.
int ParseIntOr(std::string text, int fallback);

// Decodes the header key lines into the account (also sets an empty password).
void ParseAccountKeys(TEMailAccount& account, const std::vector<std::string>& lines);

// Asks for the password through the dialogs; false when cancelled (nothing changed).
bool PromptPassword(TEMailAccount& account, IUserDialogs& dialogs);

}  // namespace brevilo
