// brevilo-cli zip: writes messages of a folder (or archive) into a new archive.
#include <iostream>

#include "cli/MailSelection.h"
#include "cli/StoreRows.h"
#include "store/MakeZip.h"

namespace brevilo::cli {
namespace {

const char* kUsage = "zip OUT.zip FOLDER_OR_ZIP [FILE...] [--ansi]";

int Run(const TCliArgs& input) {
  TCliArgs args = input;
  const bool ansi = TakeFlag(args, "--ansi");
  if (args.size() < 2) return Fail(std::string("usage: ") + kUsage);
  auto open = OpenStore(args[1], false);
  if (!open) return 1;
  TMailStore& store = open->store;
  TBackupInfo info;
  info.TargetPath = args[0];
  if (ZipTargetIsOpenStore(info.TargetPath, store.CurrentFolder))
    return Fail("表示中のフォルダと同じフォルダにはコピーできません");
  std::string missing;
  if (!SelectMails(store, std::vector<std::string>(args.begin() + 2, args.end()), info.Mails, missing))
    return Fail("no message " + missing + " in " + args[1]);
  if (info.Mails.empty()) return Fail("abnormal ERROR: List.Count = 0");
  TMakeZipOptions options;
  options.UseUtf8 = !ansi;
  store.Archives->Release();  // MakeZip opens the source archive itself
  TMakeZipResult result = MakeZip(info, store.CurrentFolder, store.ArchiveMode, options);
  std::cout << "File Count = " << info.Mails.size() << "\nZipped: " << result.Written << "\n";
  if (!result.Error.empty()) return Fail(result.Error);
  return result.Completed ? 0 : 1;
}

TCliRegistrar registrar({"zip", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
