// brevilo-cli fetch: lists, downloads and deletes the messages on an account's
// POP3 or IMAP4 server, like the server mailbox window. The password comes from
// --password-fd N or a no-echo prompt on the terminal, never from the command line.
#include <sys/stat.h>

#include <iostream>

#include "accounts/KeyringPassword.h"
#include "accounts/EMailAccount.h"
#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"
#include "transport/Imap4Thread.h"
#include "transport/MailboxDownload.h"

namespace brevilo::cli {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int RunFetch(const TCliArgs& input) {
  TCliArgs args = input;
  TCliDialogs dialogs = TCliDialogs::FromArgs(args);
  std::string accountPath, folder, imapFolder;
  TakeOption(args, "--account", accountPath);
  TakeOption(args, "--folder", folder);
  bool hasImapFolder = TakeOption(args, "--imap-folder", imapFolder);
  bool list = TakeFlag(args, "--list");
  bool onlyNew = TakeFlag(args, "--new");
  bool folders = TakeFlag(args, "--folders");
  bool showLog = TakeFlag(args, "--log");
  std::vector<std::string> uids = TakeValues(args, "--uid");
  std::vector<std::string> deletes = TakeValues(args, "--delete");
  if (!args.empty()) return Fail("unknown argument: " + args.front());
  if (accountPath.empty()) return Fail("fetch needs --account FILE");
  if (!list && !onlyNew && !folders && uids.empty() && deletes.empty()) list = true;
  if ((onlyNew || !uids.empty()) && (folder.empty() || !IsDirectory(folder)))
    return Fail("downloading needs --folder DIR (an existing folder)");
  struct stat st {};
  if (stat(accountPath.c_str(), &st) != 0) return Fail("no such account file: " + accountPath);

  TEMailAccount account;
  account.LoadFromFile(accountPath, false);
  if (account.POP3Host.empty()) return Fail("the account has no receive server");
  if (folders && !account.Imap4) return Fail("--folders needs an IMAP4 account");
  if (!EnsureAccountPassword(account, dialogs, false)) return Fail("no password given");

  TMailboxSession session(account);
  if (hasImapFolder) session.ImapFolder = imapFolder;
  int status = 0;
  auto report = [&](bool ok, const std::string& what) {
    if (showLog) std::cerr << session.Log << "\n";
    if (session.PasswordRefused) {
      status = Fail("ERROR: パスワード (the server refused the login)");
      return false;
    }
    if (!ok) {
      status = Fail(what + " failed\n" + session.ErrorLog);
      return false;
    }
    return true;
  };

  if (folders) {
    std::vector<std::string> names;
    if (report(session.ListFolders(names), "folder list"))
      for (const auto& n : names) std::cout << n << "\t" << DecodeMailboxName(n) << "\n";
  }
  if (status == 0 && (list || onlyNew)) {
    std::vector<TServerMessage> rows;
    if (report(session.List(rows), "listing")) {
      for (const auto& r : rows) {
        if (list)
          std::cout << r.Uid << "\t" << (r.New ? "new" : "old") << "\t" << r.Size << "\t" << r.Date << "\t"
                    << r.From << "\t" << r.Subject << "\n";
        if (onlyNew && r.New) uids.push_back(r.Uid);
      }
    }
  }
  if (status == 0 && !uids.empty()) {
    std::vector<std::string> stored;
    bool ok = session.Download(uids, folder, stored);
    for (const auto& path : stored) std::cout << path << "\n";
    report(ok, "download");
  }
  if (status == 0 && !deletes.empty()) {
    std::vector<std::string> deleted;
    bool ok = session.Delete(deletes, deleted);
    for (const auto& id : deleted) std::cout << "deleted " << id << "\n";
    report(ok, "delete");
  }
  return status;
}

const TCliRegistrar kFetch({"fetch",
                            "fetch --account FILE --folder DIR [--list | --new | --uid ID...] [--delete ID...] "
                            "[--imap-folder NAME] [--folders] [--log] [--password-fd N]   list, download, delete on the server",
                            RunFetch});

}  // namespace
}  // namespace brevilo::cli
