// The row cache as the open store uses it: read when a folder opens and
// applied to its items, told of every header the store reads (with the file
// version it read), written back when the rows have changed.
#pragma once
#include <memory>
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
  void Open(const std::string& cacheFolder, const std::string& folder);
  // Fills every item whose file is the version the cache holds; returns how
  // many. The cache's bytes are dropped afterwards.
  size_t Apply(const TItems& items);
  // Reads an item's header (Load(force)) and notes the file version it came
  // from. Same result as Load.
  bool LoadItem(TViewItem& item, bool force);
  // Whether a load that just filled item (Load with seen) read one settled
  // version of its file; stamp is that version. Thread-safe.
  static bool VersionRead(const TViewItem& item, const TFileFacts& seen, TFileStamp& stamp);
  // Notes an item whose header was read elsewhere (a worker) from the
  // version stamp, as LoadItem does for its own reads.
  void NoteLoaded(const TViewItem& item, const TFileStamp& stamp);
  // The items are about to be destroyed.
  void Forget(const std::vector<TViewItem*>& items);
  // Writes the cache when its rows changed since it was read or written;
  // true when the cache on disk is up to date afterwards.
  bool SaveIfChanged(const TItems& items);
  // Saves, then forgets the folder.
  void Close(const TItems& items);

  bool Enabled() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

 private:
  void Note(const TViewItem& item, const TFileStamp& stamp);

  std::string path_;    // the cache file, "" while off
  std::string folder_;  // the folder's path as the cache stores it
  TRowCache cache_;
  bool changed_ = false;
  // File version of every item whose fields came from its file or the cache.
  std::vector<std::pair<const TViewItem*, TFileStamp>> stamps_;
};

}  // namespace brevilo
