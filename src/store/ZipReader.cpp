// TUnZipper: central directory (cached per unchanged file) and member extraction.
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>

#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"
#include "store/ZipInternal.h"
#include "store/ZipperTov.h"

namespace brevilo {
using namespace zipdetail;

// Parsed central directory, shared through the cache by every reader of the same unchanged file.
// firstByLowerName maps an ASCII-lowercased name to the first entry carrying it. fileSize bounds
// the checks on member data.
struct TZipDirectory {
  std::vector<TZipFileEntry> entries;
  std::unordered_map<std::string, size_t> firstByLowerName;
  uint64_t fileSize = 0;
};

namespace {

// Every structural check in this file ends here, with a TZipError naming the path.
[[noreturn]] void Corrupt(const std::string& path) { throw TZipError("Corrupt ZIP file " + path); }

// Parsed directories of recently examined archives. An idle pass releases its
// reader, so without this every pass over a large archive would parse it again.
struct TCacheKey {
  std::string path;
  uint64_t size = 0;
  int64_t mtimeNs = 0;
  uint64_t inode = 0;
  uint64_t device = 0;
  // All five fields must match, so a file that is rewritten in place or replaced at the same path
  // misses the cache.
  bool operator==(const TCacheKey&) const = default;
};

// Small most-recently-used list behind a mutex, so readers on several threads can share it.
class TDirectoryCache {
 public:
  std::shared_ptr<const TZipDirectory> Find(const TCacheKey& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == key) {
        // A hit moves to the front, so the entry dropped on overflow is always the least recently
        // used.
        items_.splice(items_.begin(), items_, it);
        // splice keeps the iterator valid, so it->second is the entry now at the front.
        return it->second;
      }
    return nullptr;
  }
  void Put(const TCacheKey& key, std::shared_ptr<const TZipDirectory> dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Older entries for the same path are stale and removed, so each path appears at most once.
    items_.remove_if([&](const auto& item) { return item.first.path == key.path; });
    items_.emplace_front(key, std::move(dir));
    // Past 8 entries the last one is dropped; readers still holding its shared_ptr keep that
    // directory alive.
    if (items_.size() > kCapacity) items_.pop_back();
  }

 private:
  static constexpr size_t kCapacity = 8;
  std::mutex mutex_;
  std::list<std::pair<TCacheKey, std::shared_ptr<const TZipDirectory>>> items_;
};

TDirectoryCache& Cache() {
  // Function-local static: created on first use and shared by the whole process.
  static TDirectoryCache cache;
  return cache;
}

// Name from the Info-ZIP Unicode path extra field when it matches the raw name.
bool UnicodePathFromExtra(const unsigned char* extra, size_t len, std::string_view raw, std::string& name) {
  size_t pos = 0;
  while (pos + 4 <= len) {
    // Each extra field is a 2-byte id, a 2-byte size, then that many data bytes.
    uint16_t id = Get16(extra + pos), size = Get16(extra + pos + 2);
    // A field that runs past the extra area stops the search with false.
    if (pos + 4 + size > len) return false;
    const unsigned char* d = extra + pos + 4;
    // Version 1 record: a CRC-32 of the raw name, then the UTF-8 name. A CRC that differs rejects
    // the record, and the caller falls back to the raw name.
    if (id == 0x7075 && size >= 5 && d[0] == 1) {
      uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(raw.data()), static_cast<uInt>(raw.size()));
      if (Get32(d + 1) != crc) return false;
      name.assign(reinterpret_cast<const char*>(d + 5), size - 5);
      return true;
    }
    pos += 4 + size;
  }
  return false;
}

