/*
 * Keeps one mail account: its server settings, a password held only in scrambled form, and the
 * list of UIDLs already downloaded. An account file holds header lines of the form key=value, then
 * an empty line, then one UIDL per line. LoadFromFile splits a file there and feeds the header to
 * ParseAccountKeys, which turns the login strings into TLS, IMAP, APOP and auth flags. SaveToFile,
 * and SaveAccountFile with editor values, reread the file and change only their own keys, keeping
 * other lines. TUidlList keeps the UIDLs in order with a lower-cased count map for
 * case-insensitive lookups, and KeepOnlyUIDLs trims it to what a server listing still holds.
 */
#include "accounts/EMailAccount.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "accounts/DataFolder.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "mail/UserDialogs.h"

namespace brevilo {
namespace {

// ---- password scrambling -------------------------------------------------

// A random key made once per process; the password is XORed with it so that
// its clear text does not sit in the record (or in a core dump of the record).
const std::array<unsigned char, 64>& ProcessKey() {
  // A function-local static is initialised once, even with threads; the loop goes on after partial
  // reads and retries on EINTR.
  static const std::array<unsigned char, 64> key = [] {
    std::array<unsigned char, 64> k{};
    size_t got = 0;
    while (got < k.size()) {
      ssize_t n = ::getrandom(k.data() + got, k.size() - got, 0);
      if (n > 0) {
        got += static_cast<size_t>(n);
      } else if (errno != EINTR) {
        // No kernel randomness: fall back to something that still differs per run.
        for (size_t i = got; i < k.size(); ++i)
          k[i] = static_cast<unsigned char>((reinterpret_cast<uintptr_t>(&k) >> (i % 8)) ^ (i * 131) ^ ::getpid());
        break;
      }
    }
    return k;
  }();
  return key;
}

// XOR with the key byte and (i*37 & 0xFF) undoes itself, so the same call both scrambles and
// unscrambles; at i = 7 the extra byte is 259 & 0xFF = 3, and the key repeats every 64 bytes.
void Scramble(std::string& s) {
  const auto& key = ProcessKey();
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(s[i] ^ key[i % key.size()] ^ (i * 37 & 0xFF));
}

void Wipe(std::string& s) {
  // explicit_bzero is not removed by the optimiser, so the bytes are cleared before the buffer is
  // released.
  if (!s.empty()) ::explicit_bzero(s.data(), s.size());
  s.clear();
}

// ---- account file lines ----------------------------------------------------

// Key of a header line (text before the first "="); false when the line has none.
bool LineKey(const std::string& line, std::string& key) {
  // Example: "a=b=c" gives key "a"; the value is everything after the first "=".
  auto eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = line.substr(0, eq);
  return true;
}

// A value must stay on its own line: a line break in it would start a new
// key line or end the header early.
std::string OneLine(std::string value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

// Sets key K in the header part (the lines before the first empty line):
// replaces every line of K (deletes them when the value is empty); when there
// is none, inserts before the empty line, or appends when there is no empty
// line (only with a value, unless appendEmpty).
void SetHeaderKey(std::vector<std::string>& lines, const std::string& key, const std::string& rawValue,
                  bool appendEmpty) {
  // Key matching ignores ASCII case, and matched lines are rewritten with the caller's spelling of
  // the key.
  std::string value = OneLine(rawValue);
  bool found = false;
  size_t i = 0;
  std::string lineKey;
  while (i < lines.size() && !lines[i].empty()) {
    if (LineKey(lines[i], lineKey) && AsciiEqualsIgnoreCase(lineKey, key)) {
      found = true;
      if (value.empty()) {
        lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i));
        // No ++i after erase, because the next line has moved into slot i.
        continue;
      }
      lines[i] = key + "=" + value;
    }
    ++i;
  }
  // Here i is the index of the first empty line, or lines.size() when there is none.
  if (found) return;
  // Inserting before the empty line happens even for an empty value; only the append case checks
  // value and appendEmpty. Example: {"{ x }", "A=1", "", "u1"} with B=2 gives "B=2" at index 2.
  if (i < lines.size())
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), key + "=" + value);
  else if (!value.empty() || appendEmpty)
    lines.push_back(key + "=" + value);
}

