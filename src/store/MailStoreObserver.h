// What a view of the store (or any list holding its items) is told when items
// come, change or go, with their places, so that it inserts or repaints rows
// instead of starting over. Each call has an empty default: an observer takes
// the news it needs.
#pragma once
#include <cstddef>
#include <optional>
#include <vector>

#include "mail/ViewItem.h"

namespace brevilo {

class IMailStoreObserver {
 public:
  virtual ~IMailStoreObserver() = default;
  // item is now AllItems()[index]; shownRow: its row in ShownItems when the
  // selection shows it (the rows from there on moved down by one).
  virtual void ItemAdded(TViewItem* item, size_t index, std::optional<size_t> shownRow) {
    (void)item, (void)index, (void)shownRow;
  }
  // item's fields were read again; it kept its place.
  virtual void ItemChanged(TViewItem* item, std::optional<size_t> shownRow) { (void)item, (void)shownRow; }
  // The items are about to be destroyed (empty: every item, on a reload);
  // lists holding them drop them now.
  virtual void ItemsRemoved(const std::vector<TViewItem*>& items) { (void)items; }
};

}  // namespace brevilo
