// File and memory streams of the archive code.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/ZipperTov.h"

namespace brevilo {

// Opens an existing file with O_CLOEXEC and retries the open when a signal interrupts it (EINTR);
// any other failure, or a path that names a directory, ends in the TZipError.
TFileStream_Tmp::TFileStream_Tmp(const std::string& path, TMode mode) : path_(path) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenRead: flags |= O_RDONLY; break;
    case OpenWrite: flags |= O_WRONLY; break;
    case OpenReadWrite: flags |= O_RDWR; break;
  }
  do {
    fd_ = ::open(path.c_str(), flags);
  } while (fd_ < 0 && errno == EINTR);
  if (fd_ >= 0) {
    // A directory opens for reading on POSIX; as a stream it is no file at all.
    struct stat st;
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  if (fd_ < 0) throw TZipError("Unable to open file \"" + path + "\"");
}

TFileStream_Tmp::~TFileStream_Tmp() {
  if (fd_ >= 0) ::close(fd_);
}

size_t TFileStream_Tmp::Read(void* buf, size_t count) {
  size_t n = ReadAt(position_, buf, count);
  position_ += n;
  return n;
}

// Loops pread until count bytes arrive and retries after EINTR; end of file (0) or an error ends
// the loop, so a short count means either. Because pread is positional, position_ is left alone
// and this can be const.
size_t TFileStream_Tmp::ReadAt(uint64_t offset, void* buf, size_t count) const {
  size_t done = 0;
  auto* p = static_cast<char*>(buf);
  while (done < count) {
    ssize_t n = ::pread(fd_, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

// Uses pwrite at position_, so Seek only has to set a number; position_ then advances by the bytes
// actually written, which may be fewer than count on error.
size_t TFileStream_Tmp::Write(const void* buf, size_t count) {
  size_t done = 0;
  auto* p = static_cast<const char*>(buf);
  while (done < count) {
    ssize_t n = ::pwrite(fd_, p + done, count - done, static_cast<off_t>(position_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  position_ += done;
  return done;
}

void TFileStream_Tmp::Seek(uint64_t position) { position_ = position; }

// Returns 0 when fstat fails, the same as for an empty file.
uint64_t TFileStream_Tmp::Size() const {
  struct stat st;
  return fstat(fd_, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// A position at or past the end reads nothing; otherwise it copies at most what is left after
// position_.
size_t TMemoryStream::Read(void* buf, size_t count) {
  if (position_ >= data_.size()) return 0;
  size_t n = std::min<uint64_t>(count, data_.size() - position_);
  std::memcpy(buf, data_.data() + position_, n);
  position_ += n;
  return n;
}

// Overwrites in place and appends the rest; a position past the end first pads with zero bytes.
// Example: "abcd" at position 2, writing "xyz": overlap 2 gives "abxy", "z" is appended, and
// position becomes 5.
size_t TMemoryStream::Write(const void* buf, size_t count) {
  if (position_ > data_.size()) data_.resize(position_);
  size_t overlap = std::min<uint64_t>(count, data_.size() - position_);
  std::memcpy(data_.data() + position_, buf, overlap);
  data_.append(static_cast<const char*>(buf) + overlap, count - overlap);
  position_ += count;
  return count;
}

}  // namespace brevilo
