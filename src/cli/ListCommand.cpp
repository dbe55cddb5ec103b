// brevilo-cli list: the message list of a mail folder (or archive) after every
// header is loaded, narrowed to a tree entry and optionally sorted by a column.
#include <iostream>

#include "cli/CliCommand.h"
#include "cli/StoreRows.h"
#include "store/ListSort.h"

namespace brevilo::cli {
namespace {

const char* kUsage = "list FOLDER [--node PATH] [--recursive] [--others] [--sort COLUMN[,desc]] [--json]";

int Run(const TCliArgs& input) {
  TCliArgs args = input;
  bool json = TakeFlag(args, "--json");
  bool recursive = TakeFlag(args, "--recursive");
  bool others = TakeFlag(args, "--others");
  std::string nodePath, sort;
  bool hasNode = TakeOption(args, "--node", nodePath);
  TakeOption(args, "--sort", sort);
  // Exactly one folder argument is allowed, and --node and --others exclude each other.
  if (args.size() != 1 || (hasNode && others)) return Fail(std::string("usage: ") + kUsage);

  std::optional<TListColumn> column;
  bool descending = false;
  // The sort value splits at the first comma. "COLUMN,desc" sorts descending, a bare "COLUMN"
  // sorts ascending, and any direction other than asc or desc is refused.
  if (!sort.empty()) {
    std::string caption = sort;
    size_t comma = sort.find(',');
    if (comma != std::string::npos) {
      caption = sort.substr(0, comma);
      std::string direction = sort.substr(comma + 1);
      if (direction != "desc" && direction != "asc") return Fail("sort direction must be asc or desc: " + direction);
      descending = direction == "desc";
    }
    column = ListColumnByCaption(caption);
    if (!column) return Fail("[" + caption + "] のソートに対応していません");
  }

  auto open = OpenStore(args[0], true);
  if (!open) return 1;
  TMailStore& store = open->store;
  store.Recursive = recursive;
  // With neither --others nor --node, the selection the store opened with is listed, with the
  // recursive flag still applied.
  if (others) {
    store.RefreshSelection(OthersEntry());
  } else if (hasNode) {
    TFilterNode* node = NodeByPath(store.Root, nodePath);
    if (!node) return Fail("no tree node " + nodePath);
    store.RefreshSelection(EntryForNode(node));
  }
  // Without --sort, rows are printed in the store's own order.
  if (!column) {
    PrintRows(store.ShownItems(), json);
    return 0;
  }
  // Sorting works on this local vector of pointers; the store's items are only reordered here, in
  // the copy.
  std::vector<TViewItem*> rows = store.ShownItems();
  SortItemsByColumn(rows, *column, descending);
  PrintRows(rows, json);
  return 0;
}

TCliRegistrar registrar({"list", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
