// ZIP archives of mails: a small container reader and writer.
// Stored and deflate members only (zlib raw deflate), no encryption. ZIP64
// records are read, and written only when a count, size or offset needs them.
// Member names are UTF-8 with flag bit 11, else the system ANSI code page.
// Every failure of the reader and of the file streams is a TZipError whose
// message is meant for the user.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct z_stream_s;  // zlib's inflater state

namespace brevilo {

using TDateTime = double;  // days since 1899-12-30, local time (as in mail/MailDate.h)

class TZipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- streams

// Minimal byte stream the archive code reads inputs from and writes into.
class TZipStream {
 public:
  virtual ~TZipStream() = default;
  virtual size_t Read(void* buf, size_t count) = 0;          // bytes read, 0 at end or on error
  virtual size_t Write(const void* buf, size_t count) = 0;   // bytes written
  virtual void Seek(uint64_t position) = 0;                  // absolute
  virtual uint64_t Position() const = 0;
  virtual uint64_t Size() const = 0;
};

// File stream of the archive code over an existing file. Failures raise
// "Unable to open file \"%s\"". New archives are written through the atomic
// file writer (TZipper), never by truncating a file in place.
class TFileStream_Tmp : public TZipStream {
 public:
  enum TMode { OpenRead, OpenWrite, OpenReadWrite };
  TFileStream_Tmp(const std::string& path, TMode mode);
  ~TFileStream_Tmp() override;
  TFileStream_Tmp(const TFileStream_Tmp&) = delete;
  TFileStream_Tmp& operator=(const TFileStream_Tmp&) = delete;

  size_t Read(void* buf, size_t count) override;
  size_t Write(const void* buf, size_t count) override;
  void Seek(uint64_t position) override;
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override;
  // Reads count bytes at an absolute offset without moving the position.
  size_t ReadAt(uint64_t offset, void* buf, size_t count) const;
  int Handle() const { return fd_; }
  const std::string& FileName() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  uint64_t position_ = 0;
};

// Stream over bytes held in memory.
class TMemoryStream : public TZipStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : data_(std::move(bytes)) {}
  size_t Read(void* buf, size_t count) override;
  size_t Write(const void* buf, size_t count) override;
  void Seek(uint64_t position) override { position_ = position; }
  uint64_t Position() const override { return position_; }
  uint64_t Size() const override { return data_.size(); }
  std::string& Bytes() { return data_; }
  const std::string& Bytes() const { return data_; }

 private:
  std::string data_;
  uint64_t position_ = 0;
};

// ---------------------------------------------------------------- entries

struct TZipFileEntry {
  std::string ArchiveFileName;  // name inside the archive (UTF-8); empty: DiskFileName is used
  std::string DiskFileName;     // source file when writing
  uint32_t Attributes = 0;      // external attributes (Unix: the upper 16 bits)
  TDateTime DateTime = 0;
  uint64_t Size = 0;            // uncompressed size
  uint8_t OS = 0;               // 0 MS-DOS/Windows, 3 Unix
  int CompressionLevel = -1;    // zlib level; -1 the default
  std::shared_ptr<TZipStream> Stream;  // input supplied by the application (writer)
  // As read from the central directory:
  uint64_t CompressedSize = 0;
  uint32_t Crc32 = 0;
  uint64_t LocalHeaderOffset = 0;
  uint16_t Method = 0;
  uint16_t Flags = 0;
};

// The code page of names without flag bit 11: 932 when the user's locale
// (LC_ALL, else LC_CTYPE, else LANG) is Japanese, else 1252.
int SystemAnsiCodePage();
// Name bytes for an archive written without UTF-8: the code page form with
// every "?" (also from unmappable characters) replaced by "_".
std::string ZipNameToCodePage(std::string_view utf8Name, int codePage);

// DOS date and time (high word date, low word time) of a local date-time and back.
uint32_t DateTimeToDos(TDateTime t);
TDateTime DosToDateTime(uint32_t dosDateTime);

// ---------------------------------------------------------------- writer

class TZipper {
 public:
  size_t BufSize = 16384;
  uint64_t InMemSize = 262144;  // larger inputs are deflated through a temporary file
  bool UseUTF8 = false;
  std::string FileComment;
  std::string FileName;          // target archive
  int AnsiCodePage = 0;          // 0: SystemAnsiCodePage()
  std::vector<TZipFileEntry> Entries;

  // Called before each entry; may set entry.Stream (and DateTime). False stops the run.
  std::function<bool(TZipFileEntry& entry)> OnInput;
  // Called after an entry's data has been consumed; the stream is released afterwards.
  std::function<void(TZipFileEntry& entry)> OnCloseInput;
  std::function<void(const std::string& fileName)> OnStartFile;
  std::function<void(uint64_t entryIndex, uint64_t entryCount)> OnProgress;