// The 64-bit values of a central header whose 32-bit fields say "see ZIP64":
// those escaped ones, in the order size, compressed size, offset.
bool Zip64ValuesFromExtra(const unsigned char* extra, size_t len, TZipFileEntry& e) {
  size_t pos = 0;
  while (pos + 4 <= len) {
    const uint16_t id = Get16(extra + pos), size = Get16(extra + pos + 2);
    if (pos + 4 + size > len) return false;
    if (id == kZip64ExtraId) {
      const unsigned char* d = extra + pos + 4;
      size_t used = 0;
      // Only escaped fields take an 8-byte slot, packed in this fixed order. Example: when only
      // the offset is 0xFFFFFFFF, its value is the first 8 bytes of the data.
      for (uint64_t* field : {&e.Size, &e.CompressedSize, &e.LocalHeaderOffset}) {
        if (*field != kEscape32) continue;
        // Data too short for the escaped fields returns false, and the caller treats the archive
        // as corrupt.
        if (used + 8 > size) return false;
        *field = Get64(d + used);
        used += 8;
      }
      return true;
    }
    pos += 4 + size;
  }
  return false;
}

// Finds the end record by scanning the tail backwards, switches to the ZIP64 end record when a
// locator sits just before it, checks that the directory lies within the file, then decodes each
// central header into an entry. Any inconsistency throws through Corrupt, so a returned directory
// is never null.
std::shared_ptr<TZipDirectory> ParseDirectory(const TFileStream_Tmp& file, uint64_t fileSize) {
  const std::string& path = file.FileName();
  // The end record is in the last 22 + 65535 bytes.
  const size_t tailLen = static_cast<size_t>(std::min<uint64_t>(fileSize, 22 + 0xFFFF));
  // Fewer than 22 bytes cannot hold even an empty end record.
  if (tailLen < 22) Corrupt(path);
  std::string tail(tailLen, '\0');
  if (file.ReadAt(fileSize - tailLen, tail.data(), tailLen) != tailLen) Corrupt(path);
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  size_t endPos = std::string::npos;
  // The scan runs from the last position where a 22-byte record fits down to 0, so the record
  // nearest the end wins. The comment length at offset 20 must also fit in the tail, which passes
  // over signature bytes whose comment would run past the file.
  for (size_t i = tailLen - 22 + 1; i-- > 0;) {
    if (Get32(t + i) == kEndSig && i + 22 + Get16(t + i + 20) <= tailLen) {
      endPos = i;
      break;
    }
  }
  if (endPos == std::string::npos) Corrupt(path);
  const unsigned char* end = t + endPos;
  // Absolute file offset of the end record.
  const uint64_t endOffset = fileSize - tailLen + endPos;
  uint64_t count = Get16(end + 10);
  uint64_t dirSize = Get32(end + 12), dirOffset = Get32(end + 16);
  uint64_t dirEnd = endOffset;  // where the record after the directory starts
  // A ZIP64 locator just before the end record: the ZIP64 end record holds the values.
  unsigned char locator[20];
  // The locator is the 20 bytes right before the end record; a short read or a different signature
  // there means a classic archive.
  if (endOffset >= 20 && file.ReadAt(endOffset - 20, locator, 20) == 20 && Get32(locator) == kZip64LocatorSig) {
    const uint64_t recordOffset = Get64(locator + 8);
    unsigned char record[56];
    // The 56-byte ZIP64 end record must lie wholly before the locator.
    if (recordOffset > endOffset - 20 || endOffset - 20 - recordOffset < 56 ||
        file.ReadAt(recordOffset, record, 56) != 56 || Get32(record) != kZip64EndSig)
      Corrupt(path);
    // Its 64-bit count, size and offset replace the 16- and 32-bit values, and the directory must
    // now end at this record.
    count = Get64(record + 32);
    dirSize = Get64(record + 40);
    dirOffset = Get64(record + 48);
    dirEnd = recordOffset;
  }
  // Every central header takes at least 46 bytes.
  if (dirOffset > dirEnd || dirSize > dirEnd - dirOffset || count > dirSize / 46) Corrupt(path);

  // dirSize is bounded by dirEnd - dirOffset, so this allocation never exceeds the file size.
  std::string dirBytes(dirSize, '\0');
  if (file.ReadAt(dirOffset, dirBytes.data(), dirSize) != dirSize) Corrupt(path);
  const auto* d = reinterpret_cast<const unsigned char*>(dirBytes.data());

  auto dir = std::make_shared<TZipDirectory>();
  dir->fileSize = fileSize;
  dir->entries.reserve(count);
  // Looked up once per parse; names that are neither flagged nor valid Unix UTF-8 are decoded with
  // it.
  const int codePage = SystemAnsiCodePage();
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // Each header must fit within the directory bytes and start with the central signature.
    if (pos + 46 > dirSize || Get32(d + pos) != kCentralSig) Corrupt(path);
    const unsigned char* h = d + pos;
    const size_t nameLen = Get16(h + 28), extraLen = Get16(h + 30), commentLen = Get16(h + 32);
    if (pos + 46 + nameLen + extraLen + commentLen > dirSize) Corrupt(path);
    TZipFileEntry e;
    e.Flags = Get16(h + 8);
    e.Method = Get16(h + 10);
    // The date word at offset 14 goes high and the time word at offset 12 low, the layout
    // DosToDateTime expects.
    e.DateTime = DosToDateTime(static_cast<uint32_t>(Get16(h + 14)) << 16 | Get16(h + 12));
    e.Crc32 = Get32(h + 16);
    e.CompressedSize = Get32(h + 20);
    e.Size = Get32(h + 24);
    // The high byte of "version made by" is the host system; for 3 (Unix), the mode bits sit in
    // the high 16 bits of the external attributes.
    e.OS = static_cast<uint8_t>(Get16(h + 4) >> 8);
    const uint32_t external = Get32(h + 38);
    e.Attributes = e.OS == 3 ? external >> 16 : external;
    e.LocalHeaderOffset = Get32(h + 42);
    // Any escaped 32-bit value needs a ZIP64 extra field to supply it.
    if ((e.Size == kEscape32 || e.CompressedSize == kEscape32 || e.LocalHeaderOffset == kEscape32) &&
        !Zip64ValuesFromExtra(h + 46 + nameLen, extraLen, e))
      Corrupt(path);
    const std::string_view raw(reinterpret_cast<const char*>(h + 46), nameLen);
    const bool utf8 = (e.Flags & kUtf8Flag) != 0;
    // The UTF-8 flag takes precedence; otherwise a matching Unicode path field gives the name, and
    // failing that the raw bytes are decoded.
    if (utf8 || !UnicodePathFromExtra(h + 46 + nameLen, extraLen, raw, e.ArchiveFileName)) {
      // Unix tools in a UTF-8 locale store UTF-8 names without the flag.
      const bool unixUtf8 = e.OS == 3 && IsValidUtf8(raw);
      e.ArchiveFileName = ZipNameFromBytes(raw, utf8 || unixUtf8, codePage);
    }
    // A member must lie inside the file, before the directory.
    if (e.LocalHeaderOffset > dirOffset || dirOffset - e.LocalHeaderOffset < 30 ||
        e.CompressedSize > dirOffset - e.LocalHeaderOffset - 30)
      Corrupt(path);
    // try_emplace keeps the first entry of a name that repeats up to ASCII case, so lookup by name
    // finds the earliest one; entries still holds them all.
    dir->firstByLowerName.try_emplace(AsciiLower(e.ArchiveFileName), dir->entries.size());
    dir->entries.push_back(std::move(e));
    pos += 46 + nameLen + extraLen + commentLen;
  }
  return dir;
}

