/*
 * Runs one thread per folder that opens the folder's search index and keeps it current, either by
 * a full Update or by indexing only the files the store observer callbacks queue. Start stops any
 * earlier thread, resets the shared state and launches Run; Stop sets stop_, wakes the thread and
 * joins it before dropping the index. again_, running_, failed_, error_, pending_ and
 * indexingFiles_ are shared under mutex_, while progress and the stop and cancel flags are
 * atomics. ForQuery and PrepareScope check that state before touching the index from the caller's
 * thread.
 */
#include "store/SearchIndexWorker.h"

#include "mail/ViewItem.h"

namespace brevilo {

// Small transactions: stopping waits for the one under way (on the UI thread
// when the window switches folders).
constexpr size_t kBatchFiles = 48;

void TSearchIndexWorker::Start(const std::string& cacheFolder, const std::string& folder) {
  // A thread that has returned, for example after a failed open, stays joinable until Stop, so
  // Start also returns here for it.
  if (thread_.joinable() && folder == folder_ && cacheFolder == cacheFolder_) return;
  Stop();
  cacheFolder_ = cacheFolder;
  folder_ = folder;
  index_ = std::make_unique<TSearchIndex>();
  stop_ = false;
  cancel_ = false;
  {
    std::lock_guard lock(mutex_);
    // again_ set to true makes Run's first wait pass at once and run a full Update.
    again_ = true;
    running_ = true;
    failed_ = false;
    error_.clear();
    pending_.clear();
  }
  thread_ = std::thread([this] { Run(); });
}

void TSearchIndexWorker::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    // Setting stop_ under the mutex keeps Run's wait predicate from missing it between its check
    // and going to sleep.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
  // Cleared only after the join, so ForQuery and PrepareScope return early instead of using the
  // index being reset.
  opened_ = false;
  index_.reset();
}

void TSearchIndexWorker::Run() {
  if (!index_->Open(cacheFolder_, folder_)) {
    std::lock_guard lock(mutex_);
    running_ = false;
    failed_ = true;
    error_ = "cannot open " + index_->Path();
    return;
  }
  opened_ = true;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      running_ = false;
      // running_ is false only while the thread waits here.
      wake_.wait(lock, [this] { return again_ || stop_ || !pending_.empty(); });
      if (stop_) return;
      running_ = true;
      // The mutex is released during UpdateFiles so that observer callbacks can keep queueing
      // names meanwhile.
      if (!again_) {
        // Only the files the program itself changed.
        std::vector<std::string> names;
        names.swap(pending_);
        indexingFiles_ = true;
        lock.unlock();
        TIndexUpdateResult result = index_->UpdateFiles(names);
        lock.lock();
        indexingFiles_ = false;
        failed_ = !result.ok;
        error_ = result.error;
        continue;
      }
      again_ = false;
      // A full update lists the whole folder, so the queued names need no separate pass.
      pending_.clear();  // the whole update sees them
    }
    cancel_ = false;
    TIndexUpdateResult result = index_->Update([this](size_t done, size_t todo) {
      done_ = done;
      todo_ = todo;
      // Returning false ends Update after its current batch of kBatchFiles.
      return !stop_ && !cancel_;
    }, kBatchFiles);
    std::lock_guard lock(mutex_);
    failed_ = !result.ok;
    error_ = result.error;
  }
}

const TSearchIndex* TSearchIndexWorker::ForQuery() {
  if (!opened_) return nullptr;
  {
    // The folder changed by files the worker is about to index by name: no
    // listing for them (files it does not hold yet are read by the search).
    std::lock_guard lock(mutex_);
    if (!pending_.empty() || indexingFiles_) return index_.get();
  }
  // A true result from Refresh marks the folder as changed and asks Run for another full Update.
  if (index_->Refresh()) {
    {
      std::lock_guard lock(mutex_);
      again_ = true;
    }
    wake_.notify_all();
  }
  return index_.get();
}

bool TSearchIndexWorker::PrepareScope(const std::vector<TViewItem*>& scope, std::chrono::milliseconds budget) {
  if (!opened_) return true;
  {
    std::lock_guard lock(mutex_);
    // While an update runs or names wait, the ids would change anyway, so this reports done
    // without looking anything up.
    if (running_ || !pending_.empty()) return true;
  }
  const auto end = std::chrono::steady_clock::now() + budget;
  // A null result from IdsOfItems counts as not finished within the budget.
  return index_->IdsOfItems(scope, [end] { return std::chrono::steady_clock::now() >= end; }) != nullptr;
}

void TSearchIndexWorker::Queue(const std::vector<TViewItem*>& items) {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    for (const TViewItem* item : items) {
      // Archive items and files outside folder_ are skipped; each queued name is the path relative
      // to folder_.
      if (item->InArchive || item->FileName.size() <= folder_.size() ||
          item->FileName.compare(0, folder_.size(), folder_) != 0)
        continue;
      pending_.push_back(item->FileName.substr(folder_.size()));
    }
    if (pending_.empty()) return;
  }
  wake_.notify_all();
}

void TSearchIndexWorker::ItemAdded(TViewItem* item, size_t, std::optional<size_t>) { Queue({item}); }

void TSearchIndexWorker::ItemChanged(TViewItem* item, std::optional<size_t>) { Queue({item}); }

void TSearchIndexWorker::ItemsRemoved(const std::vector<TViewItem*>& items) {
  // Their addresses may come back as other items: the scope ids go.
  if (index_) index_->ItemsRemoved();
  Queue(items);
}

TSearchIndexWorker::TState TSearchIndexWorker::State() const {
  std::lock_guard lock(mutex_);
  return TState{running_, done_, todo_, failed_, error_};
}

}  // namespace brevilo
