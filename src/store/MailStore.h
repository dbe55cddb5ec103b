// The open mail store: a folder of ".eml" files or a ZIP archive opened like
// one. Holds every message's view item (AllItems), the subset the selected
// tree entry shows (ShownItems) and the folder tree. Items are created from
// the directory listing only; headers are read by idle passes or on demand.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ViewItem.h"
#include "store/FolderRowCache.h"
#include "store/HeaderLoader.h"
#include "store/ItemFiltering.h"
#include "store/ListSort.h"
#include "store/MailStoreObserver.h"
#include "store/TreeCommands.h"

namespace brevilo {

struct TArchiveMember {
  std::string Name;       // name inside the archive (UTF-8)
  std::int64_t Size = 0;  // uncompressed size from the directory
};

// What the store needs from the archive code.
class IArchiveSource {
 public:
  virtual ~IArchiveSource() = default;
  // Reads the directory. False with the user message in error when the file
  // cannot be opened or is not an archive.
  virtual bool ReadDirectory(const std::string& archivePath, std::vector<TArchiveMember>& members,
                             std::string& error) = 0;
  // Bytes of the first member whose name equals memberName (ASCII case-insensitive).
  virtual bool ReadMember(const std::string& archivePath, const std::string& memberName, std::string& bytes) = 0;
  // Drops whatever reader is kept open (end of a load and of every idle pass).
  virtual void Release() {}
};

// Outcome of LoadFolder; on failure nothing of the store changed.
struct TLoadFolderResult {
  bool ok = false;
  std::string message;     // message for the user when !ok
  bool debugOnly = false;  // the message is shown only in debug mode
};

struct TIdlePassResult {
  bool done = true;          // the walk reached the end of AllItems
  std::string statusText;    // new status-bar text, "" for none
  bool finished = false;     // this pass completed loading (final sort done)
  bool selectFirstEntry = false;  // no entry was selected: the window selects "*all"
  // Every header left is being read by the background loader and none is
  // ready yet: nothing to do until LoaderReady is called (or WaitForLoader).
  bool waiting = false;
};

class TMailStore {
 public:
  TMailStore();
  ~TMailStore();
  TMailStore(const TMailStore&) = delete;
  TMailStore& operator=(const TMailStore&) = delete;

  // Opens a folder or archive and rebuilds items and tree.
  TLoadFolderResult LoadFolder(const std::string& path);
  // One idle event: loads up to 5 (light) or 17 headers.
  TIdlePassResult IdlePass(bool light);
  // With BackgroundLoad (folders only) the pass after the listing starts the
  // background loader, and passes move its results into the items for a few
  // milliseconds at most; what it could not read is then tried here as
  // without it. WaitForLoader blocks until the loader (or the end of
  // loading) has work for a pass again, for callers without an event loop.
  void WaitForLoader();
  // Ends the background loader (joins its threads); its pending results are dropped.
  void StopLoader();
  // Waits until the row cache written at the end of loading is on disk.
  void WaitForRowCacheWrite() { rowCache_.WaitForWrite(); }
  // Reads the header of an unloaded item; true when it loaded now. The
  // pending count drops when the item is one of AllItems (knownInStore skips
  // looking it up, for callers whose items come from ShownItems).
  bool LoadItemCounted(TViewItem* item, bool knownInStore = false);
  // Loads row i of ShownItems when it is not loaded yet (a drawn row).
  void LoadShownRow(size_t row);
  // Rebuilds ShownItems for a tree entry (nullopt: nothing selected = all).
  void RefreshSelection(const std::optional<TTreeEntry>& entry);
  // Re-applies the last selection (after a tree command or a save).
  void RefreshSelection();
  // "%.0n/%.0n/%.0n" of the list state; nullopt while headers are still being loaded.
  std::optional<std::string> UpdateListCounts(long itemIndex, long selectedCount, long rowCount) const;
  // Saves a message into CurrentFolder and adds (or reloads) its item.
  // Returns the saver's result: the path, or a text beginning with "*".
  std::string StoreMessageInFolder(std::string_view rawText, long insertIndex);
  // Adds (or reloads) the item of a file already saved into CurrentFolder,
  // reading its header from the file; like AddStoredMessage it tells the
  // observers and does not hash the folder again. insertIndex: its place in
  // AllItems (-1: the end). Takes and returns a saver's result: a text
  // beginning with "*" is returned as it is.
  std::string ListSavedFile(std::string name, long insertIndex);
  // A message already written into CurrentFolder (a download) with its header
  // text: adds its item where its date puts it (in the shown list, where the
  // column it was sorted by puts it), or reads the header into the item of
  // the same name, without reading the file or hashing the folder again, and
  // tells the observers. The item's index in AllItems; nullopt when the path
  // is not a file of CurrentFolder.
  std::optional<size_t> AddStoredMessage(const std::string& path, std::string_view headerText);
  void ResortAllByDate();
  // The user forced the final sort before loading completed.
  void ForceSortByDate();
  // Forgets the items (their files were deleted or moved): removes them from
  // both lists, tells the observers, recounts PendingCount.
  void RemoveItems(const std::vector<TViewItem*>& items);

