// TZipper: writes stored and deflated members, then the central directory;
// ZIP64 records only where a count, size or offset needs them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <exception>
#include <filesystem>

#include "mail/AtomicFile.h"
#include "store/ZipInternal.h"
#include "store/ZipperTov.h"

namespace brevilo {
using namespace zipdetail;

namespace {

// An input problem: the members written before it still make a valid archive.
struct TInputFailure {
  // Carried to the end of ZipAllFiles, which raises it only after the earlier members are
  // committed.
  std::string message;
};

// Sequential output with a large buffer over the atomic writer.
class TOutput {
 public:
  // The reserve covers the flush threshold plus room so that appends below kFlushAt do not
  // reallocate.
  explicit TOutput(const std::string& path) : file_(path) {
    if (!file_.Ok()) throw TZipError("Unable to create file \"" + path + "\"");
    buf_.reserve(kFlushAt + 65536);
  }
  // offset_ counts every byte accepted, buffered or not, so Offset() is the archive position of
  // the next byte. Data that would overflow the buffer flushes it first; a piece of kFlushAt bytes
  // or more is then written directly instead of being copied.
  void Write(std::string_view data) {
    offset_ += data.size();
    if (buf_.size() + data.size() > kFlushAt) {
      Flush();
      if (data.size() >= kFlushAt) {
        Check(file_.Write(data));
        return;
      }
    }
    buf_.append(data);
  }
  void Flush() {
    if (!buf_.empty()) Check(file_.Write(buf_));
    buf_.clear();
  }
  // Flushes the buffer before committing, so nothing buffered is lost; a failing commit raises.
  void Commit(const std::string& path) {
    Flush();
    if (!file_.Commit()) throw TZipError("Unable to create file \"" + path + "\"");
  }
  uint64_t Offset() const { return offset_; }

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  void Check(bool ok) {
    if (!ok) throw TZipError("Unable to write ZIP file: " + file_.Error());
  }
  TAtomicFileWriter file_;
  std::string buf_;
  uint64_t offset_ = 0;
};

// Keeps one raw deflate state (negative window bits, no zlib header, as ZIP members need) across
// members and rebuilds it only when the level changes.
class TDeflater {
 public:
  ~TDeflater() {
    if (level_ != kNone) deflateEnd(&z_);
  }
  // The same level only resets the stream. Otherwise level_ is set to kNone before deflateInit2,
  // so after a failed init the destructor does not call deflateEnd on an uninitialised stream.
  z_stream& Start(int level) {
    if (level_ != level) {
      if (level_ != kNone) deflateEnd(&z_);
      level_ = kNone;
      std::memset(&z_, 0, sizeof z_);
      if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw TZipError("Unable to initialise the deflater");
      level_ = level;
    } else {
      deflateReset(&z_);
    }
    return z_;
  }

