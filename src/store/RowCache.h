// The row cache of one mail folder: the decoded row fields of every message
// whose header was read, each tagged with the identity of the file version it
// came from, so that a second open of the folder takes unchanged messages from
// here instead of reading their headers again. One binary file per folder in
// the data folder, named by the SHA-256 of the folder's path; deleting it (or
// the whole cache folder) costs only the speed of the next open.
//
// File layout, integers little-endian:
//   "BRVLROWS"  u32 version  u32 length + folder path  u32 row count
//   per row: u32 length + file name, i64 size, i64 mtime ns, i64 ctime ns,
//            u64 inode, i8 load state, u8 unopened, i32 priority,
//            f64 delivered date, f64 sent date, then the text fields, each
//            u32 length + bytes (see kRowTextFields in RowCache.cpp)
//   u32 CRC-32 of everything before it
// A file that is not exactly this (other version, other folder, a length that
// runs past the end, a wrong checksum) is ignored as a whole.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mail/ViewItem.h"

namespace brevilo {

// One version of a message file. The status-change time cannot be set back by
// anyone, so a rewrite that restores size and write time (this program sets
// a message's write time to its delivery date) still counts as a change, and
// a file replaced by rename has another inode.
struct TFileStamp {
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;
  std::uint64_t inode = 0;
  bool operator==(const TFileStamp&) const = default;
};

// stat of a regular file (following links, as reading it does); false otherwise.
bool StampOfFile(const std::string& path, TFileStamp& stamp);
// The same relative to an open folder.
bool StampOfFileAt(int folderFd, const char* name, TFileStamp& stamp);
// The stamp of what an open file's stat said while its header was read.
TFileStamp StampOfFacts(const TFileFacts& facts);

// A row as written: the item's fields with the stamp of the file they came from.
struct TRowToWrite {
  std::string_view name;  // file name without folder
  TFileStamp stamp;
  const TViewItem* item = nullptr;
};

// The cache file's bytes for folder and rows.
std::string EncodeRowCache(const std::string& folder, const std::vector<TRowToWrite>& rows);

// The same a row at a time, for writing a large folder's cache in steps.
// Finish (the checksum over everything) may run on another thread.
class TRowCacheEncoder {
 public:
  explicit TRowCacheEncoder(const std::string& folder);
  void Reserve(size_t rows);
  void Add(std::string_view name, const TFileStamp& stamp, const TViewItem& item);
  size_t Rows() const { return rows_; }
  std::string Finish();

  // For writing the file while rows are still added: the bytes encoded since
  // the last call (the first call's begin with the header), and, once every
  // row is in, the header with its row count, to go over the first bytes.
  // The checksum is then the writer's (TRowCacheStream).
  std::string TakeBytes();
  size_t BufferedBytes() const { return out_.size(); }
  size_t HeaderSize() const { return header_.size(); }
  std::string FinalHeader() const;

 private:
  std::string header_;  // as first written, with a row count of 0
  std::string out_;
  size_t countAt_ = 0;
  std::uint32_t rows_ = 0;
};

// A cache read back: checked as a whole on Parse, then looked up by file name.
class TRowCache {
 public:
  // Takes the file's bytes; false (and empty) unless they are a complete
  // cache of this version for exactly this folder.
  bool Parse(std::string bytes, const std::string& folder);
  // Reads and parses the cache file; false when missing or unusable.
  bool Load(const std::string& path, const std::string& folder);
  size_t Size() const { return count_; }
  // Fills item's fields from the row of this name when the row was taken from
  // the same file version; false leaves the item untouched.
  bool Fill(std::string_view name, const TFileStamp& stamp, TViewItem& item) const;
  // Every row's name and stamp (for checks).
  std::vector<std::pair<std::string_view, TFileStamp>> Rows() const;
  void Clear();
  // Clear for a cache of hundreds of MB, on a thread other than the UI's.
  void ReleaseGradually();
  // A large cache is read in the order the folder lists its files, and
  // rows are asked for in about that order: the pages of rows well behind
  // the furthest row filled so far are given back, so that the cache and the
  // items it fills are not resident in full at once. A row asked for later
  // from a dropped page is a miss (its header is read from the file).
  // Only for caches of at least dropFrom bytes, keeping slack bytes behind.
  void DropBehind();
  void SetDropBehind(size_t dropFrom, size_t slack) {
    dropFrom_ = dropFrom;
    dropSlack_ = slack;
  }

 private:
  bool ParseHeld(const std::string& folder);
  // Gives the whole pages of bytes_[from, to) back to the system; returns
  // where the last of them ends (an offset into bytes_), from when none.
  size_t GiveBackPages(size_t from, size_t to);
  // Offset of the row whose name this is (of its stamp), or npos.
  size_t Find(std::string_view name) const;

  std::string bytes_;
  // Open addressing by name hash: 1 + offset of a row's name, 0 for a free
  // slot. A flat table of offsets into the bytes, so a folder's worth of
  // lookups touches little memory.
  std::vector<std::uint32_t> slots_;
  size_t count_ = 0;
  mutable size_t filledUpTo_ = 0;  // the furthest row filled
  size_t droppedUpTo_ = 0;         // bytes before this are given back
  size_t dropFrom_ = size_t{64} << 20;
  size_t dropSlack_ = size_t{32} << 20;
};

// "<cacheFolder>/<sha256 hex of the folder path>.rows".
std::string RowCachePath(const std::string& cacheFolder, const std::string& folder);

// A cache file's write time says when its folder was last opened (a cache
// read is touched). Caches of folders not opened for kRowCacheKeepDays go,
// and beyond kMaxRowCaches the least recently opened: folders that were
// deleted or moved would otherwise leave their rows behind for ever. Only
// files named like caches are removed.
constexpr int kRowCacheKeepDays = 60;
constexpr size_t kMaxRowCaches = 200;
void RemoveStaleRowCaches(const std::string& cacheFolder, std::int64_t nowSeconds);
// Marks a cache as just opened.
void TouchRowCache(const std::string& path);

}  // namespace brevilo