std::string Decimal(uint64_t v) { return std::to_string(v); }

// A page: enough for the local header and the compressed header of most mail.
constexpr size_t kFirstHeaderRead = 4096;
// First output size for a header inflate, doubled as needed up to kMaxHeaderOnlyBytes.
constexpr size_t kFirstHeaderOutput = 1024;

// Index just past the first blank line of data (any line-break kind, as
// FindHeaderBlockEnd finds it), npos when there is none. Nothing before
// `from` held one; the scan restarts at the line-break run `from` may be in.
size_t BlankLineEnd(std::string_view data, size_t from) {
  while (from > 0 && (data[from - 1] == '\r' || data[from - 1] == '\n')) --from;
  // Stepping back over line breaks first catches a blank line split across chunks, for example
  // "\r\n" at the end of the old data and "\r\n" at the start of the new; bodyStart is relative to
  // the substring, so from is added back.
  size_t headerEnd, bodyStart;
  if (!FindHeaderBlockEnd(data.substr(from), headerEnd, bodyStart)) return std::string::npos;
  return from + bodyStart;
}

}  // namespace

TUnZipper::TUnZipper() = default;

// The inflater exists only once a deflated member has been read, so it is torn down only then.
TUnZipper::~TUnZipper() {
  if (inflater_) {
    inflateEnd(inflater_);
    delete inflater_;
  }
}

