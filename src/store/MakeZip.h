// Writing the messages of a list into a new ZIP archive.
#pragma once
#include <functional>
#include <string>

#include "store/MailFileOps.h"

namespace brevilo {

struct TMakeZipOptions {
  bool UseUtf8 = true;                  // names in UTF-8 (bit 11), else the system code page
  uint64_t InMemSize = 64ull << 20;     // larger messages are deflated through a temporary file
  // Before each member with its name; false stops the run (what was written stays a valid archive).
  std::function<bool(const std::string& memberName)> OnMember;
  TDebugCallback Debug;
};

struct TMakeZipResult {
  size_t Written = 0;
  bool Completed = false;  // every message was written
  std::string Error;       // why the run stopped early ("" when cancelled or completed)
};

// Writes info.Mails (in order) into the archive info.TargetPath. Members are
// named by the message's file name without folder. currentFolder/archiveMode
// describe the open store: messages of a folder are read from their files
// (time: the file's last write), members of an open archive are copied out of
// it (time: the member's own). info.Copied receives the number written.
TMakeZipResult MakeZip(TBackupInfo& info, const std::string& currentFolder, bool archiveMode,
                       const TMakeZipOptions& options);

// "表示中のフォルダと同じフォルダにはコピーできません" when the target is the open archive itself.
bool ZipTargetIsOpenStore(const std::string& target, const std::string& currentFolder);

}  // namespace brevilo
