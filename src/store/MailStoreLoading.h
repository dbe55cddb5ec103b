// What the listing side of the store (MailStore.cpp) and its background
// loading (MailStoreLoading.cpp) share.
#pragma once
#include <cstdint>
#include <future>
#include <vector>

#include "store/DateOrder.h"
#include "store/MailStore.h"

namespace brevilo {

struct TMailStore::TFinish {
  std::uint64_t generation = 0;  // itemsGeneration_ the keys were read at
  std::vector<TDateKey> keys;    // of the items before keys.size()
  std::vector<const TViewItem*> items;  // the same items, for the row cache
  bool sortStarted = false;
  std::future<std::vector<std::uint32_t>> sorted;  // the helper's, until taken
  std::vector<std::uint32_t> order;
};

}  // namespace brevilo
