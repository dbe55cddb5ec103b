// brevilo-cli search: the search window's criteria over the messages of a
// mail folder (or of one tree node), printing the matches as list rows.
#include <iostream>

#include "accounts/DataFolder.h"
#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"
#include "cli/StoreRows.h"
#include "store/IndexedSearch.h"
#include "store/SearchIndex.h"

namespace brevilo::cli {
namespace {

const char* kUsage =
    "search FOLDER [--from K] [--to K] [--subject K] [--body K] [--attachment K] [--memo K] [--header K] "
    "[--unread|--read] [--priority high|other] [--first|--reply] [--replied|--not-replied] [--case] [--kana] "
    "[--width] [--no-wildcard] [--node PATH] [--recursive] [--json] [--no-index] [--data-dir DIR]";

int Run(const TCliArgs& input) {
  TCliArgs args = input;
  using C = TSearchCriteria;
  C c;
  TakeOption(args, "--from", c.fromKeywords);
  TakeOption(args, "--to", c.toKeywords);
  TakeOption(args, "--subject", c.subjectKeywords);
  TakeOption(args, "--memo", c.memoKeywords);
  TakeOption(args, "--header", c.headerKeywords);
  // The search window has two subject-like boxes; body and attachment names
  // go to the second one, each alone or together.
  std::string body, attachment;
  TakeOption(args, "--body", body);
  TakeOption(args, "--attachment", attachment);
  if (!body.empty() && !attachment.empty() && body != attachment)
    return Fail("--body and --attachment search the same box: give one keyword text");
  c.textKeywords = body.empty() ? attachment : body;
  c.textMask = (body.empty() ? 0u : unsigned(SearchBody)) | (attachment.empty() ? 0u : unsigned(SearchAttachmentNames));

  bool unread = TakeFlag(args, "--unread"), read = TakeFlag(args, "--read");
  bool first = TakeFlag(args, "--first"), reply = TakeFlag(args, "--reply");
  bool replied = TakeFlag(args, "--replied"), notReplied = TakeFlag(args, "--not-replied");
  if ((unread && read) || (first && reply) || (replied && notReplied)) return Fail(std::string("usage: ") + kUsage);
  if (unread) c.readState = C::TReadState::Unread;
  if (read) c.readState = C::TReadState::Read;
  if (first) c.firstMail = C::TFirstMail::First;
  if (reply) c.firstMail = C::TFirstMail::Reply;
  if (replied) c.replied = C::TReplied::Replied;
  if (notReplied) c.replied = C::TReplied::NotReplied;
  std::string priority;
  if (TakeOption(args, "--priority", priority)) {
    if (priority == "high")
      c.priority = C::TPriority::High;
    else if (priority == "other")
      c.priority = C::TPriority::Other;
    else
      return Fail("--priority takes high or other");
  }
  c.caseSensitive = TakeFlag(args, "--case");
  c.kanaSensitive = TakeFlag(args, "--kana");
  c.widthSensitive = TakeFlag(args, "--width");
  c.useWildcards = !TakeFlag(args, "--no-wildcard");
  bool json = TakeFlag(args, "--json");
  bool useIndex = !TakeFlag(args, "--no-index");
  if (!SetUpDataFolder(args)) return 1;
  bool recursive = TakeFlag(args, "--recursive");
  std::string nodePath;
  bool hasNode = TakeOption(args, "--node", nodePath);
  if (args.size() != 1) return Fail(std::string("usage: ") + kUsage);

  // Loaded as the window has it when a search starts: newest delivery first.
  auto open = OpenStore(args[0], true);
  if (!open) return 1;
  TMailStore& store = open->store;
  store.Recursive = recursive;
  if (hasNode) {
    TFilterNode* node = NodeByPath(store.Root, nodePath);
    if (!node) return Fail("no tree node " + nodePath);
    store.RefreshSelection(EntryForNode(node));
  }
  // The folder's index is brought up to date first (the first search of a
  // folder builds it); without one the files are read as before.
  TSearchIndex index;
  if (useIndex && !store.ArchiveMode && index.Open(SearchIndexFolder(DataFolder()), store.CurrentFolder)) {
    TIndexUpdateResult updated = index.Update();
    if (!updated.ok) std::cerr << "検索インデックスを更新できません (" << updated.error << ")。ファイルを読んで検索します。\n";
  }
  TSearchOutcome outcome =
      RunIndexedSearch(store, store.ShownItems(), c, "", &index, {}, open->archives.MimeReader());
  PrintRows(outcome.results, json);
  return 0;
}

TCliRegistrar registrar({"search", kUsage, Run});

}  // namespace
}  // namespace brevilo::cli
