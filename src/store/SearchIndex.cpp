#include "store/SearchIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_set>

#include "mail/DecodingContext.h"
#include "mail/HeaderAccess.h"
#include "mail/MessageBody.h"
#include "mail/MimePart.h"
#include "mail/TextCompare.h"
#include "mail/ViewItem.h"
#include "store/RowCache.h"
#include "store/SearchIndexDb.h"
#include "store/SearchIndexTerms.h"

namespace brevilo {

// "format" in the meta table; another value means another layout.
constexpr const char* kIndexFormat = "brevilo-search-index 7";

namespace {

// When the folder's entries last changed (a file added, removed or renamed over).
std::int64_t FolderStamp(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

bool IsMailName(std::string_view name) {
  return name.size() > 4 && name[0] != '.' && AsciiEqualsIgnoreCase(name.substr(name.size() - 4), ".eml");
}

void RemoveIndexFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

// A whole file and the version it was read from; false when it cannot be read.
bool ReadWhole(int folderFd, const char* name, std::string& bytes, TFileStamp& stamp) {
  int fd = openat(folderFd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    stamp.size = st.st_size;
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.inode = st.st_ino;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  return ok;
}

// The index text of one message: the fields the search reads, as it reads
// them, as pairs with positions (terms) and by row (the header's words are
// left out: too many one-off words to be worth it).
struct TMessageTerms {
  std::string terms;
  TRowTerms byRow;
};
TMessageTerms MessageTerms(const std::string& path, std::string bytes) {
  std::string terms;
  TRowTerms byRow;
  std::string header = HeaderBlockOf(bytes);
  auto item = TViewItem::Create(path);
  // The item's fields as the store has them: a header of two lines or fewer
  // leaves them empty (the item stays unread).
  const THeaderLines lines = SplitHeaderLines(header);
  if (lines.size() > 2 && item->LoadFromHeader(lines)) {
    AppendFieldTerms(TIndexField::From, item->From, terms, &byRow);
    AppendFieldTerms(TIndexField::To, item->To, terms, &byRow);
    AppendFieldTerms(TIndexField::Cc, item->Cc, terms, &byRow);
    AppendFieldTerms(TIndexField::Subject, item->Subject, terms, &byRow);
    AppendFieldTerms(TIndexField::Memo, item->Memo, terms, &byRow);
  }
  AppendFieldTerms(TIndexField::Header, header, terms, &byRow);
  TMimePart root;
  TMimePartBuilder builder(root);
  builder.ArchiveReader = {};
  builder.Parse(std::move(bytes));
  AppendFieldTerms(TIndexField::Body, MessageBodyText(root), terms, &byRow);
  return {std::move(terms), std::move(byRow)};
}

// The statements that write one file's rows.
struct TFileWriter {
  TStatement& drop;
  TStatement& add;
  TStatement& terms;
  TStatement& words;
  std::unordered_set<std::string>& vocabulary;  // the words written, untagged
};

// Writes the rows of one file read as bytes/stamp: its version, its terms
// and its words. Returns the new id, 0 on a database error.
std::int64_t WriteFile(sqlite3* db, const std::string& folder, const std::string& name, std::string bytes,
                       const TFileStamp& stamp, TFileWriter& w) {
  w.drop.Text(1, name);
  if (!w.drop.Run()) return 0;
  w.add.Text(1, name);
  w.add.Int(2, stamp.size);
  w.add.Int(3, stamp.mtimeNs);
  w.add.Int(4, static_cast<std::int64_t>(stamp.inode));
  if (!w.add.Run()) return 0;
  std::int64_t id = sqlite3_last_insert_rowid(db);
  TMessageTerms text = MessageTerms(folder + name, std::move(bytes));
  w.terms.Int(1, id);
  w.terms.Text(2, text.terms);
  if (!w.terms.Run()) return 0;
  for (auto& word : text.byRow.vocabulary) w.vocabulary.insert(std::move(word));
  std::string& byRow = text.byRow.words;
  byRow += (byRow.empty() || text.byRow.pairs.empty() ? "" : " ") + text.byRow.pairs;
  if (byRow.empty()) return id;
  w.words.Int(1, id);
  w.words.Text(2, byRow);
  return w.words.Run() ? id : 0;
}

// The item's file name in folder; "" for a message elsewhere.
std::string_view NameInFolder(const TViewItem& item, const std::string& folder) {
  if (item.InArchive || folder.empty() || item.FileName.size() <= folder.size() ||
      item.FileName.compare(0, folder.size(), folder) != 0)
    return {};
  std::string_view name = std::string_view(item.FileName).substr(folder.size());
  return name.find('/') == std::string_view::npos ? name : std::string_view();
}

}  // namespace

std::string SearchIndexFolder(const std::string& dataFolder) { return dataFolder + "/searchindex"; }

std::string SearchIndexPath(const std::string& cacheFolder, const std::string& folder) {
  std::string rows = RowCachePath(cacheFolder, folder);
  if (rows.size() < 5) return "";
  return rows.substr(0, rows.size() - 5) + ".search";
}

TSearchIndex::TSearchIndex() = default;
TSearchIndex::~TSearchIndex() { Close(); }

void TSearchIndex::Close() {
  open_ = false;
  std::lock_guard readerLock(readerMutex_);
  reader_.reset();
  ForgetKept();
  proofRegistered_ = false;
  writer_.reset();
  std::lock_guard scopeLock(scopeMutex_);
  scopeCache_ = {};
  std::lock_guard lock(mutex_);
  entries_.clear();
  dropped_.clear();
  droppedBase_ = 0;
}

void TSearchIndex::Drop(std::int64_t id) {
  // A long log is cut: the next IdsOfItems then looks every item up.
  if (dropped_.size() >= 65536) {
    droppedBase_ += dropped_.size();
    dropped_.clear();
  }
  dropped_.push_back(id);
}

void TSearchIndex::Erase(TEntries::iterator it) {
  Drop(it->second.id);
  entries_.erase(it);
  ++generation_;
}

void TSearchIndex::Put(const std::string& name, const TEntry& e) {
  auto [it, added] = entries_.try_emplace(name, e);
  if (!added) {
    Drop(it->second.id);
    it->second = e;
  }
  lastAdded_ = ++generation_;
}

std::string TSearchIndex::CharsetsNow() { return CurrentDecodingContext()->Charsets.Fingerprint(); }

bool TSearchIndex::CharsetsChanged() const { return open_ && CharsetsNow() != charsets_; }

bool TSearchIndex::Open(const std::string& cacheFolder, const std::string& folder) {
  Close();
  folder_ = folder;
  path_ = cacheFolder.empty() ? "" : SearchIndexPath(cacheFolder, folder);
  if (path_.empty()) return false;
  ::mkdir(cacheFolder.c_str(), 0700);
  return Reopen(false);
}

bool TSearchIndex::Reopen(bool anew) {
  if (anew) {
    Close();
    RemoveIndexFiles(path_);
  }
  // An unusable file (damaged, foreign, older) is made anew once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (OpenOrCreate() && LoadEntries()) {
      damaged_ = false;
      open_ = true;
      return true;
    }
    Close();
    RemoveIndexFiles(path_);
  }
  return false;
}

bool TSearchIndex::OpenOrCreate() {
  auto open = [this](std::unique_ptr<TDb>& db, int flags) {
    db = std::make_unique<TDb>();
    if (sqlite3_open_v2(path_.c_str(), &db->db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) return false;
    sqlite3_busy_timeout(db->db, 2000);
    return true;
  };
  if (!open(writer_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) return false;
  if (!writer_->Exec("PRAGMA journal_mode=WAL") || !writer_->Exec("PRAGMA synchronous=NORMAL")) return false;
  bool fresh = false;
  {
    TStatement format(writer_->db, "SELECT value FROM meta WHERE key='format'");
    if (!format) {
      fresh = true;  // no meta table: a new (empty) file, or not ours
    } else {
      if (format.Step() != SQLITE_ROW) return false;
      auto value = reinterpret_cast<const char*>(sqlite3_column_text(format.get(), 0));
      if (!value || std::string_view(value) != kIndexFormat) return false;
    }
  }
  if (fresh) {
    TStatement any(writer_->db, "SELECT count(*) FROM sqlite_master");
    if (!any || any.Step() != SQLITE_ROW || sqlite3_column_int(any.get(), 0) != 0) return false;
    if (!Create()) return false;
  }
  {
    // Text decoded with another charset table is not the text a search sees now.
    TStatement charsets(writer_->db, "SELECT value FROM meta WHERE key='charsets'");
    if (!charsets || charsets.Step() != SQLITE_ROW) return false;
    auto value = reinterpret_cast<const char*>(sqlite3_column_text(charsets.get(), 0));
    if (!value || CharsetsNow() != value) return false;
    charsets_ = value;
  }
  {
    TStatement owner(writer_->db, "SELECT value FROM meta WHERE key='folder'");
    if (!owner || owner.Step() != SQLITE_ROW) return false;
    auto value = reinterpret_cast<const char*>(sqlite3_column_text(owner.get(), 0));
    if (!value || folder_ != value) return false;
  }
  {
    TStatement check(writer_->db, "PRAGMA quick_check");
    if (!check || check.Step() != SQLITE_ROW) return false;
    auto value = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (!value || std::string_view(value) != "ok") return false;
  }
  if (!open(reader_, SQLITE_OPEN_READONLY)) return false;
  // Queries read long lists of pages: mapped, not copied, and the
  // frequent ones kept between queries.
  reader_->Exec("PRAGMA mmap_size=17179869184");
  reader_->Exec("PRAGMA cache_size=-65536");
  return true;
}

bool TSearchIndex::Create() {
  if (!writer_->Exec("BEGIN")) return false;
  bool ok = writer_->Exec("CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT)") &&
            writer_->Exec(
                "CREATE TABLE files(id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL UNIQUE, "
                "size INTEGER, mtime INTEGER, inode INTEGER)") &&
            // Terms and their positions (for phrases of pairs); no text kept.
            writer_->Exec("CREATE VIRTUAL TABLE grams USING fts5(g, content='', tokenize='ascii')") &&
            // Whole words and pairs, by row only.
            writer_->Exec("CREATE VIRTUAL TABLE words USING fts5(w, content='', detail=none, tokenize='ascii')") &&
            // Every word ever written, found by any part of three letters or more.
            writer_->Exec("CREATE TABLE vocabulary(id INTEGER PRIMARY KEY, w TEXT NOT NULL UNIQUE)") &&
            writer_->Exec(
                "CREATE VIRTUAL TABLE vocab USING fts5(w, content='vocabulary', content_rowid='id', "
                "tokenize='trigram')");
  if (ok) {
    TStatement meta(writer_->db, "INSERT INTO meta(key, value) VALUES (?, ?)");
    meta.Text(1, "format");
    meta.Text(2, kIndexFormat);
    ok = meta.Run();
    meta.Text(1, "folder");
    meta.Text(2, folder_);
    ok = ok && meta.Run();
    meta.Text(1, "charsets");
    meta.Text(2, CharsetsNow());
    ok = ok && meta.Run();
  }
  return writer_->Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
}

bool TSearchIndex::LoadEntries() {
  TStatement rows(writer_->db, "SELECT id, name, size, mtime, inode FROM files");
  if (!rows) return false;
  TEntries entries;
  int rc;
  while ((rc = rows.Step()) == SQLITE_ROW) {
    TEntry e;
    e.id = sqlite3_column_int64(rows.get(), 0);
    auto name = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 1));
    e.size = sqlite3_column_int64(rows.get(), 2);
    e.mtimeNs = sqlite3_column_int64(rows.get(), 3);
    e.inode = static_cast<std::uint64_t>(sqlite3_column_int64(rows.get(), 4));
    if (name) entries.emplace(name, e);
  }
  if (rc != SQLITE_DONE) return false;
  std::lock_guard scopeLock(scopeMutex_);
  scopeCache_ = {};
  std::lock_guard lock(mutex_);
  entries_ = std::move(entries);
  return true;
}

void TSearchIndex::Forget(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& name : names) {
    auto it = entries_.find(name);
    if (it != entries_.end()) Erase(it);
  }
}

