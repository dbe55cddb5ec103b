#include "store/SearchIndexWorker.h"

namespace brevilo {

// Small transactions: stopping waits for the one under way (on the UI thread
// when the window switches folders).
constexpr size_t kBatchFiles = 48;

void TSearchIndexWorker::Start(const std::string& cacheFolder, const std::string& folder) {
  if (thread_.joinable() && folder == folder_ && cacheFolder == cacheFolder_) return;
  Stop();
  cacheFolder_ = cacheFolder;
  folder_ = folder;
  index_ = std::make_unique<TSearchIndex>();
  stop_ = false;
  cancel_ = false;
  {
    std::lock_guard lock(mutex_);
    again_ = true;
    running_ = true;
    failed_ = false;
    error_.clear();
  }
  thread_ = std::thread([this] { Run(); });
}

void TSearchIndexWorker::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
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
      wake_.wait(lock, [this] { return again_ || stop_; });
      if (stop_) return;
      again_ = false;
      running_ = true;
    }
    cancel_ = false;
    TIndexUpdateResult result = index_->Update([this](size_t done, size_t todo) {
      done_ = done;
      todo_ = todo;
      return !stop_ && !cancel_;
    }, kBatchFiles);
    std::lock_guard lock(mutex_);
    failed_ = !result.ok;
    error_ = result.error;
  }
}

const TSearchIndex* TSearchIndexWorker::ForQuery() {
  if (!opened_) return nullptr;
  if (index_->Refresh()) {
    {
      std::lock_guard lock(mutex_);
      again_ = true;
    }
    wake_.notify_all();
  }
  return index_.get();
}

TSearchIndexWorker::TState TSearchIndexWorker::State() const {
  std::lock_guard lock(mutex_);
  return TState{running_, done_, todo_, failed_, error_};
}

}  // namespace brevilo
