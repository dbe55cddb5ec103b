// Memory for the many small blocks a folder's list items keep (their text
// blocks, the items themselves), taken from 2 MB chunks the kernel is asked
// to back with huge pages.
//
// A folder of a million messages touches some 600 MB of new memory while its
// headers load. In 4 KB pages that is 150,000 page faults, and on a virtual
// machine each costs about 10 µs: more than a second of the load. A huge page
// takes one fault for 512 of them.
//
// Each thread fills a chunk of its own from the front; a block is never moved
// or reused. A chunk counts its live blocks and goes back to the system when
// the last one is freed, from any thread. Space freed in the middle of a
// chunk stays unused until the whole chunk goes: right for items, which come
// and go together with their folder.
#pragma once
#include <cstddef>

namespace brevilo::block_arena {

// At least `bytes` bytes, aligned to 8; throws std::bad_alloc when the
// system has no memory left. Safe from any thread.
void* Allocate(std::size_t bytes);
// Gives back a block from Allocate (null is ignored), from any thread.
void Free(void* block) noexcept;

// Chunks currently mapped, and their bytes: for tests, and for measuring
// memory beside the heap's own figures.
std::size_t MappedChunks() noexcept;
std::size_t MappedBytes() noexcept;

}  // namespace brevilo::block_arena
