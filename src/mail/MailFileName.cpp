/*
 * Builds file names for stored messages and writes messages under them. SaveMessageToFolder parses
 * the header once through CompactStem, which gives both the delivery date and the name stem; the
 * date then also sets the file times. Subjects are cut and cleaned by CleanSubjectForFileName,
 * which reads a table built on first use. Readable names use the item's delivery date and the
 * subject after StripListPrefix, which tries each comma-separated pattern through MatchListPrefix.
 */
#include "mail/MailFileName.h"

#include <array>
#include <cstdio>

#include "mail/Address.h"
#include "mail/AtomicFile.h"
#include "mail/FileUtilsTov.h"
#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"
#include "mail/ViewItem.h"

namespace brevilo {

namespace {

constexpr char16_t kFoldFirst = 0x00C0;
constexpr char16_t kFoldLast = 0x024F;

// Accented Latin letters to their base letter; 0 where nothing applies.
// n and N with tilde belong here too: a Spanish subject must fold like any other.
const std::array<char, kFoldLast - kFoldFirst + 1>& AccentFoldTable() {
  // Built once, on first call; slot i holds the base letter for UTF-16 unit kFoldFirst + i.
  static const auto table = [] {
    std::array<char, kFoldLast - kFoldFirst + 1> t{};
    struct Row {
      std::u16string_view from;
      char to;
    };
    static constexpr Row rows[] = {
        {u"áàâãäåāăąǎǟǡǻȁȃ", 'a'},    {u"çćĉċčƈ", 'c'},
        {u"ðďđ", 'd'},                 {u"èéêëēĕėęě", 'e'},
        {u"ĝğġģǥǧ", 'g'},              {u"ĥħ", 'h'},
        {u"ìíîïĩīĭįıǐȉȋ", 'i'},        {u"ĵ", 'j'},
        {u"ñńņňŉƞ", 'n'},               {u"òóôõöøơǒǫǭǿȍȏǿ", 'o'},
        {u"ùúûüũūŭůűųǔǖǘǚǜȕȗ", 'u'},   {u"ýÿŷ", 'y'},
        {u"ÀÁÂÃÄÅĀĂĄǍǞǠǺȀȂ", 'A'},    {u"ÇĆĈĊČƇ", 'C'},
        {u"ÐĎĐ", 'D'},                 {u"ÈÉÊËĒĔĖĘĚ", 'E'},
        {u"ĜĞĠĢǤǦ", 'G'},              {u"ĤĦ", 'H'},
        {u"ÌÍÎÏĨĪĬĮİǏȈȊ", 'I'},        {u"Ĵ", 'J'},
        {u"ÑŃŅŇƝ", 'N'},                {u"ÒÓÔÕÖØƟƠǑǪǬȌȎǾ", 'O'},
        {u"ÙÚÛÜŨŪŬŮŰŲǓǕǗǙǛȔȖ", 'U'},   {u"ÝŶŸ", 'Y'},
    };
    for (const auto& row : rows)
      for (char16_t c : row.from)
        if (c >= kFoldFirst && c <= kFoldLast && t[c - kFoldFirst] == 0) t[c - kFoldFirst] = row.to;
    return t;
  }();
  return table;
}

bool IsForbiddenInFileName(char16_t c) {
  switch (c) {
    case u'\\': case u'/': case u':': case u'*': case u'?': case u'"': case u'<': case u'>': case u'|':
      return true;
    default:
      // Control characters below 32, tab and NUL among them, count as forbidden too.
      return c < 32;
  }
}

std::string Two(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

std::string ReadableDate(TDateTime t, bool withTime) {
  TCalendar c = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d", c.year);
  // E.g. 2024-03-05 12:07:09 gives "20240305.120709" with time and "20240305" without.
  std::string out = buf + Two(c.month) + Two(c.day);
  if (withTime) out += "." + Two(c.hour) + Two(c.minute) + Two(c.second);
  return out;
}

std::string ReadableName(const TViewItem& item, std::string_view patterns, bool withTime) {
  std::string subject = StripListPrefix(item.Subject, patterns);
  return ReadableDate(item.DeliveredDate, withTime) + "." + CleanSubjectForFileName(subject, false) + ".eml";
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool SameContent(const std::string& path, std::string_view bytes) {
  // Sizes are compared first so that a file of a different size is rejected without being read.
  if (FileSizeLong(path) != static_cast<std::int64_t>(bytes.size())) return false;
  std::string existing;
  return ReadWholeFile(path, existing) && existing == bytes;
}

}  // namespace

std::string CleanSubjectForFileName(std::string_view subject, bool foldAccents) {
  std::u16string s = Utf8ToUtf16(subject);
  // The cut counts UTF-16 units, so a subject with characters outside the BMP keeps fewer than 40
  // characters.
  if (s.size() > 40) {
    s.resize(40);
    // Never leave half of a surrogate pair at the cut.
    if (s.back() >= 0xD800 && s.back() <= 0xDBFF) s.pop_back();
  }
  const auto& fold = AccentFoldTable();
  for (char16_t& c : s) {
    if (IsForbiddenInFileName(c)) {
      c = u'_';
    } else if (foldAccents) {
      if (c == 0x301C || c == 0x2212) {
        c = u'-';
      } else if (c >= kFoldFirst && c <= kFoldLast && fold[c - kFoldFirst]) {
        c = static_cast<char16_t>(fold[c - kFoldFirst]);
      }
    }
  }
  return Utf16ToUtf8(s);
}

std::string CompactDateCode(TDateTime delivered) {
  TCalendar c = DecodeDateTime(delivered);
  // Adding 100 before the second modulo keeps a negative year within 0..99; the number is not
  // zero-padded, so 2005 gives "5".
  std::string code = std::to_string(((c.year % 100) + 100) % 100);
  code += static_cast<char>('a' + (c.month >= 1 && c.month <= 12 ? c.month - 1 : 0));
  code += Two(c.day);
  code += static_cast<char>('a' + (c.hour >= 0 && c.hour < 24 ? c.hour : 0));
  int s = c.minute * 60 + c.second;
  // Seconds within the hour are scaled to 26^3 = 17576 steps; e.g. 14:30:00 on 2024-03-05 gives
  // 1800 * 17576 / 3600 = 8788 = 13*676, written "naa", for the code "24c05onaa". The largest
  // value, 3599 s, gives 17571 and still fits three letters.
  int v = s * 17576 / 3600;
  char letters[3];
  for (int i = 2; i >= 0; --i) {
    letters[i] = static_cast<char>('a' + v % 26);
    v /= 26;
  }
  code.append(letters, 3);
  return code;
}

namespace {
// Compact name without ".eml", and the delivery date it is made from.
std::string CompactStem(std::string_view bytes, TDateTime& delivered) {
  THeaderLines lines = SplitHeaderLines(HeaderBlockOf(bytes));
  // With Received preferred, the date comes from the first Received field that parses, then the
  // Date field, then the current time.
  delivered = MailDate(lines, true);
  std::string subject = DecodeHeaderText(FindHeader(lines, "Subject:", false));
  return CompactDateCode(delivered) + "." + CleanSubjectForFileName(subject, true);
}
}  // namespace

std::string CompactMailFileName(std::string_view headerBytes) {
  TDateTime delivered = 0;
  return CompactStem(headerBytes, delivered) + ".eml";
}

std::string SaveMessageToFolder(std::string_view bytes, const std::string& folder) {
  TDateTime delivered = 0;
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string stem = dir + CompactStem(bytes, delivered);

  // A different message already holding the name is never overwritten: the new
  // one gets the next free " (n)" name. The same message again replaces itself.
  // A name is taken only by a rename that refuses to replace, so a file that
  // appears meanwhile is kept too.
  const timespec t{LocalDateTimeToUnix(delivered), 0};
  const timespec times[2] = {t, t};
  // Names run from "stem.eml" to "stem (9999).eml"; when every one holds other content the result
  // is an error path.
  for (int n = 1; n <= 9999; ++n) {
    const std::string path = n == 1 ? stem + ".eml" : stem + " (" + std::to_string(n) + ").eml";
    if (FileExistsLong(path)) {
      if (!SameContent(path, bytes)) continue;
      // The same bytes are already stored under this name, so the file is rewritten in place with
      // the delivery date.
      return WriteBufferToFile(path, bytes, delivered) ? path : "*ERROR*: " + path;
    }
    // A zero delivery date passes no times to the writer.
    switch (WriteNewFileAtomic(path, bytes, delivered != 0 ? times : nullptr)) {
      case TNewFileResult::Written: return path;
      // Another file took the name between the existence check and the write, so the next number
      // is tried.
      case TNewFileResult::Exists: continue;
      default: return "*ERROR*: " + path;
    }
  }
  return "*ERROR*: " + stem + ".eml";
}

std::string SaveMessageToFolder(const char* bytes, size_t count, const std::string& folder) {
  return SaveMessageToFolder(std::string_view(bytes, count), folder);
}

std::string StandardFileName(const TViewItem& item, std::string_view prefixPatterns) {
  return ReadableName(item, prefixPatterns, true);
}

std::string DayFileName(const TViewItem& item, std::string_view prefixPatterns) {
  return ReadableName(item, prefixPatterns, false);
}

// The pattern is split into its non-digit pieces; its digits are dropped, and between two pieces
// the subject may have any run of digits, none included. E.g. pattern "[ml:123]" and subject
// "[ML:45] hi": piece "[ml:" matches, 45 is skipped, "]" matches, pos ends at 7 and 8 is returned.
int MatchListPrefix(std::string_view pattern, std::string_view subject) {
  std::vector<std::string_view> pieces;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t start = i;
    while (i < pattern.size() && !IsDigit(pattern[i])) ++i;
    if (i > start) pieces.push_back(pattern.substr(start, i - start));
    while (i < pattern.size() && IsDigit(pattern[i])) ++i;
  }
  // An empty pattern, or one of digits only, matches nothing.
  if (pieces.empty()) return -1;
  size_t pos = 0;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (!AsciiStartsWithIgnoreCase(subject.substr(pos), pieces[k])) return -1;
    pos += pieces[k].size();
    if (k + 1 < pieces.size())
      while (pos < subject.size() && IsDigit(subject[pos])) ++pos;
  }
  return static_cast<int>(pos) + 1;
}

std::string StripListPrefix(std::string_view subject, std::string_view prefixPatterns) {
  std::vector<std::string> patterns;
  SplitQuoted(',', patterns, prefixPatterns, true);
  for (const auto& pattern : patterns) {
    int pos = MatchListPrefix(pattern, subject);
    // pos is 1-based, so pos - 1 is the byte offset just after the tag; any space after the tag
    // stays in the result.
    if (pos > 0) return std::string(subject.substr(static_cast<size_t>(pos - 1)));
  }
  return std::string(subject);
}

}  // namespace brevilo
