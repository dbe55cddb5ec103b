// The row cache as the open store uses it: read when a folder opens and
// applied to its items, told of every header the store reads (with the file
// version it read), written back when the rows have changed.
#pragma once
#include <memory>
#include <span>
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
  // many. Called for the items as they are made, then EndApply once.
  size_t Apply(std::span<const std::unique_ptr<TViewItem>> items);
  // Every item has been offered: the cache's bytes are dropped.
  void EndApply();
  // Reads an item's header (Load(force)) and notes the file version it came
  // from. Same result as Load.
  bool LoadItem(TViewItem& item, bool force);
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
  size_t hits_ = 0;  // rows applied since Open
  // File version of every item whose fields came from its file or the cache.
  std::vector<std::pair<const TViewItem*, TFileStamp>> stamps_;
};

}  // namespace brevilo
