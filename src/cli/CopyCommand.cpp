// brevilo-cli copy: copies messages into a folder under their standard names.
#include "cli/MailSelection.h"

namespace brevilo::cli {
namespace {

const char* kUsage = "copy FOLDER_OR_ZIP TARGET [FILE...]";

int Run(const TCliArgs& args) {
  return RunFileCommand(args, kUsage, [](TBackupInfo& info, TMailStore& store) {
    return CopyMailsToFolderWorker(info, "", {}, [&store](TViewItem* item) { return store.LoadItemCounted(item); });
  }, true);
}

TCliRegistrar registrar({"copy", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
