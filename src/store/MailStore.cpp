#include "store/MailStoreLoading.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>
#include <unordered_set>

#include "mail/AtomicFile.h"
#include "mail/MailFileName.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool HasEmlExtension(std::string_view name) {
  return name.size() > 4 && AsciiEqualsIgnoreCase(name.substr(name.size() - 4), ".eml");
}

// Whether node is still part of the tree under root (a selected node may have been deleted).
bool IsInTree(const TFilterNode& root, const TFilterNode* node) {
  if (&root == node) return true;
  for (const auto& child : root.Children)
    if (IsInTree(*child, node)) return true;
  return false;
}

// Indexes of names in the order of the file names descending, ASCII letters
// folded. The first sixteen folded bytes are compared as two numbers from one
// array, and only names alike that far are compared in full: a comparison
// sort over a million strings was most of the time it took to open a folder.
template <typename TNames>
std::vector<std::uint32_t> NamesDescending(const TNames& names) {
  struct TKey {
    std::uint64_t high, low;
    std::uint32_t index;
  };
  std::vector<TKey> keys(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    keys[i] = {AsciiFoldedChunk(names[i], 0, false), AsciiFoldedChunk(names[i], 8, false), static_cast<std::uint32_t>(i)};
  std::sort(keys.begin(), keys.end(), [&names](const TKey& a, const TKey& b) {
    if (a.high != b.high) return a.high > b.high;
    if (a.low != b.low) return a.low > b.low;
    return AsciiCompareIgnoreCase(names[a.index], names[b.index]) > 0;
  });
  std::vector<std::uint32_t> order(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
  return order;
}

std::string PathIn(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + name.size());
  path.append(folder).append(name);
  return path;
}

// Items made before LoadFolder returns: enough for the first screens of rows.
constexpr size_t kFirstItems = 2048;
// Slices of the listing and the checks of the clock within them.
constexpr auto kListingSlice = std::chrono::milliseconds(10);
constexpr size_t kItemsPerClockCheck = 256;

void Permute(std::vector<std::unique_ptr<TViewItem>>& items, const std::vector<std::uint32_t>& order) {
  std::vector<std::unique_ptr<TViewItem>> sorted;
  sorted.reserve(items.size());
  for (std::uint32_t k : order) sorted.push_back(std::move(items[k]));
  items.swap(sorted);
}

// Newest first by DeliveredDate; equal dates keep their order. A radix sort
// over the dates' bit patterns, with the keys in one array: a comparison sort
// chasing a pointer per comparison stalled a folder of a million messages
// for seconds at the end of loading.
void SortByDeliveredDesc(std::vector<std::unique_ptr<TViewItem>>& items) {
  if (items.size() < 2) return;
  std::vector<TDateKey> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    keys[i] = {NewestFirstKey(items[i]->DeliveredDate), static_cast<std::uint32_t>(i)};
  Permute(items, RadixOrder(std::move(keys)));
}

}  // namespace

TMailStore::TMailStore() {
  SaveMessage = [](std::string_view bytes, const std::string& folder) { return SaveMessageToFolder(bytes, folder); };
}

TMailStore::~TMailStore() {
  StopLoader();
  CloseRowCache();
}

void TMailStore::CloseRowCache() {
  // A folder left before all its items were made keeps the cache it had: a
  // write now would drop the rows of the files without an item.
  if (ListingDone())
    rowCache_.Close(items_);
  else
    rowCache_.Open("", "");
  listing_ = TListing();
}

