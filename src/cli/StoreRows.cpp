#include "cli/StoreRows.h"

#include <algorithm>
#include <iostream>
#include <thread>

#include "cli/CliCommand.h"
#include "mail/MailDate.h"

namespace brevilo::cli {
namespace {

// Appends a tab-separated cell: tabs and line breaks would break the row.
void AppendCell(std::string& out, std::string_view text) {
  const size_t from = out.size();
  out.append(text);
  for (size_t i = from; i < out.size(); ++i)
    if (out[i] == '\t' || out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

// The row texts of an item. The display forms are made here rather than
// through the item's cached ones: a listing shows each row once, and a cache
// in every item would only grow the memory of a large folder.
struct TRow {
  std::string_view subject, memo;
  std::string from, to, dateTime, size;
  bool unread = false, high = false, toDo = false;
};

void RowOf(const TViewItem& item, TRow& row) {
  row = TRow();
  if (item.LoadState == 0) {  // unreadable header: the file name only
    row.subject = TMailStore::NameOf(item);
    return;
  }
  row.subject = item.Subject;
  row.from = AddressListDisplayForm(item.From);
  row.to = AddressListDisplayForm(item.To);
  row.dateTime = FormatDateTime(item.DeliveredDate);
  row.size = FormatGrouped(static_cast<double>(item.FileSize), 0);
  row.memo = item.Memo;
  row.unread = item.Unopened;
  row.high = item.Priority < 3;
  row.toDo = item.IsToDo();
}

// Output goes out in large blocks, not a write per cell.
constexpr size_t kOutputBlock = 1 << 20;
void FlushIfFull(std::string& out, bool force = false) {
  if (out.size() < kOutputBlock && !force) return;
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  out.clear();
}

}  // namespace

std::unique_ptr<TOpenStore> OpenStore(const std::string& folder, bool loadHeaders) {
  auto open = std::make_unique<TOpenStore>();
  open->archives.InstallViewItemHook();
  open->store.Archives = &open->archives;
  TLoadFolderResult result = open->store.LoadFolder(folder);
  if (!result.ok) {
    Fail(result.message);
    return nullptr;
  }
  if (loadHeaders) {
    // Every core reads headers; this thread applies them as they come.
    open->store.BackgroundLoad = true;
    open->store.BackgroundWorkers = std::max(1u, std::thread::hardware_concurrency());
    for (;;) {
      const TIdlePassResult pass = open->store.IdlePass(false);
      if (pass.done) break;
      if (pass.waiting) open->store.WaitForLoader();
    }
  }
  return open;
}

TFilterNode* NodeByPath(TFilterNode& root, const std::string& path) {
  TFilterNode* node = &root;
  size_t start = 0;
  while (node && start < path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    node = node->FindChild(std::string_view(path).substr(start, slash - start));
    start = slash + 1;
  }
  return node;
}

void PrintRows(const std::vector<TViewItem*>& items, bool json) {
  std::string out;
  out.reserve(kOutputBlock + 4096);
  TRow r;
  if (!json) {
    out += "Marks\tSubject\tFrom\tTo\tDateTime\tSize\tMemo\n";
    for (const TViewItem* item : items) {
      RowOf(*item, r);
      const size_t marks = out.size();
      if (r.unread) out += 'U';
      if (r.high) out += '!';
      if (r.toDo) out += 'T';
      if (out.size() == marks) out += '-';
      out += '\t';
      AppendCell(out, r.subject);
      out += '\t';
      AppendCell(out, r.from);
      out += '\t';
      AppendCell(out, r.to);
      out += '\t';
      out += r.dateTime;
      out += '\t';
      out += r.size;
      out += '\t';
      AppendCell(out, r.memo);
      out += '\n';
      FlushIfFull(out);
    }
    FlushIfFull(out, true);
    return;
  }
  out += '[';
  bool first = true;
  for (const TViewItem* item : items) {
    RowOf(*item, r);
    out += first ? "\n" : ",\n";
    out += "  {\"file\": " + JsonString(std::string(TMailStore::NameOf(*item)));
    out += ", \"subject\": " + JsonString(std::string(r.subject));
    out += ", \"from\": " + JsonString(r.from);
    out += ", \"to\": " + JsonString(r.to);
    out += ", \"dateTime\": " + JsonString(r.dateTime);
    out += ", \"size\": " + std::to_string(item->FileSize);
    out += ", \"memo\": " + JsonString(std::string(r.memo));
    out += std::string(", \"unread\": ") + (r.unread ? "true" : "false");
    out += std::string(", \"highPriority\": ") + (r.high ? "true" : "false");
    out += std::string(", \"toDo\": ") + (r.toDo ? "true" : "false") + "}";
    first = false;
    FlushIfFull(out);
  }
  out += first ? "]\n" : "\n]\n";
  FlushIfFull(out, true);
}

}  // namespace brevilo::cli