bool TSearchIndex::SameVersion(const TEntry& entry, const TFileStamp& stamp) {
  return entry.size == stamp.size && entry.mtimeNs == stamp.mtimeNs && entry.inode == stamp.inode;
}

bool TSearchIndex::WriteBatch(int folderFd, const std::vector<std::string>& gone,
                              const std::vector<std::string>& changed, TIndexUpdateResult& result) {
  TStatement drop(writer_->db, "DELETE FROM files WHERE name = ?");
  TStatement add(writer_->db, "INSERT INTO files(name, size, mtime, inode) VALUES (?, ?, ?, ?)");
  TStatement terms(writer_->db, "INSERT INTO grams(rowid, g) VALUES (?, ?)");
  TStatement words(writer_->db, "INSERT INTO words(rowid, w) VALUES (?, ?)");
  TStatement known(writer_->db, "INSERT OR IGNORE INTO vocabulary(w) VALUES (?)");
  TStatement findable(writer_->db, "INSERT INTO vocab(rowid, w) VALUES (?, ?)");
  auto fail = [&](const std::string& what) {
    result.ok = false;
    result.error = what + ": " + writer_->Error();
    writer_->Exec("ROLLBACK");
    return false;
  };
  if (!drop || !add || !terms || !words || !known || !findable) return fail("cannot prepare the index");
  if (!writer_->Exec("BEGIN")) return fail("cannot start a transaction");
  for (const auto& name : gone) {
    drop.Text(1, name);
    if (!drop.Run()) return fail("cannot drop " + name);
  }
  std::vector<std::pair<std::string, TEntry>> done;
  std::string bytes;
  std::unordered_set<std::string> vocabulary;
  TFileWriter writer{drop, add, terms, words, vocabulary};
  for (const auto& name : changed) {
    TFileStamp stamp;
    if (!ReadWhole(folderFd, name.c_str(), bytes, stamp)) continue;  // gone meanwhile: stays unindexed
    std::int64_t id = WriteFile(writer_->db, folder_, name, std::move(bytes), stamp, writer);
    if (!id) return fail("cannot index " + name);
    done.push_back({name, TEntry{id, stamp.size, stamp.mtimeNs, stamp.inode}});
  }
  // New words become findable by their parts in the same transaction as
  // the rows that hold them.
  for (const auto& word : vocabulary) {
    known.Text(1, word);
    if (!known.Run()) return fail("cannot record the words");
    if (sqlite3_changes(writer_->db) == 0) continue;
    findable.Int(1, sqlite3_last_insert_rowid(writer_->db));
    findable.Text(2, word);
    if (!findable.Run()) return fail("cannot record the words");
  }
  if (!writer_->Exec("COMMIT")) return fail("cannot commit");
  result.indexed += done.size();
  std::lock_guard lock(mutex_);
  for (auto& [name, e] : done) Put(name, e);
  return true;
}

