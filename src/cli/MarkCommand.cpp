// brevilo-cli mark FILE --read | --unread | --priority high|normal | --memo TEXT:
// the main window's header rewrites of a stored message. The file keeps its
// delivery date as time stamps.
#include <iostream>

#include "cli/CliCommand.h"
#include "mail/HeaderRewrite.h"
#include "mail/ViewItem.h"

namespace brevilo::cli {
namespace {

struct TRewrite {
  std::string field;
  std::string value;
};

int RunMark(const TCliArgs& given) {
  TCliArgs args = given;
  const char* usage = "usage: mark FILE --read | --unread | --priority high|normal | --memo TEXT";
  std::vector<TRewrite> rewrites;
  const bool read = TakeFlag(args, "--read");
  const bool unread = TakeFlag(args, "--unread");
  if (read && unread) return Fail("--read and --unread exclude each other");
  if (read) rewrites.push_back({"UnOpened:", ""});
  if (unread) rewrites.push_back({"UnOpened:", "Yes"});
  std::string priority;
  if (TakeOption(args, "--priority", priority)) {
    if (priority == "high") {
      rewrites.push_back({"X-Priority:", "1"});
    } else if (priority == "normal") {
      rewrites.push_back({"X-Priority:", "3"});
    } else {
      return Fail("--priority takes high or normal");
    }
  }
  std::string memo;
  if (TakeOption(args, "--memo", memo)) rewrites.push_back({"Memo:", std::string(TrimBytes(memo))});
  if (args.size() != 1 || rewrites.empty()) return Fail(usage);
  const std::string& path = args[0];

  // The delivery date comes from the header as it stands; a file whose header
  // cannot be found is left alone by the rewrite below.
  THeaderLines lines = SplitHeaderLines(ReadHeaderBlock(path));
  TDateTime delivered = 0;
  if (!lines.empty()) {
    TViewItem item(path);
    item.LoadFromHeader(lines);
    delivered = item.DeliveredDate;
  }
  for (const auto& r : rewrites)
    if (!RewriteHeaderField(path, r.field, r.value, false, delivered))
      return Fail("cannot update \"" + r.field.substr(0, r.field.size() - 1) + "\" in " + path);
  return 0;
}

const TCliRegistrar kMark({"mark", "mark FILE --read | --unread | --priority high|normal | --memo TEXT",
                           RunMark});

}  // namespace
}  // namespace brevilo::cli
