// The background end of loading a folder: the header loader's workers fed
// and their results applied, then the final date sort and the row cache
// write, spread over the idle passes.
#include "store/MailStoreLoading.h"

#include <unordered_set>

namespace brevilo {

void TMailStore::StartLoader(bool light) {
  loaderStarted_ = true;
  loaderLight_ = light;
  // The names are handed to the workers in slices by the passes
  // (FeedLoader). Room is reserved, not filled: the first touch of a
  // million entries' pages alone would stall a pass.
  jobItems_.clear();
  jobItems_.reserve(static_cast<size_t>(pendingCount_));
  fedUpTo_ = 0;
  feedingDone_ = false;
  rowCache_.ReserveNotes(static_cast<size_t>(pendingCount_));
  const unsigned workers = BackgroundWorkers ? BackgroundWorkers : THeaderLoader::DefaultWorkers(light);
  loader_.Start(CurrentFolder, workers, rowCache_.Enabled(), light, LoaderReady);
}

void TMailStore::FeedLoader(std::chrono::steady_clock::time_point deadline) {
  if (feedingDone_) return;
  const size_t blockSize = THeaderLoader::BlockSize(loaderLight_);
  size_t queued = loader_.Queued();
  // At least one block a pass, so that a slow pass still moves the workers on.
  for (bool first = true; queued < THeaderLoader::kBlocksAhead && fedUpTo_ < items_.size(); first = false) {
    if (!first && std::chrono::steady_clock::now() > deadline) return;
    THeaderLoader::TBlock block;
    block.jobs.reserve(blockSize);
    block.ends.reserve(blockSize);
    block.names.reserve(blockSize * 48);
    // Items removed or inserted meanwhile may shift a few past or twice
    // through here: the walk after the workers reads what they missed, and
    // a second result for an item is dropped.
    for (; fedUpTo_ < items_.size() && block.Size() < blockSize; ++fedUpTo_) {
      TViewItem* item = items_[fedUpTo_].get();
      if (item->LoadState != 0 || item->InArchive || !item->FileName.starts_with(CurrentFolder)) continue;
      jobItems_.push_back(item);
      block.Add(static_cast<std::uint32_t>(jobItems_.size() - 1),
                std::string_view(item->FileName).substr(CurrentFolder.size()));
    }
    if (block.Size()) {
      loader_.Add(std::move(block));
      ++queued;
    }
  }
  if (fedUpTo_ >= items_.size()) {
    loader_.EndOfJobs();
    feedingDone_ = true;
  }
}

bool TMailStore::ApplyLoaderResults(std::chrono::steady_clock::time_point deadline, bool& waiting) {
  // Part of the pass hands out names, the rest applies results.
  const auto now = std::chrono::steady_clock::now();
  FeedLoader(now + (deadline - now) / 3);
  for (size_t n = 0;; ++n) {
    if (loadedNext_ == loaded_.size()) {
      loaded_.clear();
      loadedNext_ = 0;
      loader_.Take(loaded_);
      if (loaded_.empty()) break;
    }
    if ((n & 63) == 63 && std::chrono::steady_clock::now() > deadline) return false;
    THeaderResult& r = loaded_[loadedNext_++];
    TViewItem* item = r.job < jobItems_.size() ? jobItems_[r.job] : nullptr;
    // Only an item still waiting for this very file takes the result: a row
    // drawn meanwhile was loaded on the spot, a saved message reloaded.
    if (!item || item->LoadState != 0 || r.item.LoadState == 0 || item->FileName != r.item.FileName) continue;
    // The item keeps its own name (and reply-tree node): taking the worker's
    // copy would leave a hole the size of a path per item in this heap.
    std::string fileName = std::move(item->FileName);
    void* treeNode = item->TreeNode;
    *item = std::move(r.item);
    item->FileName.swap(fileName);
    item->TreeNode = treeNode;
    --pendingCount_;
    if (r.stamped) rowCache_.NoteLoaded(*item, r.stamp);
  }
  if (!loader_.Finished()) {
    // Nothing to apply: sleep until the workers call, unless they are short
    // of names (the feeding ran out of time) and the next pass must go on.
    waiting = feedingDone_ || loader_.Queued() >= THeaderLoader::kBlocksAhead / 2;
    return false;
  }
  // Every file has been read once; what could not be read is tried again by
  // the walk, on this thread, as without the loader.
  loader_.Stop();
  jobItems_ = {};
  loaded_ = {};
  loadedNext_ = 0;
  return true;
}

bool TMailStore::FinishLoading(std::chrono::steady_clock::time_point deadline, std::vector<std::uint32_t>& order,
                               bool& waiting) {
  if (!finish_ || finish_->generation != itemsGeneration_) {
    // (Again, when the list changed meanwhile.)
    finish_ = std::make_unique<TFinish>();
    finish_->generation = itemsGeneration_;
    // Filled slice by slice: see StartLoader.
    finish_->keys.reserve(items_.size());
    if (!cacheSaveStarted_) finish_->items.reserve(items_.size());
  }
  TFinish& f = *finish_;
  for (; f.keys.size() < items_.size();) {
    const size_t i = f.keys.size();
    if ((i & 1023) == 0 && std::chrono::steady_clock::now() > deadline) return false;
    f.keys.push_back({NewestFirstKey(items_[i]->DeliveredDate), static_cast<std::uint32_t>(i)});
    if (!cacheSaveStarted_) f.items.push_back(items_[i].get());
  }
  if (!cacheSaveStarted_) {
    // The rows in the order the folder lists them (before the date sort),
    // so that the next open reads the cache front to back.
    cacheSaveStarted_ = true;
    rowCache_.BeginSave(std::move(f.items), LoaderReady);
  }
  if (!f.sortStarted) {
    f.sortStarted = true;
    f.sorted = std::async(std::launch::async, [keys = std::move(f.keys), ready = LoaderReady]() mutable {
      std::vector<std::uint32_t> sorted = RadixOrder(std::move(keys));
      if (ready) ready();
      return sorted;
    });
  }
  const TFolderRowCache::TStep step = rowCache_.SaveStep(deadline);
  if (f.sorted.valid() && f.sorted.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
    f.order = f.sorted.get();
  if (f.sorted.valid() || step != TFolderRowCache::TStep::Done) {
    // Nothing more for this thread until a helper calls.
    waiting = step != TFolderRowCache::TStep::More;
    return false;
  }
  order = std::move(f.order);
  finish_.reset();
  return true;
}

void TMailStore::WaitForLoader() {
  if (!rowCache_.Ready()) {
    rowCache_.WaitReady();
  } else if (loader_.Running()) {
    loader_.Wait();
  } else if (finish_ && finish_->sorted.valid()) {
    finish_->sorted.wait();
  } else {
    rowCache_.WaitForStep();
  }
}

void TMailStore::StopLoader() {
  rowCache_.WaitReady();  // its reader calls LoaderReady too
  loader_.Stop();
  loaderStarted_ = false;
  finish_.reset();
  rowCache_.StopSaveSteps();
  cacheSaveStarted_ = false;
  jobItems_ = {};
  loaded_ = {};
  loadedNext_ = 0;
}

void TMailStore::ForgetJobs(const std::vector<TViewItem*>& items) {
  if (jobItems_.empty() || items.empty()) return;
  std::unordered_set<const TViewItem*> gone(items.begin(), items.end());
  for (TViewItem*& job : jobItems_)
    if (job && gone.count(job)) job = nullptr;
}

}  // namespace brevilo
