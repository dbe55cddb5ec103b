#include "mail/BlockArena.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

// Under AddressSanitizer a chunk's free space is poisoned, and each block
// keeps its size just before it so that freeing can poison it again: a read
// past a block or after its free is reported as on the heap.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define BREVILO_POISON(at, size) ASAN_POISON_MEMORY_REGION(at, size)
#define BREVILO_UNPOISON(at, size) ASAN_UNPOISON_MEMORY_REGION(at, size)
constexpr std::size_t kSizeBefore = 8;
#else
#define BREVILO_POISON(at, size) ((void)(at), (void)(size))
#define BREVILO_UNPOISON(at, size) ((void)(at), (void)(size))
constexpr std::size_t kSizeBefore = 0;
#endif

namespace brevilo::block_arena {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
// A block larger than this gets a mapping of its own, so that a chunk is
// never mostly left empty by one large block.
constexpr std::size_t kLargestShared = std::size_t{64} << 10;

// At the start of every chunk: the chunk's block address rounded down to
// kChunkBytes finds it.
struct alignas(64) TChunk {
  // Live blocks, plus one while a thread still fills the chunk.
  std::atomic<std::size_t> live;
  std::size_t mappedBytes;
};

std::atomic<std::size_t> mappedChunks{0};
std::atomic<std::size_t> mappedBytes{0};

std::size_t RoundUp(std::size_t n, std::size_t to) { return (n + to - 1) & ~(to - 1); }

// A mapping of `bytes` that starts on a kChunkBytes boundary.
TChunk* MapChunk(std::size_t bytes) {
  const std::size_t slack = kChunkBytes;
  void* raw = mmap(nullptr, bytes + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto begin = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = RoundUp(begin, kChunkBytes);
  if (aligned > begin) munmap(raw, aligned - begin);
  const std::uintptr_t tail = aligned + bytes;
  if (begin + bytes + slack > tail) munmap(reinterpret_cast<void*>(tail), begin + bytes + slack - tail);
  void* at = reinterpret_cast<void*>(aligned);
  // Only a hint: without transparent huge pages the chunk is ordinary pages.
  if (bytes == kChunkBytes) madvise(at, bytes, MADV_HUGEPAGE);
  BREVILO_POISON(static_cast<char*>(at) + sizeof(TChunk), bytes - sizeof(TChunk));
  auto* chunk = new (at) TChunk{};
  chunk->live.store(1, std::memory_order_relaxed);
  chunk->mappedBytes = bytes;
  mappedChunks.fetch_add(1, std::memory_order_relaxed);
  mappedBytes.fetch_add(bytes, std::memory_order_relaxed);
  return chunk;
}

void Unref(TChunk* chunk) noexcept {
  if (chunk->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const std::size_t bytes = chunk->mappedBytes;
  chunk->~TChunk();
  BREVILO_UNPOISON(chunk, bytes);
  munmap(chunk, bytes);
  mappedChunks.fetch_sub(1, std::memory_order_relaxed);
  mappedBytes.fetch_sub(bytes, std::memory_order_relaxed);
}

// The chunk this thread fills. Its own reference goes when the thread ends.
struct TFilling {
  TChunk* chunk = nullptr;
  std::size_t used = 0;
  ~TFilling() {
    if (chunk) Unref(chunk);
    chunk = nullptr;
  }
};
thread_local TFilling filling;

}  // namespace

void* Allocate(std::size_t size) {
  const std::size_t bytes = kSizeBefore + RoundUp(size == 0 ? 1 : size, 8);
  char* block;
  if (bytes > kLargestShared) {
    TChunk* own = MapChunk(RoundUp(sizeof(TChunk) + bytes, static_cast<std::size_t>(getpagesize())));
    block = reinterpret_cast<char*>(own) + sizeof(TChunk);
  } else {
    if (!filling.chunk || filling.used + bytes > kChunkBytes) {
      TChunk* fresh = MapChunk(kChunkBytes);
      if (filling.chunk) Unref(filling.chunk);
      filling.chunk = fresh;
      filling.used = sizeof(TChunk);
    }
    filling.chunk->live.fetch_add(1, std::memory_order_relaxed);
    block = reinterpret_cast<char*>(filling.chunk) + filling.used;
    filling.used += bytes;
  }
  if constexpr (kSizeBefore > 0) {
    BREVILO_UNPOISON(block, kSizeBefore);
    std::memcpy(block, &size, sizeof size);
    BREVILO_POISON(block, kSizeBefore);
  }
  BREVILO_UNPOISON(block + kSizeBefore, size);
  return block + kSizeBefore;
}

void Free(void* block) noexcept {
  if (!block) return;
  if constexpr (kSizeBefore > 0) {
    char* start = static_cast<char*>(block) - kSizeBefore;
    std::size_t size;
    BREVILO_UNPOISON(start, kSizeBefore);
    std::memcpy(&size, start, sizeof size);
    BREVILO_POISON(start, kSizeBefore + size);
  }
  const auto at = reinterpret_cast<std::uintptr_t>(block);
  Unref(reinterpret_cast<TChunk*>(at & ~(kChunkBytes - 1)));
}

std::size_t MappedChunks() noexcept { return mappedChunks.load(std::memory_order_relaxed); }
std::size_t MappedBytes() noexcept { return mappedBytes.load(std::memory_order_relaxed); }

}  // namespace brevilo::block_arena
