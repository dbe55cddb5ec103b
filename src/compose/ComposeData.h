// What one compose window holds, as plain data: the core prepares it (new,
// reply, forward, ...), the window shows and edits it, and the core assembles
// and sends it.
#pragma once
#include <string>
#include <vector>

#include "accounts/EMailAccount.h"
#include "accounts/OutgoingCaptions.h"

namespace brevilo {

// One attached file.
struct TAttachFile {
  std::string FilePath;  // full path as added; empty for clipboard pictures and parts of a source mail
  std::string FileName;  // the name written into the message
  std::string Data;      // the whole file
  TAttachFile() = default;
  // Sets FilePath and FileName from path and reads the file (an archive member
  // through the default archive reader when the file gives no bytes). ok is
  // false when nothing could be read from an existing, non-empty source.
  explicit TAttachFile(const std::string& path, bool* ok = nullptr);
};

struct TComposeData {
  std::vector<std::string> FromList;  // the account's sender entries
  std::string From;                   // the chosen (or typed) sender entry
  std::string ReplyTo;
  std::string InReplyTo;
  std::string References;  // the answered message's thread (its References); the builder adds InReplyTo
  std::vector<std::string> ToList, CcList, BccList;  // one address entry each
  std::string Subject;
  bool Urgent = false;
  std::vector<std::string> Body;  // UTF-8 lines without terminators
  std::vector<TAttachFile> Attachments;
  // Captions of the chosen options (see the tables above).
  std::string SubjectEncoding = kSubjectEncodings[0];
  std::string TextEncoding = kTextEncodings[0];
  std::string FilenameEncoding = kFilenameEncodings[0];
  std::string FileExtProtection = kFileExtProtections[0];
  TEMailAccount Account;  // the window's own copy
};

// The caption of list that equals stored (ASCII case ignored), else the first (default).
std::string MatchCaption(const char* const* list, size_t count, const std::string& stored);
template <size_t N>
std::string MatchCaption(const char* const (&list)[N], const std::string& stored) {
  return MatchCaption(list, N, stored);
}

// Fills the From list from the account's SMTPFrom, chooses its first entry and
// selects each option group by the account's stored caption.
void ApplyAccountOptions(TComposeData& data, const TEMailAccount& account);

// Entries joined with ";" as the To, Cc and Bcc fields show them.
std::string JoinRecipientField(const std::vector<std::string>& list);

}  // namespace brevilo
