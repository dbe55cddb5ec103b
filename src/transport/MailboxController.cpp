/*
 * Runs one mailbox command at a time for an account and keeps the listed rows in step with its
 * events. Begin makes the worker through MakeMailboxWorker and wraps the owner's sink so every
 * event carries the command's generation. It then hooks the protocol worker's callbacks so each
 * one copies worker state into a TMailboxEvent value. The owner feeds each event back to Apply on
 * its own thread, which updates rows_, the account's downloaded-id list and, on Finished, the busy
 * flag and outcome. Clear and each Begin bump generation_, so Apply drops events stamped by an
 * earlier command.
 */
#include "transport/AccountOAuth.h"
#include "transport/MailboxController.h"

#include <cstdio>
#include <unordered_set>

#include "mail/HeaderAccess.h"
#include "mail/TextFile.h"
#include "transport/Imap4Thread.h"
#include "transport/MailboxDownload.h"
#include "transport/Pop3Thread.h"

namespace brevilo {
namespace {

using TKind = TMailboxEvent::TKind;

// Returns the text after the first space of a "number id" line, e.g. "3 abc" gives "abc", and an
// empty string when there is no space; the POP3 hooks apply it to both UIDL and LIST lines.
std::string UidOfLine(const std::string& line) {
  size_t sp = line.find(' ');
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

// Progress line of a filled row: "row/n - (yyyy/mm/dd hh:nn)".
std::string RowStatus(long row, size_t count, TDateTime sent) {
  // The row index is zero-based, so row 0 of 5 reads "1/5 - (...)"; only the first 16 characters
  // of the formatted date are kept.
  return std::to_string(row + 1) + "/" + std::to_string(count) + " - (" + FormatDateTime(sent).substr(0, 16) + ")";
}

// The header lines of a stored message: up to the first empty line.
std::vector<std::string> HeaderOf(std::string_view text) {
  // Without a blank line the whole text counts as header.
  const size_t end = text.find("\r\n\r\n");
  return SplitTextLines(std::string(text.substr(0, end == std::string_view::npos ? text.size() : end)));
}

// The periodic check looks at this many headers at most.
constexpr int kCheckHeaders = 21;

}  // namespace

// The base class is built before the members, so it gets a copy of uid before the move empties it
// for Uid.
TViewItem_Header::TViewItem_Header(std::string uid) : TViewItem(uid), Uid(std::move(uid)) {
  // Filled from the server's header, never loaded from a file.
  LoadState = 1;
}

// A null function yields the error "*no store" and an empty path yields "not written". Any other
// text starting with '*' becomes the error as it is, star included, e.g. "*disk full".
TMessageSaver SaverFromPathFunction(std::function<std::string(std::string_view, const std::string&)> save) {
  return [save = std::move(save)](std::string_view bytes, const std::string& folder) {
    const std::string path = save ? save(bytes, folder) : std::string("*no store");
    if (path.empty() || path[0] == '*') return TSavedFile{"", path.empty() ? "not written" : path};
    return TSavedFile{path, ""};
  };
}

// The TLS flag only picks between the plain and "s" POP3 workers; IMAP4 workers get STARTTLS later
// through FillMailboxLogin. A POP3 folder list returns before any login is filled.
std::unique_ptr<TMailThread> MakeMailboxWorker(TMailboxCommand command, const TEMailAccount& account) {
  std::unique_ptr<TMailThread> w;
  const bool tls = account.PopOverSsl || account.PopStartTls;
  if (account.Imap4) {
    switch (command) {
      case TMailboxCommand::List:
      case TMailboxCommand::Check: w = std::make_unique<TImap4HeaderThread>(); break;
      case TMailboxCommand::Download:
      case TMailboxCommand::Show: w = std::make_unique<TImap4EmlThread>(); break;
      case TMailboxCommand::Delete: w = std::make_unique<TImap4DeleteThread>(); break;
      case TMailboxCommand::FolderList: w = std::make_unique<TImap4FolderListThread>(); break;
    }
  } else {
    switch (command) {
      case TMailboxCommand::List:
      case TMailboxCommand::Check:
        if (tls) w = std::make_unique<TPOP3sTopThread>(); else w = std::make_unique<TPOP3TopThread>();
        break;
      case TMailboxCommand::Download:
      case TMailboxCommand::Show:
        if (tls) w = std::make_unique<TPOP3sRetrThread>(); else w = std::make_unique<TPOP3RetrThread>();
        break;
      case TMailboxCommand::Delete:
        if (tls) w = std::make_unique<TPOP3sDeleThread>(); else w = std::make_unique<TPOP3DeleThread>();
        break;
      case TMailboxCommand::FolderList: return nullptr;  // POP3 has no folders
    }
  }
  FillMailboxLogin(*w, account);
  return w;
}

// Host, port and STARTTLS go to every worker; user, password and OAuth are set only for the two
// worker families found by dynamic_cast. IMAP4 logins also use the account's POP3 user and host
// fields.
void FillMailboxLogin(TMailThread& worker, const TEMailAccount& account) {
  TMailThread* w = &worker;
  w->Host = account.POP3Host;
  w->Port = static_cast<uint16_t>(account.POP3Port);
  w->StartTls = account.PopStartTls;
  if (auto* p = dynamic_cast<TPop3Worker*>(w)) {
    p->User = account.POP3User;
    p->Password = account.GetPassword();
    p->UseAPOP = account.POP3Apop;
    p->OAuth = AccountOAuthLogin(account, false);
  } else if (auto* m = dynamic_cast<TImap4Thread*>(w)) {
    m->User = account.POP3User;
    m->Password = account.GetPassword();
    m->OAuth = AccountOAuthLogin(account, false);
  }
}

// Out-of-range rows, including -1 from IndexOfUid, give null, so At(IndexOfUid(id)) works as a
// lookup.
TViewItem_Header* TMailboxController::At(long row) const {
  return row >= 0 && static_cast<size_t>(row) < rows_.size() ? rows_[static_cast<size_t>(row)].get() : nullptr;
}

// Linear scan; the first row with that id wins.
long TMailboxController::IndexOfUid(const std::string& uid) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i]->Uid == uid) return static_cast<long>(i);
  return -1;
}

