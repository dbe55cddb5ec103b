/*
 * Writes a row cache file from a queue that another thread fills. Push, Finish and Abandon each
 * change the queue or flags under the mutex and wake Run, which writes the queued bytes in order
 * through an atomic file writer. Run sums every byte after the header with CRC-32 as it goes. On
 * Finish it overwrites the header in place, appends the combined checksum and commits; on Abandon
 * it discards the file. Only Finish or Abandon ends Run, so one of them must always be called.
 */
#include "store/RowCacheStream.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include "mail/AtomicFile.h"

namespace brevilo {

void PrepareRowCacheFolder(const std::string& path) {
  const std::filesystem::path cacheFolder = std::filesystem::path(path).parent_path();
  std::error_code ec;
  // The parents are made with the default mode; only the last folder is made by mkdir, so it alone
  // gets 0700.
  std::filesystem::create_directories(cacheFolder.parent_path(), ec);
  ::mkdir(cacheFolder.c_str(), 0700);
}

void TRowCacheStream::Push(std::string bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(bytes));
  }
  changed_.notify_one();
}

void TRowCacheStream::Finish(std::string header) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    header_ = std::move(header);
    finished_ = true;
  }
  changed_.notify_one();
}

void TRowCacheStream::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_one();
}

bool TRowCacheStream::Run(const std::string& path, size_t headerSize) {
  PrepareRowCacheFolder(path);
  TAtomicFileWriter out(path);
  // The checksum covers the whole file, header included; the header's row
  // count is only known at the end, so the rest is summed as it goes and the
  // two sums are combined then.
  uLong restSum = crc32_z(0, nullptr, 0);
  z_off_t restSize = 0;
  size_t offset = 0;
  for (;;) {
    std::string bytes;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return abandoned_ || finished_ || !queue_.empty(); });
      // Abandon wins even over a finished queue that still holds bytes.
      if (abandoned_) {
        out.Abandon();
        return true;
      }
      if (queue_.empty()) break;  // finished, and everything written
      bytes = std::move(queue_.front());
      queue_.pop_front();
    }
    // Bytes inside the first headerSize are left out of restSum. With headerSize 12, a chunk of 8
    // bytes gets skip 8. A following chunk of 10 gets skip min(4, 10) = 4, so 6 of its bytes are
    // summed.
    const size_t skip = offset < headerSize ? std::min(headerSize - offset, bytes.size()) : 0;
    restSum = crc32_z(restSum, reinterpret_cast<const Bytef*>(bytes.data()) + skip, bytes.size() - skip);
    restSize += static_cast<z_off_t>(bytes.size() - skip);
    offset += bytes.size();
    out.Write(bytes);  // a failure stays in out and fails the commit
  }
  // With a header of another size, or fewer bytes written than the header, the in-place write at
  // offset 0 would not replace exactly the placeholder bytes.
  if (!out.Ok() || header_.size() != headerSize || offset < headerSize) return false;
  if (::pwrite(out.Handle(), header_.data(), header_.size(), 0) != static_cast<ssize_t>(header_.size())) {
    out.MarkFailed("header write failed");
    return false;
  }
  const uLong headerSum =
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(header_.data()), header_.size());
  // crc32_combine needs the byte length of the second part, which is restSize.
  const auto sum = static_cast<std::uint32_t>(crc32_combine(headerSum, restSum, restSize));
  char bytes[4];
  // The checksum is stored low byte first.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
  out.Write(std::string_view(bytes, 4));
  return out.Commit();
}

}  // namespace brevilo
