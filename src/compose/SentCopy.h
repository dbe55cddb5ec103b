// What is kept of a mail that went out: the message exactly as transmitted,
// stored as a message file in the account's sent folder. Storing it is a
// separate step: its failure never turns a successful send into a failure.
#pragma once
#include <string>
#include <vector>

#include "accounts/EMailAccount.h"
#include "mail/UserDialogs.h"

namespace brevilo {

inline constexpr const char* kDefaultSentFolderName = "送信済み";

// The account's sent folder: its "SentFolder" setting, or "送信済み" in the data folder.
std::string SentFolderOf(const TEMailAccount& account);

// The bytes the SMTP worker transmits for lines (each line may hold line
// breaks of its own; every piece ends in CRLF), without the dot-stuffing.
std::string TransmittedText(const std::vector<std::string>& lines);

struct TSentCopyResult {
  bool stored = false;
  std::string path;   // the stored file when stored
  std::string error;  // in Japanese, naming the folder and the reason, when not
};
// Stores text as a new message file in folder (created when missing), named
// like every stored message.
TSentCopyResult StoreSentCopy(const std::string& text, const std::string& folder);

// Asked before a window that has already sent its mail sends it again.
inline constexpr const char* kSendAgainTitle = "送信済み";
std::string SendAgainQuestion(int timesSent);
// True when the mail may go out: nothing sent yet, or the user said Yes (No is the default).
bool ConfirmSendAgain(IUserDialogs& dialogs, int timesSent);

}  // namespace brevilo
