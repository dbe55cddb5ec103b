#include "cli/StoreRows.h"

#include <iostream>

#include "cli/CliCommand.h"
#include "mail/MailDate.h"

namespace brevilo::cli {
namespace {

// A tab-separated cell: tabs and line breaks would break the row.
std::string Cell(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

struct TRow {
  std::string subject, from, to, dateTime, size, memo;
  bool unread = false, high = false, toDo = false;
};

TRow RowOf(const TViewItem& item) {
  TRow row;
  if (item.LoadState == 0) {  // unreadable header: the file name only
    row.subject = std::string(TMailStore::NameOf(item));
    return row;
  }
  row.subject = item.Subject;
  row.from = item.FromAddresses();
  row.to = item.ToAddresses();
  row.dateTime = FormatDateTime(item.DeliveredDate);
  row.size = FormatGrouped(static_cast<double>(item.FileSize), 0);
  row.memo = item.Memo;
  row.unread = item.Unopened;
  row.high = item.Priority < 3;
  row.toDo = item.IsToDo();
  return row;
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
  if (loadHeaders)
    while (!open->store.IdlePass(false).done) {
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
  if (!json) {
    std::cout << "Marks\tSubject\tFrom\tTo\tDateTime\tSize\tMemo\n";
    for (const TViewItem* item : items) {
      TRow r = RowOf(*item);
      std::string marks = std::string(r.unread ? "U" : "") + (r.high ? "!" : "") + (r.toDo ? "T" : "");
      std::cout << (marks.empty() ? "-" : marks) << "\t" << Cell(r.subject) << "\t" << Cell(r.from) << "\t"
                << Cell(r.to) << "\t" << r.dateTime << "\t" << r.size << "\t" << Cell(r.memo) << "\n";
    }
    return;
  }
  std::cout << "[";
  bool first = true;
  for (const TViewItem* item : items) {
    TRow r = RowOf(*item);
    std::cout << (first ? "\n" : ",\n") << "  {\"file\": " << JsonString(std::string(TMailStore::NameOf(*item)))
              << ", \"subject\": " << JsonString(r.subject) << ", \"from\": " << JsonString(r.from)
              << ", \"to\": " << JsonString(r.to) << ", \"dateTime\": " << JsonString(r.dateTime)
              << ", \"size\": " << item->FileSize << ", \"memo\": " << JsonString(r.memo)
              << ", \"unread\": " << (r.unread ? "true" : "false") << ", \"highPriority\": " << (r.high ? "true" : "false")
              << ", \"toDo\": " << (r.toDo ? "true" : "false") << "}";
    first = false;
  }
  std::cout << (first ? "]\n" : "\n]\n");
}

}  // namespace brevilo::cli
