// Keeps a folder's search index up to date on a thread of its own, so that
// building it for a large folder never holds up the window: queries use what
// is indexed so far (the rest is read as before) while it runs. As an
// observer of the store it indexes a message the program adds, rewrites or
// deletes by itself, without listing the folder.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "store/MailStoreObserver.h"
#include "store/SearchIndex.h"

namespace brevilo {

class TSearchIndexWorker : public IMailStoreObserver {
 public:
  TSearchIndexWorker() = default;
  ~TSearchIndexWorker() { Stop(); }
  TSearchIndexWorker(const TSearchIndexWorker&) = delete;
  TSearchIndexWorker& operator=(const TSearchIndexWorker&) = delete;

  // Opens the index of folder and brings it up to date in the background;
  // a worker for another folder is stopped first. Same folder: nothing.
  void Start(const std::string& cacheFolder, const std::string& folder);
  // Stops the thread (the update ends after its current transaction).
  void Stop();
  const std::string& Folder() const { return folder_; }

  // The index for queries, once opened (null before, or when it cannot be).
  // Checks the folder for replaced files first; a change starts another update.
  const TSearchIndex* ForQuery();

  // Looks the items of scope up in the index for at most budget, so that the
  // first query after a folder is loaded need not. True when done, or when
  // there is nothing to do now (no index, or an update under way that would
  // change the ids anyway).
  bool PrepareScope(const std::vector<TViewItem*>& scope, std::chrono::milliseconds budget);

  struct TState {
    bool running = false;  // opening or indexing
    size_t done = 0, todo = 0;
    bool failed = false;   // the index could not be opened or written
    std::string error;
  };
  TState State() const;
  // Stops the current update, and leaves the index as far as it got until
  // the next Start or change.
  void Cancel() { cancel_ = true; }

  // IMailStoreObserver (on the thread the store lives on).
  void ItemAdded(TViewItem* item, size_t index, std::optional<size_t> shownRow) override;
  void ItemChanged(TViewItem* item, std::optional<size_t> shownRow) override;
  void ItemsRemoved(const std::vector<TViewItem*>& items) override;

 private:
  void Run();
  void Queue(const std::vector<TViewItem*>& items);

  std::string cacheFolder_, folder_;
  std::unique_ptr<TSearchIndex> index_;
  std::thread thread_;
  std::atomic<bool> opened_{false}, stop_{false}, cancel_{false};
  std::atomic<size_t> done_{0}, todo_{0};
  mutable std::mutex mutex_;  // guards the fields below and wakes the thread
  std::condition_variable wake_;
  bool again_ = false, running_ = false, failed_ = false;
  std::vector<std::string> pending_;  // files to index or drop by themselves
  bool indexingFiles_ = false;        // the thread is at some of them
  std::string error_;
};

}  // namespace brevilo
