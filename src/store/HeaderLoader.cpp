#include "store/HeaderLoader.h"

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

#include "store/FolderRowCache.h"

namespace brevilo {
namespace {

// Results published but not taken before a worker waits: the UI thread takes
// them all at once, and they hold the decoded text until it does.
constexpr size_t kMaxWaiting = 16384;

}  // namespace

unsigned THeaderLoader::DefaultWorkers(bool light) {
  if (light) return 1;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 2 ? cores - 1 : 1;
}

void THeaderLoader::Start(std::string folder, unsigned workers, bool stampFiles, bool light,
                          std::function<void()> ready, TDecodingContextPtr context) {
  Stop();
  context_ = context ? std::move(context) : CurrentDecodingContext();
  folder_ = std::move(folder);
  folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // else by full path
  stampFiles_ = stampFiles;
  light_ = light;
  ready_ = std::move(ready);
  stop_ = false;
  blocks_.clear();
  endOfJobs_ = false;
  hungry_ = false;
  done_.clear();
  workers = std::max(1u, workers);
  running_ = workers;
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
}

void THeaderLoader::Add(TBlock block) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back(std::move(block));
    if (blocks_.size() >= kBlocksAhead / 2) hungry_ = false;
  }
  changed_.notify_all();
}

size_t THeaderLoader::Queued() {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

void THeaderLoader::EndOfJobs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    endOfJobs_ = true;
    hungry_ = false;
  }
  changed_.notify_all();
}

void THeaderLoader::Stop() {
  if (threads_.empty()) return;
  {
    // Under the lock, so that a worker about to wait cannot miss it.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  for (auto& t : threads_) t.join();
  threads_.clear();
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
  blocks_.clear();
  done_ = {};  // its room too: a full queue holds thousands of items
}

void THeaderLoader::Work() {
  // A reload of the charset table meanwhile publishes a new context; this
  // load keeps the one it started with.
  const TDecodingScope decoding(context_);
  std::vector<THeaderResult> batch;
  TFileFacts seen;
  for (;;) {
    TBlock block;
    bool askForMore = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return stop_ || endOfJobs_ || !blocks_.empty(); });
      if (stop_ || blocks_.empty()) break;
      block = std::move(blocks_.front());
      blocks_.pop_front();
      if (!endOfJobs_ && !hungry_ && blocks_.size() < kBlocksAhead / 2) askForMore = hungry_ = true;
    }
    if (askForMore && ready_) ready_();
    batch.reserve(block.Size());
    for (size_t j = 0; j < block.Size() && !stop_; ++j) {
      const std::uint32_t from = j == 0 ? 0 : block.ends[j - 1];
      THeaderResult& r = batch.emplace_back();
      r.job = block.jobs[j];
      r.item.FileName.assign(folder_).append(block.names, from, block.ends[j] - from);
      seen = {};
      // The name is the path's end, NUL and all: opened in the folder held open.
      const TFileInFolder in{folderFd_, r.item.FileName.c_str() + folder_.size()};
      r.ok = r.item.Load(false, &seen, folderFd_ >= 0 ? &in : nullptr);
      r.stamped = r.ok && stampFiles_ && TFolderRowCache::VersionRead(r.item, seen, r.stamp);
      if (light_) std::this_thread::yield();
    }
    Publish(batch);
  }
  std::unique_lock<std::mutex> lock(mutex_);
  const bool last = --running_ == 0;
  changed_.notify_all();
  lock.unlock();
  if (last && ready_ && !stop_) ready_();
}

void THeaderLoader::Publish(std::vector<THeaderResult>& batch) {
  if (batch.empty()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return stop_ || done_.size() < kMaxWaiting; });
  if (stop_) {
    batch.clear();
    return;
  }
  const bool wasEmpty = done_.empty();
  if (wasEmpty) {
    done_.swap(batch);
  } else {
    done_.insert(done_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    batch.clear();
  }
  changed_.notify_all();
  lock.unlock();
  if (wasEmpty && ready_) ready_();
}

void THeaderLoader::Take(std::vector<THeaderResult>& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_.empty()) return;
  if (out.empty())
    out.swap(done_);
  else {
    out.insert(out.end(), std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
  }
  changed_.notify_all();
}

bool THeaderLoader::Finished() {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ == 0 && done_.empty();
}

void THeaderLoader::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Also when the workers are short of blocks: the caller must feed them.
  changed_.wait(lock, [this] {
    return !done_.empty() || running_ == 0 || hungry_ || (!endOfJobs_ && blocks_.size() < kBlocksAhead / 2);
  });
}

}  // namespace brevilo
