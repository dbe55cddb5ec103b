#include "mail/ViewItem.h"

#include <algorithm>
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

TViewItem& TViewItem::operator=(const TViewItem& other) {
  if (this != &other) *this = TViewItem(other);
  return *this;
}

TViewItem::TViewItem(TViewItem&& other) noexcept { *this = std::move(other); }

// Every member is listed here: the texts may be lent from the block, so they
// move with it, as they are.
TViewItem& TViewItem::operator=(TViewItem&& other) noexcept {
  if (this == &other) return *this;
  FileName = std::move(other.FileName);
  InArchive = other.InArchive;
  Unopened = other.Unopened;
  LoadState = other.LoadState;
  Priority = other.Priority;
  FileSize = other.FileSize;
  DeliveredDate = other.DeliveredDate;
  SentDate = other.SentDate;
  for (TTextField field : TextFields) (this->*field).Adopt(other.*field);
  FTexts = std::move(other.FTexts);  // after the texts that may be lent from the old block
  TreeNode = other.TreeNode;
  FDisplay = std::move(other.FDisplay);
  return *this;
}

void TViewItem::SetTexts(std::span<const std::string_view, TextFieldCount> texts) {
  size_t bytes = 0;
  for (std::string_view text : texts)
    if (!text.empty()) bytes += TItemText::BlockBytes(text.size());
  // Made before the old block goes: the texts may come from it.
  std::unique_ptr<char, TTextBlock::TFree> block(bytes ? static_cast<char*>(block_arena::Allocate(bytes)) : nullptr);
  const char* made[TextFieldCount] = {};
  char* at = block.get();
  for (size_t k = 0; k < TextFieldCount; ++k) {
    if (texts[k].empty()) continue;
    made[k] = at;
    at = TItemText::WriteToBlock(at, texts[k]);
  }
  // Only now that every text is copied may the old ones go.
  for (size_t k = 0; k < TextFieldCount; ++k) {
    TItemText& field = this->*TextFields[k];
    if (made[k])
      field.Lend(made[k]);
    else
      field.Release();
  }
  FTexts.bytes = std::move(block);
}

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

bool TViewItem::Load(bool force, TFileFacts* seen, const TFileInFolder* in) {
  if (LoadState != 0 && !force) return true;
  // One header buffer and one line list serve every load of the thread.
  thread_local std::string header;
  thread_local THeaderLineViews lines;
  TFileFacts facts;
  if (InArchive) {
    header.clear();
    if (!ArchiveHeaderReader || !ArchiveHeaderReader(FileName, header)) return false;
    SplitHeaderLines(header, lines);
  } else {
    // One pass: the blank line and the lines.
    ReadHeaderLines(in ? *in : TFileInFolder{AT_FDCWD, FileName.c_str()}, facts, lines);
    if (seen) *seen = facts;
  }
  return LoadFromHeaderLines(lines, facts);
}

bool TViewItem::LoadWithHeaderText(std::string_view headerText) {
  thread_local THeaderLineViews lines;
  TFileFacts facts;
  struct stat st;
  if (!InArchive && stat(FileName.c_str(), &st) == 0) {
    facts.valid = true;
    facts.size = st.st_size;
    facts.mtimeSec = st.st_mtim.tv_sec;
    facts.mtimeNsec = st.st_mtim.tv_nsec;
  }
  SplitHeaderLines(headerText, lines);
  return LoadFromHeaderLines(lines, facts);
}

bool TViewItem::LoadFromHeaderLines(std::span<const std::string_view> lines, const TFileFacts& facts) {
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
  std::vector<std::string_view> views(lines.begin(), lines.end());
  return LoadFromHeader(views);
}

namespace {

// Where the fields the item keeps begin: the first line of each (the first
// occurrence wins) and every "Received:" line, found in one walk over the
// lines instead of one walk per field.
struct TFieldLines {
  enum Field { Subject, From, Sender, To, Cc, ReplyTo, MessageId, InReplyTo, ContentType, Priority, Status,
               Unopened, Memo, Date, Count };
  static constexpr std::string_view Names[Count] = {
      "Subject:", "From:", "Sender:", "To:", "CC:", "Reply-To:", "Message-Id:", "In-Reply-To:",
      "Content-Type:", "X-Priority:", "Status:", "UnOpened:", "Memo:", "Date:"};
  int first[Count];
  std::vector<int> received;

  void Find(std::span<const std::string_view> lines) {
    std::fill(std::begin(first), std::end(first), -1);
    received.clear();
    for (size_t i = 0; i < lines.size(); ++i) {
      const std::string_view line = lines[i];
      if (line.size() < 3) continue;  // the shortest name is "To:"
      switch (line[0] | 0x20) {
        case 'c': Match(line, i, Cc) || Match(line, i, ContentType); break;
        case 'd': Match(line, i, Date); break;
        case 'f': Match(line, i, From); break;
        case 'i': Match(line, i, InReplyTo); break;
        case 'm': Match(line, i, MessageId) || Match(line, i, Memo); break;
        case 'r':
          if (AsciiStartsWithIgnoreCase(line, "Received:")) received.push_back(static_cast<int>(i));
          else Match(line, i, ReplyTo);
          break;
        case 's': Match(line, i, Subject) || Match(line, i, Sender) || Match(line, i, Status); break;
        case 't': Match(line, i, To); break;
        case 'u': Match(line, i, Unopened); break;
        case 'x': Match(line, i, Priority); break;
        default: break;
      }
    }
  }

