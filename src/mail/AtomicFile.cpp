#include "mail/AtomicFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <unistd.h>

namespace brevilo {

std::function<bool(const std::string&)> TAtomicFileWriter::BeforeRenameHook;

namespace {
bool SyncFolder(const std::string& folder) {
  int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd < 0) return false;
  bool ok = fsync(dfd) == 0;
  close(dfd);
  return ok;
}
}  // namespace

TAtomicFileWriter::TAtomicFileWriter(std::string targetPath) : target_(std::move(targetPath)) {
  std::filesystem::path target(target_);
  std::string pattern = (target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path()) /
                        ("." + target.filename().string() + ".tmpXXXXXX");
  fd_ = mkstemp(pattern.data());
  if (fd_ < 0) {
    error_ = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return;
  }
  tempPath_ = pattern;
  // Keep the permissions of the file being replaced; new files get the usual 0644.
  struct stat st;
  fchmod(fd_, stat(target_.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
}

TAtomicFileWriter::~TAtomicFileWriter() {
  if (fd_ >= 0) close(fd_);
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
}

bool TAtomicFileWriter::Write(std::string_view data) {
  if (!Ok()) return false;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = std::string("write failed: ") + std::strerror(errno);
      failed_ = true;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool TAtomicFileWriter::Commit() {
  if (!Ok()) return false;
  if (fsync(fd_) != 0) {
    error_ = std::string("fsync failed: ") + std::strerror(errno);
    failed_ = true;
    return false;
  }
  int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    error_ = std::string("close failed: ") + std::strerror(errno);
    failed_ = true;
    return false;
  }
  if (BeforeRenameHook && !BeforeRenameHook(tempPath_)) {
    error_ = "interrupted before rename";
    failed_ = true;
    return false;
  }
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) {
    error_ = std::string("rename failed: ") + std::strerror(errno);
    failed_ = true;
    return false;
  }
  committed_ = true;
  // Make the rename itself durable (now, or by the thread's batch).
  std::filesystem::path dir = std::filesystem::path(target_).parent_path();
  const std::string folder = dir.empty() ? std::string(".") : dir.string();
  if (TFolderSyncBatch* batch = TFolderSyncBatch::Current())
    batch->Note(folder);
  else
    SyncFolder(folder);
  return true;
}

namespace {
thread_local TFolderSyncBatch* currentBatch = nullptr;
}

TFolderSyncBatch::TFolderSyncBatch() : previous_(currentBatch) { currentBatch = this; }

TFolderSyncBatch::~TFolderSyncBatch() {
  Flush();
  currentBatch = previous_;
}

TFolderSyncBatch* TFolderSyncBatch::Current() { return currentBatch; }

void TFolderSyncBatch::Note(const std::string& folder) {
  for (const auto& f : folders_)
    if (f == folder) return;
  folders_.push_back(folder);
}

bool TFolderSyncBatch::Flush() {
  bool ok = true;
  for (const auto& f : folders_) ok = SyncFolder(f) && ok;
  folders_.clear();
  return ok;
}

bool WriteFileAtomic(const std::string& path, std::string_view data, std::string* error) {
  TAtomicFileWriter w(path);
  bool ok = w.Write(data) && w.Commit();
  if (!ok && error) *error = w.Error();
  return ok;
}

bool ReadRestOfFd(int fd, std::string& data) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    data.append(buf, static_cast<size_t>(n));
  }
}

bool ReadWholeFile(const std::string& path, std::string& data) {
  data.clear();
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ReadRestOfFd(fd, data);
  close(fd);
  return ok;
}

}  // namespace brevilo
