/*
 * Writes files so that readers see either the old contents or the whole new file. The data goes
 * into a hidden temporary file next to the target, which is synced and then renamed over the
 * target (Replace) or into a name that must still be free (NoReplace). TAtomicFileWriter owns the
 * descriptor and the temporary path. Write comes before Commit, and destruction removes a
 * temporary file that was never committed. TFolderSyncBatch gathers the folder syncs made on one
 * thread and runs them once when it ends. The helpers read whole files and remove old leftover
 * temporary files.
 */
#include "mail/AtomicFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace brevilo {

namespace {

std::string FolderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has an empty parent, so "." places the temporary file in the current folder.
  return dir.empty() ? "." : dir;
}

// A hidden name in the target's folder. The target's own name is cut so the
// temporary name stays within the 255-byte limit of a name.
std::string TempPattern(const std::string& target) {
  std::filesystem::path p(target);
  // With at most 200 bytes of the name, the temporary name is at most 211 bytes: "." plus 200 plus
  // ".tmpXXXXXX".
  std::string name = p.filename().string().substr(0, 200);
  return (std::filesystem::path(FolderOf(target)) / ("." + name + ".tmpXXXXXX")).string();
}

bool SyncFolder(const std::string& dir) {
  int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;
  bool ok = fsync(dfd) == 0;
  close(dfd);
  return ok;
}

}  // namespace

std::function<bool(const std::string&)> TAtomicFileWriter::BeforeRenameHook;

TAtomicFileWriter::TAtomicFileWriter(std::string targetPath, TMode mode) : target_(std::move(targetPath)), mode_(mode) {
  // A path ending in a separator has an empty file name, so there is nothing to create.
  if (std::filesystem::path(target_).filename().empty()) {
    error_ = "cannot create a temporary file: no file name";
    return;
  }
  std::string pattern = TempPattern(target_);
  // mkostemp replaces the XXXXXX in pattern in place, so afterwards pattern holds the real
  // temporary name.
  fd_ = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    error_ = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return;
  }
  tempPath_ = pattern;
  // Keep the permissions of the file being replaced; new files get the usual 0644.
  struct stat st;
  // Only the permission bits of an existing regular file are copied. Because fchmod ignores the
  // umask, the mode is set exactly.
  fchmod(fd_, stat(target_.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : 0644);
}

TAtomicFileWriter::~TAtomicFileWriter() { Abandon(); }

bool TAtomicFileWriter::Fail(const std::string& what, int err) {
  error_ = what + ": " + std::strerror(err);
  failed_ = true;
  return false;
}

void TAtomicFileWriter::MarkFailed(const std::string& error) {
  error_ = error;
  failed_ = true;
}

// Loops because write may take only part of the data, and retries when a signal interrupts it.
bool TAtomicFileWriter::Write(std::string_view data) {
  if (!Ok()) return false;
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail("write failed", errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void TAtomicFileWriter::SetTimes(const timespec& access, const timespec& write) {
  times_[0] = access;
  times_[1] = write;
  hasTimes_ = true;
}

bool TAtomicFileWriter::MoveIntoPlace() {
  if (mode_ == Replace) {
    if (std::rename(tempPath_.c_str(), target_.c_str()) != 0) return Fail("rename failed", errno);
    return true;
  }
  // RENAME_NOREPLACE makes the rename fail with EEXIST instead of replacing an existing target.
  if (renameat2(AT_FDCWD, tempPath_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // File systems without the no-replace rename: a hard link never replaces either.
    if (link(tempPath_.c_str(), target_.c_str()) == 0) {
      // The link gives the file a second name, and removing the temporary name leaves only the
      // target.
      unlink(tempPath_.c_str());
      return true;
    }
    err = errno;
  }
  // This lets WriteNewFileAtomic tell "already exists" apart from other failures.
  targetExists_ = err == EEXIST;
  return Fail("rename failed", err);
}

bool TAtomicFileWriter::Commit() {
  if (!Ok()) return false;
  // The times are set before fsync, so they are part of what is made durable.
  if (hasTimes_ && futimens(fd_, times_) != 0) return Fail("setting the file times failed", errno);
  if (fsync(fd_) != 0) return Fail("fsync failed", errno);
  int fd = fd_;
  // fd_ is cleared before close, so Abandon never closes the descriptor a second time, even when
  // close fails.
  fd_ = -1;
  if (close(fd) != 0) return Fail("close failed", errno);
  // If the hook refuses, the temporary file stays until Abandon, which also runs from the
  // destructor, removes it.
  if (BeforeRenameHook && !BeforeRenameHook(tempPath_)) {
    error_ = "interrupted before rename";
    failed_ = true;
    return false;
  }
  if (!MoveIntoPlace()) return false;
  committed_ = true;
  // With the path cleared, Abandon has no file left to delete.
  tempPath_.clear();
  // Make the rename itself durable (now, or by the thread's batch).
  const std::string folder = FolderOf(target_);
  // A failed folder sync does not change the result of Commit.
  if (TFolderSyncBatch* batch = TFolderSyncBatch::Current())
    batch->Note(folder);
  else
    SyncFolder(folder);
  return true;
}

void TAtomicFileWriter::Abandon() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!committed_ && !tempPath_.empty()) unlink(tempPath_.c_str());
  tempPath_.clear();
}

namespace {
thread_local TFolderSyncBatch* currentBatch = nullptr;
}

// Batches nest: each one remembers the batch that was current before it and restores it when it
// ends.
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
  // The sync is called before the && so that every folder is still synced after one of them fails.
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

TNewFileResult WriteNewFileAtomic(const std::string& path, std::string_view data, const timespec* times,
                                  std::string* error) {
  TAtomicFileWriter w(path, TAtomicFileWriter::NoReplace);
  if (times) w.SetTimes(times[0], times[1]);
  if (w.Write(data) && w.Commit()) return TNewFileResult::Written;
  if (error) *error = w.Error();
  // Exists is given only when the final move failed with EEXIST. Every other failure is Failed.
  return w.TargetExists() ? TNewFileResult::Exists : TNewFileResult::Failed;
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

bool IsAtomicTempName(std::string_view name) {
  // "." + target name (at least one byte) + ".tmp" + the six characters mkstemp picks.
  constexpr std::string_view kTmp = ".tmp";
  // The shortest possible match is 12 bytes, for example ".a.tmpAbC123".
  if (name.size() < 1 + 1 + kTmp.size() + 6 || name.front() != '.') return false;
  const std::string_view tail = name.substr(name.size() - 6);
  for (char c : tail)
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return name.substr(name.size() - 6 - kTmp.size(), kTmp.size()) == kTmp;
}

bool RemoveStaleAtomicTemp(const std::string& folder, std::string_view name, long staleSeconds) {
  if (!IsAtomicTempName(name)) return false;
  const std::string path = (std::filesystem::path(folder) / std::string(name)).string();
  struct stat st {};
  // lstat does not follow symbolic links, so only a regular file with this name is removed.
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The age comes from the change time. A younger file may belong to a writer that is still
  // running.
  if (time(nullptr) - st.st_ctim.tv_sec < staleSeconds) return false;
  return unlink(path.c_str()) == 0;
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
