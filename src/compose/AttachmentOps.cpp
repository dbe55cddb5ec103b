/*
 * Carries out the compose window's attachment commands on TAttachFile vectors and paths, without
 * widgets, and returns the texts the window shows. A read is counted as good only when the number
 * of bytes read equals FileSizeLong of the file. Row-based commands work from the highest row
 * down, so erasing or changing one row never shifts a row still to be handled.
 */
#include "compose/AttachmentOps.h"

#include <algorithm>

#include "mail/FileUtilsTov.h"
#include "mail/HeaderAccess.h"
#include "mail/TextFile.h"

namespace brevilo {

bool LoadAttachment(const std::string& path, TAttachFile& file, std::string& message) {
  // file is replaced even when the read fails.
  file = TAttachFile(path);
  const long long fileSize = FileSizeLong(path);
  const long long readSize = static_cast<long long>(file.Data.size());
  if (readSize == fileSize) return true;
  // Both sizes are shown with digit grouping, so the user can see how short the read was.
  message = "ファイルの読込みエラー\r\n" + path + "\r\n" + "ReadSize = " + GroupDigits(readSize) + " bytes" + "\r\n" +
            "FileSize = " + GroupDigits(fileSize) + " bytes";
  return false;
}

TDropPlan PlanDroppedFiles(const std::vector<std::string>& paths) {
  TDropPlan plan;
  const std::string count = std::to_string(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    // Empty files are skipped with a 1-based position, such as "(2/5)".
    if (FileSizeLong(paths[i]) == 0) {
      plan.skipMessages.push_back("Skip: Filesize = 0 (" + std::to_string(i + 1) + "/" + count + ")" + "\r\n" +
                                  paths[i]);
    } else {
      plan.add.push_back(paths[i]);
    }
  }
  return plan;
}

std::string ReloadAttachments(std::vector<TAttachFile>& attachments, const std::vector<int>& rows) {
  std::vector<int> sorted = rows;
  std::sort(sorted.begin(), sorted.end());
  // The count uses rows as given, so rows out of range or listed twice still count. Out-of-range
  // rows get no line, and a row listed twice is read twice.
  std::string report = "Count = " + std::to_string(rows.size());
  for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
    if (*it < 0 || *it >= static_cast<int>(attachments.size())) continue;
    TAttachFile& file = attachments[static_cast<size_t>(*it)];
    std::string line = "  " + file.FileName + ": ";
    if (file.FilePath.empty() || !FileExistsLong(file.FilePath)) {
      line += "ERROR: file not exists";
    } else {
      std::string data;
      if (!ReadFileToStream(file.FilePath, data)) {
        line += "ERROR: failed to load from file";
      } else {
        // The old data is replaced before the size check, so after a short read it is already
        // gone; the message says so.
        file.Data = std::move(data);
        if (static_cast<long long>(file.Data.size()) == FileSizeLong(file.FilePath)) {
          size_t slash = file.FilePath.find_last_of('/');
          // On success, the name is reset from the path's last segment.
          file.FileName = slash == std::string::npos ? file.FilePath : file.FilePath.substr(slash + 1);
          line = "  " + file.FileName + ": OK: re-loaded";
        } else {
          line += "ERROR: failed and original data may be destroyed";
        }
      }
    }
    report += "\r\n" + line;
  }
  return report;
}

void DeleteAttachmentRows(std::vector<TAttachFile>& attachments, std::vector<int> rows) {
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  // Sorted and deduplicated, then erased from the back so lower indices stay valid: {1,3,1}
  // becomes {1,3}, and row 3 is erased before row 1.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it)
    if (*it >= 0 && *it < static_cast<int>(attachments.size()))
      attachments.erase(attachments.begin() + *it);
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  // The trailing slash is kept: "/a/b.txt" gives "/a/".
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::vector<std::string> RawEditLines(const std::string& text) {
  std::string trimmed = TrimBytes(text);
  if (trimmed.empty()) return {};
  return SplitTextLines(trimmed);
}

bool PictureAttachment(const std::string& format, std::string bytes, TAttachFile& file) {
  // On failure, file is left untouched.
  if (bytes.size() <= 1) return false;
  file = TAttachFile();
  if (format == "PNG") file.FileName = "Clipboard.png";
  else if (format == "Jpeg") file.FileName = "Clipboard.jpg";
  else file.FileName = "Clipboard.bmp";
  file.Data = std::move(bytes);
  return true;
}

}  // namespace brevilo
