// What a view of the store is told when single items come, change or go, with
// their places, so that it inserts or repaints rows instead of starting over.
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
  virtual void ItemAdded(TViewItem* item, size_t index, std::optional<size_t> shownRow) = 0;
  // item's fields were read again; it kept its place.
  virtual void ItemChanged(TViewItem* item, std::optional<size_t> shownRow) = 0;
  // The items are about to be destroyed (empty: every item, on a reload).
  virtual void ItemsRemoved(const std::vector<TViewItem*>& items) = 0;
};

}  // namespace brevilo
