// Parses arbitrary bytes as a message and runs the text and name searches.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mail/MimePart.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brevilo;
  TMimePart root;
  TMimePartBuilder builder(root);
  builder.Parse(reinterpret_cast<const char*>(data), size);
  std::string text;
  root.FirstText(text, true);
  root.FirstHtml(text, true);
  std::vector<std::string> names;
  root.CollectFileNames(names, true);
  for (const std::string& name : names) AttachmentSaveName(name);
  MimeTreeOf(root);
  return 0;
}
