#include "mail/ViewItem.h"

#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <sys/stat.h>

#include "mail/Address.h"
#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {

TViewItem::TArchiveHeaderReader TViewItem::ArchiveHeaderReader;

TViewItem::TViewItem(std::string fileName, bool inArchive) : FileName(std::move(fileName)), InArchive(inArchive) {}

std::unique_ptr<TViewItem> TViewItem::Create(std::string fileName) {
  return std::make_unique<TViewItem>(std::move(fileName), false);
}

std::unique_ptr<TViewItem> TViewItem::CreateInArchive(std::string fileName) {
  return std::make_unique<TViewItem>(std::move(fileName), true);
}

namespace {

// Whole text as a decimal integer (optional sign); false otherwise.
bool ParseWholeInt(std::string_view text, long long& value) {
  if (text.empty()) return false;
  size_t start = text[0] == '+' ? 1 : 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + text.size(), value);
  if (start == 1 && text.size() > 1 && text[1] == '-') return false;
  return ec == std::errc() && end == text.data() + text.size();
}

void SetTimesToDate(const std::string& path, TDateTime date) {
  timespec times[2];
  times[0].tv_sec = LocalDateTimeToUnix(date);
  times[0].tv_nsec = 0;
  times[1] = times[0];
  utimensat(AT_FDCWD, path.c_str(), times, 0);  // failure is harmless here
}

}  // namespace

bool ParseUnopenedValue(std::string_view value) {
  if (value.empty()) return false;
  if (AsciiEqualsIgnoreCase(value, "TRUE") || AsciiEqualsIgnoreCase(value, "YES")) return true;
  if (AsciiEqualsIgnoreCase(value, "FALSE") || AsciiEqualsIgnoreCase(value, "NO")) return false;
  long long n = 0;
  return ParseWholeInt(value, n) && n >= 1;
}

int ParsePriorityValue(std::string_view value) {
  long long n = 0;
  if (!ParseWholeInt(value, n) || n < INT32_MIN || n > INT32_MAX) return 3;
  return static_cast<int>(n);
}

bool TViewItem::Load(bool force) {
  if (LoadState != 0 && !force) return true;
  std::string header;
  TFileFacts facts;
  if (InArchive) {
    if (!ArchiveHeaderReader || !ArchiveHeaderReader(FileName, header)) return false;
  } else {
    header = ReadHeaderBlock(FileName, facts);
  }
  THeaderLines lines = SplitHeaderLines(header);
  if (lines.size() <= 2) return false;  // tried again on the next display
  const bool haveStat = !InArchive && facts.valid;
  if (haveStat) FileSize = facts.size;
  LoadState = LoadFromHeader(lines) ? 1 : -1;
  if (LoadState != 1) return false;
  // Reading the header moves the access time, so only a write time that is off
  // calls for an update; this keeps a reload of an unchanged folder from
  // rewriting every inode.
  if (!InArchive && (!haveStat || facts.mtimeSec != LocalDateTimeToUnix(DeliveredDate) || facts.mtimeNsec != 0))
    SetTimesToDate(FileName, DeliveredDate);
  return true;
}

bool TViewItem::LoadFromHeader(const THeaderLines& lines) {
  Subject = DecodeHeaderText(FindHeader(lines, "Subject:", false));
  DeliveredDate = MailDate(lines, true);
  SentDate = MailDate(lines, false);
  From = DecodeAddressList(FindHeader(lines, "From:", false));
  Sender = DecodeAddressList(FindHeader(lines, "Sender:", false));
  To = DecodeAddressList(FindHeader(lines, "To:", false));
  Cc = DecodeAddressList(FindHeader(lines, "CC:", false));
  ReplyTo = DecodeHeaderText(FindHeader(lines, "Reply-To:", false));
  MessageId = FindHeader(lines, "Message-Id:", false);
  InReplyTo = FindHeader(lines, "In-Reply-To:", false);
  ContentType = FindHeader(lines, "Content-Type:", true);
  Priority = ParsePriorityValue(FindHeader(lines, "X-Priority:", true));
  Status = FindHeader(lines, "Status:", true);
  Unopened = ParseUnopenedValue(FindHeader(lines, "UnOpened:", true));
  Memo = FindHeader(lines, "Memo:", true);
  // A reload may change From / To; the display forms follow.
  FFromAddresses.clear();
  FToAddresses.clear();
  LoadState = 1;
  return true;
}

std::string AddressListDisplayForm(std::string_view storedList) {
  std::vector<std::string> entries;
  SplitQuoted(',', entries, storedList, true);
  std::string out;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    TMailAddress a;
    if (!ParseAddress(entries[i], a)) {
      out += entries[i];
      continue;
    }
    std::string_view name = a.name;
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (!name.empty()) {
      out.append(name);
      out += '<';
    }
    out += a.local;
    out += '@';
    out += a.domain;
    if (!name.empty()) out += '>';
  }
  return out;
}

const std::string& TViewItem::FromAddresses() const {
  if (FFromAddresses.empty()) FFromAddresses = AddressListDisplayForm(From);
  return FFromAddresses;
}

const std::string& TViewItem::ToAddresses() const {
  if (FToAddresses.empty()) FToAddresses = AddressListDisplayForm(To);
  return FToAddresses;
}

bool TViewItem::FromIsInList(const std::vector<std::string>& addresses) const {
  // From is held in its quoted list form; the sender is its first entry.
  std::vector<std::string> entries;
  SplitQuoted(',', entries, From, true);
  const std::string& first = entries.empty() ? From : entries.front();
  TMailAddress a;
  std::string key = ParseAddress(first, a) ? a.local + "@" + a.domain : first;
  for (const auto& line : addresses)
    if (AsciiEqualsIgnoreCase(key, line)) return true;
  return false;
}

bool TViewItem::IsToDo() const {
  if (Memo.empty()) return false;
  // Compared after folding, so that half-width kana with a separate voiced
  // mark ("ﾄﾞ") line up with their one-unit forms.
  const std::u16string memo = FoldText(Utf8ToUtf16(Memo), CompareIgnoreAll);
  auto is = [&](std::u16string_view word, bool wholeMemo) {
    const std::u16string w = FoldText(word, CompareIgnoreAll);
    return wholeMemo ? memo == w : memo.compare(0, w.size(), w) == 0;
  };
  return is(u"To-Do:", false) || is(u"ToDo:", false) || is(u"とど:", false) || is(u"To-Do", true) ||
         is(u"ToDo", true) || is(u"とど", true);
}

bool TViewItem::DeliveryDelayStyle(TFontStyle& style) const {
  double minutes = std::fabs(DeliveredDate - SentDate) * 24.0 * 60.0;
  if (!(minutes >= 2.0)) return false;
  if (minutes < 6.0) {
    style.Color = ColorBlue;
  } else if (minutes < 20.0) {
    style.Color = ColorFuchsia;
  } else {
    style.Color = ColorRed;
    if (minutes >= 60.0) style.Bold = true;
    if (minutes >= 120.0) style.Underline = true;
  }
  return true;
}

}  // namespace brevilo
