// The archive code as the store, the view items and the MIME builder use it.
// Item file names of archive members are the archive path + "/" + member name.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "mail/MimePart.h"
#include "store/MailStore.h"
#include "store/ZipperTov.h"

namespace brevilo {

// Keeps one reader open between Release calls (one load or idle pass), so the
// headers read in a pass share it; the parsed directory outlives it (see TUnZipper).
class TZipArchiveSource : public IArchiveSource {
 public:
  bool ReadDirectory(const std::string& archivePath, std::vector<TArchiveMember>& members,
                     std::string& error) override;
  bool ReadMember(const std::string& archivePath, const std::string& memberName, std::string& bytes) override;
  void Release() override { reader_.reset(); }

  // Header text (MemberHeaderText) of the member an item's file name points
  // to; false when it cannot be read.
  bool ReadHeader(const std::string& fileName, std::string& header);
  // Whole member an item's file name points to; false when it cannot be read.
  bool ReadMessage(const std::string& fileName, std::string& bytes, TDateTime* dateTime = nullptr);

  // Makes TViewItem::Load read archive members through this source.
  void InstallViewItemHook();
  // Reader for TMimePartBuilder::ArchiveReader and MessageTextOfFile.
  TArchiveMemberReader MimeReader();

 private:
  // Reader of the archive holding fileName; member receives the name inside it.
  TUnZipper* ReaderForItem(const std::string& fileName, std::string& member);
  TUnZipper* ReaderFor(const std::string& archivePath);
  std::unique_ptr<TUnZipper> reader_;
};

// Splits an archive member's item file name into the archive file (the first
// path prefix that is a regular file) and the member name inside it.
bool SplitArchiveItemName(const std::string& fileName, std::string& archivePath, std::string& memberName);
// One-off forms that open the archive for a single read; false when the item
// cannot be read (no such member, damaged archive).
bool ReadArchiveItem(const std::string& fileName, std::string& bytes, TDateTime* dateTime = nullptr);
bool ReadArchiveItemHeader(const std::string& fileName, std::string& header);

}  // namespace brevilo
