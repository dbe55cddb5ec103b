// Reads and decodes message headers on worker threads while the window stays
// responsive. The workers never touch the store's items: each header is read
// into an item of their own, and the UI thread moves the finished results
// into its items (TMailStore::IdlePass), checking that each is still wanted.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
  // Files to read, in the order they should be read: folder + name of each.
  struct TJobs {
    std::string folder;
    std::string names;                  // every name, back to back
    std::vector<std::uint32_t> ends;    // end of name i in names
    void Add(std::string_view name) {
      names.append(name);
      ends.push_back(static_cast<std::uint32_t>(names.size()));
    }
    size_t Size() const { return ends.size(); }
  };

  THeaderLoader() = default;
  ~THeaderLoader() { Stop(); }
  THeaderLoader(const THeaderLoader&) = delete;
  THeaderLoader& operator=(const THeaderLoader&) = delete;

  // Starts `workers` threads over the jobs. stampFiles: note the file version
  // of each read (the row cache wants it). light: small chunks and a yield
  // after every file, so that a single core stays usable. ready is called on a
  // worker thread whenever results become available after none were waiting,
  // and once when every job is done; it must only post a call to the UI thread.
  void Start(TJobs jobs, unsigned workers, bool stampFiles, bool light, std::function<void()> ready);
  // Asks the workers to end and joins them; results not taken are dropped.
  void Stop();
  bool Running() const { return !threads_.empty(); }

  // Moves every finished result to the end of out (UI thread).
  void Take(std::vector<THeaderResult>& out);
  // True once every job has been read and every result taken.
  bool Finished();
  // Blocks until results are waiting or every job is done (for callers
  // without an event loop, and for tests driving the loader by hand).
  void Wait();

  // Workers for a load: one in light mode, else every core but one for the
  // window's own thread (at least one).
  static unsigned DefaultWorkers(bool light);

 private:
  void Work();
  void Publish(std::vector<THeaderResult>& batch);

  TJobs jobs_;
  bool stampFiles_ = false;
  bool light_ = false;
  std::function<void()> ready_;
  std::vector<std::thread> threads_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};

  std::mutex mutex_;
  std::condition_variable changed_;  // results taken, results published, or a worker ended
  std::vector<THeaderResult> done_;  // published, not yet taken
  unsigned running_ = 0;             // workers still reading
};

}  // namespace brevilo