// First use allocates a raw deflate stream (negative window bits, since ZIP data has no zlib
// wrapper); later uses reset the same stream for the next member.
z_stream& TUnZipper::Inflater() {
  if (!inflater_) {
    auto* z = new z_stream{};
    if (inflateInit2(z, -MAX_WBITS) != Z_OK) {
      delete z;
      // The failed stream is freed before throwing, leaving inflater_ null so a later call tries
      // again.
      throw TZipError("Unable to initialise the inflater");
    }
    inflater_ = z;
  } else {
    inflateReset(inflater_);
  }
  // A header read stops early: what it left unread must not feed the next member.
  inflater_->next_in = nullptr;
  inflater_->avail_in = 0;
  inflater_->next_out = nullptr;
  inflater_->avail_out = 0;
  return *inflater_;
}

// Opens the file and keeps it open, then takes the directory from the cache when the stat key
// matches, or else parses it and stores it.
void TUnZipper::Examine() {
  file_ = std::make_unique<TFileStream_Tmp>(FileName, TFileStream_Tmp::OpenRead);
  struct stat st;
  if (fstat(file_->Handle(), &st) != 0) throw TZipError("Unable to open file \"" + FileName + "\"");
  // fstat on the open handle ties the key to the very file being read.
  TCacheKey key{FileName, static_cast<uint64_t>(st.st_size),
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_dev)};
  if (auto cached = Cache().Find(key)) {
    dir_ = std::move(cached);
    return;
  }
  // A parse failure throws from here, so nothing is cached for a corrupt file.
  auto dir = ParseDirectory(*file_, key.size);
  Cache().Put(key, dir);
  dir_ = std::move(dir);
}

const std::vector<TZipFileEntry>& TUnZipper::Entries() const {
  // An empty list stands in until Examine has run.
  static const std::vector<TZipFileEntry> none;
  return dir_ ? dir_->entries : none;
}

int TUnZipper::FindMember(std::string_view name) const {
  if (!dir_) return -1;
  // The lookup lowercases ASCII only, so other letters must match exactly.
  auto it = dir_->firstByLowerName.find(AsciiLower(name));
  return it == dir_->firstByLowerName.end() ? -1 : static_cast<int>(it->second);
}

// Only the file handle is released; the directory and the inflater stay, and ExtractEntry reopens
// the file when needed.
void TUnZipper::Close() { file_.reset(); }

