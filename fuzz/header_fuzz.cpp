// Arbitrary bytes as a header block: field lookup, parameters, decoding of
// field values, address lists and dates, with a few invariants checked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/Address.h"
#include "mail/HeaderAccess.h"
#include "mail/MailDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brevilo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  size_t headerEnd = 0, bodyStart = 0;
  if (FindHeaderBlockEnd(bytes, headerEnd, bodyStart) && (headerEnd > bodyStart || bodyStart > size)) std::abort();
  const std::string block = HeaderBlockOf(bytes);
  if (block.size() > size) std::abort();

  // The whole input too, so that lines without a blank line after them are reached.
  const THeaderLines lines = SplitHeaderLines(bytes);
  for (const char* field : {"Subject:", "From:", "To:", "Content-Type:", "Date:"}) {
    const std::string value = FindHeader(lines, field, false);
    DecodeHeaderText(value);
    DecodeAddressList(value);
    FindHeader(lines, field, true);
  }
  HeaderParam(lines, "Content-Type", "boundary");
  HeaderParam(lines, "Content-Disposition:", "name");
  MailDate(lines, true);
  TCalendar utc;
  ParseReceivedDate(bytes, utc);
  ParseDateField(bytes);

  // The raw input as one field value.
  DecodeHeaderText(bytes);
  const std::string stored = DecodeAddressList(bytes);
  std::vector<std::string> entries;
  SplitQuoted(',', entries, stored, true);
  for (const std::string& entry : entries) {
    TMailAddress address;
    if (ParseAddress(entry, address)) FormatAddress(address.name, address.local, address.domain);
  }
  Base64DecodeLines(bytes);
  QDecode(bytes, true);
  return 0;
}
