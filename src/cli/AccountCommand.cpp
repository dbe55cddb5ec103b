// brevilo-cli account: lists accounts, shows one, prints its UIDLs.
// A password is never printed (none is stored anyway).
#include <dirent.h>

#include <algorithm>
#include <iostream>

#include "accounts/DataFolder.h"
#include "accounts/EMailAccount.h"
#include "accounts/Settings.h"
#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"
#include "mail/TextCompare.h"

namespace brevilo::cli {
namespace {

// Collects the names of files in the accounts folder whose last four characters are ".txt" in any
// case, each also checked with FileExists, and sorts them. A folder that cannot be opened gives an
// empty list. The size > 4 test leaves out a name that is only ".txt".
std::vector<std::string> AccountFiles() {
  std::vector<std::string> names;
  DIR* d = ::opendir(AccountsFolder().c_str());
  if (!d) return names;
  while (auto* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 4 && AsciiEqualsIgnoreCase(name.substr(name.size() - 4), ".txt") &&
        FileExists(JoinPath(AccountsFolder(), name)))
      names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// A bare name is looked up in the accounts folder; anything with a "/" is a path.
std::string AccountPath(const std::string& file) {
  // For example "work.txt" becomes the accounts folder joined with "work.txt", while "./work.txt"
  // is used as given.
  return file.find('/') == std::string::npos ? JoinPath(AccountsFolder(), file) : file;
}

std::string Receive(const TEMailAccount& a) {
  // Imap4 wins first. Otherwise PopOverSsl picks TLS with or without APOP.
  std::string kind = a.Imap4 ? "IMAP4/TLS" : a.PopOverSsl ? (a.POP3Apop ? "POP3/TLS APOP" : "POP3/TLS") : "POP3 APOP";
  // STARTTLS replaces whatever was picked above: Imap4 with PopStartTls prints "IMAP4/STARTTLS".
  if (a.PopStartTls) kind = a.Imap4 ? "IMAP4/STARTTLS" : "POP3/STARTTLS";
  // For example "POP3/TLS user@host:995".
  return kind + " " + a.POP3User + "@" + a.POP3Host + ":" + std::to_string(a.POP3Port);
}

std::string Send(const TEMailAccount& a) {
  // The first true flag wins, in the order STARTTLS, TLS, auth, then plain SMTP.
  std::string kind = a.SmtpStartTls  ? "SMTP/STARTTLS auth"
                     : a.SmtpOverSsl ? "SMTP/TLS auth"
                     : a.SMTPAuth    ? "SMTP auth"
                                     : "SMTP";
  return kind + " " + a.SMTPHost + ":" + std::to_string(a.SMTPPort);
}

int List(TCliArgs& args) {
  bool json = TakeFlag(args, "--json");
  // The current account is stored as a bare file name, compared with each listed name to mark it
  // "* " or "current": true.
  std::string current = ReadSetting(kSettingAccountFileName, "");
  auto names = AccountFiles();
  if (json) std::cout << "[";
  bool first = true;
  for (const auto& name : names) {
    TEMailAccount a;
    a.LoadFromFile(JoinPath(AccountsFolder(), name), true);
    if (json) {
      // A comma goes before every element except the first, so the JSON array has no trailing
      // comma.
      std::cout << (first ? "" : ",") << "\n  {\"file\": " << JsonString(name) << ", \"name\": " << JsonString(a.DispName)
                << ", \"current\": " << (name == current ? "true" : "false") << "}";
    } else {
      std::cout << (name == current ? "* " : "  ") << name << "\t" << a.DispName << "\t" << Receive(a) << "\t"
                << Send(a) << "\n";
    }
    first = false;
  }
  // An empty list prints "[]"; otherwise the bracket closes on its own line after the last
  // element.
  if (json) std::cout << (names.empty() ? "]\n" : "\n]\n");
  return 0;
}

int Show(TCliArgs& args) {
  bool json = TakeFlag(args, "--json");
  // --json has already been removed, so exactly one argument, the file, must remain.
  if (args.size() != 1) return Fail("usage: account show FILE [--json]");
  std::string path = AccountPath(args[0]);
  if (!FileExists(path)) return Fail("no account file " + path);
  TEMailAccount a;
  a.LoadFromFile(path, false);
  // Three fixed tables give both output forms the same field order: text fields, then numbers,
  // then flags.
  const std::pair<const char*, std::string> text[] = {
      {"FileName", a.FileName},
      {"DispName", a.DispName},
      {"POP3Host", a.POP3Host},
      {"POP3User", a.POP3User},
      {"SMTPHost", a.SMTPHost},
      {"SMTPHelo", a.SMTPHelo},
      {"SMTPMailFrom", a.SMTPMailFrom},
      {"SMTPFrom", a.SMTPFrom},
      {"SMTPSignature", a.SMTPSignature},
      {"SMTPSubjectEncoding", a.SMTPSubjectEncoding},
      {"SMTPTextEncoding", a.SMTPTextEncoding},
      {"SMTPFilenameEncoding", a.SMTPFilenameEncoding},
      {"SMTPFileExtProtection", a.SMTPFileExtProtection},
      {"MLPreFix", a.MLPreFix},
  };
  const std::pair<const char*, long> numbers[] = {
      {"POP3Port", a.POP3Port}, {"SMTPPort", a.SMTPPort}, {"UIDLCount", static_cast<long>(a.UIDLs.size())}};
  const std::pair<const char*, bool> flags[] = {{"Imap4", a.Imap4},         {"PopOverSsl", a.PopOverSsl}, {"PopStartTls", a.PopStartTls},
                                                {"POP3Apop", a.POP3Apop},   {"ESMTP", a.ESMTP},
                                                {"SmtpOverSsl", a.SmtpOverSsl}, {"SmtpStartTls", a.SmtpStartTls},
                                                {"SMTPAuth", a.SMTPAuth}};
  if (json) {
    std::cout << "{";
    const char* sep = "\n  ";
    // The comma operator switches sep to ",\n  " after the first field. The later loops reuse it,
    // so every field after the first starts with a comma.
    for (const auto& [k, v] : text) std::cout << sep << JsonString(k) << ": " << JsonString(v), sep = ",\n  ";
    for (const auto& [k, v] : numbers) std::cout << sep << JsonString(k) << ": " << v;
    for (const auto& [k, v] : flags) std::cout << sep << JsonString(k) << ": " << (v ? "true" : "false");
    std::cout << "\n}\n";
  } else {
    for (const auto& [k, v] : text) std::cout << k << ": " << v << "\n";
    for (const auto& [k, v] : numbers) std::cout << k << ": " << v << "\n";
    // The plain form prints flags as 1 or 0, the JSON form as true or false.
    for (const auto& [k, v] : flags) std::cout << k << ": " << (v ? "1" : "0") << "\n";
  }
  return 0;
}

int Uidls(TCliArgs& args) {
  if (args.size() != 1) return Fail("usage: account uidls FILE");
  std::string path = AccountPath(args[0]);
  if (!FileExists(path)) return Fail("no account file " + path);
  TEMailAccount a;
  a.LoadFromFile(path, false);
  // One UIDL per line, in the order the account holds them.
  for (const auto& u : a.UIDLs) std::cout << u << "\n";
  return 0;
}

int RunAccount(const TCliArgs& input) {
  TCliArgs args = input;
  // --data-dir is removed before the sub-command is read, so it may stand anywhere on the line.
  if (!SetUpDataFolder(args)) return 1;
  if (args.empty()) return Fail("usage: account list | show FILE [--json] | uidls FILE");
  std::string sub = args[0];
  args.erase(args.begin());
  if (sub == "list") return List(args);
  if (sub == "show") return Show(args);
  if (sub == "uidls") return Uidls(args);
  return Fail("unknown account command " + sub);
}

// The static registrar adds the command during static initialisation, before main runs.
const TCliRegistrar kAccount({"account",
                              "account list [--json] | show FILE [--json] | uidls FILE [--data-dir DIR]   accounts",
                              RunAccount});

}  // namespace
}  // namespace brevilo::cli
