// brevilo-cli fetch: lists, downloads and deletes the messages on an account's
// POP3 or IMAP4 server, like the server mailbox window. The password comes from
// --password-fd N or a no-echo prompt on the terminal, never from the command line.
#include <sys/stat.h>

#include <iostream>

#include "accounts/KeyringPassword.h"
#include "accounts/EMailAccount.h"
#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"
#include "mail/HeaderAccess.h"
#include "mail/MailFileName.h"
#include "transport/Imap4Thread.h"
#include "transport/MailboxController.h"

namespace brevilo::cli {
namespace {

// True only when stat succeeds and reports a directory; a missing path or a plain file gives
// false.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Each option is taken out of a copy of the arguments, and anything left over is an error. The
// steps run in a fixed order: folder list, then listing (or collecting new ids), then download,
// then delete.
int RunFetch(const TCliArgs& input) {
  TCliArgs args = input;
  TCliDialogs dialogs = TCliDialogs::FromArgs(args);
  std::string accountPath, folder, imapFolder;
  TakeOption(args, "--account", accountPath);
  TakeOption(args, "--folder", folder);
  TakeOption(args, "--imap-folder", imapFolder);
  bool list = TakeFlag(args, "--list");
  bool onlyNew = TakeFlag(args, "--new");
  bool folders = TakeFlag(args, "--folders");
  bool showLog = TakeFlag(args, "--log");
  std::vector<std::string> uids = TakeValues(args, "--uid");
  std::vector<std::string> deletes = TakeValues(args, "--delete");
  if (!args.empty()) return Fail("unknown argument: " + args.front());
  if (accountPath.empty()) return Fail("fetch needs --account FILE");
  // With no action option, listing is the default, so a bare --account FILE lists the server
  // mailbox.
  if (!list && !onlyNew && !folders && uids.empty() && deletes.empty()) list = true;
  // Only downloading needs a folder, and --new counts as downloading even if the server has no new
  // message; --list, --folders or --delete alone run without --folder.
  if ((onlyNew || !uids.empty()) && (folder.empty() || !IsDirectory(folder)))
    return Fail("downloading needs --folder DIR (an existing folder)");
  struct stat st {};
  // The account file's existence is checked here, before LoadFromFile is called on it.
  if (stat(accountPath.c_str(), &st) != 0) return Fail("no such account file: " + accountPath);

  TEMailAccount account;
  account.LoadFromFile(accountPath, false);
  if (account.POP3Host.empty()) return Fail("the account has no receive server");
  if (folders && !account.Imap4) return Fail("--folders needs an IMAP4 account");
  // The password is settled before any server request, so a missing password fails without
  // contacting the server.
  if (!EnsureAccountPassword(account, dialogs, false)) return Fail("no password given");

  // The same controller as the server mailbox window, run on this thread.
  TMailboxController box(account);
  // Every request gets the --imap-folder name, so all steps address the same server folder. With
  // --log, the controller's log is printed after each step, even a failed one. A failure prints
  // the step name and the outcome's message, and the caller then returns 1.
  auto run = [&](TMailboxRequest request, const std::string& what,
                 const std::function<void(const TMailboxEvent&)>& observe = {}) {
    request.folder = imapFolder;
    const TRunOutcome outcome = RunMailboxCommand(box, request, observe);
    if (showLog) std::cerr << box.LastLog() << "\n";
    if (outcome.Ok()) return true;
    Fail(what + ": " + outcome.Message());
    return false;
  };

  if (folders) {
    std::vector<std::string> names;
    // Folder names arrive as events; if several Folders events came, the last list wins.
    if (!run({.command = TMailboxCommand::FolderList}, "フォルダ一覧", [&](const TMailboxEvent& e) {
          if (e.kind == TMailboxEvent::TKind::Folders) names = e.list;
        }))
      return 1;
    // Each folder is printed twice on a line, first as the server spells it and then decoded,
    // separated by a tab.
    for (const auto& n : names) std::cout << n << "\t" << DecodeMailboxName(n) << "\n";
  }
  // --new also needs the listing, because the unopened state of each message comes from the listed
  // rows.
  if (list || onlyNew) {
    if (!run({.command = TMailboxCommand::List}, "リスト更新")) return 1;
    for (const auto& row : box.Rows()) {
      // One tab-separated line per message: id, new or old, size, Date, From and Subject. The
      // subject is decoded from the header when it was loaded, and otherwise taken from the row.
      if (list)
        std::cout << row->Uid << "\t" << (row->Unopened ? "new" : "old") << "\t" << row->FileSize << "\t"
                  << TrimBytes(FindHeader(row->Header, "Date:", true)) << "\t"
                  << DecodeHeaderText(FindHeader(row->Header, "From:", true)) << "\t"
                  << (row->HeaderLoaded ? DecodeHeaderText(FindHeader(row->Header, "Subject:", false))
                                        : row->Subject.str())
                  << "\n";
      if (onlyNew && row->Unopened) uids.push_back(row->Uid);
    }
  } else {
    // Ids named on the command line, in the folder named there.
    std::vector<std::string> named = uids;
    // No listing ran in this branch, so the ids to download and the ids to delete are handed to
    // the controller together, tied to the IMAP folder.
    named.insert(named.end(), deletes.begin(), deletes.end());
    box.AdoptIds(named, imapFolder);
  }
  // Downloading runs before deleting, so a message named by both --uid and --delete is stored
  // first.
  if (!uids.empty()) {
    TMailboxRequest get{.command = TMailboxCommand::Download, .uids = uids, .targetFolder = folder,
                        .save = SaverFromPathFunction([](std::string_view bytes, const std::string& dir) {
                          return SaveMessageToFolder(bytes, dir);
                        })};
    // Each stored message's path is printed as it is reported; events without a path print
    // nothing.
    if (!run(get, "ダウンロード", [](const TMailboxEvent& e) {
          if (e.kind == TMailboxEvent::TKind::Stored && !e.path.empty()) std::cout << e.path << "\n";
        }))
      return 1;
  }
  if (!deletes.empty()) {
    if (!run({.command = TMailboxCommand::Delete, .uids = deletes}, "サーバーから削除", [](const TMailboxEvent& e) {
          if (e.kind == TMailboxEvent::TKind::Deleted) std::cout << "deleted " << e.id << "\n";
        }))
      return 1;
  }
  return 0;
}

const TCliRegistrar kFetch({"fetch",
                            "fetch --account FILE --folder DIR [--list | --new | --uid ID...] [--delete ID...] "
                            "[--imap-folder NAME] [--folders] [--log] [--password-fd N]   list, download, delete on the server",
                            RunFetch});

}  // namespace
}  // namespace brevilo::cli
