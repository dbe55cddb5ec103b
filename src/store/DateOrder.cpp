#include "store/DateOrder.h"

#include <algorithm>
#include <cstring>

namespace brevilo {

// A delivery date as a number that orders newest first.
std::uint64_t NewestFirstKey(double date) {
  std::uint64_t bits;
  std::memcpy(&bits, &date, sizeof bits);
  // Bit patterns that order like the doubles (negative ones reversed), then
  // inverted for newest first.
  bits = (bits >> 63) ? ~bits : bits | (1ULL << 63);
  return ~bits;
}

// Sorts by key, equal keys in their order: four stable passes of 16 bits,
// least significant first; a pass whose digit is the same for every key is
// skipped. Returns the indexes in sorted order.
std::vector<std::uint32_t> RadixOrder(std::vector<TDateKey> keys) {
  const size_t n = keys.size();
  std::vector<TDateKey> spare(n);
  std::vector<std::uint32_t> count(1 << 16);
  for (int shift = 0; n > 1 && shift < 64; shift += 16) {
    std::fill(count.begin(), count.end(), 0);
    for (const TDateKey& k : keys) ++count[(k.key >> shift) & 0xFFFF];
    if (count[(keys[0].key >> shift) & 0xFFFF] == n) continue;
    std::uint32_t sum = 0;
    for (auto& c : count) {
      const std::uint32_t here = c;
      c = sum;
      sum += here;
    }
    for (const TDateKey& k : keys) spare[count[(k.key >> shift) & 0xFFFF]++] = k;
    keys.swap(spare);
  }
  std::vector<std::uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = keys[i].index;
  return order;
}

}  // namespace brevilo
