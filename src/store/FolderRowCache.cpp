#include "store/FolderRowCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <unordered_set>

#include "mail/AtomicFile.h"
#include "mail/TextCompare.h"
#include "store/RowCacheStream.h"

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

// For each item (by index), the index of its last noted stamp in stamps, or
// -1; stamps come back sorted by item with one entry per item. The items are
// only compared, never read: this runs on a helper thread.
std::vector<std::int32_t> MatchStamps(const std::vector<const TViewItem*>& items,
                                      std::vector<std::pair<const TViewItem*, TFileStamp>>& stamps) {
  std::stable_sort(stamps.begin(), stamps.end(), ByItem);
  auto keep = stamps.begin();
  for (auto it = stamps.begin(); it != stamps.end(); ++it) {
    if (it + 1 != stamps.end() && (it + 1)->first == it->first) continue;
    *keep++ = *it;
  }
  stamps.erase(keep, stamps.end());
  std::vector<std::uint32_t> order(items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(),
            [&items](std::uint32_t a, std::uint32_t b) { return std::less<const TViewItem*>()(items[a], items[b]); });
  std::vector<std::int32_t> stampOf(items.size(), -1);
  size_t j = 0;
  for (std::uint32_t i : order) {
    while (j < stamps.size() && std::less<const TViewItem*>()(stamps[j].first, items[i])) ++j;
    if (j < stamps.size() && stamps[j].first == items[i]) stampOf[i] = static_cast<std::int32_t>(j);
  }
  return stampOf;
}

bool WriteCacheFile(const std::string& path, std::string bytes) {
  PrepareRowCacheFolder(path);
  return WriteFileAtomic(path, bytes);
}

// Encoded rows handed to the writer a piece at a time.
constexpr size_t kStreamPiece = 1 << 20;

}  // namespace

struct TFolderRowCache::TSave {
  std::vector<const TViewItem*> items;  // in the order to write; nullptr once forgotten
  std::vector<const TViewItem*> forgotten;
  TStamps stamps;                       // the helper's while it runs
  std::vector<std::int32_t> stampOf;
  std::future<void> matched;
  bool taken = false;                   // the helper's results are here
  bool finished = false;                // every row encoded and handed to the writer
  size_t next = 0;
  std::unique_ptr<TRowCacheEncoder> encoder;
  std::shared_ptr<TRowCacheStream> stream;  // the writer thread's, while rows are encoded

  ~TSave() {
    if (stream && !finished) stream->Abandon();
  }
};

TFolderRowCache::TFolderRowCache() = default;

TFolderRowCache::~TFolderRowCache() {
  WaitReady();
  EndSave();
  JoinWriter();
  CloseFolderHandle();
}

void TFolderRowCache::JoinWriter() {
  if (writer_.joinable()) writer_.join();
}

void TFolderRowCache::BeginSave(std::vector<const TViewItem*> items, std::function<void()> ready) {
  EndSave();
  if (!Enabled() || !changed_) return;
  save_ = std::make_unique<TSave>();
  save_->items = std::move(items);
  save_->stamps.swap(stamps_);
  changed_ = false;  // notes from now on are for the next save
  // The helper reads the items and stamps; this thread leaves them alone
  // until it has taken its results.
  TSave* save = save_.get();
  save_->matched = std::async(std::launch::async, [save, ready = std::move(ready)] {
    save->stampOf = MatchStamps(save->items, save->stamps);
    if (ready) ready();
  });
}

