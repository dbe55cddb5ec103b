// The one way this program writes a user file: the data goes to a temporary
// file beside the target, is flushed to disk, and only then renamed over the
// target (or, when nothing may be replaced, renamed only if the name is still
// free); then the folder is flushed so the rename itself survives a crash.
// A replaced file keeps its permissions; the temporary file never outlives a
// failure.
#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

class TAtomicFileWriter {
 public:
  enum TMode { Replace, NoReplace };

  // Creates a temporary file in the target's folder. Check Ok() afterwards.
  // NoReplace: Commit never touches a file that holds the name by then.
  explicit TAtomicFileWriter(std::string targetPath, TMode mode = Replace);
  ~TAtomicFileWriter();  // removes the temporary file unless Commit succeeded
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  bool Ok() const { return fd_ >= 0 && !failed_; }
  bool Write(std::string_view data);
  // Access and write time the file has when it appears under its name.
  void SetTimes(const timespec& access, const timespec& write);
  // Flushes, syncs and renames into place. False leaves the target untouched.
  bool Commit();
  // Drops the temporary file; the target stays as it was.
  void Abandon();
  // A NoReplace commit failed because the name was taken.
  bool TargetExists() const { return targetExists_; }

  // The temporary file's descriptor (-1 after Commit or Abandon), for
  // callers that read back or seek in what they wrote.
  int Handle() const { return fd_; }
  void MarkFailed(const std::string& error);
  const std::string& Error() const { return error_; }
  const std::string& TempPath() const { return tempPath_; }

  // Test hook: runs between the flush and the rename; returning false fails the commit.
  static std::function<bool(const std::string& tempPath)> BeforeRenameHook;

 private:
  bool Fail(const std::string& what, int err);
  bool MoveIntoPlace();

  std::string target_;
  std::string tempPath_;
  std::string error_;
  TMode mode_;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
  bool targetExists_ = false;
  bool hasTimes_ = false;
  timespec times_[2]{};
};

// While a batch exists on a thread, atomic commits on that thread leave the
// flush of their folder to it, so a folder that receives many files is flushed
// once. The files themselves are always flushed. Whoever records anything
// about the files (a list of downloaded ids) calls Flush first.
class TFolderSyncBatch {
 public:
  TFolderSyncBatch();
  ~TFolderSyncBatch();  // flushes what is left
  TFolderSyncBatch(const TFolderSyncBatch&) = delete;
  TFolderSyncBatch& operator=(const TFolderSyncBatch&) = delete;
  // Flushes every folder noted so far; false when one could not be flushed.
  bool Flush();
  // The batch of this thread, nullptr when none.
  static TFolderSyncBatch* Current();
  void Note(const std::string& folder);

 private:
  std::vector<std::string> folders_;
  TFolderSyncBatch* previous_;
};

// Whole-file convenience form. False (and the old file intact) on any failure.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// A new file that must not replace anything; times (access, write) when given.
enum class TNewFileResult { Written, Exists, Failed };
TNewFileResult WriteNewFileAtomic(const std::string& path, std::string_view data, const timespec* times = nullptr,
                                  std::string* error = nullptr);

// Whether a name in a folder is one of the writer's temporary files
// (".name.tmpXXXXXX").
bool IsAtomicTempName(std::string_view name);
// Removes such a file when a writer that was killed left it behind: one whose
// inode has not changed for staleSeconds (a live writer's file keeps changing;
// its file times may be set back on purpose, its change time cannot).
// True when it was removed.
bool RemoveStaleAtomicTemp(const std::string& folder, std::string_view name, long staleSeconds = 3600);

// Reads a whole file; false when it cannot be opened or read completely.
bool ReadWholeFile(const std::string& path, std::string& data);
// Appends the rest of an open descriptor to data (retrying on EINTR); false on a read error.
bool ReadRestOfFd(int fd, std::string& data);

}  // namespace brevilo
