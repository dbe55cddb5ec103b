// brevilo-cli import FOLDER FILE...: stores each message file in a mail folder
// under its compact name, as a download would, and prints the name it got.
#include <iostream>

#include "cli/CliCommand.h"
#include "mail/FileUtilsTov.h"
#include "mail/MailFileName.h"

namespace brevilo::cli {
namespace {

int RunImport(const TCliArgs& args) {
  if (args.size() < 2) return Fail("usage: import FOLDER FILE...");
  const std::string& folder = args[0];
  if (!DirectoryExistsLong(folder)) return Fail("no such folder: " + folder);
  int status = 0;
  for (size_t i = 1; i < args.size(); ++i) {
    std::string bytes;
    if (!ReadFileToStream(args[i], bytes)) {
      status = Fail("cannot read " + args[i]);
      continue;
    }
    const std::string stored = SaveMessageToFolder(bytes, folder);
    if (!stored.empty() && stored[0] == '*') {
      status = Fail("cannot store " + args[i] + ": " + stored);
      continue;
    }
    std::cout << stored << "\n";
  }
  return status;
}

const TCliRegistrar kImport({"import", "import FOLDER FILE...   store message files under their compact names",
                             RunImport});

}  // namespace
}  // namespace brevilo::cli
