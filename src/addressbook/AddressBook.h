// The address book: "AddressBook.csv" (or the old line format
// "AddressBook.txt") in the data folder. The program reads it, offers a
// one-time rewrite as UTF-8 with BOM, searches it, and converts the old
// format to CSV. Nothing else is ever written back.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace brevilo {

class IUserDialogs;

enum class TAddressBookMode { None, Csv, Old };

// Text of the first group list item: no group selected.
inline constexpr const char* kNoGroupItem = "（指定無し）";
// Separator of several group paths in one CSV group field.
inline constexpr const char* kGroupSeparator = " ::: ";
// First line of a new CSV book.
inline constexpr const char* kCsvHeader = "DispName,Email,Group";

struct TAddressGroupNode {
  std::string Name;      // this level
  std::string FullPath;  // levels from the top joined by "/"
  std::vector<TAddressGroupNode> Children;  // in the order first met
};

// What the address window holds between loads.
struct TAddressBook {
  std::string Path;                  // file loaded, "" when none
  std::vector<std::string> Entries;  // one record each; the CSV header is entry 0
  TAddressBookMode Mode = TAddressBookMode::None;
  std::vector<TAddressGroupNode> Groups;  // top-level groups
  std::vector<std::string> GroupList;     // selector items: kNoGroupItem, then marker + " " + path
  bool OfferUtf8 = true;  // cleared when the user declines the rewrite
};

// Parent domain and the subdomains counted as the same when addresses are compared.
struct TDomainEquivalence {
  std::string Parent;
  std::vector<std::string> Subdomains;
  std::string MailingListSubdomain;  // never folded
  std::string WebHost;               // never folded
  std::vector<std::string> RoleNames;  // a local part holding one is never folded
};
// The built-in table (empty: no two different domains are equal).
const std::vector<TDomainEquivalence>& BuiltInDomainEquivalences();

// The CSV book when it exists, else the old-format book.
std::string AddressBookPath(const std::string& dataFolder);
std::string AddressBookPath();  // in the current data folder

// Loads the book into book (entries, mode, groups); returns the path loaded or "".
// Asks through dialogs whether to rewrite a book without UTF-8 BOM while book.OfferUtf8 is set.
std::string LoadAddressBook(TAddressBook& book, IUserDialogs& dialogs, const std::string& dataFolder);

// Fields of one entry: split at commas outside double quotes, quotes removed
// ("" inside quotes keeps one), the last field trimmed.
std::vector<std::string> SplitAddressFields(const std::string& entry);
// Entries of a book's lines: lines joined again where a quoted field holds a line break.
std::vector<std::string> CutAddressEntries(const std::vector<std::string>& lines);

// Builds the group tree and list from the entries and mode.
void BuildAddressGroups(TAddressBook& book);
// The group a selector item stands for ("" for the first item).
std::string GroupOfListItem(const std::string& item);

struct TAddressHit {
  std::string Display;  // CSV: "name<address>",groups; old format: the entry
  int Index = -1;       // into TAddressBook::Entries
};
// Entries matching all keywords (case, kana type and width ignored), in book order.
std::vector<TAddressHit> SearchAddressBook(const TAddressBook& book, const std::string& keywords,
                                           const std::string& group, bool recursive, bool allText);

// The listable entries of a book with their texts folded once, so that a
// search while the user types only compares (build it again after each load).
struct TAddressSearchIndex {
  struct TRow {
    TAddressHit Hit;
    std::vector<std::string> GroupPaths;  // CSV: the group column's paths; old format: "/" fields without "/"
    std::u16string FoldedDisplay;
    std::u16string FoldedEntry;
  };
  std::vector<TRow> Rows;
};
TAddressSearchIndex BuildAddressSearchIndex(const TAddressBook& book);
// The same result as SearchAddressBook on the book the index was built from.
std::vector<TAddressHit> SearchAddressBook(const TAddressSearchIndex& index, const std::string& keywords,
                                           const std::string& group, bool recursive, bool allText);

// Names and addresses of the listable entries, each once, in book order (search completion).
std::vector<std::string> AddressCompletionCandidates(const TAddressBook& book);

// The typed address in the book's form, or the entry unchanged when the book lacks it.
std::string TranslateAddress(const TAddressBook& book, const std::string& entry,
                             const std::vector<TDomainEquivalence>& table = BuiltInDomainEquivalences());
// The domain an address counts under (lower case).
std::string NormalizeDomain(const std::string& local, const std::string& domain,
                            const std::vector<TDomainEquivalence>& table);

// The old-format book as CSV lines (header first).
std::vector<std::string> OldAddressBookToCsv(const std::vector<std::string>& oldLines);
// Converts the old-format book, asking for the target through dialogs. True when written.
bool ConvertAddressBookToCsv(IUserDialogs& dialogs, const std::string& dataFolder);

// Creates the CSV (or old-format) book when missing; returns its path ("" when it cannot be made).
std::string CreateAddressBookFile(const std::string& dataFolder, bool csv);

}  // namespace brevilo
