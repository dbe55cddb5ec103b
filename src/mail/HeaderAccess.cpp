// Header block reading, line splitting and field lookup. These run for every
// message of a folder when it is listed, so they avoid copying lines around.
#include "mail/HeaderAccess.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <vector>

#include "mail/RawJapanese.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

constexpr size_t ReadStep = 4096;

// Calls fn with the index of every CR and LF from `from` on, in order, until
// fn returns false; returns that index, or npos. Header text is mostly
// printable: sixteen bytes at a time where the processor allows.
template <typename Fn>
size_t ForEachLineBreak(const char* data, size_t from, size_t n, Fn&& fn) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
    for (; mask != 0; mask &= mask - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (!fn(at)) return at;
    }
  }
#endif
  for (; i < n; ++i)
    if ((data[i] == '\r' || data[i] == '\n') && !fn(i)) return i;
  return std::string_view::npos;
}

inline bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// The CR/LF counting rule for one line break at index at: a CR adds to the CR
// counter, an LF to the LF counter, any other byte in between sets both to 0.
// True when a counter reaches 2 (the blank line that ends the header).
inline bool CountBreak(const char* data, size_t at, int& cr, int& lf) {
  if (at == 0 || !IsLineBreak(data[at - 1])) cr = lf = 0;
  return data[at] == '\n' ? ++lf >= 2 : ++cr >= 2;
}

