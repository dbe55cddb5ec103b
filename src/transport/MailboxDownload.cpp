/*
 * Turns raw POP3 and IMAP4 replies into the text and numbers the mailbox controller uses. Received
 * lines become CRLF text, optionally led by an "UnOpened: Yes" line. Sizes come from LIST lines
 * and FETCH replies, with negative values when none can be read. Folder names are parsed from LIST
 * responses and a default folder is picked. The ids of an unflushed download can be taken back out
 * of the account's list.
 */
#include "transport/MailboxDownload.h"

#include <cctype>
#include <cstdio>

#include "mail/HeaderAccess.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

// Same rule as in the controller: "1 4096" gives "4096", and a line without a space gives "".
std::string UidOfLine(const std::string& line) {
  size_t sp = line.find(' ');
  return sp == std::string::npos ? std::string() : line.substr(sp + 1);
}

// Accepts only an optional leading '-' followed by digits, so "12a" and "-" fail. std::stoll
// throws on overflow, which also gives false.
bool ParseInteger(const std::string& text, long long& value) {
  if (text.empty()) return false;
  size_t i = text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k)
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
  try {
    value = std::stoll(text);
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

std::string Pop3StoredText(const std::vector<std::string>& messageLines, bool unopenedLine) {
  // The multi-line terminator never reaches the lines (and dot-stuffing is
  // already undone), so a final "." line is the sender's own and stays.
  std::string text = unopenedLine ? "UnOpened: Yes\r\n" : "";
  size_t size = text.size();
  // Each line adds its length plus two for CRLF, so the text is allocated once.
  for (const auto& l : messageLines) size += l.size() + 2;
  text.reserve(size);
  for (const auto& l : messageLines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

// A literal, when present, is the whole message. Otherwise the first line is dropped, and the
// closing tagged line, untagged FETCH line and lone ")" are dropped from the end. E.g. {"* 1 FETCH
// (BODY[] {n}", "Subject: x", ")", "A0007 OK FETCH completed"} with tag "A0007" gives "Subject:
// x\r\n".
std::string ImapStoredText(const std::vector<std::string>& frecv, const std::string& literal,
                           const std::string& tag, bool unopenedLine) {
  std::string text = unopenedLine ? "UnOpened: Yes\r\n" : "";
  if (!literal.empty()) return text + literal;
  std::vector<std::string> lines(frecv.size() > 1 ? frecv.begin() + 1 : frecv.end(), frecv.end());
  if (lines.size() > 1 && lines.back().rfind(tag + " ", 0) == 0) {
    std::string up = AsciiUpper(lines.back());
    if (up.find(" FETCH") != std::string::npos || up.find(" COMPLETED") != std::string::npos) lines.pop_back();
  }
  if (!lines.empty() && lines.back().rfind("* ", 0) == 0 && AsciiUpper(lines.back()).find(" FETCH") != std::string::npos)
    lines.pop_back();
  if (lines.size() > 1 && lines.back() == ")") lines.pop_back();
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

// -1 when the LIST line has no number after its first space.
long long Pop3ListSize(const std::string& listLine) {
  long long v = -1;
  return ParseInteger(UidOfLine(listLine), v) ? v : -1;
}

// Each failure has its own value: -4 for no reply, -3 for no RFC822.SIZE, -2 for no space after
// the number, -1 for a non-number. E.g. "* 1 FETCH (RFC822.SIZE 2048 BODY[]" gives 2048.
long long ImapFetchSize(const std::vector<std::string>& frecv) {
  if (frecv.empty()) return -4;
  std::string up = AsciiUpper(frecv.front());
  size_t p = up.find("RFC822.SIZE ");
  if (p == std::string::npos) return -3;
  // Skips the 12 characters of "RFC822.SIZE ".
  p += 12;
  size_t sp = up.find(' ', p);
  if (sp == std::string::npos) return -2;
  long long v = -1;
  return ParseInteger(TrimBytes(std::string_view(up).substr(p, sp - p)), v) ? v : -1;
}

std::vector<std::string> ParseFolderList(const std::vector<std::string>& frecv) {
  std::vector<std::string> names;
  for (const auto& line : frecv) {
    if (line.rfind("* LIST", 0) != 0) continue;
    // Skips "* LIST " (7 characters) to reach the flags, delimiter and name.
    std::string rest = line.size() > 7 ? line.substr(7) : std::string();
    std::string t = TrimBytes(rest);
    std::string name = rest;
    // A quoted name is taken between the last pair of quotes, e.g. "(\HasNoChildren) "/" "Sent""
    // gives Sent. An unquoted one is the last space-separated word, and anything else keeps the
    // untrimmed rest.
    if (!t.empty() && t.back() == '"') {
      size_t open = t.size() >= 2 ? t.rfind('"', t.size() - 2) : std::string::npos;
      if (open != std::string::npos) name = TrimBytes(std::string_view(t).substr(open + 1, t.size() - open - 2));
    } else if (t.size() >= 2) {
      size_t sp = t.rfind(' ', t.size() - 2);
      if (sp != std::string::npos) name = TrimBytes(std::string_view(t).substr(sp + 1));
    }
    names.push_back(name);
  }
  return names;
}

// An exact "INBOX" in first place wins, then the first name containing INBOX in any case, else 0;
// -1 for no names.
int DefaultFolderIndex(const std::vector<std::string>& names) {
  if (names.empty()) return -1;
  if (names[0] == "INBOX") return 0;
  for (size_t i = 0; i < names.size(); ++i)
    if (AsciiUpper(names[i]).find("INBOX") != std::string::npos) return static_cast<int>(i);
  return 0;
}

// The set is returned so the caller can mark the same ids' rows new again.
std::unordered_set<std::string> TakeBackDownloaded(TEMailAccount& account, const std::vector<std::string>& recorded) {
  std::unordered_set<std::string> ids(recorded.begin(), recorded.end());
  account.UIDLs.RemoveIf([&ids](size_t, const std::string& id) { return ids.count(id) != 0; });
  return ids;
}

}  // namespace brevilo
