// brevilo-cli header FILE [FIELD...]: a stored message's header fields, decoded.
#include <sys/stat.h>

#include <iostream>

#include "cli/CliCommand.h"
#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo::cli {
namespace {

// Fields folded between encoded words or inside addresses lose the fold's
// space between two encoded words only; everything else keeps a space.
bool JoinsWithSpace(const std::string& field) {
  static const char* const direct[] = {"Subject:", "From:", "Sender:", "To:", "CC:",
                                       "Reply-To:", "Message-Id:", "In-Reply-To:"};
  for (const char* name : direct)
    if (AsciiEqualsIgnoreCase(field, name)) return false;
  return true;
}

int RunHeader(const TCliArgs& given) {
  TCliArgs args = given;
  const bool raw = TakeFlag(args, "--raw");
  const bool json = TakeFlag(args, "--json");
  if (args.empty()) return Fail("usage: header FILE [FIELD:...] [--raw] [--json]");
  const std::string path = args[0];
  std::vector<std::string> fields(args.begin() + 1, args.end());
  if (fields.empty()) fields = {"Subject:", "From:", "To:", "Cc:", "Date:"};
  for (auto& field : fields)
    if (field.empty() || field.back() != ':') field += ':';

  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return Fail("cannot open " + path);
  if (!S_ISREG(st.st_mode)) return Fail(path + " is not a file");
  const std::string header = ReadHeaderBlock(path);
  if (header.empty()) return Fail(path + " has no header block (no blank line after the header)");

  const THeaderLines lines = SplitHeaderLines(header);
  std::string out = json ? "{" : "";
  for (size_t i = 0; i < fields.size(); ++i) {
    const std::string& field = fields[i];
    std::string value = FindHeader(lines, field, JoinsWithSpace(field));
    if (!raw) value = DecodeHeaderText(value);
    const std::string name = field.substr(0, field.size() - 1);
    if (json) {
      // JSON must be valid UTF-8 whatever the message holds.
      if (i > 0) out += ",";
      out += JsonString(name) + ":" + JsonString(Utf16ToUtf8(Utf8ToUtf16(value)));
    } else {
      out += field + " " + value + "\n";
    }
  }
  if (json) out += "}\n";
  std::cout << out;
  return 0;
}

const TCliRegistrar registrar({"header", "header FILE [FIELD:...] [--raw] [--json]  decoded header fields of a message",
                               RunHeader});

}  // namespace
}  // namespace brevilo::cli
