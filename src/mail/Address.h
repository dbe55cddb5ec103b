// Mail addresses and the quoted comma lists they are stored in.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

struct TMailAddress {
  std::string name;    // display name, not decoded here
  std::string local;   // local part
  std::string domain;
};

// Angle, comment or bare form; false when none fits.
bool ParseAddress(std::string_view text, TMailAddress& address);
// The same parts as views into text, which must be valid UTF-8 (no copies).
bool ParseAddressUtf8(std::string_view text, std::string_view& name, std::string_view& local,
                      std::string_view& domain);
// local@domain when it parses, else the text unchanged.
std::string AddressOf(std::string_view text);
// Display form: name <address>, quoted when the name holds @ < > ( ) ,
std::string FormatAddress(std::string_view name, std::string_view address);
std::string FormatAddress(std::string_view name, std::string_view local, std::string_view domain);

// Splits at delimiter outside double quotes, removing quotes ("" gives ").
void SplitQuoted(char delimiter, std::vector<std::string>& list, std::string_view text, bool clearFirst);
// The entries SplitQuoted would make, handed to fn one at a time (the view
// lives until fn returns); for loops that would otherwise build a vector.
void ForEachQuoted(char delimiter, std::string_view text, const std::function<void(std::string_view)>& fn);
// Appends one entry of a quoted list as SplitQuoted makes it: quotes dropped,
// a doubled quote kept as one, an entry left inside quotes closed.
void AppendUnquoted(std::string& out, std::string_view piece, bool closeQuote);
// ForEachQuoted for hot loops: fn is called directly, entry is the caller's buffer.
template <typename Fn>
void ForEachQuotedEntry(char delimiter, std::string_view text, std::string& entry, Fn&& fn) {
  bool inQuotes = false;
  size_t start = 0;
  auto emitEntry = [&](size_t end, bool closeQuote) {
    entry.clear();
    AppendUnquoted(entry, text.substr(start, end - start), closeQuote);
    start = end + 1;
    fn(std::string_view(entry));
  };
  // Inside quotes only the closing quote matters: found with one search, as
  // a stored list is mostly quoted text (this runs for every row shown).
  for (size_t i = 0; i < text.size();) {
    if (inQuotes) {
      i = text.find('"', i);
      if (i == std::string_view::npos) break;
      inQuotes = false;
    } else if (text[i] == '"') {
      inQuotes = true;
    } else if (text[i] == delimiter) {
      emitEntry(i, false);
    }
    ++i;
  }
  emitEntry(text.size(), inQuotes);
}
// Entries joined by CR LF, each but the first with prefix in front; trimmed.
std::string SplitAddressList(std::string_view text, std::string_view prefix = "");
// Stored form: "entry","entry" with inner quotes doubled.
std::string JoinQuoted(const std::vector<std::string>& list);
// Raw field value to stored form, each entry through DecodeHeaderText.
std::string DecodeAddressList(std::string_view raw);
// The same into out (replaced, so raw must not point into it), whose capacity is reused.
void DecodeAddressList(std::string_view raw, std::string& out);

}  // namespace brevilo
