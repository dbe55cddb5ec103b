/*
 * Keeps one account's server listing as rows, newest first, and applies each worker event to it
 * while reading and updating the account's record of downloaded ids. A listing starts with an id
 * list, which builds placeholder rows. Header events then fill rows by an index counted from the
 * oldest message, and download or delete events mark or remove rows. MakeMailboxWorker picks the
 * worker for a command and account and copies the account's inputs into it through
 * FillWorkerInputs. The free functions format the window's texts and those of the periodic check.
 */
#include "transport/ServerMailbox.h"

#include <cstdio>

#include "transport/Imap4Thread.h"
#include "transport/MailboxDownload.h"
#include "transport/AccountOAuth.h"
#include "transport/Pop3Thread.h"

namespace brevilo {
namespace {

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string UidOfLine(const std::string& line) {
  // A line "3 abc" gives "abc", and a line with no space gives an empty id.
  size_t sp = line.find(' ');
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

std::string Percent(size_t done, size_t total) {
  char buf[32];
  // A total of zero gives "0.0%" instead of dividing by zero; 5 of 8 gives "62.5%".
  std::snprintf(buf, sizeof buf, "%.1f%%", total ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0.0);
  return buf;
}

// Progress line of a filled row: "row/n - (yyyy/mm/dd hh:nn)".
std::string RowStatus(long row, size_t count, TDateTime sent) {
  // row is zero-based, so row 0 of 12 shows as "1/12"; only the first 16 characters of the
  // formatted date are kept.
  return std::to_string(row + 1) + "/" + std::to_string(count) + " - (" + FormatDateTime(sent).substr(0, 16) + ")";
}

}  // namespace

TViewItem_Header::TViewItem_Header(std::string uid) : TViewItem(uid), Uid(std::move(uid)) {
  // Filled from the server's header, never loaded from a file.
  LoadState = 1;
}

TMailboxWorker MakeMailboxWorker(TMailboxCommand command, const TEMailAccount& account) {
  TMailboxWorker w;
  // Sets both debug texts from the worker's name, so each branch below names it only once.
  auto texts = [&w](const std::string& name, const char* notFinished) {
    w.logHeader = name + ".Log = \r\n";
    w.notFinished = name + notFinished;
  };
  if (account.Imap4) {
    w.classNote = "IMAP4 over SSL";
    switch (command) {
      case TMailboxCommand::List:
        w.worker = std::make_unique<TImap4HeaderThread>();
        texts("Imap4HeaderThread", " is not yet finished");
        break;
      case TMailboxCommand::Download:
        w.worker = std::make_unique<TImap4EmlThread>();
        texts("Imap4EmlThread", " is not yet finished");
        break;
      case TMailboxCommand::Delete:
        w.worker = std::make_unique<TImap4DeleteThread>();
        texts("Imap4DeleteThread", " is not finished");
        break;
      case TMailboxCommand::FolderList:
        w.worker = std::make_unique<TImap4FolderListThread>();
        texts("Imap4ListThread", " is not yet finished");
        break;
    }
  } else if (command == TMailboxCommand::FolderList) {
    w.classNote = "";  // POP3 has no folders
  } else if (account.PopOverSsl) {
    // Only the listing uses the spelling "POP3 over SSL"; download and delete use "Pop over SSL".
    w.classNote = command == TMailboxCommand::List ? "POP3 over SSL" : "Pop over SSL";
    switch (command) {
      case TMailboxCommand::List:
        w.worker = std::make_unique<TPOP3sTopThread>();
        texts("POP3sTopThread", " is not yet finished");
        break;
      case TMailboxCommand::Download:
        w.worker = std::make_unique<TPOP3sRetrThread>();
        texts("POP3sRetrThread", " is not finished");
        break;
      // Only Delete reaches default here, because FolderList was taken by the branch above.
      default:
        w.worker = std::make_unique<TPOP3sDeleThread>();
        texts("POP3sDeleThread", " is not finished");
        break;
    }
  } else {
    switch (command) {
      case TMailboxCommand::List:
        w.worker = std::make_unique<TPOP3TopThread>();
        texts("POP3TopThread", " is not yet finished");
        break;
      case TMailboxCommand::Download:
        w.worker = std::make_unique<TPOP3RetrThread>();
        texts("POP3RetrThread", " is not finished");
        break;
      default:
        w.worker = std::make_unique<TPOP3DeleThread>();
        texts("POP3DeleThread", " is not finished");
        break;
    }
  }
  if (w.worker) FillWorkerInputs(*w.worker, account);
  return w;
}

void FillWorkerInputs(TMailThread& worker, const TEMailAccount& account) {
  worker.Host = account.POP3Host;
  // The POP3 host and port fields serve IMAP4 accounts too, and the port is narrowed to 16 bits.
  worker.Port = static_cast<uint16_t>(account.POP3Port);
  // The extra inputs a worker takes depend on its dynamic type; a worker of neither type keeps
  // only host and port.
  if (auto* p = dynamic_cast<TPop3Worker*>(&worker)) {
    p->User = account.POP3User;
    p->Password = account.GetPassword();
    p->UseAPOP = account.POP3Apop;
    p->OAuth = AccountOAuthLogin(account, false);
  } else if (auto* m = dynamic_cast<TImap4Thread*>(&worker)) {
    m->User = account.POP3User;
    m->Password = account.GetPassword();
    m->OAuth = AccountOAuthLogin(account, false);
  }
}

TViewItem_Header* TServerMailbox::At(long row) const {
  // A row out of range, negative ones included, gives null instead of failing.
  return row >= 0 && static_cast<size_t>(row) < FViewItems.size() ? FViewItems[static_cast<size_t>(row)].get()
                                                                   : nullptr;
}

long TServerMailbox::IndexOf(const TViewItem* item) const {
  for (size_t i = 0; i < FViewItems.size(); ++i)
    if (FViewItems[i].get() == item) return static_cast<long>(i);
  return -1;
}

void TServerMailbox::Placeholders(const std::vector<std::string>& ids) {
  // Walks ids from last to first so that the rows start with the newest message: ids a, b, c
  // become rows c "* 3/3", b "* 2/3", a "* 1/3".
  FViewItems.clear();
  const size_t n = ids.size();
  FViewItems.reserve(n);
  for (size_t k = n; k-- > 0;) {
    auto item = std::make_unique<TViewItem_Header>(ids[k]);
    item->Subject = "* " + std::to_string(k + 1) + "/" + std::to_string(n);
    item->Unopened = account_.IsNewUIDL(item->Uid);
    FViewItems.push_back(std::move(item));
  }
}

void TServerMailbox::Pop3UidlArrived(const std::vector<std::string>& uidlLines) {
  FViewItems.clear();
  // The account is trimmed before the rows are built, so IsNewUIDL in Placeholders judges each id
  // against the trimmed record.
  account_.KeepOnlyUIDLsFromListing(&uidlLines);
  std::vector<std::string> ids;
  ids.reserve(uidlLines.size());
  for (const auto& line : uidlLines) ids.push_back(UidOfLine(line));
  Placeholders(ids);
}

void TServerMailbox::ImapUidListArrived(const std::vector<std::string>& uids, const std::string& folder,
                                        const std::function<void(const std::string&)>& progress) {
  FViewItems.clear();
  // Only INBOX trims and saves the account's ids; other folders leave the record as it is, yet
  // their rows are still marked by it.
  if (IsInboxFolder(folder)) {
    account_.KeepOnlyUIDLs(&uids, [&progress](const std::string& percent) {
      if (progress) progress(percent + ": UIDL downloaded check");
    });
    account_.SaveUIDLs();
  }
  if (progress) progress("UIDL check (un-opened)");
  const size_t n = uids.size();
  FViewItems.reserve(n);
  for (size_t k = n; k-- > 0;) {
    // position counts the rows built so far, starting at 1, and progress is reported every 10
    // rows: with 25 ids it reports 40.0% and then 80.0%.
    const size_t position = n - k;  // entries done
    auto item = std::make_unique<TViewItem_Header>(uids[k]);
    item->Subject = "* " + std::to_string(k + 1) + "/" + std::to_string(n);
    item->Unopened = account_.IsNewUIDL(item->Uid);
    FViewItems.push_back(std::move(item));
    if (progress && position % 10 == 0) progress(Percent(position, n) + ": UIDL status check");
  }
  if (progress) progress("");
}

THeaderOutcome TServerMailbox::Pop3HeaderArrived(int index, const std::vector<std::string>& headerLines,
                                                 const std::vector<std::string>& listLines, bool checkOnly) {
  THeaderOutcome out;
  const long count = static_cast<long>(FViewItems.size());
  // index counts from the oldest message while row 0 is the newest: with 5 rows, index 0 fills row
  // 4 and index 4 fills row 0.
  const long row = count - (index + 1);
  // In check mode, a header more than 20 rows below the newest ends the listing before any row is
  // touched.
  if (checkOnly && row > 20) {
    out.stop = true;
    return out;
  }
  TViewItem_Header* item = At(row);
  // An index outside the rows fills nothing and leaves row at -1.
  if (!item) return out;
  item->Header = headerLines;
  item->LoadFromHeader(item->Header);
  // When the LIST lines have no entry for this index, the size is -1.
  item->FileSize = index >= 0 && static_cast<size_t>(index) < listLines.size()
                       ? Pop3ListSize(listLines[static_cast<size_t>(index)])
                       : -1;
  item->Unopened = account_.IsNewUIDL(item->Uid);
  // In check mode, the listing stops at the first filled message the account already holds as
  // downloaded.
  if (checkOnly && !item->Unopened) out.stop = true;
  out.row = row;
  out.status = RowStatus(row, FViewItems.size(), item->SentDate);
  return out;
}

THeaderOutcome TServerMailbox::ImapHeaderArrived(int index, const std::vector<std::string>& frecv,
                                                 const std::string& folder, bool checkOnly) {
  THeaderOutcome out;
  const long count = static_cast<long>(FViewItems.size());
  const long row = count - (index + 1);
  const bool inbox = IsInboxFolder(folder);
  if (checkOnly && inbox && row > 20) {
    out.stop = true;
    return out;
  }
  TViewItem_Header* item = At(row);
  if (!item) return out;
  item->Header = frecv;
  // LoadFromHeader also reads an "UnOpened:" line; on a server that means nothing.
  const bool unopened = item->Unopened;
  item->LoadFromHeader(item->Header);
  // Restores the mark from before the parse, so that only the account's record can change it
  // below.
  item->Unopened = unopened;
  item->FileSize = ImapFetchSize(frecv);
  // Outside INBOX the mark stays as the id list set it, and check mode never stops on it.
  if (inbox) {
    item->Unopened = account_.IsNewUIDL(item->Uid);
    if (checkOnly && !item->Unopened) out.stop = true;
  }
  out.row = row;
  out.status = RowStatus(row, FViewItems.size(), item->SentDate);
  return out;
}

bool TServerMailbox::StoreDownloaded(const std::string& id, const std::string& text, TViewItem_Header* item,
                                     const std::function<std::string(const std::string&)>& store) {
  const std::string name = store(text);
  if (name.empty() || name[0] == '*') return false;  // stays new: it can be downloaded again
  // Unlike SetAsDownloaded, this records the id without saving the account's list.
  account_.AddUIDL(id);
  // item may be null; then only the id is recorded.
  if (item) item->Unopened = false;
  return true;
}

void TServerMailbox::SetAsDownloaded(const std::vector<TViewItem_Header*>& items) {
  for (TViewItem_Header* item : items) {
    // Each item is recorded first, and the list is saved once at the end; every pointer must be
    // non-null.
    account_.AddUIDL(item->Uid);
    item->Unopened = false;
  }
  account_.SaveUIDLs();
}

bool TServerMailbox::RemoveDeleted(const TViewItem* item) {
  const long i = IndexOf(item);
  if (i < 0) return false;
  // Erasing the unique_ptr frees the row, so item must not be used after this returns true.
  FViewItems.erase(FViewItems.begin() + i);
  return true;
}

int TServerMailbox::CountNewFromTop() const {
  int n = 0;
  while (static_cast<size_t>(n) < FViewItems.size() && n <= 99 && FViewItems[static_cast<size_t>(n)]->Unopened) ++n;
  return n;
}

bool IsInboxFolder(const std::string& folder) {
  const std::string t = Trimmed(folder);
  // A blank folder name counts as INBOX; the match is case-sensitive, so "inbox" does not.
  return t.empty() || t == "INBOX";
}

int CheckPeriodMinutes(const std::string& entry) {
  int minutes = 0;
  for (char c : entry) {
    // Only leading digits count: "15x" gives 15, and an entry starting with a non-digit gives 0.
    if (c < '0' || c > '9') break;
    // Once minutes reaches 100000, further digits are ignored so the int cannot overflow:
    // "1234567" gives 123456.
    if (minutes < 100000) minutes = minutes * 10 + (c - '0');
  }
  return minutes;
}

// Drops the first 11 characters of the formatted date-time, leaving its time part.
std::string FormatTimeOfDay(TDateTime t) { return FormatDateTime(t).substr(11); }

std::string NewMailNoticeText(int count, TDateTime now) {
  // Counts of 20 or more are shown as one fixed text instead of the number.
  const std::string countText = count < 20 ? std::to_string(count) + "通" : std::string("20通以上");
  return "未ダウンロードのメールが\r\n" + countText + " あります" + "\r\n\r\n" + "(checked at " +
         FormatTimeOfDay(now) + ")";
}

std::string MailboxCaption(const TEMailAccount& account) {
  // Unlike HostAndPort, this puts no brackets around an IPv6 host.
  return "サーバーにあるメールのリスト: \"" + account.DispName + "\" (" + account.POP3Host + ":" +
         std::to_string(account.POP3Port) + ")";
}

std::string MailboxStatusText(long selected, long rows) {
  return "SelCount = " + std::to_string(selected) + " / " + std::to_string(rows);
}

}  // namespace brevilo
