// Fuzz target: see brevilo::fuzz::ServerReply.
#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzBodies.h"

// Passes the raw bytes and their length to ServerReply; libFuzzer expects 0 for every input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brevilo::fuzz::ServerReply({reinterpret_cast<const char*>(data), size});
  return 0;
}
