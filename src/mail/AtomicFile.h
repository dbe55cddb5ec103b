// Writing user files without ever leaving a half-written one behind:
// data goes to a temporary file beside the target, is flushed to disk,
// and only then renamed over the target.
#pragma once
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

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

// Whole-file convenience form. False (and the old file intact) on any failure.
bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// Reads a whole file; false when it cannot be opened or read completely.
bool ReadWholeFile(const std::string& path, std::string& data);
// Appends the rest of an open descriptor to data (retrying on EINTR); false on a read error.
bool ReadRestOfFd(int fd, std::string& data);

}  // namespace brevilo
