// Mail address parsing and the quoted comma lists that hold address fields.
#include "mail/Address.h"

#include <type_traits>

#include "mail/HeaderAccess.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

using U16View = std::u16string_view;

template <typename View>
View TrimUnits(View s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<std::make_unsigned_t<typename View::value_type>>(s[b]) <= 32) ++b;
  while (e > b && static_cast<std::make_unsigned_t<typename View::value_type>>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// Removes surrounding pairs of the quote character, trimming after each.
template <typename View>
View StripQuotePairs(View s, typename View::value_type quote) {
  while (s.size() >= 2 && s.front() == quote && s.back() == quote) s = TrimUnits(s.substr(1, s.size() - 2));
  return s;
}

std::string ToUtf8(U16View s) { return Utf16ToUtf8(s); }
std::string ToUtf8(std::string_view s) { return std::string(s); }

// The parse works on code units: on UTF-16, or directly on the bytes of valid
// UTF-8, where every delimiter and blank is one ASCII byte and the bytes of
// other characters never look like one, so both give the same parts.
template <typename View>
bool ParseUnits(View s, View& name, View& local, View& domain) {
  using Unit = typename View::value_type;
  const size_t none = View::npos;

  // Angle form, scanning from the end: ">" then "@" then "<".
  size_t gt = none, at = none, lt = none;
  for (size_t i = s.size(); i-- > 0;) {
    if (gt == none) {
      if (s[i] == Unit('>')) gt = i;
    } else if (at == none) {
      if (s[i] == Unit('@')) at = i;
    } else if (s[i] == Unit('<')) {
      lt = i;
      break;
    }
  }
  if (lt != none) {
    name = s.substr(0, lt);
    local = s.substr(lt + 1, at - lt - 1);
    domain = s.substr(at + 1, gt - at - 1);
  } else {
    // Comment form, scanning forward from the second unit: "@" then "(" then ")".
    size_t at2 = none, open = none, close = none;
    for (size_t i = 1; i < s.size(); ++i) {
      if (at2 == none) {
        if (s[i] == Unit('@')) at2 = i;
      } else if (open == none) {
        if (s[i] == Unit('(')) open = i;
      } else if (s[i] == Unit(')')) {
        close = i;
        break;
      }
    }
    if (close != none) {
      name = s.substr(open + 1, close - open - 1);
      local = TrimUnits(s.substr(0, at2));
      domain = TrimUnits(s.substr(at2 + 1, open - at2 - 1));
    } else if (at2 != none) {
      local = TrimUnits(s.substr(0, at2));
      domain = TrimUnits(s.substr(at2 + 1));
    } else {
      return false;
    }
  }
  name = StripQuotePairs(StripQuotePairs(TrimUnits(name), Unit('"')), Unit('\''));
  return true;
}

template <typename View>
bool ParseUnits(View s, TMailAddress& address) {
  View name, local, domain;
  if (!ParseUnits(s, name, local, domain)) return false;
  address.name = ToUtf8(name);
  address.local = ToUtf8(local);
  address.domain = ToUtf8(domain);
  return true;
}

}  // namespace

bool ParseAddressUtf8(std::string_view text, std::string_view& name, std::string_view& local,
                      std::string_view& domain) {
  name = local = domain = {};
  return ParseUnits(TrimView(text), name, local, domain);
}

bool ParseAddress(std::string_view text, TMailAddress& address) {
  const std::string_view trimmed = TrimView(text);
  // Invalid UTF-8 goes through UTF-16, which turns the bad bytes into U+FFFD.
  if (IsValidUtf8(trimmed)) return ParseUnits(trimmed, address);
  const std::u16string whole = Utf8ToUtf16(trimmed);
  return ParseUnits(U16View(whole), address);
}

std::string AddressOf(std::string_view text) {
  TMailAddress a;
  if (!ParseAddress(text, a)) return std::string(text);
  return a.local + "@" + a.domain;
}

std::string FormatAddress(std::string_view name, std::string_view address) {
  const std::u16string wide = Utf8ToUtf16(TrimView(name));
  U16View n = wide;
  if (n.size() >= 2 && n.front() == u'"' && n.back() == u'"') n = n.substr(1, n.size() - 2);
  const std::string addr = TrimBytes(address);
  if (n.empty()) return addr;
  const std::string nameText = Utf16ToUtf8(n);
  if (n.find_first_of(u"@<>()," ) != U16View::npos) return "\"" + nameText + "\" <" + addr + ">";
  return nameText + " <" + addr + ">";
}

std::string FormatAddress(std::string_view name, std::string_view local, std::string_view domain) {
  std::string address(local);
  address += '@';
  address += domain;
  return FormatAddress(name, address);
}

