// The compose window's attachment commands without the window: adding files
// (with the size check), the drop plan, re-reading files and the texts shown.
#pragma once
#include <string>
#include <vector>

#include "compose/ComposeData.h"

namespace brevilo {

// Reads path into a new attachment. False with message set when the bytes
// read differ from the file's size (the attachment is not to be added).
bool LoadAttachment(const std::string& path, TAttachFile& file, std::string& message);

// Files dropped on the window: which to add, and one skip message per empty file.
struct TDropPlan {
  std::vector<std::string> add;
  std::vector<std::string> skipMessages;
};
TDropPlan PlanDroppedFiles(const std::vector<std::string>& paths);

// Re-reads the attachments at rows (from the last row to the first) and
// returns the report ("Count = n" and one line per attachment).
std::string ReloadAttachments(std::vector<TAttachFile>& attachments, const std::vector<int>& rows);

// Removes the attachments at rows.
void DeleteAttachmentRows(std::vector<TAttachFile>& attachments, std::vector<int> rows);

// The folder part of a path ("" without one), as the "Path" column shows it.
std::string FolderOf(const std::string& path);

// Lines of a raw edit: the text trimmed at both ends, split into lines (no
// line for an empty text).
std::vector<std::string> RawEditLines(const std::string& text);

// An attachment made from encoded picture bytes; false when the encoding gave
// at most one byte (nothing to attach).
bool PictureAttachment(const std::string& format, std::string bytes, TAttachFile& file);

}  // namespace brevilo
