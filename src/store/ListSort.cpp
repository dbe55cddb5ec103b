#include "store/ListSort.h"

#include <algorithm>

#include "mail/TextCompare.h"

namespace brevilo {
namespace {

// Byte-wise comparison with ASCII letters folded to upper case.
int CompareUpper(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int CompareBy(TListColumn column, const TViewItem& a, const TViewItem& b) {
  switch (column) {
    case TListColumn::Subject: return CompareUpper(a.Subject, b.Subject);
    case TListColumn::From: return CompareUpper(a.FromAddresses(), b.FromAddresses());
    case TListColumn::To: return CompareUpper(a.ToAddresses(), b.ToAddresses());
    case TListColumn::DateTime: return a.DeliveredDate < b.DeliveredDate ? -1 : a.DeliveredDate > b.DeliveredDate;
    case TListColumn::Size: return a.FileSize < b.FileSize ? -1 : a.FileSize > b.FileSize;
    case TListColumn::Memo: return CompareUpper(a.Memo, b.Memo);
  }
  return 0;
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
  std::sort(items.begin(), items.end(), [&](const TViewItem* a, const TViewItem* b) {
    int c = CompareBy(column, *a, *b);
    if (c != 0) return descending ? c > 0 : c < 0;
    if (column == TListColumn::Memo) return a->DeliveredDate > b->DeliveredDate;
    return false;
  });
}

bool ColumnStateIsDescending(TListColumn column, int state) {
  bool stateOneDescending = column == TListColumn::Subject || column == TListColumn::From || column == TListColumn::To;
  return state == 1 ? stateOneDescending : !stateOneDescending;
}

}  // namespace brevilo
