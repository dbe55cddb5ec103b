// What the server mailbox does with the workers' data, without any window:
// the list of server messages with their "new" marks, the stored text of a
// downloaded message, recording downloaded ids only once the file is safely
// on disk, and the IMAP4 folder list. The desktop window and brevilo-cli
// both drive the workers through TMailboxSession.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "accounts/EMailAccount.h"
#include "transport/MailThread.h"

namespace brevilo {

// One message on the server (a row of the server list).
struct TServerMessage {
  std::string Uid;
  std::string Subject;  // placeholder "* i/n" until its header arrived
  std::string From;
  std::string Date;
  long long Size = -1;  // IMAP4 codes: -4 empty response, -3 no size, -2 no end
  bool New = true;      // not downloaded yet
  std::vector<std::string> Header;
};

// Rows for an id list, newest (last) first, with placeholder subjects "* i/n".
// POP3 entries are "n uid" lines; IMAP4 entries are plain UIDs.
std::vector<TServerMessage> ServerRowsFromIds(const std::vector<std::string>& entries, bool pop3Lines,
                                              const TEMailAccount& account);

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

// Fills Subject, From, Date of a row from its header lines (decoded).
void FillFromHeader(TServerMessage& row, const std::vector<std::string>& header);

// A downloaded message on its way from the worker to its owner.
struct TArrivedMessage {
  std::string Id;
  std::string Text;  // the stored text; emptied once written
  std::string Path;  // the file written, or a text beginning with "*" when that failed; "" when not stored
};
// Writes a message's bytes into a folder and returns the path, or a text
// beginning with "*" (SaveMessageToFolder, or a store's own saver).
using TMessageSaver = std::function<std::string(std::string_view bytes, const std::string& folder)>;

// Hooks a download worker (POP3 RETR or IMAP4 EML). For every message, on the
// worker's own thread: its id and stored text ("UnOpened: Yes" first when
// unopenedLine) go into arrived and, when save is set, the worker writes the
// file into folder through it (a failed write fails the run with "ERROR:
// cannot store <id>: <path>"). Then onArrived runs as the worker's data event,
// on the owner's thread while the worker waits. False for another worker.
bool HookDownload(TMailThread& worker, const std::shared_ptr<TArrivedMessage>& arrived, bool unopenedLine,
                  TMessageSaver save, std::string folder, TThreadEvent onArrived);

// After a download whose folder could not be flushed: its files may not
// survive a crash, so the ids it recorded are taken back from the account
// and come again as new. Returns them.
std::unordered_set<std::string> TakeBackDownloaded(TEMailAccount& account, const std::vector<std::string>& recorded);

// Runs the workers for one account, inline on the calling thread.
class TMailboxSession {
 public:
  explicit TMailboxSession(TEMailAccount& account) : account_(account) {}

  std::string ImapFolder;  // IMAP4 folder to list, download from and delete in ("" = INBOX)
  std::function<void(const std::string&)> OnStatusLine;
  std::function<void(const TServerMessage&)> OnRow;  // a row's header arrived (listing)

  // Header listing; rows newest first.
  bool List(std::vector<TServerMessage>& rows);
  // Downloads the ids into folder; stored receives the paths written. Each id
  // is recorded as downloaded only after its file is on disk; when the folder
  // cannot be flushed at the end, the ids of this run stay new. The id list is saved at the end.
  bool Download(const std::vector<std::string>& ids, const std::string& folder, std::vector<std::string>& stored);
  bool Delete(const std::vector<std::string>& ids, std::vector<std::string>& deleted);
  bool ListFolders(std::vector<std::string>& names);

  std::string Log;
  std::string ErrorLog;
  bool PasswordRefused = false;

 private:
  void Prepare(TMailThread& w);
  bool Finish(TMailThread& w);
  TEMailAccount& account_;
};

}  // namespace brevilo
