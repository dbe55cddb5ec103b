// The server mailbox of one account, without any window: what was listed
// (rows that remember their folder), and the commands on it: list (or the
// quicker periodic check), download through a saver, show without storing,
// delete, list folders and record as downloaded. The desktop window and
// brevilo-cli both drive it.
//
// A command is one worker made by Begin with every input filled in. Its
// events are copied into values on the worker's thread and handed to the
// owner's sink, which must not block: the window posts them to its thread,
// the command line applies them at once. The owner passes each back to
// Apply on its own thread; the last one (Finished) carries the run's outcome.
// Events of a command begun before Clear are ignored, so a late result can
// never touch another account's or folder's rows or ids.
#pragma once
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/EMailAccount.h"
#include "mail/ViewItem.h"
#include "transport/MailThread.h"

namespace brevilo {

// One message on the server. Its id doubles as the base item's file name, but
// a server row is never read from or written to disk.
class TViewItem_Header : public TViewItem {
 public:
  explicit TViewItem_Header(std::string uid);
  std::vector<std::string> Header;  // header lines as the server sent them
  std::string Uid;                  // POP3 UIDL id or IMAP4 UID
  std::string Folder;               // IMAP4 folder it was listed from ("" for POP3 and INBOX)
  std::string UidValidity;          // IMAP4 UIDVALIDITY of that folder when listed
  bool HeaderLoaded = false;        // false: a placeholder "* i/n"
};

enum class TMailboxCommand { List, Check, Download, Show, Delete, FolderList };

// A received message written to disk, or why it was not.
struct TSavedFile {
  std::string path;   // empty when not written
  std::string error;  // why not, in words
};
using TMessageSaver = std::function<TSavedFile(std::string_view bytes, const std::string& folder)>;
// A saver over a function that returns the path, or a text beginning with "*" on failure.
TMessageSaver SaverFromPathFunction(std::function<std::string(std::string_view, const std::string&)> save);

// What a worker reported, by value.
struct TMailboxEvent {
  enum class TKind { Status, Progress, IdList, Header, Stored, Deleted, Folders, Finished };
  TKind kind = TKind::Status;
  unsigned generation = 0;         // the command's; stale ones are ignored
  std::string text{};                // Status, Progress: the line
  std::vector<std::string> list{};   // IdList: ids oldest first; Folders: raw names
  std::string id{};                  // Header, Stored, Deleted
  std::vector<std::string> header{}; // Header: the header lines
  long long size = -1;             // Header: size on the server
  std::string uidValidity{};         // IdList (IMAP4)
  std::string path{};                // Stored: the file written
  std::string bytes{};               // Show: the message itself
  std::string error{};               // Stored: why it could not be written
  TRunOutcome outcome{};             // Finished
  std::string log{};                 // Finished: the worker's log, for people
  bool filesFlushed = true;        // Finished
};
using TMailboxSink = std::function<void(TMailboxEvent)>;

// What a command works on.
struct TMailboxRequest {
  TMailboxCommand command = TMailboxCommand::List;
  std::string folder{};             // List, Check: the IMAP4 folder ("" = INBOX)
  std::vector<std::string> uids{};  // Download, Show, Delete: listed rows' ids
  std::string targetFolder{};       // Download: the folder files go into
  TMessageSaver save{};             // Download
};

// What applying an event changed, for a view.
struct TMailboxChange {
  bool applied = false;  // false: the event belongs to a command begun before Clear
  bool reset = false;   // the row list changed as a whole
  long row = -1;        // one row changed
  bool finished = false;
  std::string status{};   // a progress line, "" for none
};

// The worker of a command for an account, with host, port, TLS mode
// (STARTTLS included), login and the account's password. Null for a folder
// list of a POP3 account.
std::unique_ptr<TMailThread> MakeMailboxWorker(TMailboxCommand command, const TEMailAccount& account);
// Fills host, port, TLS mode and login of a worker made for the account.
void FillMailboxLogin(TMailThread& worker, const TEMailAccount& account);

class TMailboxController {
 public:
  explicit TMailboxController(TEMailAccount& account) : account_(account) {}

  TEMailAccount& Account() { return account_; }
  // Rows, newest first.
  const std::vector<std::unique_ptr<TViewItem_Header>>& Rows() const { return rows_; }
  TViewItem_Header* At(long row) const;
  long IndexOfUid(const std::string& uid) const;
  // The IMAP4 folder the rows came from.
  const std::string& ListedFolder() const { return listedFolder_; }
  // A command runs (begun and not yet finished).
  bool Busy() const { return busy_; }
  TMailboxCommand Running() const { return running_; }

  // Makes the worker for request with its events going to sink, and marks
  // the controller busy. Null, with why in refusal, when another command runs
  // or the rows asked for are not listed.
  std::unique_ptr<TMailThread> Begin(const TMailboxRequest& request, TMailboxSink sink, std::string& refusal);
  // Applies one event on the owner's thread.
  TMailboxChange Apply(const TMailboxEvent& event);
  // Forgets the rows (another account or folder); a running command's
  // remaining events are ignored and it no longer counts as running.
  void Clear();

  // Rows for ids known from elsewhere (the command line's --uid), as
  // placeholders from folder with no UIDVALIDITY to check. Ignored while busy.
  void AdoptIds(const std::vector<std::string>& ids, const std::string& folder);

  // Rows of listed messages not yet downloaded (POP3 and the IMAP4 INBOX).
  int CountNew() const;
  // For the periodic notice: the number of new messages when one of them was
  // not told of before, else 0. Remembers them as told.
  int NewSinceLastNotice();
  // Records rows as downloaded (no fetching) and saves the id list.
  void SetAsDownloaded(const std::vector<TViewItem_Header*>& items);

  // The outcome of the last finished command.
  const TRunOutcome& LastOutcome() const { return lastOutcome_; }
  // The log of the last finished command, for people (debug texts, --log).
  const std::string& LastLog() const { return lastLog_; }
  // Ids recorded as downloaded by the last download (its files are on disk).
  const std::vector<std::string>& Recorded() const { return recorded_; }

 private:
  void HookList(TMailThread& worker, const TMailboxSink& sink, bool check);
  void HookDownload(TMailThread& worker, const TMailboxSink& sink, const TMailboxRequest& request);
  void HookDelete(TMailThread& worker, const TMailboxSink& sink);
  TMailboxChange IdsArrived(const TMailboxEvent& event);
  void BuildRows(const std::vector<std::string>& ids, const std::string& folder, const std::string& uidValidity);
  TMailboxChange HeaderArrived(const TMailboxEvent& event);
  TMailboxChange Finished(const TMailboxEvent& event);
  bool TracksNew() const;

  TEMailAccount& account_;
  std::vector<std::unique_ptr<TViewItem_Header>> rows_;
  std::string listedFolder_;
  std::string requestFolder_;  // the folder the running listing asked for
  unsigned generation_ = 0;
  bool busy_ = false;
  TMailboxCommand running_ = TMailboxCommand::List;
  TRunOutcome lastOutcome_;
  std::string lastLog_;
  std::vector<std::string> recorded_;
  std::set<std::string> told_;  // new ids the periodic notice already counted
};

// Runs a command on the calling thread (command line, tests), applying each
// event as it comes and handing it to observe afterwards. Returns the outcome.
TRunOutcome RunMailboxCommand(TMailboxController& controller, const TMailboxRequest& request,
                              const std::function<void(const TMailboxEvent&)>& observe = {});

// Trimmed folder is empty or exactly "INBOX".
bool IsInboxFolder(const std::string& folder);

}  // namespace brevilo
