// File helpers that every access to stored messages goes through. Paths of any
// length work (Linux has no short-path limit to work around). Files that are
// written are replaced whole: the new bytes go to a temporary file beside the
// target and are renamed over it, so a failure never leaves a half file.
#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "mail/AtomicFile.h"
#include "mail/MailDate.h"

namespace brevilo {

struct TFileInfo {
  std::int64_t Size = 0;
  timespec AccessTime{};
  timespec WriteTime{};
};

// True when the path exists and is not a directory.
bool FileExistsLong(const std::string& path);
// True when the path (trailing "/" ignored) is a directory.
bool DirectoryExistsLong(const std::string& path);
// Creates the directory and its missing parents; true when it exists afterwards.
bool ForceDirectoriesLong(const std::string& path);
// Size of the file; 0 when it is missing, a directory or a hidden entry.
std::int64_t FileSizeLong(const std::string& path);
// Sets access and write time to a local date-time.
bool SetFileTimesLong(const std::string& path, TDateTime localTime);
// Appends the full paths of the folder's files matching mask (case-insensitive
// shell pattern such as "*.eml"); directories and hidden entries are skipped.
void ListFilesLong(const std::string& folder, const std::string& mask, std::vector<std::string>& list);
// Replaces the file with the bytes; sets both times when date is not 0.
// True when all bytes are in place.
bool WriteBufferToFile(const std::string& path, std::string_view bytes, TDateTime date = 0);
// Reads the whole file; info (optional) gets its size and times.
bool ReadFileToStream(const std::string& path, std::string& stream, TFileInfo* info = nullptr);
// Replaces the file with the bytes; copies the given times when info is set.
bool WriteStreamToFile(const std::string& path, std::string_view stream, const TFileInfo* info = nullptr);
// Copies a whole file with its times: 0 success, 1 read failed, 2 write failed.
int CopyFileLong(const std::string& source, const std::string& dest);
// This program's own path ("" when it cannot be found or is over 4096 bytes).
std::string ExecutablePath();

// Errors of TFileStream_TOV; what() is the user-facing message.
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Open modes: one access value, optionally or'ed with one sharing value
// (sharing is advisory on this platform and not enforced), or fmCreate.
enum : unsigned {
  fmOpenRead = 0x0000,
  fmOpenWrite = 0x0001,
  fmOpenReadWrite = 0x0002,
  fmShareExclusive = 0x0010,
  fmShareDenyWrite = 0x0020,
  fmShareDenyRead = 0x0030,
  fmShareDenyNone = 0x0040,
  fmCreate = 0xFF00,
};

enum class TSeekOrigin { Beginning, Current, End };

// A byte stream over one file. fmCreate writes a new file beside the target
// and puts it in place on Commit, or on destruction when every write succeeded
// and no exception is unwinding; otherwise the target stays as it was.
// Opening failures throw EFCreateError / EFOpenError.
class TFileStream_TOV {
 public:
  TFileStream_TOV(const std::string& fileName, unsigned mode);
  ~TFileStream_TOV();
  TFileStream_TOV(const TFileStream_TOV&) = delete;
  TFileStream_TOV& operator=(const TFileStream_TOV&) = delete;

  // Bytes moved; 0 on a system error.
  std::int64_t Read(void* buffer, std::int64_t count);
  std::int64_t Write(const void* buffer, std::int64_t count);
  // New position, -1 on error.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin);
  bool SetSize(std::int64_t size);
  std::int64_t Size() const;
  std::int64_t Position() const;
  // Created files only: puts the new file in place now. True when it is there.
  bool Commit();
  // Created files only: drops the new file; the target stays as it was.
  void Abandon();

  const std::string& FileName() const { return fileName_; }
  int Handle() const { return fd_; }

 private:
  std::string fileName_;
  std::unique_ptr<TAtomicFileWriter> created_;  // fmCreate: the file being written
  int fd_ = -1;
  bool failed_ = false;
  int uncaught_ = 0;
};

}  // namespace brevilo
