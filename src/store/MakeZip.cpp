/*
 * Builds a ZIP archive from a list's messages by giving a TZipper one entry per message, then
 * supplying each member's data stream and time through its OnInput callback as the zipper reaches
 * it. In folder mode a member is read from its file on disk. In archive mode it is extracted into
 * memory from the open archive, which is opened on first need and reused. Errors raised by the
 * callbacks or by ZipAllFiles go into the result's Error, and the written count is copied to
 * info.Copied.
 */
#include "store/MakeZip.h"

#include <sys/stat.h>

#include "store/ZipInternal.h"
#include "store/ZipperTov.h"

namespace brevilo {

bool ZipTargetIsOpenStore(const std::string& target, const std::string& currentFolder) {
  return SameFolderPath(target, currentFolder);
}

TMakeZipResult MakeZip(TBackupInfo& info, const std::string& currentFolder, bool archiveMode,
                       const TMakeZipOptions& options) {
  TMakeZipResult result;
  if (ZipTargetIsOpenStore(info.TargetPath, currentFolder)) {
    result.Error = "表示中のフォルダと同じフォルダにはコピーできません";
    return result;
  }
  TZipper zipper;
  zipper.FileName = info.TargetPath;
  zipper.InMemSize = options.InMemSize;
  zipper.UseUTF8 = options.UseUtf8;
  std::string folder = currentFolder;
  // A trailing slash makes folder a prefix of every member path under it, so in archive mode the
  // prefix test and substr(folder.size()) leave exactly the name inside the archive.
  if (folder.empty() || folder.back() != '/') folder += '/';
  for (TViewItem* item : info.Mails) {
    if (!item) continue;
    const std::string& path = item->FileName;
    size_t slash = path.rfind('/');
    // The member name is the part after the last slash, or the whole path when it has none.
    zipper.AddFile(path, slash == std::string::npos ? path : path.substr(slash + 1));
  }
  if (options.Debug) options.Debug("TMainForm.DoMakeZip List.Count = " + std::to_string(zipper.Entries.size()));

  // The source archive when the open store is one: opened once for the run.
  std::unique_ptr<TUnZipper> source;
  // The folder without its added slash, that is, the path of the open archive itself.
  const std::string sourceArchive = folder.substr(0, folder.size() - 1);

  zipper.OnInput = [&](TZipFileEntry& e) {
    // A false from OnMember stops the run without setting Error, so the result reads as cancelled
    // rather than failed.
    if (options.OnMember && !options.OnMember(e.ArchiveFileName)) return false;
    try {
      if (!archiveMode) {
        struct stat st;
        if (stat(e.DiskFileName.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
          result.Error = "Unable to open file \"" + e.DiskFileName + "\"";
          return false;
        }
        e.Stream = std::make_shared<TFileStream_Tmp>(e.DiskFileName, TFileStream_Tmp::OpenRead);
        e.DateTime = zipdetail::LocalDateTimeFromUnix(st.st_mtime);
        return true;
      }
      // A member of the open archive, by its name inside it.
      if (e.DiskFileName.compare(0, folder.size(), folder) != 0) {
        result.Error = "Unable to open file \"" + e.DiskFileName + "\"";
        return false;
      }
      if (!source) source = OpenArchive(sourceArchive);
      auto memory = std::make_shared<TMemoryStream>();
      TDateTime t = ExtractMember(*source, e.DiskFileName.substr(folder.size()), memory->Bytes());
      // A non-positive time from ExtractMember is treated as the member not being found.
      if (!(t > 0)) {
        result.Error = "Unable to open file \"" + e.DiskFileName + "\"";
        return false;
      }
      e.Stream = std::move(memory);
      e.DateTime = t;
      return true;
    } catch (const TZipError& err) {
      result.Error = err.what();
      return false;
    }
  };
  zipper.OnStartFile = [&](const std::string& name) {
    if (options.Debug) options.Debug("TZipper\r\n" + name);
  };
  try {
    result.Written = zipper.ZipAllFiles();
  } catch (const TZipError& err) {
    result.Error = err.what();
    // After a thrown error, the count already written is taken from the zipper.
    result.Written = zipper.Written;
  }
  info.Copied = static_cast<int32_t>(result.Written);
  // Completed needs both an empty Error and every entry written.
  result.Completed = result.Error.empty() && result.Written == zipper.Entries.size();
  return result;
}

}  // namespace brevilo
