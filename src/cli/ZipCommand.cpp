// brevilo-cli zip: writes messages of a folder (or archive) into a new archive.
#include <iostream>

#include "cli/CliDialogs.h"
#include "cli/MailSelection.h"
#include "cli/StoreRows.h"

namespace brevilo::cli {
namespace {

const char* kUsage = "zip OUT.zip FOLDER_OR_ZIP [FILE...] [--ansi]";

// args[0] is the output archive, args[1] the source, and anything after that names the messages.
int Run(const TCliArgs& input) {
  TCliArgs args = input;
  const bool ansi = TakeFlag(args, "--ansi");
  if (args.size() < 2) return Fail(std::string("usage: ") + kUsage);
  auto open = OpenStore(args[1], false);
  if (!open) return 1;
  TMailStore& store = open->store;
  TBackupInfo info;
  info.TargetPath = args[0];
  std::string missing;
  if (!SelectMails(store, std::vector<std::string>(args.begin() + 2, args.end()), info.Mails, missing))
    return Fail("no message " + missing + " in " + args[1]);
  // An empty selection is refused before anything is written.
  if (info.Mails.empty()) return Fail("abnormal ERROR: List.Count = 0");
  TMakeZipOptions options;
  options.UseUtf8 = !ansi;
  store.Archives->Release();  // the writer opens the source archive itself
  TCliDialogs dialogs;
  TFileFlowContext ctx(dialogs);
  ctx.CurrentFolder = store.CurrentFolder;
  ctx.ArchiveMode = store.ArchiveMode;
  const TFileFlowResult result = RunMakeZip(ctx, std::move(info), options);
  // Stopped fails without counts; Failed prints the counts before failing; any other end than Done
  // exits with 1.
  if (result.End == TFlowEnd::Stopped) return Fail(result.Message);
  std::cout << "File Count = " << result.Info.Mails.size() << "\nZipped: " << result.Info.Copied << "\n";
  if (result.End == TFlowEnd::Failed) return Fail(result.Message);
  return result.End == TFlowEnd::Done ? 0 : 1;
}

TCliRegistrar registrar({"zip", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
