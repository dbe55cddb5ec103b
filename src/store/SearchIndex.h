// The full-text index of one mail folder: a cache beside the row cache in the
// data folder (SQLite FTS5 tables of the terms of SearchIndexTerms.h: pairs
// of characters with their positions, and whole words by row only; the
// vocabulary of the words, found by their trigrams; and the version of every
// file indexed). Writing and the files' versions live in SearchIndex.cpp,
// answering queries in SearchIndexQuery.cpp. Deleting it costs only speed; a file
// that is damaged, of another version or of another folder is made anew.
// A query either proves its matches from the index alone (plain words on
// indexed fields, compared as the index folds) or narrows the candidates the
// matcher then checks; a file it does not hold in its current version is
// always read.
//
// Threads: Open and Close on one thread while nothing else runs; Update on
// one thread (a worker) while Refresh, Candidates and IdsOf run on another.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brevilo {

struct TFileStamp;

class TViewItem;

struct TIndexUpdateResult {
  size_t indexed = 0;  // files (re)indexed
  size_t removed = 0;  // files gone from the folder
  size_t total = 0;    // files of the folder
  bool cancelled = false;
  bool ok = true;
  std::string error;  // why the index could not be written (then ok is false)
};

// What the SQL functions of a running query write to and read from.
struct TIndexQueryScratch {
  std::vector<std::int64_t> gathered;  // the rows found
  std::vector<size_t> runs;            // where each ascending run of gathered starts
  const std::function<bool()>* interrupted = nullptr;
  bool stopped = false;  // interrupted said so
};

class TSearchIndex {
 public:
  TSearchIndex();
  ~TSearchIndex();
  TSearchIndex(const TSearchIndex&) = delete;
  TSearchIndex& operator=(const TSearchIndex&) = delete;

  // Opens the index of folder (a path ending with "/") in cacheFolder,
  // making it anew when missing or unusable. False leaves the index closed
  // (every search then reads the files).
  bool Open(const std::string& cacheFolder, const std::string& folder);
  void Close();
  bool IsOpen() const { return open_; }
  const std::string& Path() const { return path_; }

  // Brings the index to the folder's "*.eml" files: what is new or changed
  // (name, size, write time, inode) is indexed, what is gone is dropped,
  // in transactions of batchFiles files. Files found changed stop
  // counting as indexed before any is read. progress(done, todo) runs between
  // transactions; false from it stops there (what was committed stays).
  static constexpr size_t kBatchFiles = 256;
  TIndexUpdateResult Update(const std::function<bool(size_t done, size_t todo)>& progress = {},
                            size_t batchFiles = kBatchFiles);

  // Cheap check before a query: when the folder itself changed since the
  // last look, its entries replaced since the last Update (by their inode;
  // no file is read or stat'ed) stop counting as indexed. True when files
  // were added, removed or replaced (an Update is then due).
  bool Refresh();

  // Indexes (or drops, when gone) the named files of the folder alone,
  // without listing it: what the program itself just wrote or deleted.
  TIndexUpdateResult UpdateFiles(const std::vector<std::string>& names);

  // One group of a query: an FTS5 query of index terms, and for a word with
  // wildcards the pattern the rows it finds are checked against
  // (WildcardProofSpec), else "".
  struct TGroup {
    std::string match;
    std::string proof;
    // A run of characters of one kind (WordRun) on the fields of these tags:
    // answered from the whole words that hold it when there are not too
    // many, else from match (both answer the same).
    std::string word;
    std::string wordFields;
    // match is an OR of single pairs (a run of two): answered by row.
    bool rowPairs = false;
  };
  struct TCandidates {
    std::vector<std::int64_t> ids;     // ascending
    std::vector<std::int64_t> unsure;  // ascending, of ids: the proof did not decide them
    // The highest id the answer covers: a file indexed since (the worker may
    // commit between the answer and the items' lookup) has a higher one.
    std::int64_t top = 0;
  };
  // Ids of the indexed files that match every group; nullopt when the index
  // cannot answer (then it is made anew at the next Update) or when
  // interrupted, called now and then while the query runs, returned true
  // (then *stopped is set). The answer of each group is kept and later only
  // brought up to date with the rows written since.
  std::optional<TCandidates> Candidates(const std::vector<TGroup>& groups, const std::function<bool()>& interrupted = {},
                                        bool* stopped = nullptr) const;
  // For each file (by its name in the folder) the id of its current version
  // in the index, else 0.
  std::vector<std::int64_t> IdsOf(const std::vector<std::string_view>& names) const;
  // The same for each item of scope (0 as well for messages of other folders
  // and archives). Kept between calls and brought up to date by what
  // changed, so that a query over the same or a slightly changed scope costs
  // no lookup per item. The items must be alive; ItemsRemoved must be told
  // when items are destroyed (another may then take the same address).
  // interrupted is called now and then during a long lookup; true from it
  // stops there (then null), and the next call for the same scope, nothing
  // having changed, goes on from there: a window can look a large folder up
  // in slices while the user has not asked yet.
  std::shared_ptr<const std::vector<std::int64_t>> IdsOfItems(const std::vector<TViewItem*>& scope,
                                                              const std::function<bool()>& interrupted = {}) const;
  void ItemsRemoved() const;
  // Files indexed in their current version.
  size_t IndexedCount() const;

