// Writing user files without ever leaving a half-written one behind:
// data goes to a temporary file beside the target, is flushed to disk,
// and only then renamed over the target.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

class TAtomicFileWriter {
 public:
  // Creates a temporary file in the target's folder. Check Ok() afterwards.
  explicit TAtomicFileWriter(std::string targetPath);
  ~TAtomicFileWriter();  // removes the temporary file unless Commit succeeded
  TAtomicFileWriter(const TAtomicFileWriter&) = delete;
  TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;

  bool Ok() const { return fd_ >= 0 && !failed_; }
  bool Write(std::string_view data);
  // Flushes, syncs and renames over the target. False leaves the target untouched.
  bool Commit();
  const std::string& Error() const { return error_; }
  const std::string& TempPath() const { return tempPath_; }

  // Test hook: runs between the flush and the rename; returning false fails the commit.
  static std::function<bool(const std::string& tempPath)> BeforeRenameHook;

 private:
  std::string target_;
  std::string tempPath_;
  std::string error_;
  int fd_ = -1;
  bool failed_ = false;
  bool committed_ = false;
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

// Reads a whole file; false when it cannot be opened or read completely.
bool ReadWholeFile(const std::string& path, std::string& data);
// Appends the rest of an open descriptor to data (retrying on EINTR); false on a read error.
bool ReadRestOfFd(int fd, std::string& data);

}  // namespace brevilo
