// Reads and decodes message headers on worker threads while the window stays
// responsive. The workers never touch the store's items: each header is read
// into an item of their own, and the UI thread moves the finished results
// into its items (TMailStore::IdlePass), checking that each is still wanted.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mail/DecodingContext.h"
#include "mail/ViewItem.h"
#include "store/RowCache.h"

namespace brevilo {

// One header read by a worker: the job it answers and the item it filled.
struct THeaderResult {
  std::uint32_t job = 0;
  bool ok = false;       // Load succeeded (an unreadable header is tried again by the UI thread)
  bool stamped = false;  // stamp is the file version the fields came from (for the row cache)
  TFileStamp stamp;
  TViewItem item{""};
};

class THeaderLoader {
 public:
  // Files to read, handed over a block at a time (the UI thread builds them
  // in slices, so that a million names are never copied in one pass).
  struct TBlock {
    std::vector<std::uint32_t> jobs;  // the caller's number of each file
    std::string names;                // the names (under the folder), back to back
    std::vector<std::uint32_t> ends;  // end of name i in names
    void Add(std::uint32_t job, std::string_view name) {
      jobs.push_back(job);
      names.append(name);
      ends.push_back(static_cast<std::uint32_t>(names.size()));
    }
    size_t Size() const { return jobs.size(); }
  };
  // Files a block should hold.
  static size_t BlockSize(bool light) { return light ? 16 : 64; }
  // Blocks the caller keeps queued ahead of the workers: below this many the
  // workers ask for more through ready.
  static constexpr size_t kBlocksAhead = 32;

  THeaderLoader() = default;
  ~THeaderLoader() { Stop(); }
  THeaderLoader(const THeaderLoader&) = delete;
  THeaderLoader& operator=(const THeaderLoader&) = delete;

  // Starts `workers` threads reading the files of folder as blocks come.
  // stampFiles: note the file version of each read (the row cache wants it).
  // light: a yield after every file, so that a single core stays usable.
  // ready is called on a worker thread when results become available after
  // none were waiting, when the queue of blocks runs low, and when every job
  // is done; it must only post a call to the UI thread. The workers decode
  // with context throughout (null: the current one when Start is called).
  void Start(std::string folder, unsigned workers, bool stampFiles, bool light, std::function<void()> ready,
             TDecodingContextPtr context = nullptr);
  // Queues a block (UI thread); Queued() tells how many wait.
  void Add(TBlock block);
  size_t Queued();
  // No more blocks will come: the workers end when the queue is empty.
  void EndOfJobs();
  // Asks the workers to end and joins them; results not taken are dropped.
  void Stop();
  bool Running() const { return !threads_.empty(); }

  // Moves every finished result to the end of out (UI thread).
  void Take(std::vector<THeaderResult>& out);
  // True once every job has been read and every result taken.
  bool Finished();
  // Blocks until results are waiting, more blocks are wanted, or every job
  // is done (for callers without an event loop).
  void Wait();

  // Workers for a load: one in light mode, else every core but one for the
  // window's own thread (at least one).
  static unsigned DefaultWorkers(bool light);

 private:
  void Work();
  void Publish(std::vector<THeaderResult>& batch);

  std::string folder_;
  int folderFd_ = -1;  // the folder, open while the workers run: files are opened by their names in it
  bool stampFiles_ = false;
  bool light_ = false;
  std::function<void()> ready_;
  TDecodingContextPtr context_;
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};

  std::mutex mutex_;
  std::condition_variable changed_;  // blocks added, results taken or published, a worker ended
  std::deque<TBlock> blocks_;        // queued, not yet claimed
  bool endOfJobs_ = false;
  bool hungry_ = false;              // the workers asked for blocks and got none since
  std::vector<THeaderResult> done_;  // published, not yet taken
  unsigned running_ = 0;             // workers still reading
};

}  // namespace brevilo
