// brevilo-cli tree: shows or edits the folder tree of a mail folder. Node
// paths are node names joined by "/". Every change is written back at once.
#include <iostream>

#include "cli/CliCommand.h"
#include "cli/StoreRows.h"
#include "mail/MailDate.h"
#include "mail/TextCompare.h"

namespace brevilo::cli {
namespace {

// Shared by both usage errors and by the registered help line.
const char* kUsage = "tree FOLDER [--add PATH | --delete PATH | --rename PATH NEW | --put PATH FILE... | --which FILE]";

// Prints the children only, not node itself. Each line holds a name and its item count, indented
// two spaces per depth. The caller passes depth 1, so the first level sits two spaces in.
void PrintTree(const TFilterNode& node, int depth) {
  for (const auto& child : node.Children) {
    std::cout << std::string(static_cast<size_t>(depth) * 2, ' ') << child->Name << " (" << child->Items.size()
              << ")\n";
    PrintTree(*child, depth + 1);
  }
}

// "A/B/C" gives "A/B", and "C" gives "", which NodeByPath resolves to the root.
std::string ParentPath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash);
}

// "A/B/C" gives "C"; a path with no slash is returned whole.
std::string LastName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only '/' counts as a separator: "/mail/x.eml" gives "x.eml".
std::string BaseName(const std::string& path) { return LastName(path); }

int Run(const TCliArgs& input) {
  TCliArgs args = input;
  std::string add, del, which, rename, put;
  bool hasAdd = TakeOption(args, "--add", add);
  bool hasDelete = TakeOption(args, "--delete", del);
  bool hasWhich = TakeOption(args, "--which", which);
  bool hasRename = TakeOption(args, "--rename", rename);
  bool hasPut = TakeOption(args, "--put", put);
  // Adding the bools counts the actions given: at most one is allowed, and a folder is required.
  if (hasAdd + hasDelete + hasWhich + hasRename + hasPut > 1 || args.empty())
    return Fail(std::string("usage: ") + kUsage);
  std::string folder = args[0];
  args.erase(args.begin());
  // --rename needs exactly one new name and --put at least one file; every other mode takes no
  // extra arguments.
  if ((hasRename && args.size() != 1) || (hasPut && args.empty()) || (!hasRename && !hasPut && !args.empty()))
    return Fail(std::string("usage: ") + kUsage);

  // Headers are not read here; the --which branch loads its one message itself.
  auto open = OpenStore(folder, false);
  if (!open) return 1;
  TMailStore& store = open->store;

  if (hasAdd) {
    TFilterNode* parent = NodeByPath(store.Root, ParentPath(add));
    if (!parent) return Fail("no tree node " + ParentPath(add));
    // For example, "A/" has an empty last name and is refused.
    if (!AddChildNode(parent, LastName(add))) return Fail("a node needs a name");
  } else if (hasDelete || hasRename || hasPut) {
    const std::string& path = hasDelete ? del : hasRename ? rename : put;
    // An empty path is refused rather than resolved to the root, so the root cannot be deleted,
    // renamed or filled.
    TFilterNode* node = path.empty() ? nullptr : NodeByPath(store.Root, path);
    if (!node) return Fail("no tree node " + path);
    if (hasDelete) DeleteNode(node);
    if (hasRename) RenameNode(node, args[0]);
    if (hasPut) {
      std::vector<std::string> names;
      for (const auto& file : args) names.push_back(BaseName(file));
      size_t added = PutMessagesInNode(node, nullptr, names, false);
      // Prints the number of messages added.
      std::cout << added << "\n";
    }
  } else if (hasWhich) {
    std::string name = BaseName(which);
    TViewItem* found = nullptr;
    for (const auto& item : store.AllItems())
      if (AsciiEqualsIgnoreCase(TMailStore::NameOf(*item), name)) found = item.get();
    if (!found) return Fail("no message " + name + " in " + store.CurrentFolder);
    found->Load(false);
    std::cout << WhichNodesReport(store.Root, name, found->Subject, found->FromAddresses(),
                                  FormatDateTime(found->DeliveredDate))
              << "\n";
    return 0;
  } else {
    // The root line counts all items and is followed by the fixed others entry.
    std::cout << kRootNodeName << " (" << store.AllItems().size() << ")\n  " << kOthersEntryText << "\n";
    PrintTree(store.Root, 1);
    return 0;
  }
  // Reached only by add, delete, rename and put, because --which and the listing return earlier.
  if (!store.SaveTree(false)) return Fail("cannot write " + store.CurrentFolder + kTreeFileName);
  return 0;
}

TCliRegistrar registrar({"tree", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
