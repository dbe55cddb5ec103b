/*
 * POSIX file helpers: whole-file writes go through TAtomicFileWriter in WriteWithTimes, and reads
 * use open and fstat directly. TFileStream_TOV holds one descriptor, either its own from open or
 * one lent by a TAtomicFileWriter under fmCreate. For a created file the destructor chooses
 * between Commit and Abandon using failed_ and the count of uncaught exceptions taken at
 * construction. Commit and Abandon both drop the writer and set fd_ to -1, so later Read, Write
 * and Seek calls on the stream do nothing.
 */
#include "mail/FileUtilsTov.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/AtomicFile.h"

namespace brevilo {

namespace {

// Strips only repeated trailing slashes and keeps a lone root: "a//" becomes "a", "/" stays "/".
std::string WithoutTrailingSlash(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool IsHiddenName(std::string_view name) { return !name.empty() && name[0] == '.'; }

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SetTimes(const std::string& path, const timespec& access, const timespec& write) {
  timespec times[2] = {access, write};
  return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace

bool FileExistsLong(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExistsLong(const std::string& path) {
  struct stat st;
  // The empty path is rejected before stat would be called with it.
  return !path.empty() && stat(WithoutTrailingSlash(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ForceDirectoriesLong(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  std::filesystem::create_directories(WithoutTrailingSlash(path), ec);
  // Errors from create_directories are ignored; the result is a fresh existence check, so a
  // directory that already existed also gives true.
  return DirectoryExistsLong(path);
}

std::int64_t FileSizeLong(const std::string& path) {
  struct stat st;
  // The base name decides hiddenness, so "dir/.x" gives 0 even when it is a regular file.
  if (IsHiddenName(BaseName(path)) || stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return st.st_size;
}

bool SetFileTimesLong(const std::string& path, TDateTime localTime) {
  timespec t{LocalDateTimeToUnix(localTime), 0};
  return SetTimes(path, t, t);
}

void ListFilesLong(const std::string& folder, const std::string& mask, std::vector<std::string>& list) {
  // An empty folder is read as "." but the prefix stays empty, so the listed names come back
  // without a folder part.
  std::string dirPath = folder.empty() ? "." : folder;
  DIR* dir = opendir(dirPath.c_str());
  if (!dir) return;
  std::string prefix = folder;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (IsHiddenName(name)) continue;
    // FNM_CASEFOLD makes "*.eml" match "A.EML".
    if (fnmatch(mask.c_str(), entry->d_name, FNM_CASEFOLD) != 0) continue;
    std::string full = prefix + entry->d_name;
    bool isFile = entry->d_type == DT_REG;
    // d_type may be unknown, and a link must be followed: stat decides, so a link to a regular
    // file is listed.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st;
      isFile = stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (isFile) list.push_back(std::move(full));
  }
  closedir(dir);
}

namespace {
bool WriteWithTimes(const std::string& path, std::string_view bytes, const timespec* access, const timespec* write) {
  TAtomicFileWriter writer(path);
  if (access) writer.SetTimes(*access, *write);
  return writer.Write(bytes) && writer.Commit();
}
}  // namespace

bool WriteBufferToFile(const std::string& path, std::string_view bytes, TDateTime date) {
  // A date of 0 skips SetTimes, leaving the times to the writer.
  if (date == 0) return WriteWithTimes(path, bytes, nullptr, nullptr);
  timespec t{LocalDateTimeToUnix(date), 0};
  return WriteWithTimes(path, bytes, &t, &t);
}

bool ReadFileToStream(const std::string& path, std::string& stream, TFileInfo* info) {
  stream.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return false;
  }
  if (info) {
    info->Size = st.st_size;
    info->AccessTime = st.st_atim;
    info->WriteTime = st.st_mtim;
  }
  stream.reserve(static_cast<size_t>(st.st_size));
  bool ok = ReadRestOfFd(fd, stream);
  close(fd);
  return ok;
}

bool WriteStreamToFile(const std::string& path, std::string_view stream, const TFileInfo* info) {
  return info ? WriteWithTimes(path, stream, &info->AccessTime, &info->WriteTime)
              : WriteWithTimes(path, stream, nullptr, nullptr);
}

int CopyFileLong(const std::string& source, const std::string& dest) {
  std::string data;
  TFileInfo info;
  if (!ReadFileToStream(source, data, &info)) return 1;
  // A read failure returns 1 before anything is written to dest.
  return WriteStreamToFile(dest, data, &info) ? 0 : 2;
}

std::string ExecutablePath() {
  // readlink neither adds a NUL nor reports truncation; a result that fills the buffer may be cut,
  // so the size doubles from 256 up to 4096.
  for (size_t size = 256; size <= 4096; size *= 2) {
    std::string buf(size, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), size);
    if (n < 0) return "";
    if (static_cast<size_t>(n) < size) return buf.substr(0, static_cast<size_t>(n));
  }
  return "";
}

// ---------------------------------------------------------------------------

TFileStream_TOV::TFileStream_TOV(const std::string& fileName, unsigned mode)
    : fileName_(fileName), uncaught_(std::uncaught_exceptions()) {
  // fmCreate is compared whole; the access value is then taken from the low four bits, and sharing
  // bits are ignored.
  if (mode == fmCreate) {
    created_ = std::make_unique<TAtomicFileWriter>(fileName);
    if (!created_->Ok()) {
      created_.reset();
      throw EFCreateError("Unable to create file \"" + fileName + "\"");
    }
    fd_ = created_->Handle();
    return;
  }
  int flags = O_CLOEXEC;
  switch (mode & 0x000F) {
    case fmOpenWrite: flags |= O_WRONLY; break;
    case fmOpenReadWrite: flags |= O_RDWR; break;
    default: flags |= O_RDONLY; break;
  }
  fd_ = open(fileName.c_str(), flags);
  struct stat st;
  // open can succeed on a directory; that case is closed and reported as an open failure.
  if (fd_ >= 0 && (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode))) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) throw EFOpenError("Unable to open file \"" + fileName + "\"");
}

TFileStream_TOV::~TFileStream_TOV() {
  if (created_) {
    // A count above the one at construction means an exception is unwinding through the owner, so
    // the new file is dropped.
    if (!failed_ && std::uncaught_exceptions() <= uncaught_) {
      Commit();
    } else {
      Abandon();
    }
    return;
  }
  if (fd_ >= 0) close(fd_);
}
std::int64_t TFileStream_TOV::Read(void* buffer, std::int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  std::int64_t done = 0;
  auto* p = static_cast<char*>(buffer);
  while (done < count) {
    ssize_t n = ::read(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      // A signal interruption retries; any other error returns 0 and discards the bytes already
      // moved.
      if (errno == EINTR) continue;
      return 0;
    }
    // End of file ends the loop with a short count.
    if (n == 0) break;
    done += n;
  }
  return done;
}

std::int64_t TFileStream_TOV::Write(const void* buffer, std::int64_t count) {
  if (fd_ < 0 || count <= 0) return 0;
  std::int64_t done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < count) {
    ssize_t n = ::write(fd_, p + done, static_cast<size_t>(count - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      // Recorded so that Commit and the destructor do not put a partly written file in place.
      failed_ = true;
      return 0;
    }
    done += n;
  }
  return done;
}

std::int64_t TFileStream_TOV::Seek(std::int64_t offset, TSeekOrigin origin) {
  if (fd_ < 0) return -1;
  int whence = origin == TSeekOrigin::Beginning ? SEEK_SET : origin == TSeekOrigin::Current ? SEEK_CUR : SEEK_END;
  return lseek(fd_, offset, whence);
}

bool TFileStream_TOV::SetSize(std::int64_t size) {
  if (fd_ < 0 || ftruncate(fd_, size) != 0) return false;
  // Moves a position past the new end back to it.
  if (Position() > size) Seek(size, TSeekOrigin::Beginning);
  return true;
}

std::int64_t TFileStream_TOV::Size() const {
  struct stat st;
  return fd_ >= 0 && fstat(fd_, &st) == 0 ? st.st_size : 0;
}

std::int64_t TFileStream_TOV::Position() const { return fd_ >= 0 ? lseek(fd_, 0, SEEK_CUR) : 0; }

bool TFileStream_TOV::Commit() {
  if (!created_) return fd_ >= 0;
  // The writer is told of a failed write before it is asked to commit.
  if (failed_) created_->MarkFailed("write failed");
  bool ok = created_->Commit();
  // Dropping the writer and clearing fd_ makes the destructor's later Commit or Abandon do
  // nothing.
  created_.reset();
  fd_ = -1;
  return ok;
}

void TFileStream_TOV::Abandon() {
  if (!created_) return;
  created_.reset();
  fd_ = -1;
}

}  // namespace brevilo
