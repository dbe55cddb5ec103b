// The process's resident size, for the benchmarks that report memory per item.
#pragma once
#include <unistd.h>

#include <cstdio>

namespace brevilo::bench {

inline long ResidentBytes() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f && std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (f) std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace brevilo::bench
