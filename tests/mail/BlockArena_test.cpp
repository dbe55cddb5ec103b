#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "mail/BlockArena.h"

using namespace brevilo;

namespace {

struct TBlock {
  char* at;
  size_t size;
  char fill;
};

// Blocks made on a thread that has ended, kept and freed by another, give
// every chunk back; contents never overlap; a large block has its own
// mapping and gives it back at once.
TEST(BlockArena, BlocksOutliveTheirThreadAndEveryChunkGoesBackWithTheLastBlock) {
  const size_t before = block_arena::MappedChunks();
  std::vector<TBlock> blocks;
  std::thread maker([&] {
    // About 5 MB in blocks of 1 to 700 bytes: three chunks at least.
    for (size_t i = 0; i < 15000; ++i) {
      const size_t size = 1 + (i * 37) % 700;
      auto* at = static_cast<char*>(block_arena::Allocate(size));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
      const char fill = static_cast<char>('a' + i % 26);
      std::memset(at, fill, size);
      blocks.push_back({at, size, fill});
    }
  });
  maker.join();
  EXPECT_GE(block_arena::MappedChunks(), before + 3);

  for (const TBlock& b : blocks)
    for (size_t k = 0; k < b.size; ++k) ASSERT_EQ(b.at[k], b.fill);

  auto* large = static_cast<char*>(block_arena::Allocate(300 * 1024));
  std::memset(large, 'x', 300 * 1024);
  const size_t withLarge = block_arena::MappedChunks();
  block_arena::Free(large);
  EXPECT_EQ(block_arena::MappedChunks(), withLarge - 1);

  // Freed out of order, from this thread.
  for (size_t i = 0; i < blocks.size(); i += 2) block_arena::Free(blocks[i].at);
  for (size_t i = 1; i < blocks.size(); i += 2) block_arena::Free(blocks[i].at);
  EXPECT_EQ(block_arena::MappedChunks(), before);
  block_arena::Free(nullptr);
}

}  // namespace
