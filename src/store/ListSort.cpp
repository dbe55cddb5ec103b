#include "store/ListSort.h"

#include <algorithm>
#include <cstdint>
#include <string>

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

// The first eight bytes folded like CompareUpper, as a number that orders
// like them (a shorter text is padded with 0).
std::uint64_t UpperPrefix(std::string_view text) {
  std::uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 32);
    key = (key << 8) | c;
  }
  return key;
}

// Reorders items as the sorted keys say.
template <typename TKey>
void Permute(std::vector<TViewItem*>& items, const std::vector<TKey>& keys) {
  std::vector<TViewItem*> sorted;
  sorted.reserve(items.size());
  for (const TKey& k : keys) sorted.push_back(items[k.index]);
  items.swap(sorted);
}

// Text columns: the texts and their prefixes sit in arrays of their own, so
// that a comparison touches no item; sorting a million rows by chasing each
// item's string took seconds. Equal texts keep their order.
void SortByText(std::vector<TViewItem*>& items, TListColumn column, bool descending) {
  std::vector<std::string> displayForms;  // From / To as the list shows them, for this sort only
  std::vector<std::string_view> texts(items.size());
  if (column == TListColumn::From || column == TListColumn::To) displayForms.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const TViewItem& item = *items[i];
    switch (column) {
      case TListColumn::Subject: texts[i] = item.Subject; break;
      case TListColumn::Memo: texts[i] = item.Memo; break;
      case TListColumn::From: texts[i] = displayForms[i] = AddressListDisplayForm(item.From); break;
      case TListColumn::To: texts[i] = displayForms[i] = AddressListDisplayForm(item.To); break;
      default: break;
    }
  }
  struct TKey {
    std::uint64_t prefix;
    TDateTime delivered;  // the memo column's tie-break, newest first
    std::uint32_t index;
  };
  std::vector<TKey> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i)
    keys[i] = {UpperPrefix(texts[i]), items[i]->DeliveredDate, static_cast<std::uint32_t>(i)};
  const bool memo = column == TListColumn::Memo;
  std::sort(keys.begin(), keys.end(), [&](const TKey& a, const TKey& b) {
    int c = a.prefix == b.prefix ? CompareUpper(texts[a.index], texts[b.index]) : (a.prefix < b.prefix ? -1 : 1);
    if (c != 0) return descending ? c > 0 : c < 0;
    if (memo && a.delivered != b.delivered) return a.delivered > b.delivered;
    return a.index < b.index;
  });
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
    const TViewItem& item = *items[i];
    const double value = column == TListColumn::Size ? static_cast<double>(item.FileSize) : item.DeliveredDate;
    keys[i] = {value, static_cast<std::uint32_t>(i)};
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

bool ColumnStateIsDescending(TListColumn column, int state) {
  bool stateOneDescending = column == TListColumn::Subject || column == TListColumn::From || column == TListColumn::To;
  return state == 1 ? stateOneDescending : !stateOneDescending;
}

}  // namespace brevilo
