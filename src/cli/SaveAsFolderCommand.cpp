// brevilo-cli save-as-folder: each message as a folder of readable files.
#include "cli/MailSelection.h"

namespace brevilo::cli {
namespace {

const char* kUsage = "save-as-folder FOLDER_OR_ZIP TARGET [FILE...]";

int Run(const TCliArgs& args) { return RunFileCommandCli(args, kUsage, TFileCommand::SaveAsFolder); }

TCliRegistrar registrar({"save-as-folder", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
