/*
 * Turns a mailto link into recipient lists, a subject, a reply id and a body, then merges them
 * into a compose window's data. ParseMailtoUri drops any fragment and splits the addresses before
 * "?" on commas. It then walks the "&"-separated query pairs and matches each name after decoding
 * and lowercasing it; repeated to, cc or bcc pairs keep adding addresses. ApplyMailto appends
 * recipients, and replaces the subject and reply id only when the link gave them.
 */
#include "compose/MailtoUri.h"

#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/TextFile.h"

namespace brevilo {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" sequences decoded; a "%" without two hex digits stays as it is.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // The check needs two more bytes, so "%41" at the very end still decodes, while a lone "%4" at
    // the end is copied as it is.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Each "%XX" yields one raw byte, so "%E3%81%82" rebuilds a three-byte UTF-8 character
        // byte by byte.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return TrimBytes(text);
}

void AddAddresses(std::vector<std::string>& list, std::string_view encoded) {
  // Commas separate addresses; an encoded comma ("%2C") inside a quoted
  // display name would be split too, which RFC 6068 accepts as a limitation.
  std::string decoded = PercentDecode(encoded);
  size_t start = 0;
  // Using <= lets the loop take the text after the last comma and run once on empty input. Empty
  // entries are dropped, so "a@x,,b@y" gives two addresses.
  while (start <= decoded.size()) {
    size_t comma = decoded.find(',', start);
    if (comma == std::string::npos) comma = decoded.size();
    std::string entry = OneLine(decoded.substr(start, comma - start));
    if (!entry.empty()) list.push_back(std::move(entry));
    start = comma + 1;
  }
}

}  // namespace

bool IsMailtoUri(std::string_view text) { return AsciiStartsWithIgnoreCase(text, "mailto:"); }

bool ParseMailtoUri(std::string_view uri, TMailtoFields& fields) {
  if (!IsMailtoUri(uri)) return false;
  fields = TMailtoFields();
  // Seven is the length of "mailto:", already matched case-insensitively by IsMailtoUri.
  std::string_view rest = uri.substr(7);
  size_t hash = rest.find('#');  // a fragment is not part of the mail
  if (hash != std::string_view::npos) rest = rest.substr(0, hash);
  size_t question = rest.find('?');
  // With no "?", substr(0, npos) hands the whole rest over as the address part.
  AddAddresses(fields.to, rest.substr(0, question));
  if (question == std::string_view::npos) return true;
  std::string_view query = rest.substr(question + 1);
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // The last pair has no "&", so query becomes empty and the loop ends; a pair without "=" gets
    // an empty value.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    std::string name = AsciiLower(PercentDecode(pair.substr(0, eq)));
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (name == "to") AddAddresses(fields.to, value);
    else if (name == "cc") AddAddresses(fields.cc, value);
    else if (name == "bcc") AddAddresses(fields.bcc, value);
    else if (name == "subject") fields.subject = OneLine(PercentDecode(value));
    else if (name == "in-reply-to") fields.inReplyTo = OneLine(PercentDecode(value));
    else if (name == "body") fields.body = PercentDecode(value);
  }
  return true;
}

void ApplyMailto(TComposeData& data, const TMailtoFields& fields) {
  data.ToList.insert(data.ToList.end(), fields.to.begin(), fields.to.end());
  data.CcList.insert(data.CcList.end(), fields.cc.begin(), fields.cc.end());
  data.BccList.insert(data.BccList.end(), fields.bcc.begin(), fields.bcc.end());
  if (!fields.subject.empty()) data.Subject = fields.subject;
  if (!fields.inReplyTo.empty()) data.InReplyTo = fields.inReplyTo;
  if (!fields.body.empty()) {
    // The link's text goes first; a signature prepared for the window stays below it.
    std::vector<std::string> lines = SplitTextLines(fields.body);
    lines.insert(lines.end(), data.Body.begin(), data.Body.end());
    data.Body = std::move(lines);
  }
}

}  // namespace brevilo