bool HasHeaderKey(const std::vector<std::string>& lines, const std::string& key) {
  std::string lineKey;
  // The scan stops at the first empty line, so UIDL lines that hold "=" never match.
  for (size_t i = 0; i < lines.size() && !lines[i].empty(); ++i)
    if (LineKey(lines[i], lineKey) && AsciiEqualsIgnoreCase(lineKey, key)) return true;
  return false;
}

// Reads the file's lines into lines. A missing file gives no lines and true;
// an existing file that cannot be read gives false, so that a save never
// replaces a file whose other part it could not see.
bool ReadExisting(const std::string& path, std::vector<std::string>& lines) {
  lines.clear();
  if (!FileExists(path)) return true;
  return LoadTextLines(lines, path);
}

// Returns lines.size() when no line is empty, so resizing to it keeps every line.
size_t FirstEmptyLine(const std::vector<std::string>& lines) {
  auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& s) { return s.empty(); });
  return static_cast<size_t>(it - lines.begin());
}

const char* Flag(bool b) { return b ? "1" : "0"; }

std::string Percent(size_t walked, size_t total) {
  char buf[64];
  // Example: walked 25 of 200 gives "12.5%: UIDL downloaded check"; a total of 0 shows 100%.
  std::snprintf(buf, sizeof buf, "%.1f%%: UIDL downloaded check", total ? walked * 100.0 / total : 100.0);
  return buf;
}

}  // namespace

// Trims spaces only, takes one optional sign and then digits only; " 995 " gives 995, while "",
// "+" or "9x" give fallback, as does any value above INT_MAX.
int ParseIntOr(std::string text, int fallback) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  // When the text is all spaces, find_first_not_of gives npos, so the whole length is erased.
  text.erase(0, text.find_first_not_of(' ') == std::string::npos ? text.size() : text.find_first_not_of(' '));
  if (text.empty()) return fallback;
  size_t i = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (i == text.size()) return fallback;
  long long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return fallback;
    v = v * 10 + (text[i] - '0');
    if (v > INT_MAX) return fallback;
  }
  return text[0] == '-' ? static_cast<int>(-v) : static_cast<int>(v);
}

// ---- TUidlList ------------------------------------------------------------

bool TUidlList::Contains(const std::string& uidl) const { return count_.count(AsciiLower(uidl)) != 0; }

// items_ keeps the original spelling and order; count_ counts by lower-cased text, so Contains
// ignores case and duplicates are counted.
void TUidlList::Append(const std::string& uidl) {
  items_.push_back(uidl);
  ++count_[AsciiLower(uidl)];
}

void TUidlList::Clear() {
  items_.clear();
  count_.clear();
}

void TUidlList::RemoveEmpty() {
  // The count map serves as a quick check, so the vector is scanned only when empty entries exist.
  if (count_.count("") == 0) return;
  items_.erase(std::remove(items_.begin(), items_.end(), std::string()), items_.end());
  count_.erase("");
}

// drop is called from the last index down to the first; the survivors are then rebuilt in their
// original order, together with a fresh count map.
void TUidlList::RemoveIf(const std::function<bool(size_t, const std::string&)>& drop) {
  std::vector<char> gone(items_.size(), 0);
  bool any = false;
  for (size_t i = items_.size(); i-- > 0;)
    if (drop(i, items_[i])) gone[i] = 1, any = true;
  if (!any) return;
  std::vector<std::string> kept;
  kept.reserve(items_.size());
  count_.clear();
  for (size_t i = 0; i < items_.size(); ++i) {
    if (gone[i]) continue;
    ++count_[AsciiLower(items_[i])];
    // Moving out of items_ is fine because items_ is replaced by kept right after.
    kept.push_back(std::move(items_[i]));
  }
  items_ = std::move(kept);
}

// ---- TEMailAccount ----------------------------------------------------------

TEMailAccount::TEMailAccount() = default;

// Clears the scrambled bytes before the memory is freed.
TEMailAccount::~TEMailAccount() { WipePassword(); }

// Copying goes through Assign, so the scrambled buffer is wiped before it is replaced.
TEMailAccount::TEMailAccount(const TEMailAccount& other) { Assign(&other); }

TEMailAccount& TEMailAccount::operator=(const TEMailAccount& other) {
  if (this != &other) Assign(&other);
  return *this;
}

void TEMailAccount::WipePassword() { Wipe(scrambled_); }

