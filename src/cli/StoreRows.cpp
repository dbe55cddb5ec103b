#include "cli/StoreRows.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <thread>

#include "cli/CliCommand.h"
#include "mail/MailDate.h"

namespace brevilo::cli {
namespace {

// Replaces tabs and line breaks from index from on: they would break the row.
// Eight bytes at a time, as cells almost never hold one.
void BlankControls(std::string& out, size_t from) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  char* data = out.data();
  const size_t n = out.size();
  size_t i = from;
  for (;;) {
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      // A byte below 14 sets its high bit in (word - 14 per byte) while its own high bit is clear.
      if (((word - ones * 14) & ~word & highs) != 0) break;
      i += 8;
    }
    const size_t stop = i + 8 <= n ? i + 8 : n;
    for (; i < stop; ++i)
      if (data[i] == '\t' || data[i] == '\r' || data[i] == '\n') data[i] = ' ';
    if (i >= n) return;
  }
}

// Appends a tab-separated cell.
void AppendCell(std::string& out, std::string_view text) {
  const size_t from = out.size();
  out.append(text);
  BlankControls(out, from);
}

// The display form of a stored address list as a cell. It is made per row
// rather than through the item's cached one: a listing shows each row once,
// and a cache in every item would only grow the memory of a large folder.
void AppendDisplayCell(std::string& out, std::string_view storedList) {
  const size_t from = out.size();
  AppendAddressListDisplayForm(out, storedList);
  BlankControls(out, from);
}

// Whole bytes with digit grouping, as FormatGrouped writes them.
void AppendSize(std::string& out, std::int64_t size) {
  if (size < 0) {
    out += FormatGrouped(static_cast<double>(size), 0);
    return;
  }
  char digits[24];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, size);
  const size_t n = static_cast<size_t>(end - digits);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % 3 == 0) out += ',';
    out += digits[i];
  }
}

// An item whose header could not be read shows only its file name.
bool Loaded(const TViewItem& item) { return item.LoadState != 0; }

// The marks cell: U unread, ! high priority, T to-do, "-" for none.
void AppendMarks(std::string& out, const TViewItem& item) {
  const size_t marks = out.size();
  if (Loaded(item)) {
    if (item.Unopened) out += 'U';
    if (item.Priority < 3) out += '!';
    if (item.IsToDo()) out += 'T';
  }
  if (out.size() == marks) out += '-';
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
  if (!json) {
    out += "Marks\tSubject\tFrom\tTo\tDateTime\tSize\tMemo\n";
    for (const TViewItem* item : items) {
      AppendMarks(out, *item);
      out += '\t';
      if (!Loaded(*item)) {  // unreadable header: the file name only
        AppendCell(out, TMailStore::NameOf(*item));
        out += "\t\t\t\t\t\n";
        FlushIfFull(out);
        continue;
      }
      AppendCell(out, item->Subject);
      out += '\t';
      AppendDisplayCell(out, item->From);
      out += '\t';
      AppendDisplayCell(out, item->To);
      out += '\t';
      AppendDateTime(out, item->DeliveredDate);
      out += '\t';
      AppendSize(out, item->FileSize);
      out += '\t';
      AppendCell(out, item->Memo);
      out += '\n';
      FlushIfFull(out);
    }
    FlushIfFull(out, true);
    return;
  }
  out += '[';
  bool first = true;
  std::string form;
  for (const TViewItem* item : items) {
    const bool loaded = Loaded(*item);
    out += first ? "\n" : ",\n";
    out += "  {\"file\": ";
    AppendJsonString(out, TMailStore::NameOf(*item));
    out += ", \"subject\": ";
    AppendJsonString(out, loaded ? std::string_view(item->Subject) : TMailStore::NameOf(*item));
    out += ", \"from\": ";
    form.clear();
    if (loaded) AppendAddressListDisplayForm(form, item->From);
    AppendJsonString(out, form);
    out += ", \"to\": ";
    form.clear();
    if (loaded) AppendAddressListDisplayForm(form, item->To);
    AppendJsonString(out, form);
    out += ", \"dateTime\": ";
    form.clear();
    if (loaded) AppendDateTime(form, item->DeliveredDate);
    AppendJsonString(out, form);
    out += ", \"size\": ";
    out += std::to_string(item->FileSize);
    out += ", \"memo\": ";
    AppendJsonString(out, loaded ? std::string_view(item->Memo) : std::string_view());
    const bool unread = loaded && item->Unopened, high = loaded && item->Priority < 3, toDo = loaded && item->IsToDo();
    out += unread ? ", \"unread\": true" : ", \"unread\": false";
    out += high ? ", \"highPriority\": true" : ", \"highPriority\": false";
    out += toDo ? ", \"toDo\": true}" : ", \"toDo\": false}";
    first = false;
    FlushIfFull(out);
  }
  out += first ? "]\n" : "\n]\n";
  FlushIfFull(out, true);
}

}  // namespace brevilo::cli