  // Tree file of the open store.
  void LoadTree();
  // Writes the tree (to target, or the store's tree file); with purge drops
  // member names that are no file of AllItems. The window ignores a failed
  // write (an archive, a read-only folder); the result says whether it worked.
  bool SaveTree(bool purge, const std::string& target = "");

  // To be called after changing AllItems other than through this class
  // (order or content): drops what is derived from it.
  void ItemsChanged();

  // File name without folder of an item.
  static std::string_view NameOf(const TViewItem& item);

  std::string CurrentFolder;  // ends with "/"
  bool ArchiveMode = false;
  // Every message's item. The items of a large folder are made a slice at a
  // time once its first rows are shown (the list grows at its end); asking
  // for all of them makes the rest at once.
  const std::vector<std::unique_ptr<TViewItem>>& AllItems() {
    FinishListing();
    return items_;
  }
  // Whether every listed file has its item.
  bool ListingDone() const { return listing_.next >= listing_.order.size(); }
  // Makes the items still missing (their rows are appended to ShownItems when
  // it shows everything).
  void FinishListing();
  // Messages of the folder, items made or not.
  size_t MessageCount() const { return items_.size() + (listing_.order.size() - listing_.next); }
  // The rows of the selected tree entry, in list order.
  const std::vector<TViewItem*>& ShownItems() const { return shown_; }
  // Items whose header is still to be read.
  long PendingCount() const { return pendingCount_; }
  // Loading has ended (the final sort is done).
  bool AllLoaded() const { return allLoaded_; }
  // The user's sort of the shown rows by a list column.
  void SortShownByColumn(TListColumn column, bool descending);
  bool Recursive = false;  // the "recursive" check box of the tree
  TFilterNode Root{kRootNodeName, nullptr};
  std::optional<TTreeEntry> Selection;  // last entry given to RefreshSelection

  // Folder of the per-folder row caches ("" for none): a folder opened again
  // takes the rows of its unchanged files from there instead of their headers.
  std::string RowCacheFolder;

  // Headers of a folder are read by worker threads (BackgroundWorkers of
  // them, 0: one in light mode, else every core but one). LoaderReady is
  // called on a worker thread when results are ready after none were; it
  // must only post a call to the UI thread that runs IdlePass again.
  bool BackgroundLoad = false;
  unsigned BackgroundWorkers = 0;
  std::function<void()> LoaderReady;

  // The archive code; without it archives are not recognised.
  IArchiveSource* Archives = nullptr;
  // Writes a message into a folder (default SaveMessageToFolder).
  std::function<std::string(std::string_view bytes, const std::string& folder)> SaveMessage;
  // Views and other lists told of items added, changed or removed (not owned;
  // removed by the view before it goes). Removal comes before the items are
  // destroyed (reload: an empty list, meaning every item).
  void AddObserver(IMailStoreObserver* observer) { observers_.push_back(observer); }
  void RemoveObserver(IMailStoreObserver* observer) { std::erase(observers_, observer); }

 private:
  // The folder's "*.eml" names in one buffer: a million names as a million
  // strings cost more to allocate than to list.
  struct TNameList {
    std::string bytes;         // every name, each followed by a NUL
    std::vector<size_t> at;    // where each name begins
    size_t size() const { return at.size(); }
    std::string_view operator[](size_t i) const {
      return std::string_view(bytes.data() + at[i], (i + 1 < at.size() ? at[i + 1] : bytes.size()) - at[i] - 1);
    }
  };
  // Files listed whose items are still being made, in row order.
  struct TListing {
    TNameList names;
    std::vector<std::uint32_t> order;  // indexes into names, row order
    size_t next = 0;                   // order[next] is the next item to make
  };
  static bool ListEmlFiles(const std::string& folder, TNameList& names);
  // Makes items of the listing until the deadline (none: all of them). They
  // join items_ and, while it shows everything, ShownItems.
  void ContinueListing(const std::chrono::steady_clock::time_point* deadline);
  std::string LoadingStatus() const;
  void CloseRowCache();