  struct TDb;

 private:
  struct TEntry {
    std::int64_t id = 0;
    std::int64_t size = 0, mtimeNs = 0;
    std::uint64_t inode = 0;
  };
  bool Reopen(bool anew);
  // The charset table the text is decoded with now, and whether it differs
  // from the one the index was made with.
  static std::string CharsetsNow();
  bool CharsetsChanged() const;
  bool OpenOrCreate();
  bool Create();
  bool LoadEntries();
  void Forget(const std::vector<std::string>& names);
  static bool SameVersion(const TEntry& entry, const TFileStamp& stamp);
  // One transaction: the rows of gone files dropped, changed files read and
  // (re)indexed and then counted as indexed. False, rolled back, with the
  // error in result.
  bool WriteBatch(int folderFd, const std::vector<std::string>& gone, const std::vector<std::string>& changed,
                  TIndexUpdateResult& result);
  static TIndexUpdateResult Failed(int folderFd, TIndexUpdateResult& result);

  std::string path_, folder_;
  std::unique_ptr<TDb> writer_;  // Open, Update
  std::unique_ptr<TDb> reader_;  // Candidates
  mutable std::mutex readerMutex_;
  mutable std::mutex mutex_;  // guards entries_
  // Looked up by views of the items' names, without a copy.
  struct TNameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
  };
  using TEntries = std::unordered_map<std::string, TEntry, TNameHash, std::equal_to<>>;
  TEntries entries_;
  // Entry changes, under mutex_: each moves the generation on and logs the
  // id that stopped being current, so that IdsOfItems redoes only what changed.
  void Erase(TEntries::iterator it);
  void Put(const std::string& name, const TEntry& e);
  void Drop(std::int64_t id);
  std::uint64_t generation_ = 1;
  std::vector<std::int64_t> dropped_;  // ids no longer current, in order
  size_t droppedBase_ = 0;             // how many were cut from the front of dropped_
  std::uint64_t lastAdded_ = 0;        // generation of the last entry put
  struct TScopeCache {
    std::vector<TViewItem*> scope;
    std::shared_ptr<const std::vector<std::int64_t>> ids;
    std::uint64_t generation = 0;
    size_t droppedSeen = 0;  // dropped ids (counted from the first) the ids reflect
    // A first lookup of scope stopped after its first done items.
    std::shared_ptr<std::vector<std::int64_t>> partial;
    size_t done = 0;
  };
  mutable std::mutex scopeMutex_;  // guards scopeCache_; taken before mutex_
  mutable TScopeCache scopeCache_;
  // Answers of groups, under readerMutex_. Rows of the terms table are only
  // ever added, under ids above every earlier one, so an answer up to id
  // upTo stays true and is completed by the rows above it.
  struct TKept {
    std::vector<std::int64_t> ids, unsure;
    std::int64_t upTo = 0;
    std::uint64_t used = 0;
  };
  bool BringUpToDate(const TGroup& group, TKept& kept, std::int64_t top, const std::function<bool()>& interrupted,
                     bool& stopped) const;
  // The words table's query for a word group: its words (from the
  // vocabulary) on its fields, proved, and the fields' long-word marks,
  // unsure; nullopt when too many words hold the run, "" when none does.
  std::optional<std::string> WordMatch(const TGroup& group, std::string& marks) const;
  void ForgetKept() const;
  mutable std::unordered_map<std::string, TKept> kept_;
  mutable size_t keptIds_ = 0;
  mutable std::int64_t keptTop_ = 0;  // the highest id when last asked
  mutable std::uint64_t keptClock_ = 0;
  mutable bool proofRegistered_ = false;  // on reader_, under readerMutex_
  mutable TIndexQueryScratch scratch_;  // under readerMutex_
  mutable std::atomic<bool> damaged_{false};
  std::string charsets_;  // the table the index was made with; set by Open only
  std::atomic<bool> open_{false};
  std::int64_t folderStamp_ = 0;  // the folder's change time at the last look; guarded by mutex_
};

// The folder of the indexes in the data folder.
std::string SearchIndexFolder(const std::string& dataFolder);
// "<cacheFolder>/<sha256 hex of the folder path>.search".
std::string SearchIndexPath(const std::string& cacheFolder, const std::string& folder);

}  // namespace brevilo