// Extracts one member into out, checking its CRC and size against the directory; with HeaderOnly
// set it goes to ExtractHeader instead, which checks neither. Every failure throws TZipError, and
// out may then hold partial data.
void TUnZipper::ExtractEntry(size_t index, std::string& out) {
  out.clear();
  if (!dir_ || index >= dir_->entries.size()) throw TZipError("No such ZIP member");
  const TZipFileEntry& e = dir_->entries[index];
  // Bit 0 of the flags marks encryption.
  if (e.Flags & 1) throw TZipError("Encrypted ZIP member " + e.ArchiveFileName + " is not supported");
  // Only stored (0) and deflated (8) members can be read.
  if (e.Method != 0 && e.Method != 8)
    throw TZipError("Unsupported compression format " + std::to_string(e.Method));
  // Reopens the file after Close.
  if (!file_) file_ = std::make_unique<TFileStream_Tmp>(FileName, TFileStream_Tmp::OpenRead);
  if (HeaderOnly) return ExtractHeader(e, out);
  // The size limit applies only to full extraction; header reads are bounded by
  // kMaxHeaderOnlyBytes instead.
  if (e.Size > MaxMemberSize)
    throw TZipError("ZIP member " + e.ArchiveFileName + " is too large to extract (" + Decimal(e.Size) +
                    " bytes, limit " + Decimal(MaxMemberSize) + ")");

  unsigned char local[30];
  if (file_->ReadAt(e.LocalHeaderOffset, local, 30) != 30 || Get32(local) != kLocalSig) Corrupt(FileName);
  // The local header's name and extra lengths may differ from the central ones, so the data start
  // is taken from the local header.
  const uint64_t dataStart = e.LocalHeaderOffset + 30 + Get16(local + 26) + Get16(local + 28);
  // Checked against the file size recorded with the parsed directory.
  if (dataStart + e.CompressedSize > dir_->fileSize) Corrupt(FileName);

  if (e.Method == 0) {
    // A stored member must have equal compressed and uncompressed sizes.
    if (e.CompressedSize != e.Size) Corrupt(FileName);
    out.resize(e.Size);
    if (file_->ReadAt(dataStart, out.data(), e.Size) != e.Size) Corrupt(FileName);
  } else {
    z_stream& z = Inflater();
    // The output never grows past the size the directory announced (and was
    // checked), and grows only as data arrives: a few hundred bytes that
    // announce 200 MB must not cost 200 MB.
    out.resize(static_cast<size_t>(std::min<uint64_t>(e.Size, std::max<uint64_t>(65536, e.CompressedSize * 4ull))));
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // Compressed data is read at least 16 KiB at a time, but the buffer is never larger than the
    // member's compressed data.
    const size_t chunk = std::max<size_t>(BufSize, 16384);
    std::string in(static_cast<size_t>(std::min<uint64_t>(chunk, e.CompressedSize)), '\0');
    uint64_t pos = dataStart, left = e.CompressedSize;
    unsigned char spare;
    bool full = false;
    for (;;) {
      if (z.avail_in == 0) {
        if (left == 0) Corrupt(FileName);  // data ended before the deflate stream did
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, in.size()));
        if (file_->ReadAt(pos, in.data(), n) != n) Corrupt(FileName);
        pos += n;
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
      }
      // A full buffer below the announced size doubles, capped at that size (for example 65536 to
      // 131072); next_out is recomputed because resizing may move the buffer.
      if (z.avail_out == 0 && out.size() < e.Size) {
        const size_t used = out.size();
        out.resize(static_cast<size_t>(std::min<uint64_t>(e.Size, used * 2ull)));
        z.next_out = reinterpret_cast<Bytef*>(out.data() + used);
        z.avail_out = static_cast<uInt>(out.size() - used);
      } else if (z.avail_out == 0) {
        // Output is full: one more byte means more data than the directory announced.
        full = true;
        z.next_out = &spare;
        z.avail_out = 1;
      }
      int rc = inflate(&z, Z_NO_FLUSH);
      // A byte written into spare means more output than announced; this is reported as a CRC
      // failure.
      if (full && z.avail_out == 0) throw TZipError("Invalid CRC checksum while unzipping " + e.ArchiveFileName);
      if (rc == Z_STREAM_END) break;
      // Z_BUF_ERROR with both input and output room left means inflate cannot progress; otherwise
      // the loop refills whichever side ran out.
      if (rc == Z_BUF_ERROR) {
        if (z.avail_in != 0 && z.avail_out != 0) Corrupt(FileName);
        continue;
      }
      if (rc != Z_OK) Corrupt(FileName);
    }
    // Trims out to the bytes produced; a stream that ended short then fails the size check below.
    out.resize(z.total_out <= e.Size ? z.total_out : e.Size);
  }
  // The CRC covers stored and deflated members alike.
  uint32_t crc = crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(out.data()), out.size());
  if (crc != e.Crc32 || out.size() != e.Size)
    throw TZipError("Invalid CRC checksum while unzipping " + e.ArchiveFileName);
}

