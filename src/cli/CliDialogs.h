// IUserDialogs for the command line: no windows. Messages go to stderr and
// take their default answer; a password comes from --password-fd N or from a
// no-echo prompt on the terminal; a save dialog answers --output or the
// offered name when that does not exist yet.
#pragma once
#include <string>

#include "cli/CliCommand.h"
#include "mail/UserDialogs.h"

namespace brevilo::cli {

class TCliDialogs : public IUserDialogs {
 public:
  // Takes --password-fd N, --yes and --output PATH from args.
  static TCliDialogs FromArgs(TCliArgs& args);

  int passwordFd = -1;    // read the password from this descriptor (one line); -1: the terminal
  bool assumeYes = false;  // answer Yes/OK to questions instead of their default
  std::string savePath;   // answer of the next save dialog
  bool quiet = false;     // do not print message boxes

  TDialogResult MessageBox(const TMessageBoxRequest& request) override;
  bool InputText(const std::string& title, const std::string& prompt, std::string& value) override;
  int ChooseFromList(const std::string& title, const std::vector<std::string>& entries, int initial) override;
  std::vector<std::string> OpenFiles(const TFileDialogRequest& request, bool multiple) override;
  std::string SaveFile(const TFileDialogRequest& request) override;
  std::string ChooseFolder(const TFileDialogRequest& request) override;
  bool InputPassword(const std::string& title, const std::string& prompt, std::string& password) override;
};

// Reads one line (without its line end) from fd; false when nothing could be read.
bool ReadPasswordLine(int fd, std::string& password);

// Takes --data-dir DIR from args and sets up the data folder. False (with a message) on failure.
bool SetUpDataFolder(TCliArgs& args);

}  // namespace brevilo::cli