void TEMailAccount::Assign(const TEMailAccount* other) {
  if (this == other) return;
  if (!other) {
    WipePassword();
    // *this = fresh runs Assign again with a default-built record, which resets every field, the
    // password included.
    TEMailAccount fresh;
    *this = fresh;
    return;
  }
  FileName = other->FileName;
  DispName = other->DispName;
  Imap4 = other->Imap4;
  POP3Host = other->POP3Host;
  POP3Port = other->POP3Port;
  PopOverSsl = other->PopOverSsl;
  PopStartTls = other->PopStartTls;
  POP3User = other->POP3User;
  POP3Apop = other->POP3Apop;
  SMTPFileExtProtection = other->SMTPFileExtProtection;
  SMTPFilenameEncoding = other->SMTPFilenameEncoding;
  SMTPSubjectEncoding = other->SMTPSubjectEncoding;
  UIDLs = other->UIDLs;
  ESMTP = other->ESMTP;
  SMTPHost = other->SMTPHost;
  SMTPPort = other->SMTPPort;
  SmtpOverSsl = other->SmtpOverSsl;
  SmtpStartTls = other->SmtpStartTls;
  SMTPHelo = other->SMTPHelo;
  SMTPMailFrom = other->SMTPMailFrom;
  SMTPFrom = other->SMTPFrom;
  SMTPAuth = other->SMTPAuth;
  SMTPSignature = other->SMTPSignature;
  SMTPTextEncoding = other->SMTPTextEncoding;
  MLPreFix = other->MLPreFix;
  PopOAuth2 = other->PopOAuth2;
  SmtpOAuth2 = other->SmtpOAuth2;
  RememberPassword = other->RememberPassword;
  UseIdle = other->UseIdle;
  OAuth2 = other->OAuth2;
  SentFolder = other->SentFolder;
  // Same process key on both sides: the scrambled form copies as it is.
  WipePassword();
  scrambled_ = other->scrambled_;
}

// Applies Scramble to a copy, which gives back the clear text; PromptPassword wipes such a copy
// after use.
std::string TEMailAccount::GetPassword() const {
  std::string plain = scrambled_;
  Scramble(plain);
  return plain;
}

void TEMailAccount::SetPassword(const std::string& password) {
  WipePassword();
  // An empty password leaves scrambled_ empty, and GetPassword then returns "".
  if (password.empty()) return;
  std::string s;
  s.reserve(password.size());
  for (char c : password) s.push_back(c);  // no reallocation, so no stray clear copy
  Scramble(s);
  scrambled_ = std::move(s);
}

