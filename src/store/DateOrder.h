// Newest-first order of delivery dates as numbers: the sort at the end of
// loading a folder, on the UI thread or on a helper.
#pragma once
#include <cstdint>
#include <vector>

namespace brevilo {

struct TDateKey {
  std::uint64_t key;
  std::uint32_t index;
};

// A delivery date as a number that orders newest first.
std::uint64_t NewestFirstKey(double date);
// The indexes of keys sorted by key, equal keys in their order.
std::vector<std::uint32_t> RadixOrder(std::vector<TDateKey> keys);

}  // namespace brevilo
