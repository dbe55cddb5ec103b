// Address book files: where they are, loading, entry cutting, field splitting and groups.
#include "addressbook/AddressBook.h"

#include <fstream>

#include "accounts/DataFolder.h"
#include "accounts/EMailAccount.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"
#include "mail/UserDialogs.h"

namespace brevilo {
namespace {

// Only '/' counts as a separator: a path without one comes back whole, and "dir/AddressBook.txt"
// gives "AddressBook.txt".
std::string BaseName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// False when the file cannot be opened or holds fewer than three bytes, since gcount then stays
// below 3; only the first three bytes are compared with the UTF-8 byte order mark.
bool HasUtf8Bom(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char b[3] = {0, 0, 0};
  in.read(b, 3);
  return in.gcount() == 3 && b[0] == '\xEF' && b[1] == '\xBB' && b[2] == '\xBF';
}

// Always returns at least one piece. Empty text gives one empty string, and adjacent or edge
// separators give empty pieces, so "a//b" on "/" gives "a", "", "b". sep must not be empty, or
// find keeps returning start and the loop never moves on.
std::vector<std::string> SplitOn(const std::string& text, const std::string& sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t pos = text.find(sep, start);
    if (pos == std::string::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, pos - start));
    start = pos + sep.size();
  }
}

// Empty parts are skipped, so "/A//B/" adds the same nodes as "A/B". Each level is searched for a
// node with exactly that name (case counts) and a missing one is appended, so "A/B" then "A/C"
// give one A with children B and C, whose FullPath values are "A/B" and "A/C".
void AddGroupPath(std::vector<TAddressGroupNode>& top, const std::string& path) {
  std::vector<TAddressGroupNode>* level = &top;
  std::string full;
  for (const auto& part : SplitOn(path, "/")) {
    if (part.empty()) continue;
    full = full.empty() ? part : full + "/" + part;
    TAddressGroupNode* node = nullptr;
    for (auto& n : *level)
      if (n.Name == part) node = &n;
    if (!node) {
      level->push_back({part, full, {}});
      // Taking back() after the push keeps node valid even when push_back moved the level's
      // storage.
      node = &level->back();
    }
    level = &node->Children;
  }
}

// Depth-first, each parent before its children. Top-level items get an empty marker, so their text
// starts with a space; a child adds "+" to its parent's marker when a sibling follows and "-" when
// it is the last. A with children B and C lists " A", "+ A/B", "- A/C".
void ListGroups(const std::vector<TAddressGroupNode>& nodes, const std::string& parentMarker, bool top,
                std::vector<std::string>& out) {
  for (size_t i = 0; i < nodes.size(); ++i) {
    std::string marker = top ? std::string() : parentMarker + (i + 1 < nodes.size() ? "+" : "-");
    out.push_back(marker + " " + nodes[i].FullPath);
    ListGroups(nodes[i].Children, marker, false, out);
  }
}

}  // namespace

// Defined with the search: the header's column positions.
bool FindAddressColumns(const std::string& header, size_t& name, size_t& address, size_t& group);

// The CSV book wins whenever it exists; otherwise the old-format path is returned even when that
// file is missing too.
std::string AddressBookPath(const std::string& dataFolder) {
  std::string csv = JoinPath(dataFolder, "AddressBook.csv");
  if (FileExists(csv)) return csv;
  return JoinPath(dataFolder, "AddressBook.txt");
}

std::string AddressBookPath() { return AddressBookPath(DataFolder()); }