void SplitQuoted(char delimiter, std::vector<std::string>& list, std::string_view text, bool clearFirst) {
  if (clearFirst) list.clear();
  auto addPiece = [&list](std::string_view piece, bool closeQuote) {
    std::string out;
    out.reserve(piece.size());
    std::string raw(piece);
    if (closeQuote) raw += '"';
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != '"') {
        out += raw[i];
      } else if (i + 1 < raw.size() && raw[i + 1] == '"') {
        out += '"';  // a doubled quote stands for one
        ++i;
      }
    }
    list.push_back(std::move(out));
  };
  bool inQuotes = false;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      inQuotes = !inQuotes;
    } else if (text[i] == delimiter && !inQuotes) {
      addPiece(text.substr(start, i - start), false);
      start = i + 1;
    }
  }
  addPiece(text.substr(start), inQuotes);
}

void AppendUnquoted(std::string& out, std::string_view piece, bool closeQuote) {
  size_t i = 0;
  while (i < piece.size()) {
    const size_t quote = piece.find('"', i);
    if (quote == std::string_view::npos) {
      out.append(piece.substr(i));
      return;
    }
    out.append(piece.substr(i, quote - i));
    i = quote + 1;
    if (i < piece.size() ? piece[i] == '"' : closeQuote) {
      out += '"';
      ++i;
    }
  }
}

namespace {

// Appends one decoded entry as JoinQuoted writes it.
void AppendQuotedEntry(std::string& out, bool first, std::string_view entry) {
  if (!first) out += ',';
  if (entry.empty()) return;
  out += '"';
  size_t i = 0;
  for (size_t quote; (quote = entry.find('"', i)) != std::string_view::npos; i = quote + 1) {
    out.append(entry.substr(i, quote + 1 - i));
    out += '"';
  }
  out.append(entry.substr(i));
  out += '"';
}

}  // namespace

void ForEachQuoted(char delimiter, std::string_view text, const std::function<void(std::string_view)>& fn) {
  std::string entry;
  ForEachQuotedEntry(delimiter, text, entry, fn);
}

std::string SplitAddressList(std::string_view text, std::string_view prefix) {
  std::vector<std::string> pieces;
  SplitQuoted(',', pieces, text, true);
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) {
      out += "\r\n";
      out += prefix;
    }
    out += pieces[i];
  }
  return TrimBytes(out);
}

std::string JoinQuoted(const std::vector<std::string>& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    if (list[i].empty()) continue;
    out += '"';
    for (char c : list[i]) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}


std::string DecodeAddressList(std::string_view raw) {
  std::string out;
  DecodeAddressList(raw, out);
  return out;
}

void DecodeAddressList(std::string_view raw, std::string& out) {
  out.clear();
  raw = TrimView(raw);
  if (raw.find('\r') != std::string_view::npos || raw.find('\n') != std::string_view::npos) {
    // Split before decoding, so that a comma inside an encoded name never splits an entry.
    const THeaderLines entries = SplitHeaderLines(SplitAddressList(raw));
    std::vector<std::string> decoded;
    decoded.reserve(entries.size());
    for (const std::string& entry : entries) {
      if (TrimView(entry).empty()) continue;
      decoded.push_back(DecodeHeaderText(entry));
    }
    out = JoinQuoted(decoded);
    return;
  }
  // A field value has no line breaks: its entries are exactly the comma
  // list's entries, the list trimmed as a whole, blank entries skipped. This
  // is the same as above with one buffer instead of a string per entry; the
  // buffers are kept per thread, as every message of a folder comes here.
  thread_local std::string entries, decodeScratch;
  thread_local std::vector<std::pair<size_t, size_t>> spans;  // [start, end) of each entry in entries
  entries.clear();
  spans.clear();
  bool inQuotes = false;
  size_t start = 0;
  auto addPiece = [&](size_t end, bool closeQuote) {
    const size_t from = entries.size();
    AppendUnquoted(entries, raw.substr(start, end - start), closeQuote);
    spans.emplace_back(from, entries.size());
    start = end + 1;
  };
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '"') inQuotes = !inQuotes;
    else if (raw[i] == ',' && !inQuotes) addPiece(i, false);
  }
  addPiece(raw.size(), inQuotes);

  auto entryAt = [&](size_t k) { return std::string_view(entries).substr(spans[k].first, spans[k].second - spans[k].first); };
  size_t firstFull = spans.size(), lastFull = 0;
  for (size_t k = 0; k < spans.size(); ++k) {
    if (TrimView(entryAt(k)).empty()) continue;
    if (firstFull == spans.size()) firstFull = k;
    lastFull = k;
  }
  for (size_t k = firstFull; k < spans.size(); ++k) {
    std::string_view entry = entryAt(k);
    if (TrimView(entry).empty()) continue;
    if (k == firstFull) {
      while (static_cast<unsigned char>(entry.front()) <= 32) entry.remove_prefix(1);
    }
    if (k == lastFull) {
      while (static_cast<unsigned char>(entry.back()) <= 32) entry.remove_suffix(1);
    }
    AppendQuotedEntry(out, k == firstFull, DecodeHeaderTextView(entry, decodeScratch));
  }
}

}  // namespace brevilo