// Walks data from `from` on, carrying the CR/LF counters across calls (the
// bytes before `from` must be the ones walked before); returns the index at
// which a counter reached 2, or npos.
size_t ScanForBlankLine(std::string_view data, size_t from, int& cr, int& lf) {
  const char* base = data.data();
  return ForEachLineBreak(base, from, data.size(), [&](size_t at) { return !CountBreak(base, at, cr, lf); });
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

namespace {

struct TReadResult {
  std::string_view data;  // what was read
  size_t hit;             // where the blank line was found, or npos
};

// Opens path (facts from its fstat) and reads it in steps of ReadStep into a
// buffer kept per thread, so that a loop over a folder neither allocates nor
// clears a buffer for every file, until scan(data, from, size) finds the blank
// line. The data stays valid until the thread's next read.
template <typename Scan>
TReadResult ReadUntilBlankLine(TFileInFolder file, TFileFacts& facts, Scan&& scan) {
  facts = {};
  const int fd = ::openat(file.folderFd, file.name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {{}, std::string_view::npos};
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
  thread_local std::vector<char> raw;
  size_t hit = std::string_view::npos;
  size_t scanned = 0;
  while (hit == std::string_view::npos) {
    if (raw.size() < scanned + ReadStep) raw.resize(scanned + ReadStep);
    ssize_t got;
    do {
      got = ::read(fd, raw.data() + scanned, ReadStep);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) break;
    const size_t have = scanned + static_cast<size_t>(got);
    hit = scan(raw.data(), scanned, have);
    scanned = have;
  }
  ::close(fd);
  return {std::string_view(raw.data(), scanned), hit};
}

}  // namespace

void ReadHeaderBlock(const std::string& path, TFileFacts& facts, std::string& buffer) {
  buffer.clear();
  int cr = 0, lf = 0;
  auto scan = [&](const char* data, size_t from, size_t n) {
    return ScanForBlankLine(std::string_view(data, n), from, cr, lf);
  };
  const TReadResult read = ReadUntilBlankLine({AT_FDCWD, path.c_str()}, facts, scan);
  if (read.hit == std::string_view::npos) return;
  std::string_view header = read.data.substr(0, HeaderLengthBefore(read.data, read.hit));
  const size_t nul = header.find('\0');
  if (nul != std::string_view::npos) header = header.substr(0, nul);
  buffer.assign(header);
}

namespace {

template <typename Lines>
void SplitLinesInto(std::string_view text, Lines& lines) {
  size_t start = 0;
  const char* data = text.data();
  ForEachLineBreak(data, 0, text.size(), [&](size_t at) {
    // The LF of a CR LF pair belongs to the break the CR began.
    if (data[at] == '\n' && at > 0 && data[at - 1] == '\r') {
      start = at + 1;
      return true;
    }
    lines.emplace_back(text.substr(start, at - start));
    start = at + 1;
    return true;
  });
  // A final line break does not open another, empty line.
  if (start < text.size()) lines.emplace_back(text.substr(start));
}

}  // namespace

void ReadHeaderLines(const std::string& path, TFileFacts& facts, THeaderLineViews& lines) {
  ReadHeaderLines(TFileInFolder{AT_FDCWD, path.c_str()}, facts, lines);
}

void ReadHeaderLines(TFileInFolder file, TFileFacts& facts, THeaderLineViews& lines) {
  lines.clear();
  // Lines are found while the blank line is looked for, as offsets: the
  // buffer may move while the file is read.
  thread_local std::vector<std::pair<size_t, size_t>> spans;
  spans.clear();
  int cr = 0, lf = 0;
  size_t start = 0;
  const TReadResult read = ReadUntilBlankLine(file, facts, [&](const char* data, size_t from, size_t n) {
    return ForEachLineBreak(data, from, n, [&](size_t at) {
      if (CountBreak(data, at, cr, lf)) return false;
      if (data[at] == '\n' && at > 0 && data[at - 1] == '\r') {
        start = at + 1;  // the LF of a CR LF
        return true;
      }
      spans.emplace_back(start, at - start);
      start = at + 1;
      return true;
    });
  });
  if (read.hit == std::string_view::npos) return;
  const size_t headerEnd = HeaderLengthBefore(read.data, read.hit);
  const std::string_view header = read.data.substr(0, headerEnd);
  if (std::memchr(header.data(), '\0', header.size()) != nullptr) {
    // A NUL ends the header text; rare enough to split again.
    SplitLinesInto(header.substr(0, header.find('\0')), lines);
    return;
  }
  // Breaks inside the final run of CR and LF may have opened empty lines
  // past the header's end ("A" LF CR LF); they are not lines of the header.
  for (const auto& [from, length] : spans) {
    if (from >= headerEnd) break;
    lines.emplace_back(header.data() + from, length);
  }
}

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

std::string_view LastWord(std::string_view s) {
  const size_t blank = s.find_last_of(" \t");
  return blank == std::string_view::npos ? s : s.substr(blank + 1);
}

std::string_view FirstWord(std::string_view s) { return s.substr(0, s.find_first_of(" \t")); }

// A careless writer folded inside an encoded word: the text before the fold
// ends in an unfinished "=?charset?X?text" and the next line goes on with it.
bool FoldsInsideEncodedWord(std::string_view before, std::string_view next) {
  const size_t open = before.rfind("=?");
  if (open == std::string_view::npos) return false;
  const std::string_view tail = before.substr(open);
  if (tail.find_first_of(" \t") != std::string_view::npos || next.starts_with("=?")) return false;
  const auto marks = std::count(tail.begin(), tail.end(), '?');
  return marks < 4 || (marks == 4 && tail.back() == '?' && next.starts_with("="));
}

// Whether a fold between before and next joins without a space: inside an
// encoded word always; between two encoded words (RFC 2047) and between two
// characters of raw Japanese text, which has no spaces between words, for
// the fields folded among words.
bool JoinsDirectly(std::string_view before, std::string_view next, bool joinWithSpace) {
  if (FoldsInsideEncodedWord(before, next)) return true;
  if (joinWithSpace) return false;
  if (before.ends_with("?=") && next.starts_with("=?")) return true;
  return EndsInWideChar(LastWord(before)) && StartsWithWideChar(FirstWord(next));
}

// Unfolds the field whose first line is lines[i] into value (replacing it).
template <typename Line>
void UnfoldInto(std::string& value, std::span<const Line> lines, size_t i, size_t nameLength, bool joinWithSpace) {
  value.assign(std::string_view(lines[i]).substr(nameLength));
  for (size_t k = i + 1; k < lines.size() && IsContinuation(lines[k]); ++k) {
    const std::string_view next = TrimHeaderView(std::string_view(lines[k]).substr(1));
    if (!JoinsDirectly(value, next, joinWithSpace)) value += ' ';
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
