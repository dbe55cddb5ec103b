#include "store/ListSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace brevilo;

namespace {

std::vector<std::string> Order(std::vector<TViewItem>& items, TListColumn column, bool descending) {
  std::vector<TViewItem*> list;
  for (auto& item : items) list.push_back(&item);
  SortItemsByColumn(list, column, descending);
  std::vector<std::string> names;
  for (const TViewItem* item : list) names.push_back(item->FileName);
  return names;
}

TViewItem Item(const char* name, const char* subject, const char* memo, double date, std::int64_t size) {
  TViewItem item(name);
  item.LoadState = 1;
  item.Subject = subject;
  item.Memo = memo;
  item.DeliveredDate = date;
  item.FileSize = size;
  return item;
}

}  // namespace

TEST(ListSort, ColumnOrders) {
  std::vector<TViewItem> items{
      Item("1", "beta", "b", 3, 10),
      Item("2", "Alpha", "a", 1, 300),
      Item("3", "_under", "b", 2, 20),
      Item("4", "\xE3\x81\x82", "a", 4, 5),  // non-ASCII compares by its bytes
  };
  // "_" (0x5F) sorts after the upper-cased letters, before the UTF-8 lead byte.
  EXPECT_EQ(Order(items, TListColumn::Subject, false), (std::vector<std::string>{"2", "1", "3", "4"}));
  EXPECT_EQ(Order(items, TListColumn::Size, true), (std::vector<std::string>{"2", "3", "1", "4"}));
  EXPECT_EQ(Order(items, TListColumn::DateTime, false), (std::vector<std::string>{"2", "3", "1", "4"}));
  // Equal memos: newest first in both directions.
  EXPECT_EQ(Order(items, TListColumn::Memo, false), (std::vector<std::string>{"4", "2", "1", "3"}));
  EXPECT_EQ(Order(items, TListColumn::Memo, true), (std::vector<std::string>{"1", "3", "4", "2"}));

  EXPECT_FALSE(ColumnStateIsDescending(TListColumn::DateTime, 1));
  EXPECT_TRUE(ColumnStateIsDescending(TListColumn::Subject, 1));
  EXPECT_FALSE(ColumnStateIsDescending(TListColumn::Subject, -1));
  EXPECT_TRUE(ColumnStateIsDescending(TListColumn::Size, -1));
  EXPECT_EQ(ListColumnByCaption("datetime"), TListColumn::DateTime);
  EXPECT_FALSE(ListColumnByCaption("Flags").has_value());
}

// Texts alike in their first bytes are told apart by the rest, letters fold
// past the eighth byte too, the address columns sort as shown, and rows with
// equal keys keep the order they had.
TEST(ListSort, LongTextsAddressesAndTies) {
  std::vector<TViewItem> items{
      Item("1", "Meeting minutes b", "", 1, 7),
      Item("2", "meeting minutes A", "", 2, 7),
      Item("3", "Meeting minutes", "", 3, 7),
      Item("4", "meeting minutes a", "", 4, 7),
  };
  items[0].From = "\"Zed\" <z@example.jp>";
  items[1].From = "\"Amy\" <a@example.jp>";
  items[2].From = "b@example.jp";
  items[3].From = "\"Amy\" <a@example.jp>";
  EXPECT_EQ(Order(items, TListColumn::Subject, false), (std::vector<std::string>{"3", "2", "4", "1"}));
  EXPECT_EQ(Order(items, TListColumn::Subject, true), (std::vector<std::string>{"1", "2", "4", "3"}));
  // As shown ("Amy<a@...>", "b@...", "Zed<z@...>"), not as stored (quotes first).
  EXPECT_EQ(Order(items, TListColumn::From, false), (std::vector<std::string>{"2", "4", "3", "1"}));
  EXPECT_EQ(Order(items, TListColumn::Size, true), (std::vector<std::string>{"1", "2", "3", "4"}));
}

// Against a plain comparison sort on texts built to share long beginnings,
// differ in case, hold 0 bytes and end at every length: the same order.
TEST(ListSort, MatchesAComparisonSortOnAlikeTexts) {
  std::mt19937 random(7);
  const std::string stems[] = {"", "Re: ", "Re: [ml-dev:0123] \xE8\xAD\xB0\xE4\xBA\x8B\xE9\x8C\xB2 No.", "re: [ML-DEV:0123] "};
  const std::string tails = std::string("aAbB09 \xE3\x81", 9) + std::string(1, '\0');
  std::vector<TViewItem> items;
  for (int i = 0; i < 3000; ++i) {
    std::string text = stems[random() % 4];
    for (int n = static_cast<int>(random() % 20); n > 0; --n) text += tails[random() % tails.size()];
    items.push_back(Item(std::to_string(i).c_str(), "", "", static_cast<double>(random() % 50), 1));
    items.back().Subject = text;
    items.back().Memo = text.substr(0, text.size() / 3);
  }
  const auto fold = [](std::string s) {
    for (char& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
  };
  for (bool descending : {false, true}) {
    for (TListColumn column : {TListColumn::Subject, TListColumn::Memo}) {
      SCOPED_TRACE(std::string(column == TListColumn::Memo ? "memo" : "subject") + (descending ? " desc" : " asc"));
      std::vector<TViewItem*> expected;
      for (auto& item : items) expected.push_back(&item);
      std::stable_sort(expected.begin(), expected.end(), [&](const TViewItem* a, const TViewItem* b) {
        const std::string x = fold((column == TListColumn::Memo ? a->Memo : a->Subject).str());
        const std::string y = fold((column == TListColumn::Memo ? b->Memo : b->Subject).str());
        // Plain std::string comparison is by unsigned bytes, shorter first.
        if (x != y) return descending ? x > y : x < y;
        if (column == TListColumn::Memo) return a->DeliveredDate > b->DeliveredDate;
        return false;
      });
      std::vector<std::string> want;
      for (const TViewItem* item : expected) want.push_back(item->FileName);
      EXPECT_EQ(Order(items, column, descending), want);
    }
  }
}