  void NotifyRemoved(const std::vector<TViewItem*>& removed);
  // Adds the item of a file of CurrentFolder (or reads the header again into
  // the item of that name) and tells the observers. The header from
  // headerText when given and readable, else from the file. place: a new
  // item's index in items_ (nullopt: by its date). The item's index.
  size_t PutFile(const std::string& path, const std::string_view* headerText, std::optional<size_t> place);
  // Where an item joins items_ by date, and shown_ in the list's current order.
  size_t DatePosition(const TViewItem& item) const;
  size_t ShownPosition(const TViewItem& item, size_t at) const;
  // Index in items_ of the item of a file of CurrentFolder, by the name keys.
  std::optional<size_t> IndexOfFile(const std::string& path);
  // Puts a new item at items_[at] keeping what is derived from the list true
  // without rebuilding it (a load under way starts its walk over).
  void InsertItem(std::unique_ptr<TViewItem> item, size_t at);
  // Row of an item in ShownItems, if shown.
  std::optional<size_t> ShownRowOf(const TViewItem* item) const;
  // Every header the store reads goes through here (the row cache notes it).
  bool LoadHeader(TViewItem& item, bool force) { return rowCache_.LoadItem(item, force); }
  // FoldedNameHash of every item's name, in AllItems order, so that a tree
  // selection does not have to visit 100,000 items scattered in memory.
  const std::vector<std::uint64_t>& NameKeys();
  bool IsInAllItems(const TViewItem* item);
  void StartLoader(bool light);
  // Hands the workers the names of the next jobs until enough are queued or
  // the deadline passes.
  void FeedLoader(std::chrono::steady_clock::time_point deadline);
  // Moves finished background results into their items until the deadline;
  // false when the loader has more to give (now or later).
  bool ApplyLoaderResults(std::chrono::steady_clock::time_point deadline, bool& waiting);
  // Drops the loader's job for an item that is reloaded or destroyed.
  void ForgetJobs(const std::vector<TViewItem*>& items);
  // The end of a background load, spread over passes: the delivery dates
  // read in slices and sorted on a helper thread, the row cache encoded in
  // slices and written by its writer. True with the date order when ready.
  bool FinishLoading(std::chrono::steady_clock::time_point deadline, std::vector<std::uint32_t>& order,
                     bool& waiting);
  struct TFinish;
  size_t scanStart_ = 0;  // the idle walk visited every item before it
  std::vector<size_t> unreadable_;  // indexes before scanStart_ whose header could not be read
  std::vector<const TViewItem*> byAddress_;  // AllItems sorted by address, built when asked
  bool byAddressValid_ = false;
  std::vector<std::uint64_t> nameKeys_;
  bool nameKeysValid_ = false;
  TFolderRowCache rowCache_;
  THeaderLoader loader_;
  bool loaderStarted_ = false;                // for this folder
  bool loaderLight_ = false;
  size_t fedUpTo_ = 0;                        // items before it handed to the loader
  bool feedingDone_ = false;
  std::vector<TViewItem*> jobItems_;          // the item of each loader job, nullptr once dropped
  std::unique_ptr<TFinish> finish_;           // the end of loading under way
  bool cacheSaveStarted_ = false;
  std::uint64_t itemsGeneration_ = 0;         // changes whenever the items or a date in them do
  std::vector<THeaderResult> loaded_;         // taken from the loader, not applied yet
  size_t loadedNext_ = 0;                     // first of loaded_ not applied
  std::vector<std::unique_ptr<TViewItem>> items_;
  std::vector<TViewItem*> shown_;
  // The column shown_ was last sorted by; unset while it is in the items' order.
  std::optional<std::pair<TListColumn, bool>> shownOrder_;
  long pendingCount_ = 0;
  bool allLoaded_ = false;
  TListing listing_;
  size_t cacheOffered_ = 0;  // items_ before it were offered to the row cache
  std::vector<IMailStoreObserver*> observers_;
};


// Number with digit grouping by "," and the given number of decimals ("%.0n").
std::string FormatGrouped(double value, int decimals);

}  // namespace brevilo