// Keys are looked up ignoring case, and a value is the text after the first "=". Ports fall back
// to 110 and 25 when missing or not a number. RememberPassword is true only for "1", and UseIdle
// is true unless it is exactly "0".
void ParseAccountKeys(TEMailAccount& account, const std::vector<std::string>& lines) {
  std::unordered_map<std::string, std::string> keys;
  std::string key;
  for (const auto& line : lines)
    if (LineKey(line, key)) keys.emplace(AsciiLower(key), line.substr(key.size() + 1));  // first one wins
  auto get = [&](const char* name) -> std::string {
    auto it = keys.find(AsciiLower(name));
    return it == keys.end() ? std::string() : it->second;
  };

  account.DispName = get("DispName");
  account.POP3Host = get("POP3Host");
  account.POP3Port = ParseIntOr(get("POP3Port"), 110);
  account.POP3User = get("POP3User");
  account.SMTPHost = get("SMTPHost");
  account.SMTPPort = ParseIntOr(get("SMTPPort"), 25);
  account.SMTPHelo = get("SMTPHelo");
  account.SMTPMailFrom = get("SMTPMailFrom");
  account.SMTPFrom = get("SMTPFrom");
  account.SMTPSignature = get("SMTPSignature");
  account.SMTPSubjectEncoding = get("SMTPSubjectEncoding");
  account.SMTPTextEncoding = get("SMTPTextEncoding");
  account.SMTPFilenameEncoding = get("SMTPFilenameEncoding");
  account.SMTPFileExtProtection = get("SMTPFileExtProtection");
  account.MLPreFix = get("MLPreFix");
  account.RememberPassword = get("RememberPassword") == "1";
  account.UseIdle = get("UseIdle") != "0";
  account.OAuth2 = ParseOAuth2Keys(get);
  account.PopOAuth2 = LoginUsesOAuth2(get("POP3Login"));
  account.SmtpOAuth2 = LoginUsesOAuth2(get("SMTPLogin"));
  account.SentFolder = get("SentFolder");

  // A STARTTLS choice keeps the TLS flag set as well: code that does not know
  // STARTTLS then fails on the TLS handshake instead of falling back to plain text.
  std::string login = AsciiUpper(get("POP3Login"));
  account.PopStartTls = login.find("STARTTLS") != std::string::npos;
  // IMAP is tested first: "IMAP4 SSL" sets Imap4 and TLS, "POP3 STARTTLS" sets TLS and STARTTLS
  // without APOP, "SSL APOP" sets TLS with APOP, and a value with none of these gives plain POP3
  // with APOP.
  if (login.find("IMAP") != std::string::npos) {
    account.Imap4 = true;
    account.PopOverSsl = true;
    account.POP3Apop = false;
  } else if (login.find("SSL") != std::string::npos || account.PopStartTls) {
    account.Imap4 = false;
    account.PopOverSsl = true;
    account.POP3Apop = login.find("APOP") != std::string::npos;
  } else {
    account.Imap4 = false;
    account.PopOverSsl = false;
    account.POP3Apop = true;
  }

  // "SSL" or "STARTTLS" give auth over TLS, "CRAM-MD5" gives auth without TLS, and anything else
  // gives no auth.
  std::string smtpLogin = AsciiUpper(get("SMTPLogin"));
  account.SmtpStartTls = smtpLogin.find("STARTTLS") != std::string::npos;
  if (smtpLogin.find("SSL") != std::string::npos || account.SmtpStartTls) {
    account.SMTPAuth = true;
    account.SmtpOverSsl = true;
  } else if (smtpLogin.find("CRAM-MD5") != std::string::npos) {
    account.SMTPAuth = true;
    account.SmtpOverSsl = false;
  } else {
    account.SMTPAuth = false;
    account.SmtpOverSsl = false;
  }
  // Parsing always leaves the password empty; Reload carries its saved scrambled form across this
  // call.
  account.SetPassword("");
}

int ReceiveLoginChoice(const std::string& value) {
  std::string v = AsciiUpper(value);
  auto has = [&v](const char* word) { return v.find(word) != std::string::npos; };
  // OAUTH2 is tested before STARTTLS and SSL; examples: "IMAP4 SSL" gives 3, "SSL APOP" gives 1,
  // "" gives 0.
  if (has("OAUTH2")) return has("IMAP") ? 7 : 6;
  if (has("STARTTLS")) return has("IMAP") ? 5 : 4;
  if (!has("SSL")) return 0;
  if (has("APOP")) return 1;
  return has("IMAP") ? 3 : 2;
}

int SendLoginChoice(const std::string& value) {
  std::string v = AsciiUpper(value);
  auto has = [&v](const char* word) { return v.find(word) != std::string::npos; };
  // Examples: "OAUTH2 STARTTLS" gives 5, "SSL" gives 2, "CRAM-MD5" gives 1.
  if (has("OAUTH2")) return has("STARTTLS") ? 5 : 4;
  if (has("STARTTLS")) return 3;
  if (has("SSL")) return 2;
  return has("CRAM-MD5") ? 1 : 0;
}

void TEMailAccount::LoadFromFile(const std::string& path, bool headerOnly) {
  // FileName is set even when the read fails, so a later save writes to this path.
  FileName = path;
  UIDLs.Clear();
  std::vector<std::string> lines;
  LoadTextLines(lines, path);  // unreadable: an empty account
  size_t blank = FirstEmptyLine(lines);
  if (blank < lines.size()) {
    if (!headerOnly)
      for (size_t i = blank + 1; i < lines.size(); ++i) UIDLs.Append(lines[i]);
    // The header is cut before parsing, so UIDL lines that hold "=" never become keys.
    lines.resize(blank);
  }
  ParseAccountKeys(*this, lines);
  // Drops the empty lines that followed the separator.
  UIDLs.RemoveEmpty();
}

