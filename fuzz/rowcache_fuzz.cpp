// Fuzz target: see brevilo::fuzz::RowCacheBytes.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzBodies.h"

// Passes the raw bytes and their length to RowCacheBytes; libFuzzer expects 0 for every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brevilo::fuzz::RowCacheBytes({reinterpret_cast<const char*>(data), size});
  return 0;
}
