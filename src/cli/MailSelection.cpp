/*
 * These are the shared steps of the file commands that copy or save a store's messages into a
 * target folder. RunFileCommandCli opens the store and uses SelectMails to turn the file names on
 * the command line into items. It makes the target folder and runs the command's flow with
 * command-line dialogs and a loader bound to the open store. It then prints the result's counters
 * through PrintSummary.
 */
#include "cli/MailSelection.h"

#include <iostream>

#include "cli/CliDialogs.h"
#include "cli/StoreRows.h"
#include "mail/FileUtilsTov.h"
#include "mail/TextCompare.h"

namespace brevilo::cli {

// Each name is looked up by a linear scan, so the cost is names times items. The first item whose
// path below the folder or whose name matches wins. A name given twice yields the same item twice.
// On an unknown name, items keeps the matches found so far.
bool SelectMails(TMailStore& store, const std::vector<std::string>& names, std::vector<TViewItem*>& items,
                 std::string& missing) {
  items.clear();
  if (names.empty()) {
    for (const auto& item : store.AllItems()) items.push_back(item.get());
    return true;
  }
  for (const std::string& name : names) {
    TViewItem* found = nullptr;
    for (const auto& item : store.AllItems()) {
      std::string_view relative = std::string_view(item->FileName).substr(store.CurrentFolder.size());
      if (AsciiEqualsIgnoreCase(relative, name) || AsciiEqualsIgnoreCase(TMailStore::NameOf(*item), name)) {
        found = item.get();
        break;
      }
    }
    if (!found) {
      missing = name;
      return false;
    }
    items.push_back(found);
  }
  return true;
}

void PrintSummary(const TBackupInfo& info) {
  std::string text = SummaryText(info);
  // Windows line breaks in the summary become plain newlines, for example "a\r\nb" becomes "a\nb".
  for (size_t p; (p = text.find("\r\n")) != std::string::npos;) text.replace(p, 2, "\n");
  std::cout << text << "\n";
}

int RunFileCommandCli(const TCliArgs& input, const char* usage, TFileCommand command) {
  TCliArgs args = input;
  // A source and a target are required; message names are optional, and none means every message.
  if (args.size() < 2) return Fail(std::string("usage: ") + usage);
  auto open = OpenStore(args[0], false);
  if (!open) return 1;
  TMailStore& store = open->store;
  TBackupInfo info;
  info.TargetPath = args[1];
  std::string missing;
  if (!SelectMails(store, std::vector<std::string>(args.begin() + 2, args.end()), info.Mails, missing))
    return Fail("no message " + missing + " in " + args[0]);
  // A target that is the store's own folder is not created; any other path is created with all its
  // parents.
  if (!SameFolderPath(info.TargetPath, store.CurrentFolder) && !ForceDirectoriesLong(info.TargetPath))
    return Fail("Unable to create folder \"" + info.TargetPath + "\"");
  TCliDialogs dialogs;
  TFileFlowContext ctx(dialogs);
  ctx.CurrentFolder = store.CurrentFolder;
  ctx.ArchiveMode = store.ArchiveMode;
  // The loader holds a reference to the store, which lives in open until this function returns.
  ctx.Loader = [&store](TViewItem* item) { return store.LoadItemCounted(item); };
  const TFileFlowResult result = RunFileCommand(ctx, command, std::move(info));
  if (result.End == TFlowEnd::Stopped) return Fail(result.Message);
  PrintSummary(result.Info);
  // The exit status is 1 if any read or write failed: 0 read failures plus 2 write failures gives
  // 1.
  return result.Info.FailedRead + result.Info.FailedWrite == 0 ? 0 : 1;
}

}  // namespace brevilo::cli
