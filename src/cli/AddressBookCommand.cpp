// brevilo-cli addressbook: search, groups, address translation and conversion to CSV.
#include <iostream>

#include "accounts/DataFolder.h"
#include "addressbook/AddressBook.h"
#include "cli/CliCommand.h"
#include "cli/CliDialogs.h"

namespace brevilo::cli {
namespace {

const char* kUsage =
    "usage: addressbook search [KEYWORDS...] [--group PATH] [--recursive] [--all-text] | groups | translate ADDRESS"
    " | convert [--output PATH] [--yes]";

// The offer to rewrite the book as UTF-8 is accepted only with --yes. An empty load result counts
// as failure.
bool Load(TAddressBook& book, TCliDialogs& dialogs) {
  book.OfferUtf8 = dialogs.assumeYes;  // rewrite only when asked to
  if (LoadAddressBook(book, dialogs, DataFolder()).empty()) {
    Fail("アドレス帳の読込み失敗: " + AddressBookPath(DataFolder()));
    return false;
  }
  return true;
}

int RunAddressBook(const TCliArgs& input) {
  TCliArgs args = input;
  if (!SetUpDataFolder(args)) return 1;
  // FromArgs removes --yes, --output and --password-fd before the sub-command word is taken.
  TCliDialogs dialogs = TCliDialogs::FromArgs(args);
  if (args.empty()) return Fail(kUsage);
  std::string sub = args[0];
  args.erase(args.begin());

  if (sub == "search") {
    std::string group;
    TakeOption(args, "--group", group);
    bool recursive = TakeFlag(args, "--recursive");
    bool allText = TakeFlag(args, "--all-text");
    std::string keywords;
    // The remaining words are joined with single spaces; with none left, the keywords are empty.
    for (const auto& a : args) keywords += (keywords.empty() ? "" : " ") + a;
    TAddressBook book;
    if (!Load(book, dialogs)) return 1;
    for (const auto& hit : SearchAddressBook(book, keywords, group, recursive, allText))
      std::cout << hit.Display << "\n";
    return 0;
  }
  // groups, translate and convert need exactly the argument count shown; any other count falls
  // through to the usage message.
  if (sub == "groups" && args.empty()) {
    TAddressBook book;
    if (!Load(book, dialogs)) return 1;
    for (const auto& item : book.GroupList) std::cout << item << "\n";
    return 0;
  }
  if (sub == "translate" && args.size() == 1) {
    TAddressBook book;
    if (!Load(book, dialogs)) return 1;
    std::cout << TranslateAddress(book, args[0]) << "\n";
    return 0;
  }
  // convert does not load the book here; its success decides the exit status.
  if (sub == "convert" && args.empty()) return ConvertAddressBookToCsv(dialogs, DataFolder()) ? 0 : 1;
  return Fail(kUsage);
}

const TCliRegistrar kAddressBook({"addressbook",
                                  "addressbook search KEYWORDS [--group PATH] [--recursive] [--all-text] | groups | "
                                  "translate ADDRESS | convert [--output PATH] [--yes] [--data-dir DIR]",
                                  RunAddressBook});

}  // namespace
}  // namespace brevilo::cli
