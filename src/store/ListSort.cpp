#include "store/ListSort.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "mail/TextCompare.h"

namespace brevilo {
namespace {

// The text a text column sorts by; From and To as the list shows them, made into own.
std::string_view ColumnText(const TViewItem& item, TListColumn column, std::string& own) {
  switch (column) {
    case TListColumn::Subject: return item.Subject;
    case TListColumn::Memo: return item.Memo;
    case TListColumn::From: return own = AddressListDisplayForm(item.From);
    default: return own = AddressListDisplayForm(item.To);
  }
}

// The number the date and size columns sort by.
double ColumnNumber(const TViewItem& item, TListColumn column) {
  return column == TListColumn::Size ? static_cast<double>(item.FileSize) : item.DeliveredDate;
}

// Reorders items as the sorted keys say.
template <typename TKey>
void Permute(std::vector<TViewItem*>& items, const std::vector<TKey>& keys) {
  std::vector<TViewItem*> sorted;
  sorted.reserve(items.size());
  for (const TKey& k : keys) sorted.push_back(items[k.index]);
  items.swap(sorted);
}

// Text columns, sorted eight bytes at a time: the rows are sorted by a key of
// their first eight folded bytes, then every run of equal keys by the next
// eight, and so on. Keys sit in one array, so a comparison touches no item,
// and texts that share long beginnings (a list's subjects, "Re: " threads)
// cost a pass per eight shared bytes instead of a long comparison each time:
// sorting a million rows by chasing each item's string took seconds.
void SortByText(std::vector<TViewItem*>& items, TListColumn column, bool descending) {
  std::vector<std::string> displayForms;  // From / To as the list shows them, for this sort only
  std::vector<std::string_view> texts(items.size());
  if (column == TListColumn::From || column == TListColumn::To) displayForms.resize(items.size());
  std::string unused;
  for (size_t i = 0; i < items.size(); ++i)
    texts[i] = ColumnText(*items[i], column, displayForms.empty() ? unused : displayForms[i]);
  struct TKey {
    std::uint64_t chunk;
    std::uint32_t index;
  };
  std::vector<TKey> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) keys[i] = {0, static_cast<std::uint32_t>(i)};
  const bool memo = column == TListColumn::Memo;
  // Runs still to sort: [begin, end) of keys, alike in their first `depth` bytes.
  struct TRun {
    size_t begin, end, depth;
  };
  std::vector<TRun> work{{0, keys.size(), 0}};
  while (!work.empty()) {
    const TRun run = work.back();
    work.pop_back();
    const auto first = keys.begin() + static_cast<std::ptrdiff_t>(run.begin);
    const auto last = keys.begin() + static_cast<std::ptrdiff_t>(run.end);
    bool longer = false;  // some text goes on past this chunk
    for (auto k = first; k != last; ++k) {
      k->chunk = AsciiFoldedChunk(texts[k->index], run.depth, true);
      longer = longer || texts[k->index].size() > run.depth + 8;
    }
    if (!longer) {
      // The texts end within this chunk: by the chunk, then the shorter first
      // (a text may hold a 0 byte), then the memo's newest first, then as they were.
      std::sort(first, last, [&](const TKey& a, const TKey& b) {
        if (a.chunk != b.chunk) return descending ? a.chunk > b.chunk : a.chunk < b.chunk;
        const size_t la = texts[a.index].size(), lb = texts[b.index].size();
        if (la != lb) return descending ? la > lb : la < lb;
        if (memo && items[a.index]->DeliveredDate != items[b.index]->DeliveredDate)
          return items[a.index]->DeliveredDate > items[b.index]->DeliveredDate;
        return a.index < b.index;
      });
      continue;
    }
    std::sort(first, last, [descending](const TKey& a, const TKey& b) {
      if (a.chunk != b.chunk) return descending ? a.chunk > b.chunk : a.chunk < b.chunk;
      return a.index < b.index;
    });
    for (size_t i = run.begin; i < run.end;) {
      size_t j = i + 1;
      while (j < run.end && keys[j].chunk == keys[i].chunk) ++j;
      if (j - i > 1) work.push_back({i, j, run.depth + 8});
      i = j;
    }
  }
  Permute(items, keys);
}

// Date and size columns: by the number, equal ones keeping their order.
void SortByNumber(std::vector<TViewItem*>& items, TListColumn column, bool descending) {
  struct TKey {
    double value;
    std::uint32_t index;
  };
  std::vector<TKey> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    keys[i] = {ColumnNumber(*items[i], column), static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [descending](const TKey& a, const TKey& b) {
    if (a.value != b.value) return descending ? a.value > b.value : a.value < b.value;
    return a.index < b.index;
  });
  Permute(items, keys);
}

}  // namespace

std::optional<TListColumn> ListColumnByCaption(std::string_view caption) {
  static const std::pair<const char*, TListColumn> kColumns[] = {
      {"Subject", TListColumn::Subject}, {"From", TListColumn::From}, {"To", TListColumn::To},
      {"DateTime", TListColumn::DateTime}, {"Size", TListColumn::Size}, {"Memo", TListColumn::Memo},
  };
  for (const auto& [name, column] : kColumns)
    if (AsciiEqualsIgnoreCase(caption, name)) return column;
  return std::nullopt;
}

void SortItemsByColumn(std::vector<TViewItem*>& items, TListColumn column, bool descending) {
  if (column == TListColumn::DateTime || column == TListColumn::Size)
    SortByNumber(items, column, descending);
  else
    SortByText(items, column, descending);
}

bool ComesBeforeInColumn(const TViewItem& a, const TViewItem& b, TListColumn column, bool descending) {
  if (column == TListColumn::DateTime || column == TListColumn::Size) {
    const double x = ColumnNumber(a, column), y = ColumnNumber(b, column);
    return descending ? x > y : x < y;
  }
  std::string ownA, ownB;
  const std::string_view ta = ColumnText(a, column, ownA), tb = ColumnText(b, column, ownB);
  // The same steps as the sort: eight folded bytes at a time, then the
  // shorter text, then (memo) the newer message.
  for (size_t depth = 0; depth < std::max(ta.size(), tb.size()); depth += 8) {
    const std::uint64_t ca = AsciiFoldedChunk(ta, depth, true), cb = AsciiFoldedChunk(tb, depth, true);
    if (ca != cb) return descending ? ca > cb : ca < cb;
  }
  if (ta.size() != tb.size()) return descending ? ta.size() > tb.size() : ta.size() < tb.size();
  return column == TListColumn::Memo && a.DeliveredDate > b.DeliveredDate;
}

bool ColumnStateIsDescending(TListColumn column, int state) {
  bool stateOneDescending = column == TListColumn::Subject || column == TListColumn::From || column == TListColumn::To;
  return state == 1 ? stateOneDescending : !stateOneDescending;
}

}  // namespace brevilo