// New messages are tracked for POP3 and, for IMAP4, only while the listed folder is the inbox.
bool TMailboxController::TracksNew() const { return !account_.Imap4 || IsInboxFolder(listedFolder_); }

// Bumping generation_ makes every event still coming from a running worker stale. Clearing busy_
// lets Begin start another command even though that old worker may still be running.
void TMailboxController::Clear() {
  rows_.clear();
  listedFolder_.clear();
  told_.clear();
  lastOutcome_ = {};
  lastLog_.clear();
  ++generation_;
  busy_ = false;
}

// Refusals are checked in this order: a command already running, a requested id that is not listed
// (only for row commands), then no worker. An empty uids list passes the listing check.
std::unique_ptr<TMailThread> TMailboxController::Begin(const TMailboxRequest& request, TMailboxSink sink,
                                                       std::string& refusal) {
  refusal.clear();
  if (busy_) {
    refusal = "サーバーとの通信中です。終わってから、もう一度操作してください。";
    return nullptr;
  }
  const bool onRows = request.command == TMailboxCommand::Download || request.command == TMailboxCommand::Show ||
                      request.command == TMailboxCommand::Delete;
  for (const auto& uid : request.uids)
    if (onRows && IndexOfUid(uid) < 0) {
      refusal = "選んだメールはリストにありません。リストを更新してください。";
      return nullptr;
    }
  std::unique_ptr<TMailThread> worker = MakeMailboxWorker(request.command, account_);
  if (!worker) {
    refusal = "POP3 のサーバーにはフォルダがありません。";
    return nullptr;
  }
  // The lambda captures the new generation by value, so later bumps do not change the stamp of
  // this command's events.
  ++generation_;
  const unsigned generation = generation_;
  TMailboxSink stamped = [sink = std::move(sink), generation](TMailboxEvent e) {
    e.generation = generation;
    sink(std::move(e));
  };
  TMailThread* w = worker.get();
  // These callbacks read the worker's Status when the worker calls them, not when they are set up.
  w->OnStatus = [w, stamped] { stamped({.kind = TKind::Status, .text = w->Status}); };
  w->OnProgress = [w, stamped] { stamped({.kind = TKind::Progress, .text = w->Status}); };
  w->OnTerminate = [w, stamped] {
    stamped({.kind = TKind::Finished, .outcome = w->Outcome(), .log = w->Log, .filesFlushed = w->FilesFlushed});
  };
  switch (request.command) {
    case TMailboxCommand::List:
    case TMailboxCommand::Check:
      // IdsArrived reads requestFolder_ when the id list comes back to decide which folder the
      // rows belong to.
      requestFolder_ = request.folder;
      if (auto* h = dynamic_cast<TImap4HeaderThread*>(w)) h->Folder = request.folder;
      HookList(*w, stamped, request.command == TMailboxCommand::Check);
      break;
    case TMailboxCommand::Download:
    case TMailboxCommand::Show: HookDownload(*w, stamped, request); break;
    case TMailboxCommand::Delete: HookDelete(*w, stamped); break;
    case TMailboxCommand::FolderList: {
      // MakeMailboxWorker makes only a TImap4FolderListThread for this command, and the POP3 case
      // was refused above.
      auto* f = static_cast<TImap4FolderListThread*>(w);
      f->OnFolderList = [f, stamped] { stamped({.kind = TKind::Folders, .list = ParseFolderList(f->FRecv)}); };
      break;
    }
  }
  // Rows act on the folder they were listed from, never on what a folder box shows now.
  if (onRows) {
    // Only the row of the first id supplies Folder and ExpectedUidValidity for the whole batch of
    // ids.
    const TViewItem_Header* first = At(IndexOfUid(request.uids.empty() ? std::string() : request.uids.front()));
    if (auto* e = dynamic_cast<TImap4EmlThread*>(w)) {
      e->UidList = request.uids;
      // The comma operator keeps both assignments under the if.
      if (first) e->Folder = first->Folder, e->ExpectedUidValidity = first->UidValidity;
    } else if (auto* d = dynamic_cast<TImap4DeleteThread*>(w)) {
      d->UidList = request.uids;
      if (first) d->Folder = first->Folder, d->ExpectedUidValidity = first->UidValidity;
    } else if (auto* r = dynamic_cast<TPop3RetrWorker*>(w)) {
      r->WantedUids = request.uids;
    } else if (auto* x = dynamic_cast<TPop3DeleWorker*>(w)) {
      x->WantedUids = request.uids;
    }
  }
  // State changes only after every refusal is passed. running_ tells Finished which command ended,
  // and recorded_ restarts so Recorded covers this run only.
  busy_ = true;
  running_ = request.command;
  recorded_.clear();
  return worker;
}