void TEMailAccount::Reload() {
  // Rereads only the header; UIDLs and FileName stay as they are, and nothing changes when the
  // file is missing or unreadable.
  if (FileName.empty() || !FileExists(FileName)) return;
  std::vector<std::string> lines;
  if (!LoadTextLines(lines, FileName)) return;
  lines.resize(FirstEmptyLine(lines));
  std::string keep = scrambled_;  // the scrambled form, never the clear text
  scrambled_.clear();
  ParseAccountKeys(*this, lines);
  scrambled_ = std::move(keep);
}

std::string TEMailAccount::GetFileName() {
  // Once set, the name is kept for good, even if DispName changes later.
  if (!FileName.empty()) return FileName;
  return GetFileName(AccountsFolder());
}

std::string TEMailAccount::GetFileName(const std::string& accountsFolder) {
  if (!FileName.empty()) return FileName;
  // Each listed character becomes "~" plus two hex digits, for example "a/b" becomes "a~2Fb"; "~"
  // is in the list as well, so escaped text stays unambiguous.
  static const std::string kEscaped = "\"*,/:;<>?\\|~";
  std::string base;
  for (char c : DispName) {
    if (kEscaped.find(c) != std::string::npos) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "~%02X", static_cast<unsigned char>(c));
      base += hex;
    } else {
      base += c;
    }
  }
  std::string name = base + ".txt";
  // Keep counting past any limit: taking a name that exists would overwrite another account.
  for (unsigned i = 0; FileExists(JoinPath(accountsFolder, name)); ++i)
    name = base + ".(" + std::to_string(i) + ").txt";
  // Storing the chosen path makes later calls return the same name.
  FileName = JoinPath(accountsFolder, name);
  return FileName;
}

// Writes editor strings as they are, while rereading the file keeps its UIDL part and any unknown
// keys. With appendEmpty false, an empty field deletes its key.
bool TEMailAccount::SaveAccountFile(const TAccountEditorValues& v, const std::string& path) {
  std::vector<std::string> lines;
  if (!ReadExisting(path, lines)) return false;
  // A new file gets a title line and the empty separator line, so keys are inserted before it.
  if (!FileExists(path)) lines = {std::string("{ ") + kProgramTitle + " }", ""};
  const std::pair<const char*, const std::string*> keys[] = {
      {"DispName", &v.DispName},
      {"POP3Host", &v.POP3Host},
      {"POP3Port", &v.POP3Port},
      {"POP3User", &v.POP3User},
      {"POP3Login", &v.POP3Login},
      {"SMTPHost", &v.SMTPHost},
      {"SMTPPort", &v.SMTPPort},
      {"SMTPFrom", &v.SMTPFrom},
      {"SMTPLogin", &v.SMTPLogin},
      {"SMTPSubjectEncoding", &v.SMTPSubjectEncoding},
      {"SMTPTextEncoding", &v.SMTPTextEncoding},
      {"SMTPFilenameEncoding", &v.SMTPFilenameEncoding},
      {"SMTPFileExtProtection", &v.SMTPFileExtProtection},
      {"SMTPSignature", &v.SMTPSignature},
      {"MLPreFix", &v.MLPreFix},
      {"SentFolder", &v.SentFolder},
  };
  // Every required key is written, even when empty, because SetHeaderKey inserts before the
  // separator.
  for (const auto& [key, value] : keys) SetHeaderKey(lines, key, *value, false);
  // Keys of later features: written when set or already there, so files that do not use them stay as they were.
  std::vector<std::pair<const char*, std::string>> optional = OAuth2Keys(v.OAuth2);
  // Sets the order for these keys: RememberPassword, then the OAuth2 keys, then UseIdle.
  optional.emplace(optional.begin(), "RememberPassword", v.RememberPassword);
  optional.emplace_back("UseIdle", v.UseIdle);
  for (const auto& [key, value] : optional)
    if (!value.empty() || HasHeaderKey(lines, key)) SetHeaderKey(lines, key, value, false);
  return SaveTextLines(lines, path, "UTF-8");
}