// Reads only as much of a member as holds its header block, ending at the first blank line and
// capped at kMaxHeaderOnlyBytes. It returns what it has when the cap is reached or the deflate
// stream ends.
void TUnZipper::ExtractHeader(const TZipFileEntry& e, std::string& out) {
  // The local header and the start of the data come with one read.
  const size_t chunk = std::max<size_t>(BufSize, 16384);
  std::string in(kFirstHeaderRead, '\0');
  // got may be less than 4096 near the end of the file.
  const size_t got = file_->ReadAt(e.LocalHeaderOffset, in.data(), in.size());
  const auto* local = reinterpret_cast<const unsigned char*>(in.data());
  if (got < 30 || Get32(local) != kLocalSig) Corrupt(FileName);
  const size_t skip = 30 + Get16(local + 26) + Get16(local + 28);
  const uint64_t dataStart = e.LocalHeaderOffset + skip;
  if (dataStart + e.CompressedSize > dir_->fileSize) Corrupt(FileName);
  // Member data already in the buffer, and where the rest begins.
  const size_t have = got > skip ? static_cast<size_t>(std::min<uint64_t>(got - skip, e.CompressedSize)) : 0;
  uint64_t pos = dataStart + have, left = e.CompressedSize - have;

  if (e.Method == 0) {
    if (e.CompressedSize != e.Size) Corrupt(FileName);
    const size_t limit = static_cast<size_t>(std::min<uint64_t>(e.Size, kMaxHeaderOnlyBytes));
    // skip may exceed what was read; the min keeps the start inside the buffer, and have is then
    // 0.
    out.assign(in.data() + std::min(skip, in.size()), std::min(have, limit));
    for (size_t checked = 0;;) {
      // Only bytes from `checked` on are new; BlankLineEnd backs up over any line-break run before
      // searching.
      const size_t end = BlankLineEnd(out, checked);
      if (end != std::string::npos) {
        out.resize(end);
        return;
      }
      checked = out.size();
      // When the limit is reached without a blank line, the whole prefix is returned as the
      // header.
      if (checked >= limit) return;
      const size_t n = std::min(limit - checked, chunk);
      out.resize(checked + n);
      // The member was checked to lie within the file, so a short read means corruption.
      if (file_->ReadAt(pos, out.data() + checked, n) != n) Corrupt(FileName);
      pos += n;
    }
  }

  // Inflation starts on the bytes already read; more are read only once those are used up.
  z_stream& z = Inflater();
  z.next_in = reinterpret_cast<Bytef*>(in.data() + std::min(skip, in.size()));
  z.avail_in = static_cast<uInt>(have);
  // Inflation costs by its output: begin with room for a short header, then double.
  out.resize(kFirstHeaderOutput);
  size_t produced = 0;
  for (;;) {
    if (z.avail_in == 0) {
      if (left == 0) Corrupt(FileName);  // data ended before the deflate stream did
      // in grows from kFirstHeaderRead to a full chunk for the later reads.
      in.resize(chunk);
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk));
      if (file_->ReadAt(pos, in.data(), n) != n) Corrupt(FileName);
      pos += n;
      left -= n;
      z.next_in = reinterpret_cast<Bytef*>(in.data());
      z.avail_in = static_cast<uInt>(n);
    }
    // With no room left, the buffer doubles (1024, 2048, 4096, ...) up to kMaxHeaderOnlyBytes, and
    // at the cap the header is cut there.
    if (produced == out.size()) {
      if (out.size() >= kMaxHeaderOnlyBytes) break;  // no blank line within the limit
      out.resize(std::min(out.size() * 2, kMaxHeaderOnlyBytes));
    }
    z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
    z.avail_out = static_cast<uInt>(out.size() - produced);
    const int rc = inflate(&z, Z_NO_FLUSH);
    // now counts all bytes in out so far, while produced marks those already searched.
    const size_t now = out.size() - z.avail_out;
    if (now > produced) {
      const size_t end = BlankLineEnd(std::string_view(out.data(), now), produced);
      produced = now;
      if (end != std::string::npos) {
        // out is cut just past the blank line, and any later output is discarded.
        produced = end;
        break;
      }
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR) {
      if (z.avail_in != 0 && z.avail_out != 0) Corrupt(FileName);
      continue;
    }
    if (rc != Z_OK) Corrupt(FileName);
  }
  out.resize(produced);
}

// ---------------------------------------------------------------- archive helpers

std::unique_ptr<TUnZipper> OpenArchive(const std::string& path) {
  // Examine runs before the reader is returned, so a bad archive throws here.
  auto reader = std::make_unique<TUnZipper>();
  reader->FileName = path;
  reader->Examine();
  return reader;
}

