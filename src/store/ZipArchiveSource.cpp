/*
 * Reads mail messages and their headers out of ZIP archives whose items are named as archive path,
 * slash, member name. The free functions open the archive anew for each call and turn any
 * TZipError into false. TZipArchiveSource keeps one TUnZipper in reader_ and reopens it only when
 * a different archive path is asked for, so reads from the same archive share it until Release.
 * ReadHeader and ReadMessage resolve the item name through ReaderForItem. InstallViewItemHook and
 * MimeReader hand out lambdas that capture this, so the source must outlive those hooks.
 */
#include "store/ZipArchiveSource.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "mail/ViewItem.h"

namespace brevilo {

// Example: for "/mail/a.zip/sub/m.eml", "/mail" is a folder and "/mail/a.zip" a regular file, so
// the archive is "/mail/a.zip" and the member is "sub/m.eml"; the search starts at index 1 so a
// leading slash is never taken as a separator.
bool SplitArchiveItemName(const std::string& fileName, std::string& archivePath, std::string& memberName) {
  // The archive is the first prefix that is a file: members may sit in folders.
  for (size_t slash = fileName.find('/', 1); slash != std::string::npos; slash = fileName.find('/', slash + 1)) {
    struct stat st;
    std::string prefix = fileName.substr(0, slash);
    // A prefix that stat cannot find ends the search at once, since nothing deeper can exist below
    // it.
    if (stat(prefix.c_str(), &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
      archivePath = std::move(prefix);
      memberName = fileName.substr(slash + 1);
      // A slash right after the archive file with nothing behind it leaves an empty member name,
      // which counts as failure.
      return !memberName.empty();
    }
  }
  return false;
}

// Opens the archive just for this read; a damaged archive or a missing member raises TZipError,
// which becomes false here.
bool ReadArchiveItem(const std::string& fileName, std::string& bytes, TDateTime* dateTime) {
  std::string archive, member;
  if (!SplitArchiveItemName(fileName, archive, member)) return false;
  try {
    return ReadArchiveMember(archive, member, bytes, dateTime);
  } catch (const TZipError&) {
    return false;
  }
}

bool ReadArchiveItemHeader(const std::string& fileName, std::string& header) {
  std::string archive, member;
  if (!SplitArchiveItemName(fileName, archive, member)) return false;
  try {
    auto reader = OpenArchive(archive);
    // Checked first because ReadArchiveMemberHeader gives an empty string for an absent member,
    // which would otherwise pass as an empty header.
    if (reader->FindMember(member) < 0) return false;
    header = ReadArchiveMemberHeader(*reader, member);
    return true;
  } catch (const TZipError&) {
    return false;
  }
}

TUnZipper* TZipArchiveSource::ReaderFor(const std::string& archivePath) {
  // The open reader is reused only for the same path string; it is reset before opening the next
  // one, so if OpenArchive throws, reader_ is left empty rather than pointing at the old archive.
  if (!reader_ || reader_->FileName != archivePath) {
    reader_.reset();
    reader_ = OpenArchive(archivePath);
  }
  return reader_.get();
}

TUnZipper* TZipArchiveSource::ReaderForItem(const std::string& fileName, std::string& member) {
  // Fast path without any stat calls: the item name must start with the open archive's path, then
  // a slash, then at least one more character. Example: with "/m/a.zip" open, "/m/a.zip/x.eml"
  // gives member "x.eml".
  if (reader_ && fileName.size() > reader_->FileName.size() + 1 &&
      fileName.compare(0, reader_->FileName.size(), reader_->FileName) == 0 &&
      fileName[reader_->FileName.size()] == '/') {
    member = fileName.substr(reader_->FileName.size() + 1);
    return reader_.get();
  }
  std::string archive;
  // Otherwise the name is split on disk and that archive replaces reader_; nullptr when no prefix
  // of the name is a regular file.
  if (!SplitArchiveItemName(fileName, archive, member)) return nullptr;
  return ReaderFor(archive);
}

bool TZipArchiveSource::ReadDirectory(const std::string& archivePath, std::vector<TArchiveMember>& members,
                                      std::string& error) {
  // Cleared first so that a failure leaves an empty list next to the error text.
  members.clear();
  try {
    TUnZipper* r = ReaderFor(archivePath);
    members.reserve(r->Entries().size());
    for (const TZipFileEntry& e : r->Entries())
      members.push_back({e.ArchiveFileName, static_cast<std::int64_t>(std::min<uint64_t>(e.Size, INT64_MAX))});
    return true;
  } catch (const TZipError& e) {
    error = e.what();
    return false;
  }
}

bool TZipArchiveSource::ReadMember(const std::string& archivePath, const std::string& memberName,
                                   std::string& bytes) {
  try {
    TUnZipper* r = ReaderFor(archivePath);
    // FindMember matches names ASCII-case-insensitively and gives the first entry of that name.
    int i = r->FindMember(memberName);
    if (i < 0) return false;
    r->ExtractEntry(static_cast<size_t>(i), bytes);
    return true;
  } catch (const TZipError&) {
    return false;
  }
}

bool TZipArchiveSource::ReadHeader(const std::string& fileName, std::string& header) {
  try {
    std::string member;
    TUnZipper* r = ReaderForItem(fileName, member);
    // A null reader means the name did not split into an archive and a member.
    if (!r || r->FindMember(member) < 0) return false;
    header = ReadArchiveMemberHeader(*r, member);
    return true;
  } catch (const TZipError&) {
    return false;
  }
}

bool TZipArchiveSource::ReadMessage(const std::string& fileName, std::string& bytes, TDateTime* dateTime) {
  try {
    std::string member;
    TUnZipper* r = ReaderForItem(fileName, member);
    if (!r) return false;
    int i = r->FindMember(member);
    if (i < 0) return false;
    r->ExtractEntry(static_cast<size_t>(i), bytes);
    // The time stamp comes from the central directory entry, not from the message text.
    if (dateTime) *dateTime = r->Entries()[static_cast<size_t>(i)].DateTime;
    return true;
  } catch (const TZipError&) {
    return false;
  }
}

void TZipArchiveSource::InstallViewItemHook() {
  // The hook captures this, so it is valid only while this source exists.
  TViewItem::ArchiveHeaderReader = [this](const std::string& fileName, std::string& header) {
    return ReadHeader(fileName, header);
  };
}

TArchiveMemberReader TZipArchiveSource::MimeReader() {
  // Calls ReadMessage without a time stamp target.
  return [this](const std::string& fileName, std::string& bytes) { return ReadMessage(fileName, bytes); };
}

}  // namespace brevilo
