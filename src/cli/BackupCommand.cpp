// brevilo-cli backup: copies messages under their own names, with the tree file.
#include "cli/MailSelection.h"

namespace brevilo::cli {
namespace {

const char* kUsage = "backup FOLDER_OR_ZIP TARGET [FILE...]";

int Run(const TCliArgs& args) { return RunFileCommandCli(args, kUsage, TFileCommand::Backup); }

TCliRegistrar registrar({"backup", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
