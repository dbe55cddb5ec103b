#include "store/FolderRowCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <unordered_set>

#include "mail/AtomicFile.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

std::string_view NameInFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

// The folder as the cache knows it: one name for every way of writing it.
std::string CanonicalFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  if (realpath(folder.c_str(), resolved)) return resolved;
  return std::filesystem::absolute(folder).lexically_normal().string();
}

bool ByItem(const std::pair<const TViewItem*, TFileStamp>& a, const std::pair<const TViewItem*, TFileStamp>& b) {
  return std::less<const TViewItem*>()(a.first, b.first);
}

}  // namespace

void TFolderRowCache::Open(const std::string& cacheFolder, const std::string& folder) {
  path_.clear();
  folder_.clear();
  cache_.Clear();
  stamps_.clear();
  changed_ = false;
  hits_ = 0;
  if (cacheFolder.empty() || folder.empty()) return;
  folder_ = CanonicalFolder(folder);
  path_ = RowCachePath(cacheFolder, folder_);
  if (path_.empty()) return;
  if (cache_.Load(path_, folder_)) TouchRowCache(path_);
  RemoveStaleRowCaches(cacheFolder, static_cast<std::int64_t>(time(nullptr)));
}

size_t TFolderRowCache::Apply(std::span<const std::unique_ptr<TViewItem>> items) {
  if (!Enabled()) return 0;
  stamps_.reserve(stamps_.size() + items.size());
  size_t hits = 0;
  const int dir = cache_.Size() ? ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (dir >= 0) {
    for (const auto& item : items) {
      if (item->LoadState != 0 || item->InArchive) continue;
      const std::string_view name = NameInFolder(item->FileName);
      const char* cName = item->FileName.c_str() + (item->FileName.size() - name.size());
      TFileStamp stamp;
      if (!StampOfFileAt(dir, cName, stamp) || !cache_.Fill(name, stamp, *item)) continue;
      stamps_.emplace_back(item.get(), stamp);
      ++hits;
    }
    ::close(dir);
  }
  hits_ += hits;
  return hits;
}

void TFolderRowCache::EndApply() {
  if (!Enabled()) return;
  // Rows of files that are gone or changed are dropped at the next write.
  if (hits_ != cache_.Size()) changed_ = true;
  cache_.Clear();
}

bool TFolderRowCache::LoadItem(TViewItem& item, bool force) {
  if (!Enabled() || item.InArchive || (item.LoadState != 0 && !force)) return item.Load(force);
  // The version read is the one the open file's stat saw; a second stat
  // afterwards tells whether anything but the load itself touched it.
  TFileFacts seen;
  const bool ok = item.Load(force, &seen);
  TFileStamp after;
  if (!ok || !seen.valid || item.LoadState != 1 || !StampOfFile(item.FileName, after)) return ok;
  const TFileStamp before = StampOfFacts(seen);
  // The fields belong to the version seen before the read. The load itself
  // may have moved the write time to the delivery date; anything else that
  // changed the file meanwhile leaves the row out of the cache.
  const std::int64_t deliveredNs = static_cast<std::int64_t>(LocalDateTimeToUnix(item.DeliveredDate)) * 1000000000;
  const bool timesSetByLoad = after.size == before.size && after.inode == before.inode &&
                              before.mtimeNs != deliveredNs && after.mtimeNs == deliveredNs;
  if (after == before || timesSetByLoad) {
    Note(item, after);
    changed_ = true;
  }
  return ok;
}

void TFolderRowCache::Note(const TViewItem& item, const TFileStamp& stamp) { stamps_.emplace_back(&item, stamp); }

void TFolderRowCache::Forget(const std::vector<TViewItem*>& items) {
  if (stamps_.empty() || items.empty()) return;
  const std::unordered_set<const TViewItem*> gone(items.begin(), items.end());
  if (std::erase_if(stamps_, [&](const auto& s) { return gone.count(s.first) != 0; })) changed_ = true;
}

bool TFolderRowCache::SaveIfChanged(const TItems& items) {
  if (!Enabled()) return false;
  if (!changed_) return true;
  // One stamp per item, the last noted (a forced reload notes again).
  std::stable_sort(stamps_.begin(), stamps_.end(), ByItem);
  auto keep = stamps_.begin();
  for (auto it = stamps_.begin(); it != stamps_.end(); ++it) {
    if (it + 1 != stamps_.end() && (it + 1)->first == it->first) continue;
    *keep++ = *it;
  }
  stamps_.erase(keep, stamps_.end());

  std::vector<TRowToWrite> rows;
  rows.reserve(stamps_.size());
  for (const auto& item : items) {
    if (item->LoadState == 0 || item->InArchive) continue;
    auto it = std::lower_bound(stamps_.begin(), stamps_.end(), std::make_pair(item.get(), TFileStamp{}), ByItem);
    if (it == stamps_.end() || it->first != item.get()) continue;
    rows.push_back({NameInFolder(item->FileName), it->second, item.get()});
  }
  // In the order the folder lists them, so that the next open reads the
  // cache front to back.
  std::sort(rows.begin(), rows.end(),
            [](const TRowToWrite& a, const TRowToWrite& b) { return AsciiCompareIgnoreCase(a.name, b.name) > 0; });
  // The rows name senders and subjects: the cache folder is the user's alone.
  const std::filesystem::path cacheFolder = std::filesystem::path(path_).parent_path();
  std::error_code ec;
  std::filesystem::create_directories(cacheFolder.parent_path(), ec);
  ::mkdir(cacheFolder.c_str(), 0700);  // an existing folder keeps its mode
  if (!WriteFileAtomic(path_, EncodeRowCache(folder_, rows))) return false;
  changed_ = false;
  return true;
}

void TFolderRowCache::Close(const TItems& items) {
  SaveIfChanged(items);
  Open("", "");
}

}  // namespace brevilo
