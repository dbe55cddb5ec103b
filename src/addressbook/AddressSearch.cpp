// Searching the address book, putting typed addresses into the book's form,
// and converting the old line format to CSV.
#include <algorithm>
#include <unordered_set>

#include "accounts/DataFolder.h"
#include "addressbook/AddressBook.h"
#include "mail/Address.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "mail/UserDialogs.h"
#include "mail/Utf16.h"
#include "store/KeywordMatch.h"

namespace brevilo {
namespace {

// A prefix longer than s never matches, since compare then sees the shorter string.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// An entry needs both '@' and '.' somewhere in its text and must not begin with "<<" or ">>";
// "a@b" without a dot is not listed.
bool IsListable(const std::string& text) {
  if (text.find('@') == std::string::npos || text.find('.') == std::string::npos) return false;
  return !StartsWith(text, "<<") && !StartsWith(text, ">>");
}

// Unlike SplitOn's callers in BuildAddressGroups, an empty field here gives one empty path rather
// than none.
std::vector<std::string> SplitGroups(const std::string& field) {
  std::vector<std::string> out;
  const std::string sep = kGroupSeparator;
  size_t start = 0;
  for (;;) {
    size_t pos = field.find(sep, start);
    out.push_back(field.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) return out;
    start = pos + sep.size();
  }
}

// An index past the end reads as "", so short rows need no checks.
std::string Field(const std::vector<std::string>& fields, size_t i) { return i < fields.size() ? fields[i] : ""; }

// The first field exactly as written (quotes kept), trimmed.
std::string RawFirstField(const std::string& entry) {
  // Quotes only toggle the state and stay in the result, so a first field such as "N" <addr> keeps
  // its quotes for TranslateAddress to return as written.
  bool quoted = false;
  size_t end = entry.size();
  for (size_t i = 0; i < entry.size(); ++i) {
    if (entry[i] == '"') quoted = !quoted;
    if (entry[i] == ',' && !quoted) {
      end = i;
      break;
    }
  }
  size_t b = 0;
  while (b < end && static_cast<unsigned char>(entry[b]) <= 32) ++b;
  while (end > b && static_cast<unsigned char>(entry[end - 1]) <= 32) --end;
  return entry.substr(b, end - b);
}

// A CSV field in double quotes, inner quotes doubled so that it reads back the same.
std::string Quoted(const std::string& s) {
  // Each quote is doubled, so a"b becomes "a""b", which SplitAddressFields reads back as a"b.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// For each column, the first name is looked for in every header field before the second is tried,
// ignoring ASCII case, and the first field matching wins. All three lookups always run, and an
// index not found keeps whatever value it had, so callers use the indexes only when true comes
// back. kCsvHeader gives 0, 1, 2.
bool FindAddressColumns(const std::string& header, size_t& name, size_t& address, size_t& group) {
  auto fields = SplitAddressFields(header);
  auto find = [&](const char* first, const char* second, size_t& index) {
    for (const char* want : {first, second})
      for (size_t i = 0; i < fields.size(); ++i)
        if (AsciiEqualsIgnoreCase(fields[i], want)) {
          index = i;
          return true;
        }
    return false;
  };
  bool n = find("DispName", "Name", name);
  bool a = find("Email", "E-mail 1 - Value", address);
  bool g = find("Group", "Group Membership", group);
  return n && a && g;
}

// With this empty table NormalizeDomain only lowercases.
const std::vector<TDomainEquivalence>& BuiltInDomainEquivalences() {
  // No organisation's domains are built in.
  static const std::vector<TDomainEquivalence> table;
  return table;
}

// Table entries are tried in order and the first that folds wins. A domain folds to its entry's
// Parent only when it is one of the Subdomains, is neither the MailingListSubdomain nor the
// WebHost, and the local part holds none of '-', '_', '.' and contains no role name; every
// comparison is lowercased. With Parent P and Subdomains {S}, local "taro" at S gives P
// lowercased, while local "t.aro" keeps S lowercased.
std::string NormalizeDomain(const std::string& local, const std::string& domain,
                            const std::vector<TDomainEquivalence>& table) {
  std::string d = AsciiLower(domain);
  std::string l = AsciiLower(local);
  for (const auto& eq : table) {
    bool listed = std::any_of(eq.Subdomains.begin(), eq.Subdomains.end(),
                              [&](const std::string& s) { return AsciiLower(s) == d; });
    if (!listed) continue;
    if (d == AsciiLower(eq.MailingListSubdomain) || d == AsciiLower(eq.WebHost)) continue;
    if (l.find_first_of("-_.") != std::string::npos) continue;
    bool role = std::any_of(eq.RoleNames.begin(), eq.RoleNames.end(), [&](const std::string& r) {
      return !r.empty() && l.find(AsciiLower(r)) != std::string::npos;
    });
    if (role) continue;
    return AsciiLower(eq.Parent);
  }
  return d;
}

// Each row keeps its index into book.Entries, so a hit points back at its record even where
// unlisted entries leave gaps.
TAddressSearchIndex BuildAddressSearchIndex(const TAddressBook& book) {
  TAddressSearchIndex index;
  auto add = [&](int i, std::string display, std::vector<std::string> paths) {
    TAddressSearchIndex::TRow row;
    row.FoldedDisplay = FoldText(Utf8ToUtf16(display), CompareIgnoreAll);
    row.FoldedEntry = FoldText(Utf8ToUtf16(book.Entries[static_cast<size_t>(i)]), CompareIgnoreAll);
    row.Hit = {std::move(display), i};
    row.GroupPaths = std::move(paths);
    index.Rows.push_back(std::move(row));
  };
  if (book.Mode == TAddressBookMode::Csv) {
    size_t nameCol, addrCol, groupCol;
    // A CSV book lacking one of the three columns gives an empty index, and every search on it
    // finds nothing.
    if (book.Entries.empty() || !FindAddressColumns(book.Entries[0], nameCol, addrCol, groupCol)) return index;
    for (size_t i = 1; i < book.Entries.size(); ++i) {
      auto fields = SplitAddressFields(book.Entries[i]);
      std::string groups = Field(fields, groupCol);
      // The display always starts with a quote, so for CSV rows IsListable only tests for '@' and
      // '.' somewhere in the name, address or groups.
      std::string display = "\"" + Field(fields, nameCol) + "<" + Field(fields, addrCol) + ">\"," + groups;
      if (!IsListable(display)) continue;
      add(static_cast<int>(i), std::move(display), SplitGroups(groups));
    }
  } else if (book.Mode == TAddressBookMode::Old) {
    for (size_t i = 0; i < book.Entries.size(); ++i) {
      const std::string& entry = book.Entries[i];
      if (!IsListable(entry)) continue;
      auto fields = SplitAddressFields(entry);
      std::vector<std::string> paths;
      for (size_t f = 1; f < fields.size(); ++f)
        if (!fields[f].empty() && fields[f][0] == '/') paths.push_back(fields[f].substr(1));
      add(static_cast<int>(i), entry, std::move(paths));
    }
  }
  return index;
}

std::vector<TAddressHit> SearchAddressBook(const TAddressSearchIndex& index, const std::string& keywords,
                                           const std::string& group, bool recursive, bool allText) {
  std::vector<TAddressHit> hits;
  // The rows are folded already: fold the keywords the same way and compare exactly.
  const std::string folded = Utf16ToUtf8(FoldText(Utf8ToUtf16(keywords), CompareIgnoreAll));
  TKeywordMatcher matcher(folded, CompareExact, false);
  // The trailing slash keeps group "A" from matching a sibling such as "AB" while still reaching
  // "A/B".
  const std::string below = group + "/";
  for (const auto& row : index.Rows) {
    // With an empty group every row passes. Otherwise a row passes when one of its paths equals
    // the group or, with recursive set, lies below it, so group "A" takes "A/B" only when
    // recursive.
    if (!group.empty() && std::none_of(row.GroupPaths.begin(), row.GroupPaths.end(), [&](const std::string& p) {
          return p == group || (recursive && StartsWith(p, below));
        }))
      continue;
    // Old-format entries are matched on their whole text, which is also their display.
    if (!matcher.Empty() && !matcher.Matches(std::u16string_view(allText ? row.FoldedEntry : row.FoldedDisplay)))
      continue;
    hits.push_back(row.Hit);
  }
  return hits;
}

std::vector<TAddressHit> SearchAddressBook(const TAddressBook& book, const std::string& keywords,
                                           const std::string& group, bool recursive, bool allText) {
  // Builds and discards a whole index on each call, folding every entry again; repeated searches
  // keep an index instead.
  return SearchAddressBook(BuildAddressSearchIndex(book), keywords, group, recursive, allText);
}

// Duplicates are dropped by exact text, so names differing only in case both appear; empty names
// and addresses are never offered.
std::vector<std::string> AddressCompletionCandidates(const TAddressBook& book) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& s) {
    if (!s.empty() && seen.insert(s).second) out.push_back(s);
  };
  if (book.Mode == TAddressBookMode::Csv) {
    size_t nameCol, addrCol, groupCol;
    if (book.Entries.empty() || !FindAddressColumns(book.Entries[0], nameCol, addrCol, groupCol)) return out;
    for (size_t i = 1; i < book.Entries.size(); ++i) {
      // Here the raw entry, not a display, is tested, and entry 0, the header, is never read.
      if (!IsListable(book.Entries[i])) continue;
      auto fields = SplitAddressFields(book.Entries[i]);
      add(Field(fields, nameCol));
      add(Field(fields, addrCol));
    }
  } else if (book.Mode == TAddressBookMode::Old) {
    for (const auto& entry : book.Entries) {
      if (!IsListable(entry)) continue;
      TMailAddress a;
      std::string first = Field(SplitAddressFields(entry), 0);
      // An old-format first field that parses gives its name and bare address; one that does not
      // is offered as written.
      if (ParseAddress(first, a)) {
        add(a.name);
        add(a.local + "@" + a.domain);
      } else {
        add(first);
      }
    }
  }
  return out;
}

std::string TranslateAddress(const TAddressBook& book, const std::string& entry,
                             const std::vector<TDomainEquivalence>& table) {
  TMailAddress typed;
  // An empty book, or typed text that does not parse as an address, comes back unchanged.
  if (book.Entries.empty() || !ParseAddress(entry, typed)) return entry;
  const std::string domain = NormalizeDomain(typed.local, typed.domain, table);
  // Local parts compare ignoring ASCII case and domains after folding through the table, so a book
  // address matches when it is the same mailbox under an equivalent domain.
  auto same = [&](const std::string& text) {
    TMailAddress a;
    return ParseAddress(text, a) && AsciiEqualsIgnoreCase(a.local, typed.local) &&
           NormalizeDomain(a.local, a.domain, table) == domain;
  };

  if (book.Mode == TAddressBookMode::Csv) {
    size_t nameCol, addrCol, groupCol;
    if (!FindAddressColumns(book.Entries[0], nameCol, addrCol, groupCol)) return entry;
    for (size_t i = 1; i < book.Entries.size(); ++i) {
      auto fields = SplitAddressFields(book.Entries[i]);
      // The first matching row wins. The result joins the book's name with the typed local part
      // and the folded domain, not with the book's own address text.
      if (same(Field(fields, addrCol))) return Field(fields, nameCol) + "<" + typed.local + "@" + domain + ">";
    }
  } else if (book.Mode == TAddressBookMode::Old) {
    for (const auto& line : book.Entries) {
      std::string first = RawFirstField(line);
      // An old-format book returns its first field exactly as written, quotes and display name
      // included.
      if (!first.empty() && same(first)) return first;
    }
  }
  return entry;
}

// The header names three columns, yet every row gets a fourth position for notes, left empty when
// the line had none.
std::vector<std::string> OldAddressBookToCsv(const std::vector<std::string>& oldLines) {
  std::vector<std::string> out = {kCsvHeader};
  for (const auto& line : oldLines) {
    auto fields = SplitAddressFields(line);
    // Only an empty line yields no fields and is skipped.
    if (fields.empty()) continue;
    std::string groups, notes;
    // Fields starting with '/' become group paths joined by kGroupSeparator; every other field is
    // quoted and kept as a note column of its own. The fields X, /Work, /Home, memo give the
    // groups "Work ::: Home" and the single note "memo".
    for (size_t f = 1; f < fields.size(); ++f) {
      if (!fields[f].empty() && fields[f][0] == '/') {
        if (!groups.empty()) groups += kGroupSeparator;
        groups += fields[f].substr(1);
      } else {
        if (!notes.empty()) notes += ",";
        notes += Quoted(fields[f]);
      }
    }
    TMailAddress a;
    if (ParseAddress(fields[0], a))
      out.push_back(Quoted(a.name) + "," + Quoted(a.local + "@" + a.domain) + "," + Quoted(groups) + "," + notes);
    else
      out.push_back(",," + Quoted(groups) + "," + notes);
  }
  return out;
}

bool ConvertAddressBookToCsv(IUserDialogs& dialogs, const std::string& dataFolder) {
  const std::string path = AddressBookPath(dataFolder);
  // With no '/' in the path, npos + 1 wraps to 0 and the whole path becomes the name.
  const std::string name = path.substr(path.find_last_of('/') + 1);
  auto tell = [&](const std::string& text, TDialogIcon icon) {
    TMessageBoxRequest r;
    r.text = text;
    r.icon = icon;
    dialogs.MessageBox(r);
  };
  // Only the old format is converted; a CSV book is already the target form.
  if (AsciiEqualsIgnoreCase(name, "AddressBook.csv")) return false;
  if (!FileExists(path)) {
    tell("File Not Exists: " + name, TDialogIcon::Warning);
    return false;
  }
  std::vector<std::string> lines;
  if (!LoadTextLines(lines, path)) {
    tell("ERROR: Load File\r\n" + name, TDialogIcon::Error);
    return false;
  }
  // The conversion is made before the save dialog opens; a cancelled dialog (empty target) returns
  // false with no message.
  std::vector<std::string> csv = OldAddressBookToCsv(lines);

  TFileDialogRequest request;
  request.initialDir = dataFolder;
  request.initialName = "AddressBook.csv";
  request.filter = "CSV Files (*.csv)";
  std::string target = dialogs.SaveFile(request);
  if (target.empty()) return false;
  // ".csv" is added unless the name already ends with it in any case: "book" becomes "book.csv",
  // while "x.CSV" stays as it is.
  if (target.size() < 4 || !AsciiEqualsIgnoreCase(target.substr(target.size() - 4), ".csv")) target += ".csv";
  if (!SaveTextLines(csv, target, "UTF-8")) {
    tell("ERROR: Save File\r\n" + target.substr(target.find_last_of('/') + 1), TDialogIcon::Error);
    return false;
  }
  // Success shows no message and leaves the old file in place. A target of AddressBook.csv in the
  // data folder becomes the book loaded next, since AddressBookPath prefers it.
  return true;
}

}  // namespace brevilo