  TZipFileEntry& AddFile(const std::string& diskFileName, const std::string& archiveFileName = "");

  // Writes the archive (replacing the target only when done). Returns the number
  // of members written; a refusal of OnInput ends the run early and the members
  // written so far form a valid archive (none: an empty file). I/O failures raise
  // TZipError; when an input fails the members before it are still kept.
  size_t ZipAllFiles();
  size_t Written = 0;  // members written by the last ZipAllFiles, also when it raised

  // Name of the temporary file used for large inputs (for diagnostics and tests).
  std::string TempFileName() const;
};

// ---------------------------------------------------------------- reader

constexpr uint64_t kDefaultMaxMemberSize = 256ull * 1024 * 1024;
// What a header-only extraction inflates at most when no blank line comes.
constexpr size_t kMaxHeaderOnlyBytes = 1 << 20;

struct TZipDirectory;  // parsed central directory, shared by readers of an unchanged file

class TUnZipper {
 public:
  TUnZipper();
  ~TUnZipper();
  TUnZipper(const TUnZipper&) = delete;
  TUnZipper& operator=(const TUnZipper&) = delete;

  size_t BufSize = 16384;
  std::string FileName;
  // ExtractEntry stops after the member's first blank line (at most
  // kMaxHeaderOnlyBytes) and leaves the CRC unchecked: enough to read a header.
  bool HeaderOnly = false;
  // Larger members are refused instead of being inflated into memory.
  uint64_t MaxMemberSize = DefaultMaxMemberSize;
  // The limit new readers start with (a program setting may change it).
  static inline uint64_t DefaultMaxMemberSize = kDefaultMaxMemberSize;

  // Opens the archive and reads its directory. The parsed directory is reused
  // while the file keeps its size and modification time.
  void Examine();
  const std::vector<TZipFileEntry>& Entries() const;
  // Index of the first member whose name equals name (ASCII case-insensitive), -1 when none.
  int FindMember(std::string_view name) const;
  // Extracts one member into out (replacing its content); checks the CRC.
  // With HeaderOnly: just the member's beginning, see there.
  void ExtractEntry(size_t index, std::string& out);
  // Releases the open file; the directory stays usable.
  void Close();

 private:
  void ExtractHeader(const TZipFileEntry& e, std::string& out);
  ::z_stream_s& Inflater();
  std::unique_ptr<TFileStream_Tmp> file_;
  std::shared_ptr<const TZipDirectory> dir_;
  ::z_stream_s* inflater_ = nullptr;  // reused across members
};

// Reader with its directory read.
std::unique_ptr<TUnZipper> OpenArchive(const std::string& path);
// True when the file is a ZIP archive with at least one member (errors raise).
bool ArchiveHasMembers(const std::string& path);
// True when some member's name equals memberName (ASCII case-insensitive).
bool ArchiveHasMember(const std::string& archivePath, std::string_view memberName);
// Extracts the member into out; returns its date-time, -1 when no member was written.
TDateTime ExtractMember(TUnZipper& reader, std::string_view memberName, TZipStream& out);
TDateTime ExtractMember(TUnZipper& reader, std::string_view memberName, std::string& out);
// path = archive path + separator + member name.
TDateTime ExtractMemberByPath(TZipStream& out, const std::string& path);

// Convenience forms used by the message model and the store.
// Whole member; false when the archive has no such member (archive errors raise).
bool ReadArchiveMember(const std::string& archivePath, std::string_view memberName, std::string& out,
                       TDateTime* dateTime = nullptr);
// Header text of a member's bytes: what comes before the first blank line, found
// as for stored files (CR LF, LF or CR line breaks); all of it when there is none.
std::string MemberHeaderText(std::string data);
// MemberHeaderText of the member; "" when there is no such member.
std::string ReadArchiveMemberHeader(const std::string& archivePath, std::string_view memberName);
// Same, through a reader the caller keeps open across many members.
std::string ReadArchiveMemberHeader(TUnZipper& reader, std::string_view memberName);

struct TArchiveMemberInfo {
  std::string Name;   // as in the archive, may contain "/"
  uint64_t Size = 0;  // uncompressed
};
// Members whose name ends in ".eml" (ASCII case-insensitive), in directory order.
std::vector<TArchiveMemberInfo> ListArchiveMailMembers(const std::string& archivePath);

// Splits "archive.zip/member" at the last separator. False when there is none.
bool SplitArchiveMemberPath(const std::string& path, std::string& archivePath, std::string& memberName);

}  // namespace brevilo
