// Header block reading, line splitting and field lookup. These run for every
// message of a folder when it is listed, so they avoid copying lines around.
#include "mail/HeaderAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mail/TextCompare.h"

namespace brevilo {
namespace {

constexpr size_t ReadStep = 4096;

// Index of the first byte at or after i that is a control byte up to CR (LF,
// CR, TAB, NUL...), or n. Eight bytes at a time: header text is mostly
// printable, and a loop per byte was a good part of loading a folder.
inline size_t SkipPrintable(const char* data, size_t i, size_t n) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, data + i, 8);
    // A byte below 14 sets its high bit in (word - 14 per byte) while its own high bit is clear.
    if (((word - ones * 14) & ~word & highs) != 0) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(data[i]) > '\r') ++i;
  return i;
}

// Walks data from `from` on, carrying the CR/LF counters across calls; returns
// the index at which a counter reached 2, or npos.
size_t ScanForBlankLine(std::string_view data, size_t from, int& cr, int& lf) {
  const char* base = data.data();
  const size_t n = data.size();
  for (size_t i = from; i < n; ++i) {
    const size_t plain = SkipPrintable(base, i, n);
    if (plain > i) {
      cr = lf = 0;
      i = plain;
      if (i >= n) break;
    }
    const char c = base[i];
    if (c == '\n') {
      if (++lf >= 2) return i;
    } else if (c == '\r') {
      if (++cr >= 2) return i;
    } else {
      cr = lf = 0;
    }
  }
  return std::string_view::npos;
}

// Header length for a blank line found at index hit: the CR/LF run before it is dropped.
size_t HeaderLengthBefore(std::string_view data, size_t hit) {
  size_t end = hit + 1;
  while (end > 0 && (data[end - 1] == '\r' || data[end - 1] == '\n')) --end;
  return end;
}

// The header text ends at a NUL byte.
std::string CutAtNul(std::string_view header) {
  const size_t nul = header.find('\0');
  return std::string(nul == std::string_view::npos ? header : header.substr(0, nul));
}