TIndexUpdateResult TSearchIndex::Failed(int folderFd, TIndexUpdateResult& result) {
  close(folderFd);
  return result;
}

TIndexUpdateResult TSearchIndex::Update(const std::function<bool(size_t, size_t)>& progress, size_t batchFiles) {
  TIndexUpdateResult result;
  batchFiles = std::max<size_t>(batchFiles, 1);
  // A query found the file damaged, or the charset table changed: it is made anew.
  if ((damaged_ || CharsetsChanged()) && writer_) Reopen(true);
  if (!writer_) {
    result.ok = false;
    result.error = "the index is not open";
    return result;
  }
  const std::int64_t folderStamp = FolderStamp(folder_);
  int folderFd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = folderFd >= 0 ? fdopendir(dup(folderFd)) : nullptr;
  if (!dir) {
    if (folderFd >= 0) close(folderFd);
    result.ok = false;
    result.error = "cannot list " + folder_;
    return result;
  }
  // What changed, found by stat alone.
  std::vector<std::string> changed, gone;
  std::unordered_set<std::string> present;
  while (dirent* entry = readdir(dir)) {
    if (!IsMailName(entry->d_name)) continue;
    TFileStamp stamp;
    if (!StampOfFileAt(folderFd, entry->d_name, stamp)) continue;
    present.insert(entry->d_name);
    std::lock_guard lock(mutex_);
    auto it = entries_.find(entry->d_name);
    if (it == entries_.end() || !SameVersion(it->second, stamp))
      changed.push_back(entry->d_name);
  }
  closedir(dir);
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, e] : entries_)
      if (!present.count(name)) gone.push_back(name);
    folderStamp_ = folderStamp;
  }
  present.clear();
  result.total = changed.size();
  // Changed files count as not indexed before any of them is read again.
  Forget(gone);
  Forget(changed);

  // Rows of removed files go; their terms stay behind under ids never used again.
  if (!gone.empty()) {
    if (!WriteBatch(folderFd, gone, {}, result)) return Failed(folderFd, result);
    result.removed = gone.size();
  }
  for (size_t start = 0; start < changed.size(); start += batchFiles) {
    if (progress && !progress(start, changed.size())) {
      result.cancelled = true;
      break;
    }
    const size_t end = std::min(changed.size(), start + batchFiles);
    const std::vector<std::string> batch(changed.begin() + static_cast<std::ptrdiff_t>(start),
                                         changed.begin() + static_cast<std::ptrdiff_t>(end));
    if (!WriteBatch(folderFd, {}, batch, result)) return Failed(folderFd, result);
  }
  close(folderFd);
  if (progress && !result.cancelled) progress(changed.size(), changed.size());
  return result;
}