// The snapshot of downloaded ids and the header counter are shared between the hooks and outlive
// this call. A check finishes early at the 21st header or at the first tracked id already
// downloaded; a plain list never does.
void TMailboxController::HookList(TMailThread& worker, const TMailboxSink& sink, bool check) {
  // The check stops on the worker's thread, against a copy of the downloaded ids.
  auto known = std::make_shared<const TUidlList>(account_.UIDLs);
  auto seen = std::make_shared<int>(0);
  auto enough = [check, known, seen](TMailThread& w, const std::string& id, bool tracked) {
    if (check && (++*seen >= kCheckHeaders || (tracked && known->Contains(id)))) w.FinishEarly();
  };
  if (auto* h = dynamic_cast<TImap4HeaderThread*>(&worker)) {
    // Begin set h->Folder before calling here, so this reads the requested folder.
    const bool inbox = IsInboxFolder(h->Folder);
    h->CheckOnly = check;
    h->OnFolderList = [h, sink] { sink({.kind = TKind::Folders, .list = ParseFolderList(h->FRecv)}); };
    h->OnUidList = [h, sink] { sink({.kind = TKind::IdList, .list = h->UidList, .uidValidity = h->UidValidity}); };
    h->OnHeader = [h, sink, enough, inbox] {
      // Index points into UidList at the message whose header just arrived.
      const std::string id = h->UidList[static_cast<size_t>(h->Index)];
      sink({.kind = TKind::Header, .id = id, .header = h->FRecv, .size = ImapFetchSize(h->FRecv)});
      enough(*h, id, inbox);
    };
  } else if (auto* p = dynamic_cast<TPop3TopWorker*>(&worker)) {
    // POP3 has no folders, so every header counts as tracked for the early stop.
    p->CheckOnly = check;
    p->OnUidl = [p, sink] {
      std::vector<std::string> ids;
      for (const auto& line : p->UidlLines) ids.push_back(UidOfLine(line));
      sink({.kind = TKind::IdList, .list = std::move(ids)});
    };
    p->OnHeader = [p, sink, enough] {
      const size_t i = static_cast<size_t>(p->Index);
      const std::string id = UidOfLine(p->UidlLines[i]);
      sink({.kind = TKind::Header, .id = id, .header = p->HeaderLines,
            .size = i < p->ListLines.size() ? Pop3ListSize(p->ListLines[i]) : -1});
      enough(*p, id, true);
    };
  }
}

