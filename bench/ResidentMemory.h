// The process's resident size and heap, for the benchmarks that report
// memory per item.
#pragma once
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "mail/BlockArena.h"

namespace brevilo::bench {

inline long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f && std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (f) std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

// The most the process has been resident so far (VmHWM), in bytes.
inline long PeakResidentBytes() {
  long kib = 0;
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib * 1024;
}

// Bytes the heap has handed out, with the block arena the items and their
// texts live in.
inline size_t HeapBytes() { return mallinfo2().uordblks + block_arena::MappedBytes(); }

}  // namespace brevilo::bench