 private:
  // Lies outside zlib's levels (-1 to 9), so the first Start always initialises.
  static constexpr int kNone = -100;
  z_stream z_{};
  int level_ = kNone;
};

// Removes the temporary file of a large input whatever happens.
struct TTempFile {
  std::string path;
  int fd = -1;
  // The stream is closed before the unlink; an empty path means there is nothing to remove.
  ~TTempFile() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// Strips every leading "/"; a name made only of slashes becomes empty.
std::string MemberName(const TZipFileEntry& e) {
  std::string name = e.ArchiveFileName.empty() ? e.DiskFileName : e.ArchiveFileName;
  size_t skip = name.find_first_not_of('/');  // never an absolute name
  return skip == std::string::npos ? std::string() : name.substr(skip);
}

// A short read counts as an input failure, so the members already written are still kept.
void ReadFully(TZipStream& in, char* p, size_t count, const std::string& name) {
  if (in.Read(p, count) != count) throw TInputFailure{"Unable to read file \"" + name + "\""};
}

// Continues after partial writes and EINTR; returns false on an error or a zero-byte write.
bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

// The returned reference points into Entries, so a later AddFile may invalidate it through vector
// reallocation.
TZipFileEntry& TZipper::AddFile(const std::string& diskFileName, const std::string& archiveFileName) {
  TZipFileEntry e;
  e.DiskFileName = diskFileName;
  e.ArchiveFileName = archiveFileName;
  Entries.push_back(std::move(e));
  return Entries.back();
}

// For example, "mails.zip" gives "mails.tmp".
std::string TZipper::TempFileName() const {
  std::filesystem::path p(FileName);
  p.replace_extension(".tmp");
  return p.string();
}

// For each entry it compresses the data, writes the local header and data through out, and appends
// the central header to a string in memory; after the loop come the directory and the end records,
// then the commit. written aliases Written, so the count is visible even when this raises.
size_t TZipper::ZipAllFiles() {
  TOutput out(FileName);
  TDeflater deflater;
  std::string central;
  size_t& written = Written;
  written = 0;
  const int codePage = AnsiCodePage ? AnsiCodePage : SystemAnsiCodePage();
  const size_t chunk = std::max<size_t>(BufSize, 65536);
  std::string inputFailure;

  for (size_t i = 0; i < Entries.size(); ++i) {
    TZipFileEntry& e = Entries[i];
    // A refusal breaks the loop; the members before it still form the archive.
    if (OnInput && !OnInput(e)) break;
    std::shared_ptr<TZipStream> ownInput;
    // Each exit path of an entry calls this, so OnCloseInput runs and the streams are released
    // even on failure.
    auto closeInput = [&] {
      if (OnCloseInput) OnCloseInput(e);
      e.Stream.reset();
      ownInput.reset();
    };
    try {
      const std::string name = MemberName(e);
      // The input: the application's stream, else the file on disk.
      TZipStream* in = e.Stream.get();
      uint64_t size;
      if (in) {
        // An application stream contributes only the bytes after its current position; DOS
        // attribute 32 (archive) is the default.
        size = in->Size() > in->Position() ? in->Size() - in->Position() : 0;
        if (e.Attributes == 0) e.Attributes = 32;
      } else {
        try {
          ownInput = std::make_shared<TFileStream_Tmp>(e.DiskFileName, TFileStream_Tmp::OpenRead);
        } catch (const TZipError& err) {
          throw TInputFailure{err.what()};
        }
        struct stat st;
        fstat(static_cast<TFileStream_Tmp*>(ownInput.get())->Handle(), &st);
        size = static_cast<uint64_t>(st.st_size);
        e.DateTime = LocalDateTimeFromUnix(st.st_mtime);
        // Sets the DOS read-only bit (1) when the owner may not write the file.
        e.Attributes = 32 | ((st.st_mode & S_IWUSR) ? 0 : 1);
        in = ownInput.get();
      }
      if (OnStartFile) OnStartFile(name);
      // Kept so stored data of a large input can be read again from the same point.
      const uint64_t start = in->Position();

      // Compress into memory, or through the temporary file for large inputs.
      std::string data, packed;
      TTempFile temp;
      uint32_t crc = crc32(0, nullptr, 0);
      uint64_t packedSize = 0;
      // Example: with the default InMemSize of 262144, a 300000-byte input goes through the
      // temporary file. The 1 GiB cap also keeps the uInt casts below in range.
      const bool inMemory = size <= InMemSize && size <= (1u << 30);
      z_stream& z = deflater.Start(e.CompressionLevel);
      if (inMemory) {
        data.resize(size);
        ReadFully(*in, data.data(), data.size(), name);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
        // deflateBound sizes the buffer so that one Z_FINISH call must finish the stream.
        packed.resize(deflateBound(&z, static_cast<uLong>(data.size())));
        z.next_in = reinterpret_cast<Bytef*>(data.data());
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = reinterpret_cast<Bytef*>(packed.data());
        z.avail_out = static_cast<uInt>(packed.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw TZipError("Deflate failed for " + name);
        packed.resize(z.total_out);
        packedSize = packed.size();
      } else {
        temp.path = TempFileName();
        // O_EXCL refuses an existing file. On EEXIST the names ".1.tmp" through ".99.tmp" are
        // tried in turn.
        temp.fd = ::open(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        for (int n = 1; temp.fd < 0 && errno == EEXIST && n < 100; ++n) {
          // Never take over a file of the user's that happens to have the name.
          std::filesystem::path p(FileName);
          p.replace_extension("." + std::to_string(n) + ".tmp");
          temp.path = p.string();
          temp.fd = ::open(temp.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        }
        // Clearing the path keeps TTempFile from unlinking a file this run did not create.
        if (temp.fd < 0) {
          std::string failed = temp.path;
          temp.path.clear();
          throw TZipError("Unable to create file \"" + failed + "\"");
        }
        std::string inBuf(chunk, '\0'), outBuf(chunk, '\0');
        uint64_t left = size;
        int flush = Z_NO_FLUSH;
        // Each chunk updates the CRC and is fed to deflate; only the last one is sent with
        // Z_FINISH.
        do {
          size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk));
          ReadFully(*in, inBuf.data(), n, name);
          left -= n;
          crc = crc32(crc, reinterpret_cast<const Bytef*>(inBuf.data()), static_cast<uInt>(n));
          flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
          z.next_in = reinterpret_cast<Bytef*>(inBuf.data());
          z.avail_in = static_cast<uInt>(n);
          int rc;
          // Drains the output while a full output buffer shows more may be pending, and at the
          // finish until Z_STREAM_END.
          do {
            z.next_out = reinterpret_cast<Bytef*>(outBuf.data());
            z.avail_out = static_cast<uInt>(outBuf.size());
            rc = deflate(&z, flush);
            size_t have = outBuf.size() - z.avail_out;
            if (!WriteAll(temp.fd, outBuf.data(), have))
              throw TZipError("Unable to write file \"" + temp.path + "\"");
            packedSize += have;
          } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        } while (flush != Z_FINISH);
      }

      // Data is stored unless deflating made it smaller. Example: 100 incompressible bytes packing
      // to 105 are stored, so the compressed size is 100.
      const bool deflated = packedSize < size;
      const uint64_t storedSize = deflated ? packedSize : size;
      const std::string nameBytes = UseUTF8 ? name : ZipNameToCodePage(name, codePage);
      // The name length has to fit the 16-bit field of the headers.
      if (nameBytes.size() > 0xFFFF) throw TInputFailure{"File name too long for a ZIP archive: " + name};

      TZipRecordFields fields;
      fields.deflated = deflated;
      fields.flags = UseUTF8 ? kUtf8Flag : 0;
      fields.dosDateTime = DateTimeToDos(e.DateTime);
      fields.crc = crc;
      fields.compressedSize = storedSize;
      fields.size = size;
      // Taken before the header is written, so it is the offset of the local header.
      fields.offset = out.Offset();
      fields.attributes = e.Attributes;
      fields.name = nameBytes;
      const std::string header = LocalHeaderRecord(fields);

      // Stored data of a large input is read a second time; it must not have changed.
      std::string storedLarge;
      // Only the deflated bytes went to the temporary file, so stored data is read again from
      // start and its CRC must match the first pass.
      if (!deflated && !inMemory) {
        in->Seek(start);
        storedLarge.resize(size);
        ReadFully(*in, storedLarge.data(), storedLarge.size(), name);
        if (crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(storedLarge.data()), storedLarge.size()) !=
            crc)
          throw TInputFailure{"File changed while it was being zipped: " + name};
      }

      out.Write(header);
      if (deflated && inMemory) {
        out.Write(packed);
      } else if (deflated) {
        std::string buf(chunk, '\0');
        uint64_t left = packedSize;
        for (uint64_t pos = 0; left > 0;) {
          size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk));
          ssize_t r = ::pread(temp.fd, buf.data(), n, static_cast<off_t>(pos));
          if (r <= 0) throw TZipError("Unable to read file \"" + temp.path + "\"");
          out.Write(std::string_view(buf.data(), static_cast<size_t>(r)));
          pos += static_cast<uint64_t>(r);
          left -= static_cast<uint64_t>(r);
        }
      } else {
        out.Write(inMemory ? data : storedLarge);
      }

      // The central directory grows in memory until every member is written.
      central += CentralHeaderRecord(fields);

      e.Size = size;
      e.CompressedSize = storedSize;
      e.Crc32 = crc;
      e.LocalHeaderOffset = fields.offset;
      e.Method = deflated ? 8 : 0;
      e.Flags = UseUTF8 ? kUtf8Flag : 0;
      e.OS = 0;
      ++written;
    } catch (const TInputFailure& f) {
      inputFailure = f.message;
      closeInput();
      break;
    } catch (...) {
      closeInput();
      written = 0;
      throw;  // the output itself failed: the old target stays as it was
    }
    closeInput();
    if (OnProgress) OnProgress(i + 1, Entries.size());
  }

  try {
    // With no members, no directory is written and the committed file is empty.
    if (written > 0) {
      const uint64_t centralOffset = out.Offset();
      out.Write(central);
      const std::string end = EndRecords(written, central.size(), centralOffset, FileComment);
      out.Write(end);
    }
    out.Commit(FileName);
  } catch (...) {
    written = 0;  // nothing reached the target
    throw;
  }
  // Raised only after the earlier members have been committed.
  if (!inputFailure.empty()) throw TZipError(inputFailure);
  return written;
}

}  // namespace brevilo