TIndexUpdateResult TSearchIndex::UpdateFiles(const std::vector<std::string>& names) {
  if (damaged_ || !writer_ || CharsetsChanged()) return Update();
  TIndexUpdateResult result;
  const std::int64_t folderStamp = FolderStamp(folder_);
  int folderFd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    result.ok = false;
    result.error = "cannot open " + folder_;
    return result;
  }
  std::vector<std::string> changed, gone;
  for (const auto& name : names) {
    if (!IsMailName(name) || name.find('/') != std::string::npos) continue;
    TFileStamp stamp;
    if (!StampOfFileAt(folderFd, name.c_str(), stamp)) {
      gone.push_back(name);
      continue;
    }
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    if (it == entries_.end() || !SameVersion(it->second, stamp))
      changed.push_back(name);
  }
  result.total = changed.size();
  Forget(gone);
  Forget(changed);
  if (!WriteBatch(folderFd, gone, changed, result)) return Failed(folderFd, result);
  close(folderFd);
  result.removed = gone.size();
  std::lock_guard lock(mutex_);
  // The folder changed by these files (told by the program that wrote them):
  // no listing is due for them.
  folderStamp_ = folderStamp;
  return result;
}

bool TSearchIndex::Refresh() {
  if (!open_) return false;
  const std::int64_t folderStamp = FolderStamp(folder_);
  {
    std::lock_guard lock(mutex_);
    if (folderStamp == folderStamp_) return false;
    folderStamp_ = folderStamp;
  }
  DIR* dir = opendir(folder_.c_str());
  if (!dir) return false;
  size_t listed = 0, unknown = 0;
  {
    std::lock_guard lock(mutex_);
    while (dirent* entry = readdir(dir)) {
      if (!IsMailName(entry->d_name)) continue;
      auto it = entries_.find(entry->d_name);
      if (it == entries_.end()) {
        ++unknown;  // not indexed: a candidate anyway
        continue;
      }
      if (it->second.inode == entry->d_ino) {
        ++listed;
        continue;
      }
      Erase(it);
      ++unknown;
    }
    // Entries of files no longer listed wait for the update.
    listed = entries_.size() - listed;
  }
  closedir(dir);
  return unknown != 0 || listed != 0;
}