  bool Match(std::string_view line, size_t i, Field field) {
    if (!AsciiStartsWithIgnoreCase(line, Names[field])) return false;
    if (first[field] < 0) first[field] = static_cast<int>(i);
    return true;
  }
};

// Date from a "Date:" value; the current time when it gives no usable date.
TDateTime DateFieldToLocal(std::string_view value) {
  bool hasDigit = false;
  for (char ch : value) hasDigit = hasDigit || (ch >= '0' && ch <= '9');
  if (!hasDigit) return NowLocal();
  const TCalendar utc = ParseDateField(value);
  if (!IsValidCalendar(utc)) return NowLocal();
  return UtcCalendarToLocal(utc);
}

constexpr size_t TextFieldIndex(TViewItem::TTextField field) {
  for (size_t k = 0; k < TViewItem::TextFieldCount; ++k)
    if (TViewItem::TextFields[k] == field) return k;
  return TViewItem::TextFieldCount;
}

}  // namespace

bool TViewItem::LoadFromHeader(std::span<const std::string_view> lines) {
  // Field values are looked at in place; only folded ones are unfolded, and
  // decoded text is built, into buffers reused for every message of the thread.
  thread_local TFieldLines at;
  thread_local std::string unfolded, decoded, texts;
  at.Find(lines);
  auto value = [&](TFieldLines::Field field, bool joinWithSpace) -> std::string_view {
    const int i = at.first[field];
    return i < 0 ? std::string_view()
                 : HeaderValueView(lines, i, TFieldLines::Names[field].size(), joinWithSpace, unfolded);
  };
  // Each text is kept in texts until all are known, then set in one go.
  texts.clear();
  size_t begins[TextFieldCount] = {}, ends[TextFieldCount] = {};
  auto keep = [&](TTextField field, std::string_view text) {
    const size_t k = TextFieldIndex(field);
    begins[k] = texts.size();
    texts.append(text);
    ends[k] = texts.size();
  };
  keep(&TViewItem::Subject, DecodeHeaderTextView(value(TFieldLines::Subject, false), decoded));
  // Delivery: the first "Received:" date that parses, else "Date:" (as MailDate does).
  bool delivered = false;
  for (int i : at.received) {
    TCalendar utc;
    if (ParseReceivedDate(HeaderValueView(lines, i, 9, true, unfolded), utc)) {
      DeliveredDate = UtcCalendarToLocal(utc);
      delivered = true;
      break;
    }
  }
  SentDate = DateFieldToLocal(value(TFieldLines::Date, true));
  if (!delivered) DeliveredDate = SentDate;
  auto addressList = [&](TTextField field, TFieldLines::Field name) {
    DecodeAddressList(value(name, false), decoded);
    keep(field, decoded);
  };
  addressList(&TViewItem::From, TFieldLines::From);
  addressList(&TViewItem::Sender, TFieldLines::Sender);
  addressList(&TViewItem::To, TFieldLines::To);
  addressList(&TViewItem::Cc, TFieldLines::Cc);
  keep(&TViewItem::ReplyTo, DecodeHeaderTextView(value(TFieldLines::ReplyTo, false), decoded));
  keep(&TViewItem::MessageId, value(TFieldLines::MessageId, false));
  keep(&TViewItem::InReplyTo, value(TFieldLines::InReplyTo, false));
  keep(&TViewItem::ContentType, value(TFieldLines::ContentType, true));
  Priority = ParsePriorityValue(value(TFieldLines::Priority, true));
  keep(&TViewItem::Status, value(TFieldLines::Status, true));
  Unopened = ParseUnopenedValue(value(TFieldLines::Unopened, true));
  keep(&TViewItem::Memo, value(TFieldLines::Memo, true));
  std::string_view views[TextFieldCount];
  for (size_t k = 0; k < TextFieldCount; ++k) views[k] = std::string_view(texts).substr(begins[k], ends[k] - begins[k]);
  SetTexts(views);
  // A reload may change From / To; the display forms follow.
  FDisplay.Clear();
  LoadState = 1;
  return true;
}

void AppendAddressListDisplayForm(std::string& out, std::string_view storedList) {
  bool first = true;
  thread_local std::string entryBuffer;
  TMailAddress a;
  ForEachQuotedEntry(',', storedList, entryBuffer, [&](std::string_view entry) {
    if (!first) out += ',';
    first = false;
    std::string_view name, local, domain;
    if (IsValidUtf8(entry)) {
      if (!ParseAddressUtf8(entry, name, local, domain)) {
        out += entry;
        return;
      }
    } else {
      if (!ParseAddress(entry, a)) {
        out += entry;
        return;
      }
      name = a.name;
      local = a.local;
      domain = a.domain;
    }
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    if (!name.empty()) {
      out.append(name);
      out += '<';
    }
    out += local;
    out += '@';
    out += domain;
    if (!name.empty()) out += '>';
  });
}

std::string AddressListDisplayForm(std::string_view storedList) {
  std::string out;
  AppendAddressListDisplayForm(out, storedList);
  return out;
}

const std::string& TViewItem::FromAddresses() const {
  std::string& form = FDisplay.Get().From;
  if (form.empty()) form = AddressListDisplayForm(From);
  return form;
}

const std::string& TViewItem::ToAddresses() const {
  std::string& form = FDisplay.Get().To;
  if (form.empty()) form = AddressListDisplayForm(To);
  return form;
}

bool TViewItem::FromIsInList(const std::vector<std::string>& addresses) const {
  // From is held in its quoted list form; the sender is its first entry.
  std::vector<std::string> entries;
  SplitQuoted(',', entries, From, true);
  const std::string_view first = entries.empty() ? From.view() : std::string_view(entries.front());
  TMailAddress a;
  std::string key = ParseAddress(first, a) ? a.local + "@" + a.domain : std::string(first);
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