inline bool IsTrimHeaderByte(unsigned char c) { return c <= 32 && c != 27; }
std::string_view TrimHeaderView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsTrimHeaderByte(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && IsTrimHeaderByte(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

inline bool IsContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

}  // namespace

bool FindHeaderBlockEnd(std::string_view data, size_t& headerEnd, size_t& bodyStart) {
  int cr = 0, lf = 0;
  const size_t hit = ScanForBlankLine(data, 0, cr, lf);
  if (hit == std::string_view::npos) return false;
  headerEnd = HeaderLengthBefore(data, hit);
  // The body begins after the line break that completes the blank line; any
  // further empty lines belong to the body and are kept with it.
  bodyStart = hit + 1;
  if (data[hit] == '\r' && bodyStart < data.size() && data[bodyStart] == '\n') ++bodyStart;
  return true;
}

std::string HeaderBlockOf(std::string_view data) {
  size_t headerEnd, bodyStart;
  if (!FindHeaderBlockEnd(data, headerEnd, bodyStart)) return "";
  return CutAtNul(data.substr(0, headerEnd));
}

std::string ReadHeaderBlock(const std::string& path) {
  TFileFacts facts;
  return ReadHeaderBlock(path, facts);
}

std::string ReadHeaderBlock(const std::string& path, TFileFacts& facts) {
  std::string header;
  ReadHeaderBlock(path, facts, header);
  return header;
}

void ReadHeaderBlock(const std::string& path, TFileFacts& facts, std::string& buffer) {
  facts = {};
  buffer.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    facts.valid = true;
    facts.size = st.st_size;
    facts.mtimeSec = st.st_mtim.tv_sec;
    facts.mtimeNsec = st.st_mtim.tv_nsec;
    facts.ctimeSec = st.st_ctim.tv_sec;
    facts.ctimeNsec = st.st_ctim.tv_nsec;
    facts.inode = st.st_ino;
  }
  // Read into a buffer kept per thread, so that a loop over a folder neither
  // allocates nor clears a buffer for every file; only the header is copied out.
  thread_local std::vector<char> raw;
  int cr = 0, lf = 0;
  size_t hit = std::string::npos;
  size_t scanned = 0;
  while (hit == std::string::npos) {
    if (raw.size() < scanned + ReadStep) raw.resize(scanned + ReadStep);
    ssize_t got;
    do {
      got = ::read(fd, raw.data() + scanned, ReadStep);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    const size_t have = scanned + static_cast<size_t>(got);
    hit = ScanForBlankLine(std::string_view(raw.data(), have), scanned, cr, lf);
    scanned = have;
  }
  ::close(fd);
  if (hit == std::string::npos) return;
  std::string_view header(raw.data(), HeaderLengthBefore(std::string_view(raw.data(), scanned), hit));
  const size_t nul = header.find('\0');
  if (nul != std::string_view::npos) header = header.substr(0, nul);
  buffer.assign(header);
}

namespace {

template <typename Lines>
void SplitLinesInto(std::string_view text, Lines& lines) {
  size_t start = 0;
  const size_t n = text.size();
  const char* data = text.data();
  for (size_t i = SkipPrintable(data, 0, n); i < n; i = SkipPrintable(data, i + 1, n)) {
    const char c = data[i];
    if (c != '\r' && c != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (c == '\r' && i + 1 < n && data[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A final line break does not open another, empty line.
  if (start < n) lines.emplace_back(text.substr(start));
}

}  // namespace

THeaderLines SplitHeaderLines(std::string_view text) {
  THeaderLines lines;
  SplitLinesInto(text, lines);
  return lines;
}

void SplitHeaderLines(std::string_view text, THeaderLineViews& lines) {
  lines.clear();
  SplitLinesInto(text, lines);
}

std::string_view TrimView(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

std::string TrimBytes(std::string_view s) { return std::string(TrimView(s)); }

std::string TrimHeaderText(std::string_view s) { return std::string(TrimHeaderView(s)); }

namespace {

// Unfolds the field whose first line is lines[i] into value (replacing it).
template <typename Line>
void UnfoldInto(std::string& value, std::span<const Line> lines, size_t i, size_t nameLength, bool joinWithSpace) {
  value.assign(std::string_view(lines[i]).substr(nameLength));
  for (size_t k = i + 1; k < lines.size() && IsContinuation(lines[k]); ++k) {
    const std::string_view next = TrimHeaderView(std::string_view(lines[k]).substr(1));
    // The fold's white space separates words; only between two encoded
    // words does it vanish (RFC 2047).
    if (joinWithSpace || !(value.ends_with("?=") && next.starts_with("=?"))) value += ' ';
    value += next;
  }
}

template <typename Line>
std::string ValueAt(std::span<const Line> lines, size_t i, size_t nameLength, bool joinWithSpace) {
  std::string value;
  UnfoldInto(value, lines, i, nameLength, joinWithSpace);
  const std::string_view trimmed = TrimHeaderView(value);
  if (trimmed.size() == value.size()) return value;
  return std::string(trimmed);
}

template <typename Line>
std::string FindIn(std::span<const Line> lines, std::string_view name, bool joinWithSpace) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (AsciiStartsWithIgnoreCase(lines[i], name)) return ValueAt(lines, i, name.size(), joinWithSpace);
  return "";
}

}  // namespace

std::string FindHeader(const THeaderLines& lines, std::string_view name, bool joinWithSpace) {
  return FindIn(std::span<const std::string>(lines), name, joinWithSpace);
}

std::string FindHeader(std::span<const std::string_view> lines, std::string_view name, bool joinWithSpace) {
  return FindIn(lines, name, joinWithSpace);
}

std::string HeaderValueAt(std::span<const std::string_view> lines, size_t index, size_t nameLength,
                          bool joinWithSpace) {
  return ValueAt(lines, index, nameLength, joinWithSpace);
}

std::string_view HeaderValueView(std::span<const std::string_view> lines, size_t index, size_t nameLength,
                                 bool joinWithSpace, std::string& scratch) {
  if (index + 1 >= lines.size() || !IsContinuation(lines[index + 1]))
    return TrimHeaderView(lines[index].substr(nameLength));
  UnfoldInto(scratch, lines, index, nameLength, joinWithSpace);
  return TrimHeaderView(scratch);
}

std::string HeaderParam(const THeaderLines& lines, std::string_view field, std::string_view param) {
  const std::string value = FindHeader(lines, field, false);
  if (value.size() <= param.size()) return "";
  size_t at = std::string::npos;
  for (size_t i = 0; i + param.size() < value.size(); ++i) {
    if (value[i + param.size()] == '=' &&
        AsciiEqualsIgnoreCase(std::string_view(value).substr(i, param.size()), param)) {
      at = i;
      break;
    }
  }
  if (at == std::string::npos) return "";
  std::string result = DecodeHeaderText(std::string_view(value).substr(at + param.size() + 1));
  const size_t semi = result.find(';');
  if (semi != std::string::npos) {
    std::string_view kept(result.data(), semi);
    auto trimmed = [](char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; };
    while (!kept.empty() && trimmed(kept.front())) kept.remove_prefix(1);
    while (!kept.empty() && trimmed(kept.back())) kept.remove_suffix(1);
    result = std::string(kept);
  }
  if (result.size() > 1 && result.front() == '"' && result.back() == '"')
    result = result.substr(1, result.size() - 2);
  return result;
}

}  // namespace brevilo
