// The byte rules of the server mailbox: the stored text of a downloaded
// message, sizes from LIST and FETCH lines, the IMAP4 folder list, and taking
// back ids recorded for files that may not survive a crash.
#pragma once
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "accounts/EMailAccount.h"

namespace brevilo {

// Text stored for a POP3 download: "UnOpened: Yes" (when asked) and the lines, each with CR LF.
std::string Pop3StoredText(const std::vector<std::string>& messageLines, bool unopenedLine);
// Text stored for an IMAP4 download: the message literal's bytes when there is
// one, else the response lines without the FETCH framing.
std::string ImapStoredText(const std::vector<std::string>& frecv, const std::string& literal,
                           const std::string& tag, bool unopenedLine);

// Size of a POP3 "n size" LIST line; -1 when not a number.
long long Pop3ListSize(const std::string& listLine);
// Size from the first line of an IMAP4 header FETCH response (codes above).
long long ImapFetchSize(const std::vector<std::string>& frecv);

// Folder names of "* LIST" lines, in their modified UTF-7 form.
std::vector<std::string> ParseFolderList(const std::vector<std::string>& frecv);
// Index of the folder to select first: the first containing "INBOX" when the
// first is not exactly "INBOX"; else 0. -1 for an empty list.
int DefaultFolderIndex(const std::vector<std::string>& names);

// After a download whose folder could not be flushed: its files may not
// survive a crash, so the ids it recorded are taken back from the account
// and come again as new. Returns them.
std::unordered_set<std::string> TakeBackDownloaded(TEMailAccount& account, const std::vector<std::string>& recorded);

}  // namespace brevilo