// The saver and target folder are copied into the lambda, so the request need not outlive Begin.
// Show hands the bytes on without storing. A failed save logs the error, fails the run with
// StoreFailed and sends a Stored event without a path, which Apply leaves as new.
void TMailboxController::HookDownload(TMailThread& worker, const TMailboxSink& sink, const TMailboxRequest& request) {
  const bool show = request.command == TMailboxCommand::Show;
  // Runs on the worker's thread: writes the file there, then hands on the result.
  auto deliver = [&worker, sink, show, save = request.save, target = request.targetFolder](const std::string& id,
                                                                                           std::string text) {
    if (show) {
      sink({.kind = TKind::Stored, .id = id, .bytes = std::move(text)});
      return;
    }
    // Without a saver the message is reported as not stored.
    const TSavedFile saved = save ? save(text, target) : TSavedFile{"", "no store"};
    if (saved.path.empty()) {
      const std::string log = "ERROR: cannot store " + id + ": " + saved.error;
      worker.AddLog(log);
      worker.AddError(log);
      worker.Fail(TOutcomeKind::StoreFailed, "受信したメール (" + id + ") を保存できません: " + saved.error);
      sink({.kind = TKind::Stored, .id = id, .error = saved.error});
      return;
    }
    sink({.kind = TKind::Stored, .id = id, .header = HeaderOf(text), .path = saved.path});
  };
  if (auto* e = dynamic_cast<TImap4EmlThread*>(&worker)) {
    e->BeforeOnEml = [e, deliver, show] {
      char tag[16];
      // "%.4d" pads TagCount to four digits, e.g. 7 gives "0007". Appended to TagPrefix, it lets
      // ImapStoredText recognise the closing tagged line.
      std::snprintf(tag, sizeof tag, "%.4d", e->TagCount);
      // Stored files start with an "UnOpened: Yes" line; shown messages do not.
      deliver(e->UidList[static_cast<size_t>(e->Index)], ImapStoredText(e->FRecv, e->FLiteral, e->TagPrefix + tag, !show));
    };
  } else if (auto* p = dynamic_cast<TPop3RetrWorker*>(&worker)) {
    p->BeforeOnMessage = [p, deliver, show] {
      deliver(UidOfLine(p->UidlLines[static_cast<size_t>(p->Index)]), Pop3StoredText(p->MessageLines, !show));
    };
  }
}

void TMailboxController::HookDelete(TMailThread& worker, const TMailboxSink& sink) {
  if (auto* d = dynamic_cast<TImap4DeleteThread*>(&worker)) {
    // The id is taken by the worker's Index at the time it reports the deletion.
    d->OnDeleted = [d, sink] { sink({.kind = TKind::Deleted, .id = d->UidList[static_cast<size_t>(d->Index)]}); };
  } else if (auto* p = dynamic_cast<TPop3DeleWorker*>(&worker)) {
    p->OnDeleted = [p, sink] {
      sink({.kind = TKind::Deleted, .id = UidOfLine(p->UidlLines[static_cast<size_t>(p->Index)])});
    };
  }
}