TFolderRowCache::TStep TFolderRowCache::SaveStep(std::chrono::steady_clock::time_point deadline) {
  if (!save_) return TStep::Done;
  TSave& save = *save_;
  if (!save.taken) {
    if (save.matched.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return TStep::Waiting;
    save.matched.get();
    save.taken = true;
    // Items destroyed while the helper ran.
    if (!save.forgotten.empty()) {
      const std::unordered_set<const TViewItem*> gone(save.forgotten.begin(), save.forgotten.end());
      for (const TViewItem*& item : save.items)
        if (item && gone.count(item)) item = nullptr;
    }
    save.encoder = std::make_unique<TRowCacheEncoder>(folder_);
    // The file is written while the rows are encoded, by a writer thread.
    // The one before it may still be giving back the read cache's memory:
    // the new one waits for it, this thread does not.
    save.stream = std::make_shared<TRowCacheStream>();
    written_ = true;
    writer_ = std::thread([this, before = std::move(writer_), path = path_, stream = save.stream,
                           headerSize = save.encoder->HeaderSize()]() mutable {
      if (before.joinable()) before.join();
      if (!stream->Run(path, headerSize)) written_ = false;
    });
  }
  for (size_t n = 0; save.next < save.items.size(); ++save.next, ++n) {
    if ((n & 255) == 255) {
      if (save.encoder->BufferedBytes() >= kStreamPiece) save.stream->Push(save.encoder->TakeBytes());
      if (std::chrono::steady_clock::now() > deadline) return TStep::More;
    }
    const TViewItem* item = save.items[save.next];
    const std::int32_t at = save.stampOf[save.next];
    if (!item || at < 0 || item->LoadState == 0 || item->InArchive) continue;
    save.encoder->Add(NameInFolder(item->FileName), save.stamps[static_cast<size_t>(at)].second, *item);
  }
  save.stream->Push(save.encoder->TakeBytes());
  save.stream->Finish(save.encoder->FinalHeader());
  save.finished = true;
  EndSave();
  return TStep::Done;
}

void TFolderRowCache::WaitForStep() {
  if (save_ && !save_->taken) save_->matched.wait();
}

void TFolderRowCache::EndSave() {
  if (!save_) return;
  if (!save_->taken) {
    save_->matched.wait();
    save_->taken = true;
  }
  // Back to one list: the stamps the save took, then those noted since.
  TStamps& taken = save_->stamps;
  if (!save_->forgotten.empty()) {
    const std::unordered_set<const TViewItem*> gone(save_->forgotten.begin(), save_->forgotten.end());
    std::erase_if(taken, [&](const auto& s) { return gone.count(s.first) != 0; });
  }
  taken.insert(taken.end(), stamps_.begin(), stamps_.end());
  stamps_.swap(taken);
  // An unfinished save leaves its rows to the next one.
  if (!save_->finished) changed_ = true;
  save_.reset();
}

void TFolderRowCache::WaitReady() {
  if (reader_.joinable()) reader_.join();
}

void TFolderRowCache::Open(const std::string& cacheFolder, const std::string& folder, std::function<void()> ready) {
  WaitReady();
  EndSave();
  JoinWriter();
  CloseFolderHandle();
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
  auto read = [this, cacheFolder] {
    if (cache_.Load(path_, folder_)) TouchRowCache(path_);
    RemoveStaleRowCaches(cacheFolder, static_cast<std::int64_t>(time(nullptr)));
  };
  if (!ready) {
    read();
    return;
  }
  cacheRead_ = false;
  reader_ = std::thread([this, read, ready = std::move(ready)] {
    read();
    cacheRead_ = true;
    ready();
  });
}

size_t TFolderRowCache::Apply(std::span<const std::unique_ptr<TViewItem>> items) {
  if (!Enabled()) return 0;
  WaitReady();
  size_t hits = 0;
  // Opened once for all the slices of a listing (a million items come in
  // thousands of them); closed by EndApply.
  if (cache_.Size() && folderFd_ < 0) folderFd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cache_.Size() && folderFd_ >= 0) {
    for (const auto& item : items) {
      if (item->LoadState != 0 || item->InArchive) continue;
      const std::string_view name = NameInFolder(item->FileName);
      const char* cName = item->FileName.c_str() + (item->FileName.size() - name.size());
      TFileStamp stamp;
      if (!StampOfFileAt(folderFd_, cName, stamp) || !cache_.Fill(name, stamp, *item)) continue;
      stamps_.emplace_back(item.get(), stamp);
      ++hits;
    }
    cache_.DropBehind();
  }
  hits_ += hits;
  return hits;
}

void TFolderRowCache::CloseFolderHandle() {
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
}

void TFolderRowCache::EndApply() {
  CloseFolderHandle();
  if (!Enabled()) return;
  WaitReady();
  // Rows of files that are gone or changed are dropped at the next write.
  if (hits_ != cache_.Size()) changed_ = true;
  // A large folder's cache runs to hundreds of MB, and giving them back to
  // the system took a quarter of a second: the writer thread does it.
  JoinWriter();
  writer_ = std::thread([held = std::move(cache_)]() mutable { held.ReleaseGradually(); });
  cache_.Clear();
}

bool TFolderRowCache::LoadItem(TViewItem& item, bool force) {
  if (!Enabled() || item.InArchive || (item.LoadState != 0 && !force)) return item.Load(force);
  TFileFacts seen;
  const bool ok = item.Load(force, &seen);
  TFileStamp stamp;
  if (ok && VersionRead(item, seen, stamp)) NoteLoaded(item, stamp);
  return ok;
}

bool TFolderRowCache::VersionRead(const TViewItem& item, const TFileFacts& seen, TFileStamp& stamp) {
  // The version read is the one the open file's stat saw; a second stat
  // afterwards tells whether anything but the load itself touched it.
  TFileStamp after;
  if (!seen.valid || item.LoadState != 1 || !StampOfFile(item.FileName, after)) return false;
  const TFileStamp before = StampOfFacts(seen);
  // The fields belong to the version seen before the read. The load itself
  // may have moved the write time to the delivery date; anything else that
  // changed the file meanwhile leaves the row out of the cache.
  const std::int64_t deliveredNs = static_cast<std::int64_t>(LocalDateTimeToUnix(item.DeliveredDate)) * 1000000000;
  const bool timesSetByLoad = after.size == before.size && after.inode == before.inode &&
                              before.mtimeNs != deliveredNs && after.mtimeNs == deliveredNs;
  if (after != before && !timesSetByLoad) return false;
  stamp = after;
  return true;
}

void TFolderRowCache::NoteLoaded(const TViewItem& item, const TFileStamp& stamp) {
  if (!Enabled() || item.InArchive) return;
  Note(item, stamp);
  changed_ = true;
}

void TFolderRowCache::Note(const TViewItem& item, const TFileStamp& stamp) { stamps_.emplace_back(&item, stamp); }

void TFolderRowCache::Forget(const std::vector<TViewItem*>& items) {
  if (items.empty()) return;
  const std::unordered_set<const TViewItem*> gone(items.begin(), items.end());
  if (save_) {
    if (save_->taken)
      for (const TViewItem*& item : save_->items)
        if (item && gone.count(item)) item = nullptr;
    save_->forgotten.insert(save_->forgotten.end(), items.begin(), items.end());
  }
  if (std::erase_if(stamps_, [&](const auto& s) { return gone.count(s.first) != 0; })) changed_ = true;
}

bool TFolderRowCache::SaveIfChanged(const TItems& items) {
  if (!Enabled()) return false;
  EndSave();
  JoinWriter();
  if (!written_) changed_ = true;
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
  if (!WriteCacheFile(path_, EncodeRowCache(folder_, rows))) return false;
  written_ = true;
  changed_ = false;
  return true;
}

void TFolderRowCache::Close(const TItems& items) {
  WaitReady();
  SaveIfChanged(items);
  Open("", "");
}

}  // namespace brevilo
