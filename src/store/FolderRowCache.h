// The row cache as the open store uses it: read when a folder opens and
// applied to its items, told of every header the store reads (with the file
// version it read), written back when the rows have changed.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "store/RowCache.h"

namespace brevilo {

class TFolderRowCache {
 public:
  using TItems = std::vector<std::unique_ptr<TViewItem>>;

  // Starts a folder ("" for none, or an archive): reads its cache from
  // cacheFolder ("" disables the cache). An unusable cache counts as none.
  // With ready, the cache is read on a thread of its own (a large folder's
  // runs to hundreds of MB), and ready is called on that thread once it is
  // read; until Ready(), only Apply waits for it.
  void Open(const std::string& cacheFolder, const std::string& folder, std::function<void()> ready = nullptr);
  // The cache has been read (or there is none to read).
  bool Ready() const { return cacheRead_; }
  // Waits until the cache has been read.
  void WaitReady();
  // Fills every item whose file is the version the cache holds; returns how
  // many. Called for the items as they are made, then EndApply once.
  size_t Apply(std::span<const std::unique_ptr<TViewItem>> items);
  // Every item has been offered: the cache's bytes are dropped.
  void EndApply();
  // Reads an item's header (Load(force)) and notes the file version it came
  // from. Same result as Load.
  bool LoadItem(TViewItem& item, bool force);
  // Whether a load that just filled item (Load with seen) read one settled
  // version of its file; stamp is that version. Thread-safe.
  static bool VersionRead(const TViewItem& item, const TFileFacts& seen, TFileStamp& stamp);
  // Notes an item whose header was read elsewhere (a worker) from the
  // version stamp, as LoadItem does for its own reads.
  void NoteLoaded(const TViewItem& item, const TFileStamp& stamp);
  // Room for this many more notes at once: a list of a million growing by
  // doubling copies tens of megabytes in a single pass.
  void ReserveNotes(size_t more) {
    if (Enabled()) stamps_.reserve(stamps_.size() + more);
  }
  // The items are about to be destroyed.
  void Forget(const std::vector<TViewItem*>& items);
  // Writes the cache when its rows changed since it was read or written;
  // true when the cache on disk is up to date afterwards.
  bool SaveIfChanged(const TItems& items);
  // Saves, then forgets the folder.
  void Close(const TItems& items);

  // Saving in steps, for the end of a large folder's load: BeginSave takes
  // the items in the order to write them, the matching of items to the file
  // versions noted runs on a helper thread (ready is called from it when it
  // is done), SaveStep encodes rows until its deadline, and the last step
  // hands the bytes to a writer thread. Open, Close and the destructor wait
  // for that write. BeginSave does nothing when there is nothing to write.
  void BeginSave(std::vector<const TViewItem*> items, std::function<void()> ready);
  enum class TStep { Waiting, More, Done };
  TStep SaveStep(std::chrono::steady_clock::time_point deadline);
  // Blocks until SaveStep has work again (for callers without an event loop).
  void WaitForStep();
  // Ends a save in steps that is not done (waits for its helper); its rows
  // are left to the next save.
  void StopSaveSteps() { EndSave(); }
  // Waits until the cache handed to the writer thread is on disk (benches
  // measure memory after it).
  void WaitForWrite() { JoinWriter(); }

  TFolderRowCache();
  ~TFolderRowCache();
  TFolderRowCache(const TFolderRowCache&) = delete;
  TFolderRowCache& operator=(const TFolderRowCache&) = delete;

  bool Enabled() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  using TStamps = std::vector<std::pair<const TViewItem*, TFileStamp>>;
  struct TSave;
  void Note(const TViewItem& item, const TFileStamp& stamp);
  // Ends a save in steps (done or not): its stamps become the list again.
  void EndSave();
  void JoinWriter();
  void CloseFolderHandle();

  std::string path_;    // the cache file, "" while off
  std::string folder_;  // the folder's path as the cache stores it
  TRowCache cache_;
  bool changed_ = false;
  size_t hits_ = 0;  // rows applied since Open
  // File version of every item whose fields came from its file or the cache.
  TStamps stamps_;
  std::unique_ptr<TSave> save_;
  std::thread writer_;
  std::atomic<bool> written_{true};  // the writer's last write worked
  int folderFd_ = -1;                   // the folder, while Apply is called for its listing
  std::thread reader_;                  // reads cache_ when opened with ready
  std::atomic<bool> cacheRead_{true};
};

}  // namespace brevilo