// Stored records an id only when a file was written. Deleted resets the view only if the row was
// found. Status and Folders change nothing here, though they still count as applied.
TMailboxChange TMailboxController::Apply(const TMailboxEvent& event) {
  TMailboxChange change;
  // busy_ is false once Finished has been applied, so anything arriving after it is dropped as
  // well.
  if (event.generation != generation_ || !busy_) return change;  // a command begun before Clear
  change.applied = true;
  switch (event.kind) {
    case TKind::Status: return change;
    case TKind::Progress: change.status = event.text; return change;
    case TKind::IdList: change = IdsArrived(event); break;
    case TKind::Header: change = HeaderArrived(event); break;
    case TKind::Stored: {
      // A shown message or a failed save leaves the row and the account's id list untouched.
      if (event.path.empty()) return change;  // shown only, or not written: stays new
      account_.AddUIDL(event.id);
      recorded_.push_back(event.id);
      change.row = IndexOfUid(event.id);
      if (TViewItem_Header* row = At(change.row)) row->Unopened = false;
      return change;
    }
    case TKind::Deleted: {
      const long i = IndexOfUid(event.id);
      if (i >= 0) rows_.erase(rows_.begin() + i);
      change.reset = i >= 0;
      return change;
    }
    case TKind::Folders: return change;
    case TKind::Finished: change = Finished(event); break;
  }
  // The helpers build their own change with applied false, so it is set again here.
  change.applied = true;
  return change;
}

// POP3 rows get folder "" and an IMAP4 listing with no folder becomes "INBOX". Rows are kept only
// when the same folder is listed again, so BuildRows can reuse their headers. The id list goes to
// KeepOnlyUIDLs and is saved only while new messages are tracked.
TMailboxChange TMailboxController::IdsArrived(const TMailboxEvent& event) {
  const std::string folder = account_.Imap4 ? (requestFolder_.empty() ? std::string("INBOX") : requestFolder_)
                                            : std::string();
  const bool sameFolder = folder == listedFolder_;
  listedFolder_ = folder;
  if (TracksNew()) {
    account_.KeepOnlyUIDLs(&event.list);
    account_.SaveUIDLs();
  }
  if (!sameFolder) rows_.clear();
  BuildRows(event.list, folder, event.uidValidity);
  TMailboxChange change;
  change.reset = true;
  return change;
}

// The given ids are reversed because BuildRows walks its input backwards; e.g. {a,b,c} becomes
// {c,b,a} and the rows end up a, b, c as given.
void TMailboxController::AdoptIds(const std::vector<std::string>& ids, const std::string& folder) {
  if (busy_) return;
  listedFolder_ = account_.Imap4 ? (folder.empty() ? std::string("INBOX") : folder) : std::string();
  rows_.clear();
  std::vector<std::string> oldestFirst(ids.rbegin(), ids.rend());
  BuildRows(oldestFirst, listedFolder_, "");
}

// Input is oldest first and rows_ comes out newest first. An old row is reused only when both its
// id and UIDVALIDITY match, so a changed UIDVALIDITY gives fresh placeholders. Old rows left
// unmatched are destroyed with old. Unopened is always recomputed from the account.
void TMailboxController::BuildRows(const std::vector<std::string>& ids, const std::string& folder,
                                   const std::string& uidValidity) {
  // Rows already listed keep their headers; the rest are placeholders.
  std::vector<std::unique_ptr<TViewItem_Header>> old;
  old.swap(rows_);
  const size_t n = ids.size();
  rows_.reserve(n);
  for (size_t k = n; k-- > 0;) {
    const std::string& id = ids[k];
    std::unique_ptr<TViewItem_Header> row;
    for (auto& o : old)
      if (o && o->Uid == id && o->UidValidity == uidValidity) row = std::move(o);
    if (!row) {
      row = std::make_unique<TViewItem_Header>(id);
      // The placeholder counts in oldest-first order, e.g. index 2 of 5 gives "* 3/5".
      row->Subject = "* " + std::to_string(k + 1) + "/" + std::to_string(n);
    }
    row->Folder = folder;
    row->UidValidity = uidValidity;
    row->Unopened = account_.IsNewUIDL(id);
    rows_.push_back(std::move(row));
  }
}

