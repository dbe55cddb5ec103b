// Copying address-book rows into the recipient boxes, with the duplicate question.
#include "addressbook/RecipientBoxes.h"

#include <unordered_set>

#include <algorithm>

#include "addressbook/AddressBook.h"
#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/UserDialogs.h"

namespace brevilo {
namespace {

// Display names are ignored, and domains are not folded through the equivalence table as
// TranslateAddress does.
bool SameMailbox(const TMailAddress& a, const TMailAddress& b) {
  return AsciiEqualsIgnoreCase(a.local, b.local) && AsciiEqualsIgnoreCase(a.domain, b.domain);
}

// A line that does not parse as an address never counts as a match.
bool LineIsOneOf(const std::string& line, const std::vector<TMailAddress>& rows) {
  TMailAddress a;
  if (!ParseAddress(line, a)) return false;
  return std::any_of(rows.begin(), rows.end(), [&](const TMailAddress& r) { return SameMailbox(a, r); });
}

}  // namespace

// Uses the first field of a search display, which for CSV rows is the name<address> text without
// its quotes.
bool ParseRowAddress(const std::string& display, TMailAddress& address) {
  auto fields = SplitAddressFields(display);
  return !fields.empty() && ParseAddress(fields[0], address);
}

// The first field is left bare and each later field is put back in quotes without doubling inner
// quotes: "N<a>",Work gives N<a>,"Work".
std::string AddressRowText(const std::string& display) {
  auto fields = SplitAddressFields(display);
  if (fields.empty()) return "";
  std::string text = fields[0];
  for (size_t i = 1; i < fields.size(); ++i) text += ",\"" + fields[i] + "\"";
  return text;
}

// boxes are read as To, Cc and Bcc in that order and may hold at most three, the size of kPrefix.
// Each row gives one line per box that holds it, however many of that box's lines match, and the
// line is formatted from the row.
std::vector<std::string> FindDuplicateRecipients(const TRecipientBoxes& boxes, const std::vector<TMailAddress>& rows) {
  static const char* const kPrefix[] = {"1  To: ", "2  Cc: ", "3  Bcc: "};
  std::vector<std::string> found;
  for (const auto& row : rows) {
    for (size_t b = 0; b < boxes.size(); ++b)
      if (std::any_of(boxes[b].begin(), boxes[b].end(),
                      [&](const std::string& line) { return LineIsOneOf(line, {row}); }))
        found.push_back(kPrefix[b] + FormatAddress(row.name, row.local, row.domain));
  }
  // The leading digit orders the lines by box; it is not shown.
  std::sort(found.begin(), found.end());
  // Once the digit is gone, each line starts with two spaces and the box name.
  for (auto& line : found) line.erase(0, 1);
  return found;
}

// Every box loses every line naming any row's mailbox, the target box included.
void RemoveRecipients(TRecipientBoxes& boxes, const std::vector<TMailAddress>& rows) {
  for (auto& box : boxes)
    box.erase(std::remove_if(box.begin(), box.end(), [&](const std::string& line) { return LineIsOneOf(line, rows); }),
              box.end());
}

// Blank lines go first so that the new addresses follow the last real line; rows are appended in
// order, with no check among themselves.
void AppendRecipients(std::vector<std::string>& box, const std::vector<TMailAddress>& rows) {
  box.erase(std::remove_if(box.begin(), box.end(), [](const std::string& line) { return TrimView(line).empty(); }),
            box.end());
  for (const auto& row : rows) box.push_back(FormatAddress(row.name, row.local, row.domain));
}

// Displays that do not parse are dropped silently; when none parse, the boxes stay as they were
// and true is returned.
bool AddRowsToBox(TRecipientBoxes& boxes, TRecipientBox target, const std::vector<std::string>& displays,
                  IUserDialogs& dialogs) {
  std::vector<TMailAddress> rows;
  for (const auto& display : displays) {
    TMailAddress a;
    if (ParseRowAddress(display, a)) rows.push_back(a);
  }
  if (rows.empty()) return true;

  auto duplicates = FindDuplicateRecipients(boxes, rows);
  if (!duplicates.empty()) {
    TMessageBoxRequest ask;
    ask.text = "既に登録済みのメールアドレスが" + std::to_string(duplicates.size()) + "個あります\r\n" +
               "重複する既登録のメールアドレスを削除しますか？";
    for (const auto& line : duplicates) ask.text += "\r\n" + line;
    ask.title = "重複するメールアドレスの置換";
    ask.buttons = TDialogButtons::YesNoCancel;
    ask.icon = TDialogIcon::Question;
    // Cancel is the default, and any answer other than Yes or No leaves the boxes untouched and
    // returns false.
    ask.defaultButton = TDialogResult::Cancel;
    switch (dialogs.MessageBox(ask)) {
      // Yes removes the old lines before the append, so each duplicate ends up only in the target
      // box; with No it appears both where it was and in the target.
      case TDialogResult::Yes:
        RemoveRecipients(boxes, rows);
        break;
      case TDialogResult::No:
        break;
      default:
        return false;
    }
  }
  AppendRecipients(boxes[target], rows);
  return true;
}

void TranslateRecipientLines(const TAddressBook& book, std::vector<std::string>& lines) {
  // Lines that match nothing in the book stay as typed.
  for (auto& line : lines) line = TranslateAddress(book, line);
}

// One CR before each LF is dropped. Empty text gives no lines, and a trailing LF gives a final
// empty line: "a\r\nb\n" gives "a", "b", "".
std::vector<std::string> SplitBoxText(const std::string& text) {
  std::vector<std::string> lines;
  if (text.empty()) return lines;
  size_t start = 0;
  for (;;) {
    size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (lf == std::string::npos) return lines;
    start = lf + 1;
  }
}

// Lines are joined with LF alone, so CRLF text split by SplitBoxText comes back with LF breaks.
std::string JoinBoxText(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

// Commas and semicolons split entries only outside quotes and angle brackets, and a '>' with no
// open '<' is ignored. Entries are trimmed and empty ones dropped: "Doe, J" <x>; y, ,z gives three
// entries.
std::vector<std::string> SplitRecipientField(const std::string& text) {
  std::vector<std::string> out;
  std::string entry;
  bool quoted = false;
  int angle = 0;
  auto flush = [&] {
    if (std::string t = TrimBytes(entry); !t.empty()) out.push_back(std::move(t));
    entry.clear();
  };
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    else if (!quoted && c == '<') ++angle;
    else if (!quoted && c == '>' && angle > 0) --angle;
    if (!quoted && angle == 0 && (c == ';' || c == ',')) {
      flush();
      continue;
    }
    entry += c;
  }
  flush();
  return out;
}

std::vector<std::string> RecipientCompletions(const TAddressBook& book) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  // An empty keyword and group list every listable entry in book order; duplicates are dropped by
  // their exact formatted text.
  for (const TAddressHit& hit : SearchAddressBook(book, "", "", true, false)) {
    TMailAddress a;
    if (!ParseRowAddress(hit.Display, a)) continue;
    std::string text = FormatAddress(a.name, a.local, a.domain);
    if (seen.insert(text).second) out.push_back(std::move(text));
  }
  return out;
}

}  // namespace brevilo