// An empty entry yields no fields at all, not one empty field, while a trailing comma yields an
// empty last field. Example: "say ""hi""",x gives say "hi" and x.
std::vector<std::string> SplitAddressFields(const std::string& entry) {
  std::vector<std::string> fields;
  if (entry.empty()) return fields;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < entry.size(); ++i) {
    char c = entry[i];
    if (c == '"') {
      if (quoted && i + 1 < entry.size() && entry[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.push_back(std::move(field));
      field.clear();
    } else {
      field += c;
    }
  }
  // Only the last field is trimmed of bytes up to the space; earlier fields keep their blanks.
  size_t b = 0, e = field.size();
  while (b < e && static_cast<unsigned char>(field[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(field[e - 1]) <= 32) --e;
  fields.push_back(field.substr(b, e - b));
  return fields;
}

// Quote parity carries across lines, so a line leaving a quote open is joined to the next with
// CRLF: the lines a,"x and y",b and c give the entries a,"x CRLF y",b and c. Every line, empty
// ones too, starts or extends an entry; no lines give no entries.
std::vector<std::string> CutAddressEntries(const std::vector<std::string>& lines) {
  std::vector<std::string> entries;
  std::string current;
  bool quoted = false;
  bool first = true;
  for (const auto& line : lines) {
    if (!first) {
      if (quoted) {
        current += "\r\n";  // the line break belongs to a quoted field
      } else {
        entries.push_back(std::move(current));
        current.clear();
      }
    }
    first = false;
    for (char c : line)
      if (c == '"') quoted = !quoted;
    current += line;
  }
  if (!first) entries.push_back(std::move(current));
  return entries;
}

void BuildAddressGroups(TAddressBook& book) {
  book.Groups.clear();
  book.GroupList.clear();
  if (book.Mode == TAddressBookMode::Csv) {
    size_t nameCol, addrCol, groupCol;
    // Without a header naming all three columns no groups are built, and entry 0 is never read as
    // a record.
    if (!book.Entries.empty() && FindAddressColumns(book.Entries[0], nameCol, addrCol, groupCol)) {
      for (size_t i = 1; i < book.Entries.size(); ++i) {
        auto fields = SplitAddressFields(book.Entries[i]);
        if (groupCol >= fields.size() || fields[groupCol].empty()) continue;
        for (const auto& path : SplitOn(fields[groupCol], kGroupSeparator)) AddGroupPath(book.Groups, path);
      }
    }
  } else if (book.Mode == TAddressBookMode::Old) {
    for (const auto& entry : book.Entries) {
      auto fields = SplitAddressFields(entry);
      // In the old format, every field after the first that starts with '/' and holds more than
      // the slash names a group path.
      for (size_t f = 1; f < fields.size(); ++f)
        if (fields[f].size() > 1 && fields[f][0] == '/') AddGroupPath(book.Groups, fields[f].substr(1));
    }
  }
  // GroupList always starts with kNoGroupItem, even when Mode is None or no group was found.
  book.GroupList.push_back(kNoGroupItem);
  ListGroups(book.Groups, "", true, book.GroupList);
}

// Markers hold no spaces, so everything after the first space is the path, inner spaces included:
// " A/B" gives "A/B", and an item without a space gives "".
std::string GroupOfListItem(const std::string& item) {
  if (item == kNoGroupItem) return "";
  auto space = item.find(' ');
  return space == std::string::npos ? std::string() : item.substr(space + 1);
}

std::string LoadAddressBook(TAddressBook& book, IUserDialogs& dialogs, const std::string& dataFolder) {
  // The book is cleared first, so a failed load leaves an empty book with Mode None and returns
  // "".
  book.Path.clear();
  book.Entries.clear();
  book.Mode = TAddressBookMode::None;
  book.Groups.clear();
  book.GroupList.clear();

  std::string path = AddressBookPath(dataFolder);
  std::vector<std::string> lines;
  if (!LoadTextLines(lines, path)) return "";
  book.Path = path;
  // A book of fewer than two lines keeps its raw lines as entries and gets no Mode, no groups and
  // an empty GroupList. It is never offered the rewrite.
  if (lines.size() < 2) {
    book.Entries = lines;
    return path;
  }

  // The question comes on each load while OfferUtf8 holds and the file lacks a BOM. Only No clears
  // the flag, so after a failed rewrite it is asked again; either way the lines already read are
  // used below.
  if (book.OfferUtf8 && !HasUtf8Bom(path)) {
    const std::string name = BaseName(path);
    TMessageBoxRequest ask;
    ask.text = name + " を BOM付きUTF-8（文字コード）で上書きしますか?";
    ask.title = name + " の文字コード";
    ask.buttons = TDialogButtons::YesNo;
    ask.icon = TDialogIcon::Question;
    ask.defaultButton = TDialogResult::No;
    if (dialogs.MessageBox(ask) == TDialogResult::Yes) {
      TMessageBoxRequest told;
      told.title = ask.title;
      if (SaveTextLines(lines, path, "UTF-8")) {
        told.text = name + " を上書きしました\r\n（文字コードをUTF-8に変更）";
        told.icon = TDialogIcon::Information;
      } else {
        told.text = name + " の上書きに失敗しました\r\n（文字コードのUTF-8変更に失敗）";
        told.icon = TDialogIcon::Error;
      }
      dialogs.MessageBox(told);
    } else {
      book.OfferUtf8 = false;
    }
  }

  book.Entries = CutAddressEntries(lines);
  auto dot = path.find_last_of('.');
  // The mode comes from the extension alone, compared ignoring ASCII case.
  bool csv = dot != std::string::npos && AsciiEqualsIgnoreCase(path.substr(dot), ".csv");
  book.Mode = csv ? TAddressBookMode::Csv : TAddressBookMode::Old;
  BuildAddressGroups(book);
  return path;
}

std::string CreateAddressBookFile(const std::string& dataFolder, bool csv) {
  std::string path = JoinPath(dataFolder, csv ? "AddressBook.csv" : "AddressBook.txt");
  // An existing book is returned untouched. A new one holds a single line, the CSV header or the
  // old format's "* " title line, and "" is returned when it cannot be saved.
  if (FileExists(path)) return path;
  std::string first = csv ? std::string(kCsvHeader) : std::string("* ") + kProgramTitle + ", AddressBook";
  return SaveTextLines({first}, path, "UTF-8") ? path : std::string();
}

}  // namespace brevilo