// Opens the archive just for this check; a corrupt archive throws rather than returning false.
bool ArchiveHasMembers(const std::string& path) { return !OpenArchive(path)->Entries().empty(); }

bool ArchiveHasMember(const std::string& archivePath, std::string_view memberName) {
  return OpenArchive(archivePath)->FindMember(memberName) >= 0;
}

// Returns the member's directory time, or -1 when the member is absent or its time is not
// positive.
TDateTime ExtractMember(TUnZipper& reader, std::string_view memberName, std::string& out) {
  int i = reader.FindMember(memberName);
  if (i < 0) return -1;
  reader.ExtractEntry(static_cast<size_t>(i), out);
  TDateTime t = reader.Entries()[static_cast<size_t>(i)].DateTime;
  return t > 0 ? t : -1;
}

TDateTime ExtractMember(TUnZipper& reader, std::string_view memberName, TZipStream& out) {
  std::string data;
  TDateTime t = ExtractMember(reader, memberName, data);
  // The second lookup tells an absent member (-1, nothing written) from a member whose time was
  // not positive; that member is still written.
  if (reader.FindMember(memberName) < 0) return -1;
  if (out.Write(data.data(), data.size()) != data.size()) throw TZipError("Unable to write the extracted member");
  return t;
}

// Splits at the last slash, unlike SplitArchiveItemName, so the member name has no folder part; a
// path whose only slash is the leading one is rejected.
bool SplitArchiveMemberPath(const std::string& path, std::string& archivePath, std::string& memberName) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return false;
  archivePath = path.substr(0, slash);
  memberName = path.substr(slash + 1);
  return true;
}

TDateTime ExtractMemberByPath(TZipStream& out, const std::string& path) {
  std::string archive, member;
  if (!SplitArchiveMemberPath(path, archive, member)) return -1;
  auto reader = OpenArchive(archive);
  return ExtractMember(*reader, member, out);
}

bool ReadArchiveMember(const std::string& archivePath, std::string_view memberName, std::string& out,
                       TDateTime* dateTime) {
  auto reader = OpenArchive(archivePath);
  int i = reader->FindMember(memberName);
  if (i < 0) return false;
  reader->ExtractEntry(static_cast<size_t>(i), out);
  if (dateTime) *dateTime = reader->Entries()[static_cast<size_t>(i)].DateTime;
  return true;
}

// Turns header-only mode on for this one extraction and restores the previous mode on both the
// normal and the exception path.
std::string ReadArchiveMemberHeader(TUnZipper& reader, std::string_view memberName) {
  int i = reader.FindMember(memberName);
  // An absent member gives an empty string.
  if (i < 0) return "";
  const bool was = reader.HeaderOnly;
  reader.HeaderOnly = true;
  std::string data;
  try {
    reader.ExtractEntry(static_cast<size_t>(i), data);
  } catch (...) {
    reader.HeaderOnly = was;
    throw;
  }
  reader.HeaderOnly = was;
  // The extracted part ends just past the blank line; MemberHeaderText trims it to the end of the
  // header.
  return MemberHeaderText(std::move(data));
}

std::string MemberHeaderText(std::string data) {
  size_t headerEnd, bodyStart;
  // Without a header end, the text is returned whole.
  if (FindHeaderBlockEnd(data, headerEnd, bodyStart)) data.resize(headerEnd);
  return data;
}

std::string ReadArchiveMemberHeader(const std::string& archivePath, std::string_view memberName) {
  auto reader = OpenArchive(archivePath);
  return ReadArchiveMemberHeader(*reader, memberName);
}

// Lists the members whose names end in ".eml" in any ASCII case, with their uncompressed sizes, in
// directory order.
std::vector<TArchiveMemberInfo> ListArchiveMailMembers(const std::string& archivePath) {
  auto reader = OpenArchive(archivePath);
  std::vector<TArchiveMemberInfo> members;
  for (const TZipFileEntry& e : reader->Entries()) {
    const std::string& n = e.ArchiveFileName;
    if (n.size() >= 4 && AsciiEqualsIgnoreCase(std::string_view(n).substr(n.size() - 4), ".eml"))
      members.push_back({n, e.Size});
  }
  return members;
}

}  // namespace brevilo
