/*
 * Holds the plain-data helpers behind a compose window. They load an attachment from disk, falling
 * back to an archive member when the plain read yields no bytes. They match stored option values
 * to caption tables, copy an account's senders and options into the data, and join recipient
 * entries for display.
 */
#include "compose/ComposeData.h"

#include "mail/Address.h"
#include "mail/AtomicFile.h"
#include "mail/MimePart.h"
#include "mail/TextCompare.h"

namespace brevilo {

TAttachFile::TAttachFile(const std::string& path, bool* ok) : FilePath(path) {
  size_t slash = path.find_last_of('/');
  FileName = slash == std::string::npos ? path : path.substr(slash + 1);
  bool read = ReadWholeFile(path, Data);
  // The archive reader is tried only when the plain read left Data empty, so an empty regular file
  // also goes through it.
  if (Data.empty() && TMimePartBuilder::DefaultArchiveReader) {
    // A mail inside an archive opened as a folder.
    std::string member;
    if (TMimePartBuilder::DefaultArchiveReader(path, member)) {
      Data = std::move(member);
      read = true;
    }
  }
  // ok reports the plain read unless the archive reader supplied the bytes.
  if (ok) *ok = read;
}

std::string MatchCaption(const char* const* list, size_t count, const std::string& stored) {
  for (size_t i = 0; i < count; ++i)
    if (AsciiEqualsIgnoreCase(list[i], stored)) return list[i];
  // No match falls back to list[0], so count must be at least one.
  return list[0];
}

void ApplyAccountOptions(TComposeData& data, const TEMailAccount& account) {
  data.FromList.clear();
  SplitQuoted(',', data.FromList, account.SMTPFrom, true);
  // Quoted splitting keeps empty entries for input like "a,,b"; dropping them makes From the first
  // real sender.
  std::erase_if(data.FromList, [](const std::string& s) { return s.empty(); });
  data.From = data.FromList.empty() ? "" : data.FromList.front();
  data.SubjectEncoding = MatchCaption(kSubjectEncodings, account.SMTPSubjectEncoding);
  data.TextEncoding = MatchCaption(kTextEncodings, account.SMTPTextEncoding);
  data.FilenameEncoding = MatchCaption(kFilenameEncodings, account.SMTPFilenameEncoding);
  data.FileExtProtection = MatchCaption(kFileExtProtections, account.SMTPFileExtProtection);
}

std::string JoinRecipientField(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    // The separator goes before every entry but the first: {"a","b"} gives "a;b" and {} gives "".
    if (i) out += ";";
    out += list[i];
  }
  return out;
}

}  // namespace brevilo
