/*
 * Writes and reads the per-folder row cache. TRowCacheEncoder appends rows after a header whose
 * row count is patched in last, and Finish appends a CRC-32 over everything. TRowCache takes a
 * whole file's bytes and rejects them unless the magic, checksum, version, folder and every row
 * length check out. It then indexes row names in an open-addressing table of offsets into the held
 * bytes. Fill decodes a row only when its stored stamp equals the caller's. DropBehind and
 * ReleaseGradually give pages back in steps, and the remaining functions name, age and prune cache
 * files.
 */
#include "store/RowCache.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <dirent.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <functional>

#include "mail/AtomicFile.h"

namespace brevilo {
namespace {

// Eight bytes at the very start of the file; ParseHeld compares them before anything else.
constexpr std::string_view kMagic = "BRVLROWS";
// Written after the magic; a file of any other version is rejected as a whole.
constexpr std::uint32_t kVersion = 1;
// A cache larger than this is not ours to read into memory.
constexpr std::uint64_t kMaxCacheBytes = std::uint64_t{1} << 31;
// The fixed part of a row and a name of one byte: no row is shorter.
constexpr size_t kMinRowBytes = 4 + 1 + 32 + 1 + 1 + 4 + 8 + 8 + 11 * 4;

// The text fields of a row, in file order. A new field means a new version.
constexpr auto& kRowTextFields = TViewItem::TextFields;
// Compilation stops if the text field count differs from the 11 counted into kMinRowBytes, which
// is 4+1+32+1+1+4+8+8+44 = 103 bytes. This keeps the count check in ParseHeld in step with the row
// layout.
static_assert(kMinRowBytes == 4 + 1 + 32 + 1 + 1 + 4 + 8 + 8 + std::size(kRowTextFields) * 4);

void PutU32(std::string& out, std::uint32_t v) {
  char bytes[4];
  // Least significant byte first, matching the little-endian layout that TReader::Int decodes.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, 4);
}

void PutU64(std::string& out, std::uint64_t v) {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  out.append(bytes, 8);
}

void PutText(std::string& out, std::string_view text) {
  PutU32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// 32 bytes in the order TReader::Stamp reads them back; signed fields travel as their
// two's-complement bits.
void PutStamp(std::string& out, const TFileStamp& s) {
  PutU64(out, static_cast<std::uint64_t>(s.size));
  PutU64(out, static_cast<std::uint64_t>(s.mtimeNs));
  PutU64(out, static_cast<std::uint64_t>(s.ctimeNs));
  PutU64(out, s.inode);
}

// Reads from a byte range; every read checks what is left, and a failed read
// leaves the reader failed.
class TReader {
 public:
  // pos is an absolute offset into data, so a reader can start at a row's offset inside the whole
  // file.
  TReader(std::string_view data, size_t pos) : data_(data), pos_(pos) {}
  bool Ok() const { return ok_; }
  size_t Pos() const { return pos_; }

  std::uint64_t Int(int bytes) {
    if (!Need(bytes)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{static_cast<unsigned char>(data_[pos_ + i])} << (8 * i);
    pos_ += bytes;
    return v;
  }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Int(4)); }
  std::uint64_t U64() { return Int(8); }
  std::string_view Text() {
    const std::uint32_t n = U32();
    // A length running past the end fails the reader and yields an empty view. A returned view
    // points into data, which must outlive it.
    if (!Need(n)) return {};
    std::string_view t = data_.substr(pos_, n);
    pos_ += n;
    return t;
  }
  TFileStamp Stamp() {
    TFileStamp s;
    s.size = static_cast<std::int64_t>(U64());
    s.mtimeNs = static_cast<std::int64_t>(U64());
    s.ctimeNs = static_cast<std::int64_t>(U64());
    s.inode = U64();
    return s;
  }

 private:
  // Testing n > size - pos rather than pos + n > size means a huge length read from the file
  // cannot wrap around. Once failed, every later read also fails and returns 0 or empty.
  bool Need(std::uint64_t n) {
    if (!ok_ || n > data_.size() - pos_) ok_ = false;
    return ok_;
  }
  std::string_view data_;
  size_t pos_;
  bool ok_ = true;
};

struct TRowFields {
  std::int8_t loadState = 0;
  bool unopened = false;
  int priority = 3;
  double delivered = 0, sent = 0;
  // Views into the cache bytes, valid only while those bytes are held.
  std::string_view texts[std::size(kRowTextFields)];
};

// The row after its stamp; false when it runs past the data.
bool ReadFields(TReader& in, TRowFields& f) {
  f.loadState = static_cast<std::int8_t>(in.Int(1));
  f.unopened = in.Int(1) != 0;
  f.priority = static_cast<std::int32_t>(in.U32());
  f.delivered = std::bit_cast<double>(in.U64());
  f.sent = std::bit_cast<double>(in.U64());
  for (auto& text : f.texts) text = in.Text();
  // Only load states 1 and -1 are accepted; any other state makes the row invalid.
  return in.Ok() && (f.loadState == 1 || f.loadState == -1);
}

// The name of the row at offset (checked when the cache was parsed).
std::string_view NameAt(std::string_view bytes, size_t at) {
  std::uint32_t n = 0;
  // Nothing is bounds-checked here, because only offsets recorded by ParseHeld are passed in, and
  // their rows were all read through a checking TReader.
  for (int i = 0; i < 4; ++i) n |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
  return bytes.substr(at + 4, n);
}

std::uint32_t Crc32(std::string_view data) {
  // crc32_z(0, nullptr, 0) gives zlib's initial value, so this is the standard CRC-32 of data in
  // one call.
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

void FillStamp(const struct stat& st, TFileStamp& stamp) {
  stamp.size = st.st_size;
  // Nanoseconds since the epoch in 64 bits, so two writes within the same second still differ.
  stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  stamp.inode = st.st_ino;
}

}  // namespace

bool StampOfFile(const std::string& path, TFileStamp& stamp) {
  return StampOfFileAt(AT_FDCWD, path.c_str(), stamp);
}

bool StampOfFileAt(int folderFd, const char* name, TFileStamp& stamp) {
  struct stat st {};
  // With flags 0, fstatat follows symbolic links. A failed stat or anything other than a regular
  // file gives false and leaves stamp unset.
  if (fstatat(folderFd, name, &st, 0) != 0 || !S_ISREG(st.st_mode)) return false;
  FillStamp(st, stamp);
  return true;
}

TFileStamp StampOfFacts(const TFileFacts& facts) {
  TFileStamp stamp;
  stamp.size = facts.size;
  stamp.mtimeNs = static_cast<std::int64_t>(facts.mtimeSec) * 1000000000 + facts.mtimeNsec;
  stamp.ctimeNs = static_cast<std::int64_t>(facts.ctimeSec) * 1000000000 + facts.ctimeNsec;
  stamp.inode = facts.inode;
  return stamp;
}

TRowCacheEncoder::TRowCacheEncoder(const std::string& folder) {
  out_.append(kMagic);
  PutU32(out_, kVersion);
  PutText(out_, folder);
  // Remembers where the row count sits so FinalHeader can patch it once the rows are known.
  countAt_ = out_.size();
  PutU32(out_, 0);
  // header_ keeps the header with a zero count for FinalHeader, which a TakeBytes user needs after
  // out_ has been handed away.
  header_ = out_;
}

std::string TRowCacheEncoder::TakeBytes() {
  std::string bytes;
  // Swapping leaves out_ empty, so the next call returns only the rows added since.
  bytes.swap(out_);
  return bytes;
}

std::string TRowCacheEncoder::FinalHeader() const {
  std::string header = header_;
  // Overwrites the four count bytes, little-endian, with the number of rows added so far.
  for (int i = 0; i < 4; ++i) header[countAt_ + i] = static_cast<char>((rows_ >> (8 * i)) & 0xFF);
  return header;
}

// 400 bytes per row is only an estimate for the reservation; rows may be longer or shorter.
void TRowCacheEncoder::Reserve(size_t rows) { out_.reserve(out_.size() + rows * 400); }

void TRowCacheEncoder::Add(std::string_view name, const TFileStamp& stamp, const TViewItem& item) {
  PutText(out_, name);
  PutStamp(out_, stamp);
  out_ += static_cast<char>(item.LoadState);
  out_ += static_cast<char>(item.Unopened ? 1 : 0);
  // Priority goes through int32 so a negative value keeps its two's-complement bits.
  PutU32(out_, static_cast<std::uint32_t>(static_cast<std::int32_t>(item.Priority)));
  PutU64(out_, std::bit_cast<std::uint64_t>(static_cast<double>(item.DeliveredDate)));
  PutU64(out_, std::bit_cast<std::uint64_t>(static_cast<double>(item.SentDate)));
  for (TViewItem::TTextField field : kRowTextFields) PutText(out_, item.*field);
  ++rows_;
}

std::string TRowCacheEncoder::Finish() {
  const std::string header = FinalHeader();
  // Patches the count in place, which requires out_ to still start with the header, that is,
  // TakeBytes was never called.
  out_.replace(0, header.size(), header);
  // The checksum covers everything before it, including the patched count.
  PutU32(out_, Crc32(out_));
  return std::move(out_);
}

std::string EncodeRowCache(const std::string& folder, const std::vector<TRowToWrite>& rows) {
  TRowCacheEncoder encoder(folder);
  encoder.Reserve(rows.size());
  for (const TRowToWrite& row : rows) encoder.Add(row.name, row.stamp, *row.item);
  return encoder.Finish();
}

bool TRowCache::Parse(std::string bytes, const std::string& folder) {
  Clear();
  // Input shorter than magic plus checksum, or above 2 GiB, is rejected before the bytes are taken
  // over. The limit also keeps every offset within the 32-bit slots.
  if (bytes.size() < kMagic.size() + 4 || bytes.size() > kMaxCacheBytes) return false;
  bytes_ = std::move(bytes);
  // On failure Clear frees the bytes, so the cache is left empty rather than half parsed.
  if (!ParseHeld(folder)) {
    Clear();
    return false;
  }
  return true;
}

bool TRowCache::ParseHeld(const std::string& folder) {
  const std::string_view all = bytes_;
  if (all.substr(0, kMagic.size()) != kMagic) return false;
  // The last four bytes are the checksum; the size check in Parse guarantees at least 12 bytes, so
  // this cannot underflow.
  const std::string_view body = all.substr(0, all.size() - 4);
  // The checksum is tested first, so a damaged file is rejected before any length inside it is
  // trusted.
  if (TReader(all, body.size()).U32() != Crc32(body)) return false;

  TReader in(body, kMagic.size());
  // The folder path stored in the file must equal folder exactly.
  if (in.U32() != kVersion || in.Text() != folder) return false;
  const std::uint32_t count = in.U32();
  // Each row takes at least kMinRowBytes, so a count above body.size() / 103 cannot be real and is
  // refused before it sizes the table.
  if (!in.Ok() || count > body.size() / kMinRowBytes) return false;
  // Slots are a power of two, at least 16 and at least twice the rows, so the table stays at most
  // half full; 1000 rows give 2048 slots.
  size_t slots = 16;
  while (slots < 2 * static_cast<size_t>(count)) slots *= 2;
  slots_.assign(slots, 0);
  TRowFields fields;
  for (std::uint32_t i = 0; i < count; ++i) {
    const size_t nameAt = in.Pos();
    const std::string_view name = in.Text();
    in.Stamp();
    // A bad row or an empty name fails the whole parse.
    if (!ReadFields(in, fields) || name.empty()) return false;
    // A repeated name keeps its first row.
    size_t slot = std::hash<std::string_view>()(name) & (slots - 1);
    for (; slots_[slot] != 0; slot = (slot + 1) & (slots - 1))
      if (NameAt(bytes_, slots_[slot] - 1) == name) break;
    if (slots_[slot] == 0) {
      // Offsets are stored plus one so that 0 can mean a free slot.
      slots_[slot] = static_cast<std::uint32_t>(nameAt + 1);
      ++count_;
    }
  }
  // Bytes left over after the counted rows also make the file invalid.
  return in.Pos() == body.size();
}

size_t TRowCache::Find(std::string_view name) const {
  if (slots_.empty()) return std::string::npos;
  const size_t mask = slots_.size() - 1;
  for (size_t slot = std::hash<std::string_view>()(name) & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const size_t at = slots_[slot] - 1;
    // Dropped rows are skipped rather than ending the probe, so names placed after them in the
    // same chain are still found.
    if (at < droppedUpTo_) continue;  // its bytes are gone (DropBehind)
    const std::string_view stored = NameAt(bytes_, at);
    // Returns the offset just past the name, where the row's stamp starts.
    if (stored == name) return at + 4 + stored.size();
  }
  return std::string::npos;
}

bool TRowCache::Load(const std::string& path, const std::string& folder) {
  Clear();
  // Read at its size in one go: the cache of a large folder runs to tens of MB.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  std::string bytes;
  // An empty file is refused here too, since it cannot be a cache.
  bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) <= kMaxCacheBytes;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (ok && got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      // A read interrupted by a signal is retried. End of file before the stat size, or any other
      // error, fails the load.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;
      else got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return ok && Parse(std::move(bytes), folder);
}

bool TRowCache::Fill(std::string_view name, const TFileStamp& stamp, TViewItem& item) const {
  const size_t at = Find(name);
  if (at == std::string::npos) return false;
  TReader in(bytes_, at);
  // A stamp differing in size, either time or inode means the file changed since the row was
  // written, so the lookup is a miss.
  if (in.Stamp() != stamp) return false;
  TRowFields f;
  if (!ReadFields(in, f)) return false;
  // Records how far rows have been filled, for DropBehind; the member is mutable because Fill is
  // const.
  filledUpTo_ = std::max(filledUpTo_, at);
  // FileSize comes from the caller's stamp, which equals the stored one at this point.
  item.FileSize = stamp.size;
  item.LoadState = f.loadState;
  item.Unopened = f.unopened;
  item.Priority = f.priority;
  item.DeliveredDate = f.delivered;
  item.SentDate = f.sent;
  // The texts are views into bytes_, handed over in kRowTextFields order.
  item.SetTexts(f.texts);
  return true;
}

std::vector<std::pair<std::string_view, TFileStamp>> TRowCache::Rows() const {
  std::vector<std::pair<std::string_view, TFileStamp>> out;
  out.reserve(count_);
  for (std::uint32_t slot : slots_) {
    // Rows are listed in slot order, not file order, and dropped rows are left out.
    if (slot == 0 || slot - 1 < droppedUpTo_) continue;
    const std::string_view name = NameAt(bytes_, slot - 1);
    out.emplace_back(name, TReader(bytes_, slot - 1 + 4 + name.size()).Stamp());
  }
  return out;
}

void TRowCache::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  count_ = 0;
  filledUpTo_ = droppedUpTo_ = 0;
  bytes_.clear();
  // shrink_to_fit asks for the memory itself to be returned, not just the contents emptied.
  bytes_.shrink_to_fit();
}

size_t TRowCache::GiveBackPages(size_t from, size_t to) {
  // Unmapping hundreds of MB at once holds the process's memory map for tens
  // of milliseconds, and every page fault of the UI thread waits for it.
  // Dropping whole pages a few MB at a time takes that lock only to read.
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<std::uintptr_t>(bytes_.data());
  // begin rounds up and end rounds down, so only pages lying wholly in [from, to) are advised.
  // With 4096-byte pages and a page-aligned base, from 100 and to 9000 advise only the page from
  // 4096 to 8192.
  const std::uintptr_t begin = (base + from + page - 1) & ~(page - 1);
  const std::uintptr_t end = (base + to) & ~(page - 1);
  constexpr std::uintptr_t kStep = std::uintptr_t{4} << 20;
  for (std::uintptr_t at = begin; at < end; at += kStep)
    madvise(reinterpret_cast<void*>(at), std::min(kStep, end - at), MADV_DONTNEED);
  // The returned offset is relative to bytes_, so it compares directly with row offsets.
  return end > begin ? end - base : from;
}

void TRowCache::DropBehind() {
  // Does nothing for caches under dropFrom_ bytes, or until filling has moved at least dropSlack_
  // past what was already dropped.
  if (bytes_.size() < dropFrom_ || filledUpTo_ < droppedUpTo_ + dropSlack_) return;
  // Keeps dropSlack_ bytes behind the furthest fill, because rows arrive only roughly in order.
  // With the defaults, 100 MB filled and nothing dropped, pages up to about 68 MB go.
  droppedUpTo_ = std::max(droppedUpTo_, GiveBackPages(droppedUpTo_, filledUpTo_ - dropSlack_));
}

void TRowCache::ReleaseGradually() {
  // Pages go first in steps, so the final free of the buffer has little resident memory left.
  GiveBackPages(0, bytes_.size());
  Clear();
}

std::string RowCachePath(const std::string& cacheFolder, const std::string& folder) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failing digest yields an empty path.
  if (EVP_Digest(folder.data(), folder.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string name;
  for (unsigned int i = 0; i < length; ++i) {
    // Two lowercase hex digits per byte; SHA-256's 32 bytes give the 64 digits that IsRowCacheName
    // expects.
    name += hex[digest[i] >> 4];
    name += hex[digest[i] & 15];
  }
  return cacheFolder + "/" + name + ".rows";
}

namespace {

bool IsRowCacheName(std::string_view name) {
  constexpr size_t kHexDigits = 64;
  // Exactly 64 lowercase hex digits followed by ".rows", the form RowCachePath produces.
  if (name.size() != kHexDigits + 5 || name.substr(kHexDigits) != ".rows") return false;
  return std::all_of(name.begin(), name.begin() + kHexDigits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void RemoveStaleRowCaches(const std::string& cacheFolder, std::int64_t nowSeconds) {
  DIR* dir = opendir(cacheFolder.c_str());
  if (!dir) return;
  struct TCacheFile {
    std::int64_t written;
    std::string name;
  };
  std::vector<TCacheFile> files;
  while (dirent* entry = readdir(dir)) {
    if (!IsRowCacheName(entry->d_name)) continue;
    struct stat st {};
    // Symbolic links and anything other than a regular file are left alone.
    if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({static_cast<std::int64_t>(st.st_mtim.tv_sec), entry->d_name});
  }
  // Newest first: what is past the limit or too old goes.
  std::sort(files.begin(), files.end(), [](const TCacheFile& a, const TCacheFile& b) { return a.written > b.written; });
  // Files last written more than kRowCacheKeepDays days before nowSeconds count as stale.
  const std::int64_t oldest = nowSeconds - std::int64_t{kRowCacheKeepDays} * 24 * 60 * 60;
  for (size_t i = 0; i < files.size(); ++i)
    if (i >= kMaxRowCaches || files[i].written < oldest) unlinkat(dirfd(dir), files[i].name.c_str(), 0);
  closedir(dir);
}

void TouchRowCache(const std::string& path) {
  // A null times argument sets both times to now.
  utimensat(AT_FDCWD, path.c_str(), nullptr, 0);  // a cache that cannot be touched just ages
}

}  // namespace brevilo
