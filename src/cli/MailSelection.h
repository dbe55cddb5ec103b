// The messages a file command works on: all of the store, or the named files.
#pragma once
#include <string>
#include <vector>

#include "cli/CliCommand.h"
#include "store/MailFileOps.h"
#include "store/MailStore.h"

namespace brevilo::cli {

// Items of the named files (name without folder, or member path inside an
// archive; ASCII case-insensitive), in the given order; every item of the store
// when names is empty. False with the unknown name in missing.
bool SelectMails(TMailStore& store, const std::vector<std::string>& names, std::vector<TViewItem*>& items,
                 std::string& missing);

// Prints the summary counters, one a line.
void PrintSummary(const TBackupInfo& info);

// Shared body of copy, backup and save-as-folder: opens the store, checks the
// target, runs the worker and prints the summary. Exit status 1 when a message failed.
int RunFileCommand(const TCliArgs& input, const char* usage,
                   bool (*worker)(TBackupInfo& info, TMailStore& store), bool sameFolderIsError);

}  // namespace brevilo::cli
