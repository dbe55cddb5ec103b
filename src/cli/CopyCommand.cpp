// brevilo-cli copy: copies messages into a folder under their standard names.
#include "cli/MailSelection.h"

namespace brevilo::cli {
namespace {

const char* kUsage = "copy FOLDER_OR_ZIP TARGET [FILE...]";

int Run(const TCliArgs& args) { return RunFileCommandCli(args, kUsage, TFileCommand::Copy); }

TCliRegistrar registrar({"copy", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