// Names of the folder's "*.eml" files; directories and hidden entries skipped.
// The entry type comes from the listing; stat only when the listing cannot tell.
// A temporary file that a killed writer left among the hidden entries is removed.
bool TMailStore::ListEmlFiles(const std::string& folder, TNameList& names) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  // The directory's own size bounds the bytes of its names: room reserved
  // once spares copying 40 MB of names a few times over in a large folder.
  struct stat self {};
  if (fstat(dirfd(dir), &self) == 0 && self.st_size > 0) {
    const size_t hint = std::min<size_t>(static_cast<size_t>(self.st_size), size_t{256} << 20);
    names.bytes.reserve(hint);
    names.at.reserve(hint / 32);
  }
  std::string full;
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (!name.empty() && name[0] == '.') {
      RemoveStaleAtomicTemp(folder, name);
      continue;
    }
    if (!HasEmlExtension(name)) continue;
    bool regular = entry->d_type == DT_REG;
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat st {};
      full.assign(folder).append(name);
      regular = stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    }
    if (!regular) continue;
    names.at.push_back(names.bytes.size());
    names.bytes.append(name);
    names.bytes.push_back('\0');
  }
  closedir(dir);
  return true;
}

std::string_view TMailStore::NameOf(const TViewItem& item) {
  std::string_view name = item.FileName;
  size_t slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

void TMailStore::NotifyRemoved(const std::vector<TViewItem*>& removed) {
  for (IMailStoreObserver* observer : observers_) observer->ItemsRemoved(removed);
}

TLoadFolderResult TMailStore::LoadFolder(const std::string& path) {
  std::string bare = path;
  while (bare.size() > 1 && bare.back() == '/') bare.pop_back();

  // 1-2. Folder or archive; every failure leaves the open store as it was.
  bool archive = false;
  std::vector<TArchiveMember> members;
  if (!IsDirectory(bare)) {
    std::string error;
    if (!Archives) return {false, "Unable to open file \"" + bare + "\"", false};
    if (!Archives->ReadDirectory(bare, members, error)) {
      Archives->Release();
      return {false, error, false};
    }
    if (members.empty()) {
      Archives->Release();
      return {false, "ERROR: フォルダの存在が確認できません\r\n" + path, true};
    }
    archive = true;
  }
  std::string folder = bare == "/" ? bare : bare + "/";

  // Folder listing before anything is torn down: an unreadable folder keeps the old store.
  TNameList names;
  if (!archive && !ListEmlFiles(folder, names)) return {false, "Unable to open file \"" + bare + "\"", false};

  CurrentFolder = folder;
  ArchiveMode = archive;

  // 4. Tree of the new store.
  LoadTree();

  // 5. Empty everything.
  StopLoader();
  CloseRowCache();
  shown_.clear();
  shownOrder_.reset();
  NotifyRemoved({});
  items_.clear();
  pendingCount_ = 0;
  allLoaded_ = false;
  Selection.reset();
  ItemsChanged();

  // 7-8. Items by file name, descending with ASCII case folding.
  if (archive) {
    for (const auto& m : members) {
      if (!HasEmlExtension(m.Name)) continue;
      auto item = TViewItem::CreateInArchive(CurrentFolder + m.Name);
      item->FileSize = m.Size;
      items_.push_back(std::move(item));
    }
    const size_t skip = CurrentFolder.size();
    std::sort(items_.begin(), items_.end(), [skip](const auto& a, const auto& b) {
      return AsciiCompareIgnoreCase(std::string_view(a->FileName).substr(skip),
                                    std::string_view(b->FileName).substr(skip)) > 0;
    });
  }
  // Rows of files unchanged since the last visit come from the row cache.
  if (archive) {
    rowCache_.Open("", CurrentFolder);
    pendingCount_ = static_cast<long>(items_.size() - rowCache_.Apply(items_));
    rowCache_.EndApply();
  } else {
    // The first rows now; the rest of the items slice by slice in the idle
    // passes, so that a folder of a million opens at once.
    listing_.order = NamesDescending(names);
    listing_.names = std::move(names);
    // A folder listed in slices has its cache read meanwhile: the first rows
    // need not wait for hundreds of MB of a large folder's cache.
    const bool readLater = BackgroundLoad && listing_.order.size() > kFirstItems;
    std::function<void()> cacheRead;
    if (readLater) cacheRead = [this] { if (LoaderReady) LoaderReady(); };
    rowCache_.Open(RowCacheFolder, CurrentFolder, std::move(cacheRead));
    rowCache_.ReserveNotes(listing_.order.size());  // once: the slices note a million rows
    pendingCount_ = static_cast<long>(listing_.order.size());
    items_.reserve(listing_.order.size());
    shown_.reserve(listing_.order.size());
    const size_t first = std::min(kFirstItems, listing_.order.size());
    for (size_t i = 0; i < first; ++i) items_.push_back(TViewItem::Create(PathIn(CurrentFolder, listing_.names[listing_.order[i]])));
    listing_.next = first;
    cacheOffered_ = 0;
    if (!readLater) {
      pendingCount_ -= static_cast<long>(rowCache_.Apply(items_));
      cacheOffered_ = items_.size();
    }
    if (ListingDone()) {
      listing_ = TListing();
      rowCache_.EndApply();
    }
  }

  // 9. Everything is shown until a tree entry narrows it.
  for (const auto& item : items_) shown_.push_back(item.get());
  if (Archives) Archives->Release();
  return {true, "", false};
}

void TMailStore::ContinueListing(const std::chrono::steady_clock::time_point* deadline) {
  if (deadline && !rowCache_.Ready()) return;  // the cache's reader calls LoaderReady
  if (cacheOffered_ < items_.size()) {
    pendingCount_ -= static_cast<long>(rowCache_.Apply(std::span(items_).subspan(cacheOffered_)));
    cacheOffered_ = items_.size();
  }
  const bool showsAll = !Selection || Selection->node == &Root;
  // A chunk at a time, its rows taken from the row cache before the clock is
  // read: filling a whole slice's worth from a large cache took 250 ms.
  while (!ListingDone()) {
    const size_t from = items_.size();
    for (size_t n = 0; n < kItemsPerClockCheck && !ListingDone(); ++n) {
      items_.push_back(TViewItem::Create(PathIn(CurrentFolder, listing_.names[listing_.order[listing_.next++]])));
      if (showsAll) shown_.push_back(items_.back().get());
    }
    pendingCount_ -= static_cast<long>(rowCache_.Apply(std::span(items_).subspan(from)));
    cacheOffered_ = items_.size();
    if (deadline && std::chrono::steady_clock::now() >= *deadline) break;
  }
  byAddressValid_ = false;
  nameKeysValid_ = false;
  if (ListingDone()) {
    rowCache_.EndApply();
    listing_ = TListing();
  }
}

std::string TMailStore::LoadingStatus() const {
  const double count = static_cast<double>(MessageCount());
  const double percent = count == 0 ? 100.0 : 100.0 - static_cast<double>(pendingCount_) / count * 100.0;
  return "Loading... " + FormatGrouped(percent, 1) + "% of " + FormatGrouped(count, 0);
}

void TMailStore::FinishListing() {
  if (!ListingDone()) ContinueListing(nullptr);
}

TIdlePassResult TMailStore::IdlePass(bool light) {
  TIdlePassResult result;
  if (allLoaded_) return result;
  if (!ListingDone()) {
    const auto deadline = std::chrono::steady_clock::now() + kListingSlice;
    ContinueListing(&deadline);
    result.done = false;
    result.statusText = LoadingStatus();
    result.waiting = !rowCache_.Ready();
    return result;
  }
  // With the background loader a pass stops after this long, so that the
  // window never stalls on it.
  constexpr auto kPassBudget = std::chrono::milliseconds(8);
  const bool background = BackgroundLoad && !ArchiveMode;
  const auto deadline = std::chrono::steady_clock::now() + kPassBudget;
  if (background && !loaderStarted_ && pendingCount_ > 0) StartLoader(light);
  if (loader_.Running() && !ApplyLoaderResults(deadline, result.waiting)) {
    result.done = false;
    result.statusText = LoadingStatus();
    return result;
  }
  const int batch = light ? 4 : 16;
  int loaded = 0;
  if (scanStart_ > items_.size()) ItemsChanged();
  // The walk from index 0 of every pass, without visiting the loaded items
  // again: only the items that could not be read (tried again on every pass)
  // and those from scanStart_ on. Walking the whole list on every pass made
  // a large folder with one unreadable file quadratic.
  bool stopped = false;
  auto visit = [&](TViewItem& item) {
    if (loaded > batch) {
      result.statusText = LoadingStatus();
      stopped = true;
      return;
    }
    LoadHeader(item, false);
    if (item.LoadState != 0) {
      ++loaded;
      --pendingCount_;
    }
    if (batch < 16) std::this_thread::yield();
  };
  for (size_t k = 0; k < unreadable_.size() && !stopped;) {
    TViewItem& item = *items_[unreadable_[k]];
    if (item.LoadState == 0) visit(item);
    if (item.LoadState != 0) unreadable_.erase(unreadable_.begin() + static_cast<std::ptrdiff_t>(k));
    else ++k;
  }
  size_t i = scanStart_;
  for (; i < items_.size() && !stopped; ++i) {
    // After the background loader nearly every item is loaded already; the
    // walk over a million of them is spread over passes.
    if (background && (i & 1023) == 0 && std::chrono::steady_clock::now() > deadline) {
      result.statusText = LoadingStatus();
      stopped = true;
      break;
    }
    TViewItem& item = *items_[i];
    if (item.LoadState == 0) {
      visit(item);
      if (stopped) break;
      if (item.LoadState == 0) unreadable_.push_back(i);  // a header that cannot be read is tried again next pass
    }
    scanStart_ = i + 1;
  }
  result.done = !stopped;
  if (result.done && !allLoaded_ && background) {
    // The date order and the row cache are prepared over several passes.
    std::vector<std::uint32_t> order;
    if (!FinishLoading(deadline, order, result.waiting)) {
      result.done = false;
      result.statusText = LoadingStatus();
      if (Archives) Archives->Release();
      return result;
    }
    Permute(items_, order);
    // Same items in another order: what is keyed by item stays true.
    if (nameKeysValid_ && nameKeys_.size() == order.size()) {
      std::vector<std::uint64_t> keys(order.size());
      for (size_t k = 0; k < order.size(); ++k) keys[k] = nameKeys_[order[k]];
      nameKeys_.swap(keys);
    }
    scanStart_ = 0;
    unreadable_.clear();
    ++itemsGeneration_;
  } else if (result.done && !allLoaded_) {
    SortByDeliveredDesc(items_);
    ItemsChanged();
    rowCache_.SaveIfChanged(items_);
  }
  if (result.done && !allLoaded_) {
    allLoaded_ = true;
    result.finished = true;
    if (Selection) {
      RefreshSelection(Selection);
    } else {
      result.selectFirstEntry = true;
      RefreshSelection(EntryForNode(&Root));
    }
  }
  if (Archives) Archives->Release();
  return result;
}

bool TMailStore::LoadItemCounted(TViewItem* item, bool knownInStore) {
  if (!item || item->LoadState != 0) return false;
  bool ok = LoadHeader(*item, false);
  if (ok && finish_) ++itemsGeneration_;  // its date is news to the final sort
  if (ok) {
    bool inStore = knownInStore || IsInAllItems(item);
    if (inStore) --pendingCount_;
  }
  return ok;
}

bool TMailStore::IsInAllItems(const TViewItem* item) {
  // Sorted addresses, so that a reply tree loading its related messages one by
  // one does not walk the whole list for each of them.
  if (!byAddressValid_ || byAddress_.size() != items_.size()) {
    byAddress_.resize(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) byAddress_[i] = items_[i].get();
    std::sort(byAddress_.begin(), byAddress_.end(), std::less<const TViewItem*>());
    byAddressValid_ = true;
  }
  return std::binary_search(byAddress_.begin(), byAddress_.end(), item, std::less<const TViewItem*>());
}

void TMailStore::LoadShownRow(size_t row) {
  if (row >= shown_.size() || shown_[row]->LoadState != 0) return;
  if (!LoadHeader(*shown_[row], false)) return;
  --pendingCount_;
  if (finish_) ++itemsGeneration_;  // its date is news to the final sort
}

void TMailStore::RefreshSelection(const std::optional<TTreeEntry>& entry) {
  // A tree entry other than everything picks from all the items.
  if (entry && entry->node != &Root) FinishListing();
  Selection = entry;
  if (Selection && Selection->node && !IsInTree(Root, Selection->node)) Selection.reset();
  shown_.clear();
  shownOrder_.reset();
  if (!Selection || Selection->node == &Root) {
    for (const auto& item : items_) shown_.push_back(item.get());
    return;
  }
  std::vector<std::string> names;
  bool others = Selection->text == kOthersEntryText;
  if (others)
    Root.CollectMemberNames(names, true);
  else if (Selection->node)
    Selection->node->CollectMemberNames(names, Recursive);
  const TNameSet members(std::move(names));
  const std::vector<std::uint64_t>& keys = NameKeys();
  for (size_t i = 0; i < items_.size(); ++i) {
    TViewItem* item = items_[i].get();
    bool member = members.MayContain(keys[i]) && members.Contains(NameOf(*item), keys[i]);
    if (member != others) shown_.push_back(item);
  }
}

void TMailStore::RefreshSelection() { RefreshSelection(Selection); }

void TMailStore::ItemsChanged() {
  ++itemsGeneration_;
  scanStart_ = 0;
  unreadable_.clear();
  byAddressValid_ = false;
  nameKeysValid_ = false;
}

const std::vector<std::uint64_t>& TMailStore::NameKeys() {
  if (!nameKeysValid_ || nameKeys_.size() != items_.size()) {
    nameKeys_.resize(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) nameKeys_[i] = FoldedNameHash(NameOf(*items_[i]));
    nameKeysValid_ = true;
  }
  return nameKeys_;
}

std::optional<std::string> TMailStore::UpdateListCounts(long itemIndex, long selectedCount, long rowCount) const {
  // Once loading has ended, headers that could not be read (broken files) are
  // counted as rows like any other: the counts must describe this folder.
  if (pendingCount_ != 0 && !allLoaded_) return std::nullopt;
  return FormatGrouped(itemIndex, 0) + "/" + FormatGrouped(selectedCount, 0) + "/" + FormatGrouped(rowCount, 0);
}

std::string TMailStore::StoreMessageInFolder(std::string_view rawText, long insertIndex) {
  std::string name = SaveMessage ? SaveMessage(rawText, CurrentFolder) : std::string("*ERROR*: ");
  return ListSavedFile(std::move(name), insertIndex);
}

std::string TMailStore::ListSavedFile(std::string name, long insertIndex) {
  if (name.empty() || name[0] == '*') return name;
  // Written while another folder was open: nothing to list here.
  if (ArchiveMode || name.compare(0, CurrentFolder.size(), CurrentFolder) != 0) return name;
  struct stat st {};
  if (stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return name;
  FinishListing();  // the saved file may replace one whose item is not made yet
  const size_t at = insertIndex >= 0 && static_cast<size_t>(insertIndex) < items_.size()
                        ? static_cast<size_t>(insertIndex)
                        : items_.size();
  PutFile(name, nullptr, at);
  return name;
}

std::optional<size_t> TMailStore::IndexOfFile(const std::string& path) {
  // Candidates by the hash of the name; the full path decides.
  const std::vector<std::uint64_t>& keys = NameKeys();
  const std::uint64_t key = FoldedNameHash(std::string_view(path).substr(path.rfind('/') + 1));
  for (size_t i = 0; i < items_.size(); ++i)
    if (keys[i] == key && AsciiEqualsIgnoreCase(items_[i]->FileName, path)) return i;
  return std::nullopt;
}

std::optional<size_t> TMailStore::ShownRowOf(const TViewItem* item) const {
  auto it = std::find(shown_.begin(), shown_.end(), item);
  if (it == shown_.end()) return std::nullopt;
  return static_cast<size_t>(it - shown_.begin());
}

void TMailStore::InsertItem(std::unique_ptr<TViewItem> item, size_t at) {
  TViewItem* raw = item.get();
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
  if (raw->LoadState == 0) ++pendingCount_;
  if (!allLoaded_) {
    // The background loader and the final sort hold indexes: they start over.
    ItemsChanged();
    return;
  }
  ++itemsGeneration_;
  if (nameKeysValid_) nameKeys_.insert(nameKeys_.begin() + static_cast<std::ptrdiff_t>(at), FoldedNameHash(NameOf(*raw)));
  if (byAddressValid_)
    byAddress_.insert(std::upper_bound(byAddress_.begin(), byAddress_.end(), raw, std::less<const TViewItem*>()), raw);
  for (size_t& u : unreadable_)
    if (u >= at) ++u;
  if (raw->LoadState == 0)
    scanStart_ = std::min(scanStart_, at);  // the idle walk reads it
  else if (at < scanStart_)
    ++scanStart_;
  if (at < cacheOffered_) ++cacheOffered_;
}

std::optional<size_t> TMailStore::AddStoredMessage(const std::string& path, std::string_view headerText) {
  if (ArchiveMode || path.compare(0, CurrentFolder.size(), CurrentFolder) != 0) return std::nullopt;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FinishListing();  // the file may replace one whose item is not made yet
  return PutFile(path, &headerText, std::nullopt);
}

size_t TMailStore::DatePosition(const TViewItem& item) const {
  // Until the final sort the items are in listing order: new ones go first.
  if (!allLoaded_) return 0;
  const std::uint64_t key = NewestFirstKey(item.DeliveredDate);
  auto it = std::partition_point(items_.begin(), items_.end(),
                                 [key](const std::unique_ptr<TViewItem>& u) { return NewestFirstKey(u->DeliveredDate) < key; });
  return static_cast<size_t>(it - items_.begin());
}

size_t TMailStore::ShownPosition(const TViewItem& item, size_t at) const {
  if (shownOrder_) {
    const auto [column, descending] = *shownOrder_;
    auto it = std::partition_point(shown_.begin(), shown_.end(), [&](const TViewItem* p) {
      return !ComesBeforeInColumn(item, *p, column, descending);
    });
    return static_cast<size_t>(it - shown_.begin());
  }
  // In the items' order: before the next item that is shown.
  for (size_t i = at + 1; i < items_.size(); ++i)
    if (std::optional<size_t> next = ShownRowOf(items_[i].get())) return *next;
  return shown_.size();
}

size_t TMailStore::PutFile(const std::string& path, const std::string_view* headerText, std::optional<size_t> place) {
  if (std::optional<size_t> found = IndexOfFile(path)) {
    TViewItem& item = *items_[*found];
    const bool wasPending = item.LoadState == 0;
    ForgetJobs({&item});
    item.FileName = path;
    item.LoadState = 0;
    if (!headerText || !item.LoadWithHeaderText(*headerText)) LoadHeader(item, true);
    if (wasPending && item.LoadState != 0) --pendingCount_;
    if (!wasPending && item.LoadState == 0) ++pendingCount_;
    // Same name up to case: the name keys stay true; a date may have changed.
    ++itemsGeneration_;
    if (item.LoadState == 0) scanStart_ = std::min(scanStart_, *found);
    const std::optional<size_t> row = ShownRowOf(&item);
    for (IMailStoreObserver* observer : observers_) observer->ItemChanged(&item, row);
    return *found;
  }
  auto item = TViewItem::Create(path);
  TViewItem* raw = item.get();
  // A header that does not parse is read from the file, as a listed one would be.
  if (!headerText || !raw->LoadWithHeaderText(*headerText)) LoadHeader(*raw, false);
  const size_t at = place ? *place : DatePosition(*raw);
  InsertItem(std::move(item), at);
  // A new file belongs to no tree entry: everything and "others" show it, in
  // the place of its item.
  std::optional<size_t> row;
  if (!Selection || Selection->node == &Root || Selection->text == kOthersEntryText) {
    const size_t shownAt = ShownPosition(*raw, at);
    shown_.insert(shown_.begin() + static_cast<std::ptrdiff_t>(shownAt), raw);
    row = shownAt;
  }
  for (IMailStoreObserver* observer : observers_) observer->ItemAdded(raw, at, row);
  return at;
}

void TMailStore::SortShownByColumn(TListColumn column, bool descending) {
  FinishListing();  // the sort takes every row
  SortItemsByColumn(shown_, column, descending);
  shownOrder_ = {column, descending};
}

void TMailStore::ResortAllByDate() {
  FinishListing();
  SortByDeliveredDesc(items_);
  ItemsChanged();
}

void TMailStore::ForceSortByDate() {
  StopLoader();
  ResortAllByDate();
  allLoaded_ = true;
}

void TMailStore::RemoveItems(const std::vector<TViewItem*>& items) {
  if (items.empty()) return;
  FinishListing();
  std::unordered_set<const TViewItem*> gone(items.begin(), items.end());
  std::erase_if(shown_, [&](TViewItem* p) { return gone.count(p) != 0; });
  NotifyRemoved(items);
  ForgetJobs(items);
  rowCache_.Forget(items);
  std::erase_if(items_, [&](const std::unique_ptr<TViewItem>& p) { return gone.count(p.get()) != 0; });
  pendingCount_ = static_cast<long>(
      std::count_if(items_.begin(), items_.end(), [](const auto& p) { return p->LoadState == 0; }));
  ItemsChanged();
}

void TMailStore::LoadTree() {
  Root.Clear();
  Selection.reset();
  if (ArchiveMode) {
    std::string archive = CurrentFolder.substr(0, CurrentFolder.size() - 1);
    std::string bytes;
    // Only a member at the top of the archive counts (a name without folder).
    if (Archives && Archives->ReadMember(archive, kTreeFileName, bytes)) Root.LoadFromBytes(bytes);
    return;
  }
  std::string path = CurrentFolder + kTreeFileName;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) Root.LoadFromFile(path);
}

bool TMailStore::SaveTree(bool purge, const std::string& target) {
  std::string path = target.empty() ? CurrentFolder + kTreeFileName : target;
  if (path == kTreeFileName) return false;  // no store open
  std::vector<std::string> lines;
  Root.ToLines(lines);
  if (purge) {
    FinishListing();
    std::vector<std::string> existing;
    existing.reserve(items_.size());
    for (const auto& item : items_) existing.emplace_back(NameOf(*item));
    SortNamesIgnoreCase(existing);
    PurgeMemberLines(lines, existing);
  }
  return SaveTextLines(lines, path, "Unicode");
}

std::string FormatGrouped(double value, int decimals) {
  // Whole numbers (sizes, counts) are the common case: no printf for them.
  if (decimals == 0 && value >= 0 && value < 9.0e15 && value == std::floor(value) && !std::signbit(value)) {
    std::string digits = std::to_string(static_cast<long long>(value));
    std::string grouped;
    grouped.reserve(digits.size() + digits.size() / 3);
    for (size_t i = 0; i < digits.size(); ++i) {
      if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
      grouped += digits[i];
    }
    return grouped;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string digits = buf;
  std::string sign;
  if (!digits.empty() && digits[0] == '-') {
    sign = "-";
    digits.erase(0, 1);
  }
  size_t point = digits.find('.');
  std::string whole = digits.substr(0, point);
  std::string rest = point == std::string::npos ? "" : digits.substr(point);
  std::string grouped;
  for (size_t i = 0; i < whole.size(); ++i) {
    if (i > 0 && (whole.size() - i) % 3 == 0) grouped += ',';
    grouped += whole[i];
  }
  return sign + grouped + rest;
}

}  // namespace brevilo