// An id that is no longer listed changes nothing.
TMailboxChange TMailboxController::HeaderArrived(const TMailboxEvent& event) {
  TMailboxChange change;
  const long i = IndexOfUid(event.id);
  TViewItem_Header* row = At(i);
  if (!row) return change;
  row->Header = event.header;
  // LoadFromHeader also reads an "UnOpened:" line; on a server that means nothing.
  const bool unopened = row->Unopened;
  row->LoadFromHeader(row->Header);
  // Outside tracked folders the value from BuildRows is restored over whatever LoadFromHeader
  // read.
  row->Unopened = TracksNew() ? account_.IsNewUIDL(row->Uid) : unopened;
  row->FileSize = event.size;
  row->HeaderLoaded = true;
  change.row = i;
  change.status = RowStatus(i, rows_.size(), row->SentDate);
  return change;
}

// Every finished command clears busy_ and stores its outcome and log.
TMailboxChange TMailboxController::Finished(const TMailboxEvent& event) {
  TMailboxChange change;
  change.finished = true;
  busy_ = false;
  lastOutcome_ = event.outcome;
  lastLog_ = event.log;
  // E.g. a download that recorded ids "a" and "b" without flushing removes both from the account,
  // marks their rows unopened again and asks the view to reset.
  if (running_ == TMailboxCommand::Download && !event.filesFlushed) {
    // Its files may not survive a crash: their ids come again as new.
    const std::unordered_set<std::string> undo = TakeBackDownloaded(account_, recorded_);
    for (const auto& row : rows_)
      if (undo.count(row->Uid)) row->Unopened = true;
    recorded_.clear();
    change.reset = true;
  }
  // Download and Delete save the id list once at the end rather than per message.
  if (running_ == TMailboxCommand::Download || running_ == TMailboxCommand::Delete) account_.SaveUIDLs();
  return change;
}

// Outside tracked folders nothing counts as new.
int TMailboxController::CountNew() const {
  if (!TracksNew()) return 0;
  int n = 0;
  for (const auto& row : rows_) n += row->Unopened ? 1 : 0;
  return n;
}

// E.g. told {a} and now {a,b} returns 2. A second call with {a,b} returns 0. If "a" is then
// downloaded, now {b} still returns 0 because "b" was already told.
int TMailboxController::NewSinceLastNotice() {
  if (!TracksNew()) return 0;
  std::set<std::string> now;
  for (const auto& row : rows_)
    if (row->Unopened) now.insert(row->Uid);
  bool fresh = false;
  for (const auto& id : now) fresh |= told_.count(id) == 0;
  told_ = now;
  return fresh ? static_cast<int>(now.size()) : 0;
}

// The list is saved once after all items are marked.
void TMailboxController::SetAsDownloaded(const std::vector<TViewItem_Header*>& items) {
  for (TViewItem_Header* item : items) {
    account_.AddUIDL(item->Uid);
    item->Unopened = false;
  }
  account_.SaveUIDLs();
}

// Surrounding bytes are trimmed first; the match is case-sensitive, so "inbox" does not count.
bool IsInboxFolder(const std::string& folder) {
  const std::string t = TrimBytes(folder);
  return t.empty() || t == "INBOX";
}

// Apply runs inside the sink, before observe sees the event, and observe also gets events Apply
// ignored.
TRunOutcome RunMailboxCommand(TMailboxController& controller, const TMailboxRequest& request,
                              const std::function<void(const TMailboxEvent&)>& observe) {
  std::string refusal;
  std::unique_ptr<TMailThread> worker = controller.Begin(
      request,
      [&](TMailboxEvent e) {
        controller.Apply(e);
        if (observe) observe(e);
      },
      refusal);
  // A refusal from Begin is returned as InputRefused with its text.
  if (!worker) return {TOutcomeKind::InputRefused, refusal, ""};
  worker->Execute();
  // The outcome is whatever the Finished event stored through Apply during Execute.
  return controller.LastOutcome();
}

}  // namespace brevilo