bool TEMailAccount::SaveToFile(bool uidlOnly) {
  std::string path = GetFileName();
  std::vector<std::string> lines;
  if (!ReadExisting(path, lines)) return false;
  // With uidlOnly the header is left as read, and only the UIDL part is rewritten.
  if (!uidlOnly) {
    const std::pair<const char*, std::string> keys[] = {
        {"DispName", DispName},
        {"POP3Host", POP3Host},
        {"POP3Port", std::to_string(POP3Port)},
        {"PopOverSsl", Flag(PopOverSsl)},
        {"POP3User", POP3User},
        {"POP3Apop", Flag(POP3Apop)},
        {"ESMTP", Flag(ESMTP)},
        {"SMTPHost", SMTPHost},
        {"SMTPPort", std::to_string(SMTPPort)},
        {"SmtpOverSsl", Flag(SmtpOverSsl)},
        {"SMTPHelo", SMTPHelo},
        {"SMTPAuth", Flag(SMTPAuth)},
        {"SMTPMailFrom", SMTPMailFrom},
        {"SMTPFrom", SMTPFrom},
        {"SMTPSignature", SMTPSignature},
        {"SMTPSubjectEncoding", SMTPSubjectEncoding},
        {"SMTPTextEncoding", SMTPTextEncoding},
        {"SMTPFilenameEncoding", SMTPFilenameEncoding},
        {"SMTPFileExtProtection", SMTPFileExtProtection},
    };
    for (const auto& [key, value] : keys) SetHeaderKey(lines, key, value, true);
  }
  // Drops everything from the first empty line on, then rebuilds the UIDL part from memory; when
  // the file had no empty line, a separator is added.
  lines.resize(FirstEmptyLine(lines));
  lines.emplace_back();
  lines.reserve(lines.size() + UIDLs.size());
  for (const auto& uidl : UIDLs)
    if (!uidl.empty()) lines.push_back(OneLine(uidl));
  return SaveTextLines(lines, path, "");
}

void TEMailAccount::AddUIDL(const std::string& uidl) {
  // Skips a UIDL already present in any letter case; an empty one added here is dropped again by
  // RemoveEmpty.
  if (!UIDLs.Contains(uidl)) UIDLs.Append(uidl);
  UIDLs.RemoveEmpty();
}

bool TEMailAccount::IsNewUIDL(const std::string& uidl) const { return !UIDLs.Contains(uidl); }

void TEMailAccount::KeepOnlyUIDLs(const std::vector<std::string>* keep, const TUidlProgress& progress) {
  // A null list clears every UIDL.
  if (!keep) {
    UIDLs.Clear();
    return;
  }
  std::unordered_set<std::string> wanted;
  wanted.reserve(keep->size());
  for (const auto& k : *keep) wanted.insert(AsciiLower(k));
  const size_t total = UIDLs.size();
  UIDLs.RemoveIf([&](size_t i, const std::string& uidl) {
    // RemoveIf walks downward, so total - i grows: with total 200, i = 190 reports 5.0%, and i = 0
    // reports 100%.
    if (progress && i % 10 == 0) progress(Percent(total - i, total));
    // Compares lower-cased text, so the UIDL check ignores case.
    return wanted.count(AsciiLower(uidl)) == 0;
  });
}

void TEMailAccount::KeepOnlyUIDLsFromListing(const std::vector<std::string>* listing, const TUidlProgress& progress) {
  if (!listing) {
    UIDLs.Clear();
    return;
  }
  std::vector<std::string> ids;
  ids.reserve(listing->size());
  for (const auto& line : *listing) {
    auto space = line.find(' ');
    // Each listing line "number uid" gives its uid; a line without a space is taken whole.
    // Example: "3 abc\r\n" gives "abc".
    std::string id = space == std::string::npos ? line : line.substr(space + 1);
    while (!id.empty() && (id.back() == '\r' || id.back() == '\n')) id.pop_back();
    ids.push_back(std::move(id));
  }
  KeepOnlyUIDLs(&ids, progress);
}

bool PromptPassword(TEMailAccount& account, IUserDialogs& dialogs) {
  std::string title = account.DispName + " のパスワード";
  std::string prompt = account.POP3User + " (" + account.POP3Host + ":" + std::to_string(account.POP3Port) + ")";
  // The current password fills the prompt in advance.
  std::string password = account.GetPassword();
  bool ok = dialogs.InputPassword(title, prompt, password);
  // The password is stored only when the dialog is confirmed; the clear copy is wiped in either
  // case.
  if (ok) account.SetPassword(password);
  Wipe(password);
  return ok;
}

}  // namespace brevilo
