// Arbitrary bytes as an HTML part: the text form and the screened display copy.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/FuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brevilo::fuzz::HtmlPart(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
