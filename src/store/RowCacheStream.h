// Writes a row cache file on a thread of its own while its rows are still
// being encoded, a piece at a time: the cache of a million messages runs to
// hundreds of MB, which never have to sit in memory all at once.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

namespace brevilo {

class TRowCacheStream {
 public:
  // Queue bytes to write (the first ones begin with the header).
  void Push(std::string bytes);
  // Every row is queued: header is the first bytes again with the row count.
  void Finish(std::string header);
  // The rows will not all come: the file is not written.
  void Abandon();

  // The writer thread's side: writes what is queued to a temporary file
  // beside path, and on Finish puts the header and the checksum in and
  // renames the file into place. headerSize: how many of the first bytes the
  // header is. True when the file was written, or abandoned.
  bool Run(const std::string& path, size_t headerSize);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::string header_;
  bool finished_ = false;
  bool abandoned_ = false;
};

// Makes the cache file's folder, for the user alone (the rows name senders
// and subjects); an existing folder keeps its mode.
void PrepareRowCacheFolder(const std::string& path);

}  // namespace brevilo
