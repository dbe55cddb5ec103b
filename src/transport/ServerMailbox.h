// The server mailbox window's decisions, without any window: the list of
// messages on the server with their "not downloaded yet" marks, what each
// worker event does to it, which worker a command uses with its debug texts,
// and the texts of the periodic check. The window shows and asks; tests call
// these directly.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "accounts/EMailAccount.h"
#include "mail/ViewItem.h"
#include "transport/MailThread.h"

namespace brevilo {

// One message on the server. Its id doubles as the base item's file name, but
// a server item is never read from or written to disk.
class TViewItem_Header : public TViewItem {
 public:
  explicit TViewItem_Header(std::string uid);
  std::vector<std::string> Header;  // header lines as the worker delivered them
  std::string Uid;                  // POP3 UIDL id or IMAP4 UID
};

enum class TMailboxCommand { List, Download, Delete, FolderList };

// The worker of a command for an account, with the texts the window passes to
// its debug messages. worker is null for a folder list of a POP3 account.
struct TMailboxWorker {
  std::unique_ptr<TMailThread> worker;
  std::string classNote;    // "IMAP4 over SSL", "POP3 over SSL", "Pop over SSL" or ""
  std::string logHeader;    // "POP3sTopThread.Log = \r\n"
  std::string notFinished;  // "POP3sTopThread is not yet finished"
};
TMailboxWorker MakeMailboxWorker(TMailboxCommand command, const TEMailAccount& account);
// Host, port, user, password and APOP of the account into a worker.
void FillWorkerInputs(TMailThread& worker, const TEMailAccount& account);

// What a header event asks of the window.
struct THeaderOutcome {
  long row = -1;        // the row that was filled, -1 when none
  bool stop = false;    // check mode: end the listing now (result 1)
  std::string status;   // progress status line, "" for none
};

class TServerMailbox {
 public:
  explicit TServerMailbox(TEMailAccount& account) : account_(account) {}

  std::vector<std::unique_ptr<TViewItem_Header>> FViewItems;  // index 0 is the newest
  TEMailAccount& Account() { return account_; }

  void Clear() { FViewItems.clear(); }
  TViewItem_Header* At(long row) const;
  long IndexOf(const TViewItem* item) const;

  // POP3 id list ("n uid" lines): the account forgets ids the server no
  // longer lists; placeholder rows "* i/n" newest first.
  void Pop3UidlArrived(const std::vector<std::string>& uidlLines);
  // IMAP4 UID SEARCH result; in INBOX the account keeps only these ids and saves them.
  void ImapUidListArrived(const std::vector<std::string>& uids, const std::string& folder,
                          const std::function<void(const std::string&)>& progress);
  // One header: POP3 (header lines and the LIST lines) and IMAP4 (the FETCH response).
  THeaderOutcome Pop3HeaderArrived(int index, const std::vector<std::string>& headerLines,
                                   const std::vector<std::string>& listLines, bool checkOnly);
  THeaderOutcome ImapHeaderArrived(int index, const std::vector<std::string>& frecv, const std::string& folder,
                                   bool checkOnly);

  // A downloaded message: stores text through store (which returns the path
  // or a text beginning with "*"); only a stored message is recorded as
  // downloaded and loses its mark. True when stored.
  bool StoreDownloaded(const std::string& id, const std::string& text, TViewItem_Header* item,
                       const std::function<std::string(const std::string& text)>& store);
  // Records items as downloaded (no fetching) and saves the id list.
  void SetAsDownloaded(const std::vector<TViewItem_Header*>& items);
  // Removes and frees a deleted message's row; false when it is not listed.
  bool RemoveDeleted(const TViewItem* item);
  // Rows still new from the newest down (at most 100 looked at).
  int CountNewFromTop() const;

 private:
  void Placeholders(const std::vector<std::string>& ids);
  TEMailAccount& account_;
};

// Trimmed folder is empty or exactly "INBOX".
bool IsInboxFolder(const std::string& folder);
// Leading ASCII digits of a check-period entry as minutes; 0 when none ("しない").
int CheckPeriodMinutes(const std::string& entry);
// The pop-up notice: "未ダウンロードのメールが\r\n" + count + " あります" + the check time.
std::string NewMailNoticeText(int count, TDateTime now);
// "hh:nn:ss" of a local date-time.
std::string FormatTimeOfDay(TDateTime t);
// Window caption: "サーバーにあるメールのリスト: \"name\" (host:port)".
std::string MailboxCaption(const TEMailAccount& account);
// Status bar: "SelCount = n / rows".
std::string MailboxStatusText(long selected, long rows);

}  // namespace brevilo