std::vector<std::int64_t> TSearchIndex::IdsOf(const std::vector<std::string_view>& names) const {
  std::vector<std::int64_t> ids(names.size(), 0);
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = entries_.find(names[i]);
    if (it != entries_.end()) ids[i] = it->second.id;
  }
  return ids;
}

std::shared_ptr<const std::vector<std::int64_t>> TSearchIndex::IdsOfItems(const std::vector<TViewItem*>& scope,
                                                                       const std::function<bool()>& interrupted) const {
  std::lock_guard scopeLock(scopeMutex_);
  TScopeCache& cache = scopeCache_;
  std::lock_guard lock(mutex_);
  // The same scope and nothing changed since: the kept ids as they are.
  if (cache.ids && cache.generation == generation_ && cache.droppedSeen >= droppedBase_ && cache.scope == scope)
    return cache.ids;
  std::shared_ptr<std::vector<std::int64_t>> ids;
  auto lookUp = [&](size_t i) {
    (*ids)[i] = 0;
    if (!scope[i]) return;
    std::string_view name = NameInFolder(*scope[i], folder_);
    if (name.empty()) return;
    auto it = entries_.find(name);
    if (it != entries_.end()) (*ids)[i] = it->second.id;
  };
  // Many items at once: in slices, the memory reads of a slice's items, their
  // names and the table's buckets overlap before the lookups proper. Stopped,
  // reached tells how far it got.
  size_t reached = 0;
  auto lookUpAll = [&](size_t from, size_t to) -> bool {
    constexpr size_t kSlice = 64;
    std::string_view names[kSlice];
    for (size_t start = from; start < to; start += kSlice) {
      const size_t n = std::min(kSlice, to - start);
      for (size_t k = 0; k < n; ++k) names[k] = scope[start + k] ? NameInFolder(*scope[start + k], folder_) : "";
      const size_t buckets = entries_.bucket_count();
      for (size_t k = 0; k < n && buckets; ++k) {
        if (names[k].empty()) continue;
        const size_t bucket = TNameHash()(names[k]) % buckets;  // a guess: only a hint
        auto it = entries_.begin(bucket);
        if (it != entries_.end(bucket)) __builtin_prefetch(it->first.data());
      }
      for (size_t k = 0; k < n; ++k) {
        auto it = names[k].empty() ? entries_.end() : entries_.find(names[k]);
        (*ids)[start + k] = it == entries_.end() ? 0 : it->second.id;
      }
      if (interrupted && (start / kSlice) % 64 == 63 && interrupted()) {
        reached = start + n;
        return false;
      }
    }
    return true;
  };
  const bool usable = cache.ids && cache.droppedSeen >= droppedBase_;
  const size_t droppedNow = droppedBase_ + dropped_.size();
  if (!usable) {
    // A first lookup of the same scope that stopped goes on where it stopped.
    size_t from = 0;
    if (cache.partial && cache.generation == generation_ && cache.droppedSeen == droppedNow && cache.scope == scope) {
      ids = cache.partial;
      from = cache.done;
    } else {
      ids = std::make_shared<std::vector<std::int64_t>>(scope.size(), 0);
    }
    if (!lookUpAll(from, scope.size())) {
      if (from == 0) cache.scope = scope;
      cache.ids.reset();  // no longer of cache.scope
      cache.partial = ids;
      cache.done = reached;
      cache.generation = generation_;
      cache.droppedSeen = droppedNow;
      return nullptr;
    }
    cache.partial.reset();
  } else {
    ids = std::make_shared<std::vector<std::int64_t>>(scope.size(), 0);
    // The scope as last time with items inserted or removed in one stretch
    // (a message added or deleted): the ends keep their ids.
    const auto& old = cache.scope;
    const std::vector<std::int64_t>& oldIds = *cache.ids;
    size_t head = 0;
    while (head < scope.size() && head < old.size() && scope[head] == old[head]) ++head;
    size_t tail = 0;
    while (tail < scope.size() - head && tail < old.size() - head &&
           scope[scope.size() - 1 - tail] == old[old.size() - 1 - tail])
      ++tail;
    std::copy(oldIds.begin(), oldIds.begin() + head, ids->begin());
    std::copy(oldIds.end() - tail, oldIds.end(), ids->end() - tail);
    if (!lookUpAll(head, scope.size() - tail)) return nullptr;
    // Entries changed since: ids no longer current, and unindexed files
    // that may have been indexed meanwhile, are looked up again.
    if (cache.generation != generation_) {
      std::vector<std::int64_t> gone(dropped_.begin() + (cache.droppedSeen - droppedBase_), dropped_.end());
      std::sort(gone.begin(), gone.end());
      const bool added = lastAdded_ > cache.generation;
      for (size_t i = 0; i < scope.size(); ++i) {
        std::int64_t id = (*ids)[i];
        if (id == 0 ? added : (!gone.empty() && std::binary_search(gone.begin(), gone.end(), id))) lookUp(i);
      }
    }
  }
  cache.scope = scope;
  cache.ids = ids;
  cache.generation = generation_;
  cache.droppedSeen = droppedBase_ + dropped_.size();
  return ids;
}

void TSearchIndex::ItemsRemoved() const {
  std::lock_guard scopeLock(scopeMutex_);
  scopeCache_ = {};
}

size_t TSearchIndex::IndexedCount() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace brevilo
