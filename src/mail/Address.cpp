// Mail address parsing and the quoted comma lists that hold address fields.
#include "mail/Address.h"

#include "mail/HeaderAccess.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

using U16View = std::u16string_view;

U16View Trim16(U16View s) {
  size_t b = 0, e = s.size();
  while (b < e && s[b] <= 32) ++b;
  while (e > b && s[e - 1] <= 32) --e;
  return s.substr(b, e - b);
}

// Removes surrounding pairs of the quote character, trimming after each.
U16View StripQuotePairs(U16View s, char16_t quote) {
  while (s.size() >= 2 && s.front() == quote && s.back() == quote) s = Trim16(s.substr(1, s.size() - 2));
  return s;
}

}  // namespace

bool ParseAddress(std::string_view text, TMailAddress& address) {
  const std::u16string whole = Utf8ToUtf16(TrimView(text));
  const U16View s = whole;
  const size_t none = U16View::npos;
  U16View name, local, domain;

  // Angle form, scanning from the end: ">" then "@" then "<".
  size_t gt = none, at = none, lt = none;
  for (size_t i = s.size(); i-- > 0;) {
    if (gt == none) {
      if (s[i] == u'>') gt = i;
    } else if (at == none) {
      if (s[i] == u'@') at = i;
    } else if (s[i] == u'<') {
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
        if (s[i] == u'@') at2 = i;
      } else if (open == none) {
        if (s[i] == u'(') open = i;
      } else if (s[i] == u')') {
        close = i;
        break;
      }
    }
    if (close != none) {
      name = s.substr(open + 1, close - open - 1);
      local = Trim16(s.substr(0, at2));
      domain = Trim16(s.substr(at2 + 1, open - at2 - 1));
    } else if (at2 != none) {
      local = Trim16(s.substr(0, at2));
      domain = Trim16(s.substr(at2 + 1));
    } else {
      return false;
    }
  }
  name = StripQuotePairs(StripQuotePairs(Trim16(name), u'"'), u'\'');
  address.name = Utf16ToUtf8(name);
  address.local = Utf16ToUtf8(local);
  address.domain = Utf16ToUtf8(domain);
  return true;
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
  // Split before decoding, so that a comma inside an encoded name never splits an entry.
  const THeaderLines entries = SplitHeaderLines(SplitAddressList(TrimView(raw)));
  std::vector<std::string> decoded;
  decoded.reserve(entries.size());
  for (const std::string& entry : entries) {
    if (TrimView(entry).empty()) continue;
    decoded.push_back(DecodeHeaderText(entry));
  }
  return JoinQuoted(decoded);
}

}  // namespace brevilo
