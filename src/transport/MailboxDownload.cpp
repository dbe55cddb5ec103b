#include "transport/MailboxDownload.h"

#include <cctype>
#include <cstdio>
#include <memory>

#include "mail/HeaderAccess.h"
#include "mail/MailFileName.h"
#include "transport/Imap4Thread.h"
#include "accounts/KeyringPassword.h"
#include "transport/AccountOAuth.h"
#include "transport/Pop3Thread.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

std::string UidOfLine(const std::string& line) {
  size_t sp = line.find(' ');
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
  try {
    value = std::stoll(text);
  } catch (...) {
    return false;
  }
  return true;
}

bool IsInbox(const std::string& folder) {
  std::string t = TrimBytes(folder);
  return t.empty() || t == "INBOX";
}

bool Stored(const std::string& path) { return !path.empty() && path[0] != '*'; }

}  // namespace

std::vector<TServerMessage> ServerRowsFromIds(const std::vector<std::string>& entries, bool pop3Lines,
                                              const TEMailAccount& account) {
  std::vector<TServerMessage> rows;
  const size_t n = entries.size();
  rows.reserve(n);
  for (size_t k = n; k-- > 0;) {
    TServerMessage row;
    row.Uid = pop3Lines ? UidOfLine(entries[k]) : entries[k];
    row.Subject = "* " + std::to_string(k + 1) + "/" + std::to_string(n);
    row.New = account.IsNewUIDL(row.Uid);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string Pop3StoredText(const std::vector<std::string>& messageLines, bool unopenedLine) {
  // The multi-line terminator never reaches the lines (and dot-stuffing is
  // already undone), so a final "." line is the sender's own and stays.
  std::string text = unopenedLine ? "UnOpened: Yes\r\n" : "";
  size_t size = text.size();
  for (const auto& l : messageLines) size += l.size() + 2;
  text.reserve(size);
  for (const auto& l : messageLines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

std::string ImapStoredText(const std::vector<std::string>& frecv, const std::string& literal,
                           const std::string& tag, bool unopenedLine) {
  std::string text = unopenedLine ? "UnOpened: Yes\r\n" : "";
  if (!literal.empty()) return text + literal;
  std::vector<std::string> lines(frecv.size() > 1 ? frecv.begin() + 1 : frecv.end(), frecv.end());
  if (lines.size() > 1 && lines.back().rfind(tag + " ", 0) == 0) {
    std::string up = AsciiUpper(lines.back());
    if (up.find(" FETCH") != std::string::npos || up.find(" COMPLETED") != std::string::npos) lines.pop_back();
  }
  if (!lines.empty() && lines.back().rfind("* ", 0) == 0 && AsciiUpper(lines.back()).find(" FETCH") != std::string::npos)
    lines.pop_back();
  if (lines.size() > 1 && lines.back() == ")") lines.pop_back();
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

long long Pop3ListSize(const std::string& listLine) {
  long long v = -1;
  return ParseInteger(UidOfLine(listLine), v) ? v : -1;
}

long long ImapFetchSize(const std::vector<std::string>& frecv) {
  if (frecv.empty()) return -4;
  std::string up = AsciiUpper(frecv.front());
  size_t p = up.find("RFC822.SIZE ");
  if (p == std::string::npos) return -3;
  p += 12;
  size_t sp = up.find(' ', p);
  if (sp == std::string::npos) return -2;
  long long v = -1;
  return ParseInteger(TrimBytes(std::string_view(up).substr(p, sp - p)), v) ? v : -1;
}

std::vector<std::string> ParseFolderList(const std::vector<std::string>& frecv) {
  std::vector<std::string> names;
  for (const auto& line : frecv) {
    if (line.rfind("* LIST", 0) != 0) continue;
    std::string rest = line.size() > 7 ? line.substr(7) : std::string();
    std::string t = TrimBytes(rest);
    std::string name = rest;
    if (!t.empty() && t.back() == '"') {
      size_t open = t.size() >= 2 ? t.rfind('"', t.size() - 2) : std::string::npos;
      if (open != std::string::npos) name = TrimBytes(std::string_view(t).substr(open + 1, t.size() - open - 2));
    } else if (t.size() >= 2) {
      size_t sp = t.rfind(' ', t.size() - 2);
      if (sp != std::string::npos) name = TrimBytes(std::string_view(t).substr(sp + 1));
    }
    names.push_back(name);
  }
  return names;
}

int DefaultFolderIndex(const std::vector<std::string>& names) {
  if (names.empty()) return -1;
  if (names[0] == "INBOX") return 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (AsciiUpper(names[i]).find("INBOX") != std::string::npos) return static_cast<int>(i);
  return 0;
}

void FillFromHeader(TServerMessage& row, const std::vector<std::string>& header) {
  row.Header = header;
  row.Subject = DecodeHeaderText(FindHeader(header, "Subject:", false));
  row.From = DecodeHeaderText(FindHeader(header, "From:", true));
  row.Date = TrimBytes(FindHeader(header, "Date:", true));
}

bool HookDownload(TMailThread& worker, const std::shared_ptr<TArrivedMessage>& arrived, bool unopenedLine,
                  TMessageSaver save, std::string folder, TThreadEvent onArrived) {
  // Runs on the worker's thread: the hook holds only the worker, which runs it, and values.
  auto write = [&worker, arrived, save = std::move(save), folder = std::move(folder)] {
    arrived->Path.clear();
    if (!save) return;
    arrived->Path = save(arrived->Text, folder);
    std::string().swap(arrived->Text);  // freed here, not on the owner's thread
    if (Stored(arrived->Path)) return;
    const std::string text = "ERROR: cannot store " + arrived->Id + ": " + arrived->Path;
    worker.AddLog(text);
    worker.AddError(text);
  };
  if (auto* imap = dynamic_cast<TImap4EmlThread*>(&worker)) {
    imap->BeforeOnEml = [imap, arrived, unopenedLine, write] {
      char tag[16];
      std::snprintf(tag, sizeof tag, "%.4d", imap->TagCount);
      arrived->Id = imap->UidList[static_cast<size_t>(imap->Index)];
      arrived->Text = ImapStoredText(imap->FRecv, imap->FLiteral, imap->TagPrefix + tag, unopenedLine);
      write();
    };
    imap->OnEml = std::move(onArrived);
    return true;
  }
  if (auto* pop = dynamic_cast<TPop3RetrWorker*>(&worker)) {
    pop->BeforeOnMessage = [pop, arrived, unopenedLine, write] {
      arrived->Id = UidOfLine(pop->UidlLines[static_cast<size_t>(pop->Index)]);
      arrived->Text = Pop3StoredText(pop->MessageLines, unopenedLine);
      write();
    };
    pop->OnMessage = std::move(onArrived);
    return true;
  }
  return false;
}

std::unordered_set<std::string> TakeBackDownloaded(TEMailAccount& account, const std::vector<std::string>& recorded) {
  std::unordered_set<std::string> ids(recorded.begin(), recorded.end());
  account.UIDLs.RemoveIf([&ids](size_t, const std::string& id) { return ids.count(id) != 0; });
  return ids;
}

void TMailboxSession::Prepare(TMailThread& w) {
  w.Host = account_.POP3Host;
  w.Port = static_cast<uint16_t>(account_.POP3Port);
  w.StartTls = account_.PopStartTls;
  w.OnPasswordError = [this] {
    PasswordRefused = true;
    ForgetRefusedPassword(account_);
  };
  w.OnStatus = [this, &w] {
    if (OnStatusLine) OnStatusLine(w.Status);
  };
  PasswordRefused = false;
  if (auto* p = dynamic_cast<TPop3Worker*>(&w)) {
    p->User = account_.POP3User;
    p->Password = account_.GetPassword();
    p->UseAPOP = account_.POP3Apop;
    p->OAuth = AccountOAuthLogin(account_, false);
  } else if (auto* m = dynamic_cast<TImap4Thread*>(&w)) {
    m->User = account_.POP3User;
    m->Password = account_.GetPassword();
    m->OAuth = AccountOAuthLogin(account_, false);
  }
}

bool TMailboxSession::Finish(TMailThread& w) {
  Log = w.Log;
  ErrorLog = w.ErrorLog;
  return !w.HasError() && !PasswordRefused;
}

bool TMailboxSession::List(std::vector<TServerMessage>& rows) {
  rows.clear();
  if (account_.Imap4) {
    TImap4HeaderThread w;
    Prepare(w);
    w.Folder = ImapFolder;
    w.OnUidList = [&] {
      if (IsInbox(w.Folder)) {
        account_.KeepOnlyUIDLs(&w.UidList);
        account_.SaveUIDLs();
      }
      rows = ServerRowsFromIds(w.UidList, false, account_);
    };
    w.OnHeader = [&] {
      long row = static_cast<long>(rows.size()) - (w.Index + 1);
      if (row < 0 || row >= static_cast<long>(rows.size())) return;
      FillFromHeader(rows[row], w.FRecv);
      rows[row].Size = ImapFetchSize(w.FRecv);
      if (IsInbox(w.Folder)) rows[row].New = account_.IsNewUIDL(rows[row].Uid);
      if (OnRow) OnRow(rows[row]);
    };
    w.Execute();
    return Finish(w);
  }
  std::unique_ptr<TPop3TopWorker> w;
  if (account_.PopOverSsl)
    w = std::make_unique<TPOP3sTopThread>();
  else
    w = std::make_unique<TPOP3TopThread>();
  Prepare(*w);
  w->OnUidl = [&] {
    account_.KeepOnlyUIDLsFromListing(&w->UidlLines);
    rows = ServerRowsFromIds(w->UidlLines, true, account_);
  };
  w->OnHeader = [&] {
    long row = static_cast<long>(rows.size()) - (w->Index + 1);
    if (row < 0 || row >= static_cast<long>(rows.size())) return;
    FillFromHeader(rows[row], w->HeaderLines);
    if (w->Index < static_cast<int>(w->ListLines.size())) rows[row].Size = Pop3ListSize(w->ListLines[w->Index]);
    rows[row].New = account_.IsNewUIDL(rows[row].Uid);
    if (OnRow) OnRow(rows[row]);
  };
  w->Execute();
  return Finish(*w);
}

bool TMailboxSession::Download(const std::vector<std::string>& ids, const std::string& folder,
                               std::vector<std::string>& stored) {
  stored.clear();
  std::vector<std::string> recorded;
  auto arrived = std::make_shared<TArrivedMessage>();
  auto record = [&] {
    if (!Stored(arrived->Path)) return;  // the worker logged the failure
    account_.AddUIDL(arrived->Id);
    recorded.push_back(arrived->Id);
    stored.push_back(arrived->Path);
  };
  std::unique_ptr<TMailThread> w;
  if (account_.Imap4) {
    auto imap = std::make_unique<TImap4EmlThread>();
    imap->Folder = ImapFolder;
    imap->UidList = ids;
    w = std::move(imap);
  } else {
    std::unique_ptr<TPop3RetrWorker> pop;
    if (account_.PopOverSsl)
      pop = std::make_unique<TPOP3sRetrThread>();
    else
      pop = std::make_unique<TPOP3RetrThread>();
    pop->WantedUids = ids;
    w = std::move(pop);
  }
  Prepare(*w);
  HookDownload(*w, arrived, true, [](std::string_view bytes, const std::string& dir) {
    return SaveMessageToFolder(bytes, dir);
  }, folder, record);
  w->Execute();
  bool ok = Finish(*w);
  if (!w->FilesFlushed) {
    TakeBackDownloaded(account_, recorded);
    ErrorLog += (ErrorLog.empty() ? "" : "\r\n") + std::string("ERROR: cannot flush the folder ") + folder;
    ok = false;
  }
  account_.SaveUIDLs();
  return ok;
}

bool TMailboxSession::Delete(const std::vector<std::string>& ids, std::vector<std::string>& deleted) {
  deleted.clear();
  bool ok;
  if (account_.Imap4) {
    TImap4DeleteThread w;
    Prepare(w);
    w.Folder = ImapFolder;
    w.UidList = ids;
    w.OnDeleted = [&] { deleted.push_back(w.UidList[w.Index]); };
    w.Execute();
    ok = Finish(w);
  } else {
    std::unique_ptr<TPop3DeleWorker> w;
    if (account_.PopOverSsl)
      w = std::make_unique<TPOP3sDeleThread>();
    else
      w = std::make_unique<TPOP3DeleThread>();
    Prepare(*w);
    w->WantedUids = ids;
    w->OnDeleted = [&] { deleted.push_back(UidOfLine(w->UidlLines[w->Index])); };
    w->Execute();
    ok = Finish(*w);
  }
  account_.SaveUIDLs();
  return ok;
}

bool TMailboxSession::ListFolders(std::vector<std::string>& names) {
  names.clear();
  if (!account_.Imap4) return false;
  TImap4FolderListThread w;
  Prepare(w);
  w.OnFolderList = [&] { names = ParseFolderList(w.FRecv); };
  w.Execute();
  return Finish(w);
}

}  // namespace brevilo
