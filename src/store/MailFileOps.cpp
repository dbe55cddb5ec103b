// Copy, backup and save-as-folder of stored messages.
#include "store/MailFileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "mail/Address.h"
#include "mail/AtomicFile.h"
#include "mail/FileUtilsTov.h"
#include "mail/HeaderAccess.h"
#include "mail/MailDate.h"
#include "mail/MailFileName.h"
#include "mail/MessageBody.h"
#include "mail/MimePart.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "store/ItemFiltering.h"
#include "store/MailStore.h"
#include "store/ZipArchiveSource.h"

namespace brevilo {
namespace {

// Empty input gives "/".
std::string WithSlash(std::string_view folder) {
  std::string f(folder);
  if (f.empty() || f.back() != '/') f += '/';
  return f;
}

std::string_view BareName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whole seconds only; the nanosecond part is 0.
timespec ToTimespec(TDateTime local) { return {LocalDateTimeToUnix(local), 0}; }

// Writes bytes as a new file: nothing appears at path until the whole content
// is on disk, and an existing file (even one that appeared meanwhile) is kept.
int WriteNewFile(const std::string& path, std::string_view bytes, const timespec& access, const timespec& write) {
  const timespec times[2] = {access, write};
  // Any result other than Written or Exists counts as a write failure.
  switch (WriteNewFileAtomic(path, bytes, times)) {
    case TNewFileResult::Written: return CopyDone;
    case TNewFileResult::Exists: return CopyTargetExists;
    default: return CopyWriteFailed;
  }
}

// Uses lstat, so a dangling symbolic link also counts as existing.
bool PathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The message bytes with the times the copy should get.
bool ReadSource(const TViewItem& item, std::string& bytes, timespec& access, timespec& write) {
  if (item.InArchive) {
    TDateTime t = 0;
    if (!ReadArchiveItem(item.FileName, bytes, &t)) return false;
    // Both times come from the archive member's time, or from DeliveredDate when that time is 0 or
    // less.
    access = write = ToTimespec(t > 0 ? t : item.DeliveredDate);
    return true;
  }
  TFileInfo info;
  // A plain file passes its own access and write times on to the copy.
  if (!ReadFileToStream(item.FileName, bytes, &info)) return false;
  access = info.AccessTime;
  write = info.WriteTime;
  return true;
}

int CopyItemTo(const TViewItem& item, const std::string& target) {
  // Checked before reading so an existing target costs no read; WriteNewFile checks again when it
  // writes.
  if (PathExists(target)) return CopyTargetExists;
  std::string bytes;
  timespec access{}, write{};
  if (!ReadSource(item, bytes, access, write)) return CopyReadFailed;
  return WriteNewFile(target, bytes, access, write);
}

// Every other code, including CopyTargetExists and SaveAsFolder's -1, counts as skipped.
void Count(TBackupInfo& info, int result) {
  switch (result) {
    case CopyDone: ++info.Copied; break;
    case CopyReadFailed: ++info.FailedRead; break;
    case CopyWriteFailed: ++info.FailedWrite; break;
    default: ++info.Skipped; break;
  }
}

void LoadIfNeeded(TViewItem& item, const TItemLoader& loader) {
  if (item.LoadState != 0) return;
  if (loader) loader(&item);
  else item.Load(false);
}

// Runs one step per message; false when the progress callback cancelled.
bool RunWorker(TBackupInfo& info, const TProgressCallback& progress, const std::function<int(TViewItem&)>& step) {
  const size_t count = info.Mails.size();
  for (size_t i = 0; i < count; ++i) {
    TViewItem* item = info.Mails[i];
    // Progress is asked before each message with its 1-based position. False stops before that
    // message, and the counters keep what was already done. A null row still shows progress (date
    // 0) but is not counted.
    if (progress && !progress(ProgressText(i + 1, count, item ? item->DeliveredDate : 0, info))) return false;
    if (!item) continue;
    Count(info, step(*item));
  }
  return true;
}

void AppendLines(std::vector<std::string>& lines, std::string_view text) {
  for (std::string& line : SplitTextLines(text)) lines.push_back(std::move(line));
}

bool IsAttachmentType(std::string_view contentType) {
  for (std::string_view family : {"application/", "image/", "audio/", "video/"})
    if (AsciiStartsWithIgnoreCase(TrimView(contentType), family)) return true;
  return false;
}

void SaveAttachments(const TMimePart& part, const std::string& folder, const TDebugCallback& debug, bool& ok) {
  // Recurses through multipart children. A failed write sets ok to false, but the remaining parts
  // are still saved.
  if (part.IsMultipart()) {
    for (const auto& child : part.Children()) SaveAttachments(*child, folder, debug, ok);
    return;
  }
  if (!IsAttachmentType(part.ContentType())) return;
  std::string name = part.AttachmentFileName();
  if (name.empty()) name = part.NameParam();
  // "..\\x.pdf" becomes "x.pdf"; a bare "." or ".." becomes "".
  name = AttachmentLastComponent(name);
  // A part without a usable name is skipped; in debug mode its header lines are reported.
  if (name.empty()) {
    if (debug) {
      std::string header;
      for (const auto& line : part.Header) header += line + "\r\n";
      debug("Failed to get Filename from Part\r\nPart.Header = " + header);
    }
    return;
  }
  std::string data;
  part.DecodeBodyTo(data);
  if (!WriteBufferToFile(folder + name, data)) ok = false;
}

// 0 saved, 1 source unreadable, 2 something could not be written, -1 stopped by the user.
int SaveAsFolder(const std::string& parentFolder, TViewItem& item, std::string_view prefixPatterns,
                 const TSaveAsFolderOptions& options) {
  const std::string name = options.DayName ? DayFileName(item, prefixPatterns) : StandardFileName(item, prefixPatterns);
  const std::string folder = WithSlash(parentFolder) + name + "/";
  // Asks only when the folder exists and AskOverwrite is set; No returns -1.
  if (DirectoryExistsLong(folder) && options.AskOverwrite) {
    TMessageBoxRequest ask{"上書きしますか？", "フォルダが既に存在します", TDialogButtons::YesNo, TDialogIcon::Question,
                           TDialogResult::No};
    if (options.AskOverwrite->MessageBox(ask) != TDialogResult::Yes) return -1;
  }
  std::string bytes;
  timespec access{}, write{};
  // The source is read before any folder is created, so a read failure leaves nothing new behind.
  if (!ReadSource(item, bytes, access, write)) return CopyReadFailed;
  if (!ForceDirectoriesLong(folder)) return CopyWriteFailed;

  TMimePart root;
  TMimePartBuilder builder(root);
  builder.Parse(bytes);

  bool ok = true;
  TFileInfo info;
  info.Size = static_cast<std::int64_t>(bytes.size());
  info.AccessTime = access;
  info.WriteTime = write;
  // The original bytes are written with their times. Writing "&& ok" keeps every write running
  // after an earlier failure.
  ok = WriteStreamToFile(folder + name, bytes, &info) && ok;

  std::vector<std::string> lines = SaveAsFolderSummaryHead(item);
  const std::string text = MessageBodyText(root);
  if (!text.empty()) AppendLines(lines, text);
  // Drops the last four characters as the extension: "a.eml" gives "a"; names of four characters
  // or fewer are kept whole.
  const std::string stem = name.size() > 4 ? name.substr(0, name.size() - 4) : name;
  ok = SaveTextLines(lines, folder + stem + ".txt", "Unicode") && ok;

  SaveAttachments(root, folder, options.Debug, ok);
  // The folder opens even when something failed to write.
  if (options.OpenFolder) options.OpenFolder(folder);
  return ok ? CopyDone : CopyWriteFailed;
}

}  // namespace

// Position 3 of 10 shows "3/10" followed by the delivery date and the four counters.
std::string ProgressText(size_t position, size_t count, TDateTime delivered, const TBackupInfo& info) {
  return "Copying...\r\n" + FormatGrouped(static_cast<double>(position), 0) + "/" +
         FormatGrouped(static_cast<double>(count), 0) + " - " + FormatDateTime(delivered) + "\r\n\r\n" +
         "ICopied: " + std::to_string(info.Copied) + "\r\n" + "ISkipped: " + std::to_string(info.Skipped) + "\r\n" +
         "IFailed(Read): " + std::to_string(info.FailedRead) + "\r\n" +
         "IFailed(Write): " + std::to_string(info.FailedWrite);
}

// File Count is Mails.size(), null rows included.
std::string SummaryText(const TBackupInfo& info) {
  return "File Count = " + std::to_string(info.Mails.size()) + "\r\n" + "Copied: " + std::to_string(info.Copied) +
         "\r\n" + "Skipped: " + std::to_string(info.Skipped) + "\r\n" +
         "Failed(Read): " + std::to_string(info.FailedRead) + "\r\n" +
         "Failed(Write): " + std::to_string(info.FailedWrite);
}

bool SameFolderPath(std::string_view a, std::string_view b) { return AsciiEqualsIgnoreCase(WithSlash(a), WithSlash(b)); }

int CopyMailToFolder(const std::string& folder, TViewItem& item, std::string_view prefixPatterns,
                     const TItemLoader& loader) {
  // Loaded first so that StandardFileName works on a loaded item.
  LoadIfNeeded(item, loader);
  return CopyItemTo(item, WithSlash(folder) + StandardFileName(item, prefixPatterns));
}

int BackupMailToFolder(const std::string& folder, const TViewItem& item) {
  // A backup keeps the source's own file name and does not load the item.
  return CopyItemTo(item, WithSlash(folder) + std::string(BareName(item.FileName)));
}

bool CopyMailsToFolderWorker(TBackupInfo& info, std::string_view prefixPatterns, const TProgressCallback& progress,
                             const TItemLoader& loader) {
  const std::string folder = info.TargetPath;
  return RunWorker(info, progress,
                   [&](TViewItem& item) { return CopyMailToFolder(folder, item, prefixPatterns, loader); });
}

bool BackupMailsWorker(TBackupInfo& info, const TProgressCallback& progress) {
  const std::string folder = info.TargetPath;
  return RunWorker(info, progress, [&](TViewItem& item) { return BackupMailToFolder(folder, item); });
}

bool BackupTreeFile(const std::string& currentFolder, const std::string& targetFolder) {
  const std::string source = WithSlash(currentFolder) + kTreeFileName;
  const std::string target = WithSlash(targetFolder) + kTreeFileName;
  // A plain tree file is copied, and CopyFileLong returning 0 means success. Otherwise the tree
  // file is looked for as an archive member; when there is none, returning true treats that as
  // success.
  if (FileExistsLong(source)) return CopyFileLong(source, target) == 0;
  // An open archive keeps its tree file as a member.
  std::string bytes;
  if (!ReadArchiveItem(source, bytes)) return true;
  return WriteBufferToFile(target, bytes);
}

std::vector<std::string> SaveAsFolderSummaryHead(const TViewItem& item) {
  std::vector<std::string> lines;
  lines.push_back("------------(" + FormatDateTime(item.DeliveredDate) + ")-----------");
  lines.push_back(" subject: " + item.Subject);
  auto addresses = [&](const char* label, std::string_view list) {
    AppendLines(lines, label + SplitAddressList(list, "    "));
  };
  addresses(" from: ", item.From);
  addresses(" to: ", item.To);
  if (!item.Cc.empty()) addresses(" cc: ", item.Cc);
  lines.push_back("--------------------------------------------");
  return lines;
}

std::string AttachmentLastComponent(std::string_view name) {
  size_t cut = name.find_last_of("/\\:");
  if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
  if (name == "." || name == "..") return "";
  return std::string(name);
}

bool SaveMailAsFolder(const std::string& parentFolder, TViewItem& item, std::string_view prefixPatterns,
                      const TSaveAsFolderOptions& options) {
  // True only for CopyDone; skipped and stopped saves give false.
  return SaveAsFolder(parentFolder, item, prefixPatterns, options) == CopyDone;
}

int SaveMailAsFolderCode(const std::string& parentFolder, TViewItem& item, std::string_view prefixPatterns,
                         const TSaveAsFolderOptions& options) {
  return SaveAsFolder(parentFolder, item, prefixPatterns, options);
}

bool SaveMailsAsFolderWorker(TBackupInfo& info, std::string_view prefixPatterns, const TProgressCallback& progress,
                             const TItemLoader& loader, const TDebugCallback& debug) {
  TSaveAsFolderOptions options;
  // Standard names, not day names. AskOverwrite and OpenFolder are left at their defaults.
  options.DayName = false;
  options.Debug = debug;
  const std::string folder = info.TargetPath;
  return RunWorker(info, progress, [&](TViewItem& item) {
    LoadIfNeeded(item, loader);
    return SaveAsFolder(folder, item, prefixPatterns, options);
  });
}

}  // namespace brevilo
