// Operations on stored message files: copy and backup into other folders,
// saving a message as a folder of readable files, delete, the private header
// lines (read mark, priority, memo, In-Reply-To) and dropped files.
// Multi-message workers run message by message with a progress callback that
// can cancel; they count what happened in a TBackupInfo.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/UserDialogs.h"
#include "mail/ViewItem.h"

namespace brevilo {

class TMailStore;
class TFilterNode;

struct TBackupInfo {
  std::vector<TViewItem*> Mails;  // not owned
  std::string TargetPath;         // destination folder (or archive file)
  std::int32_t Copied = 0;
  std::int32_t Skipped = 0;
  std::int32_t FailedRead = 0;
  std::int32_t FailedWrite = 0;
};

// Called before each message with the progress text; false cancels the run
// before that message.
using TProgressCallback = std::function<bool(const std::string& text)>;
// Loads an item's header (the store's LoadItemCounted); empty: item->Load(false).
using TItemLoader = std::function<bool(TViewItem* item)>;
// Debug-only messages ("" never).
using TDebugCallback = std::function<void(const std::string& text)>;

// Result codes of CopyMailToFolder.
enum : int { CopyTargetExists = -1, CopyDone = 0, CopyReadFailed = 1, CopyWriteFailed = 2 };

// "Copying...\r\n" position/count " - " date, then the four counters.
std::string ProgressText(size_t position, size_t count, TDateTime delivered, const TBackupInfo& info);
// "File Count = " n and the four counters, one a line.
std::string SummaryText(const TBackupInfo& info);

// True when two folder paths name the same folder (trailing "/" ignored,
// ASCII case-insensitive), as the "same folder" checks compare them.
bool SameFolderPath(std::string_view a, std::string_view b);

// Copies one message into folder under its standard name (list prefixes
// removed by prefixPatterns); an existing target is never touched (-1). The
// copy keeps the source's times and appears only complete. Archive members are
// read from their archive and get the member's time.
int CopyMailToFolder(const std::string& folder, TViewItem& item, std::string_view prefixPatterns,
                     const TItemLoader& loader = {});
// Same, under the source's own file name (backup).
int BackupMailToFolder(const std::string& folder, const TViewItem& item);

// Workers; true when the run was not cancelled.
bool CopyMailsToFolderWorker(TBackupInfo& info, std::string_view prefixPatterns, const TProgressCallback& progress,
                             const TItemLoader& loader = {});
bool BackupMailsWorker(TBackupInfo& info, const TProgressCallback& progress);
// Copies the folder's tree file into the backup folder (replacing one there);
// true when there was none or it was copied.
bool BackupTreeFile(const std::string& currentFolder, const std::string& targetFolder);

struct TSaveAsFolderOptions {
  bool DayName = true;                // "yyyymmdd" (one message) or "yyyymmdd.hhnnss" (worker) names
  IUserDialogs* AskOverwrite = nullptr;  // asks before using an existing folder; nullptr: no question
  TDebugCallback Debug;
  std::function<void(const std::string& folder)> OpenFolder;  // called at the end when set
};
// Saves the message as a folder: the .eml copy, a UTF-16 summary text and the
// attachments (application/, image/, audio/, video/) under their own names,
// reduced to the last path component. False when stopped or the folder could
// not be made.
bool SaveMailAsFolder(const std::string& parentFolder, TViewItem& item, std::string_view prefixPatterns,
                      const TSaveAsFolderOptions& options = {});
// Same with CopyMailToFolder's result codes (-1: the user declined to overwrite).
int SaveMailAsFolderCode(const std::string& parentFolder, TViewItem& item, std::string_view prefixPatterns,
                         const TSaveAsFolderOptions& options = {});
// Summary text lines of SaveMailAsFolder (without the body text).
std::vector<std::string> SaveAsFolderSummaryHead(const TViewItem& item);
// The last path component of an attachment name; "" when none is usable.
std::string AttachmentLastComponent(std::string_view name);
bool SaveMailsAsFolderWorker(TBackupInfo& info, std::string_view prefixPatterns, const TProgressCallback& progress,
                             const TItemLoader& loader = {}, const TDebugCallback& debug = {});

// Deletes the messages' files for good and forgets their items: both lists,
// PendingCount recount, their names in every tree node. Returns the number of
// files deleted. Archive members are read only: nothing happens for them.
size_t DeleteMailFiles(TMailStore& store, const std::vector<TViewItem*>& items);

// Private header lines. Each rewrites the file (times set to DeliveredDate)
// and updates the item when the file was rewritten.
bool SetUnopened(TViewItem& item, bool unopened);
bool SetPriorityHigh(TViewItem& item, bool high);
// Memo (trimmed; empty removes the line). message receives the user text.
bool SetMemo(TViewItem& item, std::string_view answer, std::string& message);
// In-Reply-To, keeping the old value in a "*In-Reply-To:" line.
bool SetInReplyTo(TViewItem& item, std::string_view answer, std::string& message);

// The memo / In-Reply-To commands with their input dialog and result message.
void EditMemo(TViewItem* item, IUserDialogs& dialogs, const std::string& appTitle, const TItemLoader& loader = {});
void EditInReplyTo(TViewItem* item, IUserDialogs& dialogs, const std::string& appTitle,
                   const TItemLoader& loader = {});

// Message-ID copy: the clipboard text ("" when there is none) and the box to show.
struct TMessageIdCopy {
  std::string ClipboardText;
  std::string Title;
  std::string Text;
};
TMessageIdCopy MessageIdCopy(const TViewItem& item);

// Dropped files: questions about non-".eml" files and the count, the
// destination (current folder, or chosen in copy mode), then each file stored
// under its compact name. Returns the saved paths (or "*ERROR*: " results).
std::vector<std::string> DropMailFiles(const std::vector<std::string>& paths, bool copyMode,
                                       const std::string& currentFolder, const std::string& appTitle,
                                       IUserDialogs& dialogs);

}  // namespace brevilo
