// The messages a file command works on: all of the store, or the named files.
#pragma once
#include <string>
#include <vector>

#include "cli/CliCommand.h"
#include "store/MailFileFlows.h"
#include "store/MailStore.h"

namespace brevilo::cli {

// Items of the named files (name without folder, or member path inside an
// archive; ASCII case-insensitive), in the given order; every item of the store
// when names is empty. False with the unknown name in missing.
bool SelectMails(TMailStore& store, const std::vector<std::string>& names, std::vector<TViewItem*>& items,
                 std::string& missing);

// Prints the summary counters, one a line.
void PrintSummary(const TBackupInfo& info);

// Shared body of copy, backup and save-as-folder: opens the store, selects
// the named messages, makes the target folder and runs the command's flow
// after its questions (the names are the answer), then prints the summary.
// Exit status 1 when the target was refused or a message failed.
int RunFileCommandCli(const TCliArgs& input, const char* usage, TFileCommand command);

}  // namespace brevilo::cli
