// Reading a stored message's header block and getting at its fields.
#pragma once
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

using THeaderLines = std::vector<std::string>;

// Header text of a file: the bytes before the first blank line, without the
// line breaks that end it. "" when the file cannot be opened or has no blank line.
// Reads only as far as needed, in steps of at most 4096 bytes.
std::string ReadHeaderBlock(const std::string& path);

// What the open file told us while its header was read (saves a stat by path).
struct TFileFacts {
  bool valid = false;
  long long size = 0;
  long long mtimeSec = 0;
  long mtimeNsec = 0;
  long long ctimeSec = 0;
  long ctimeNsec = 0;
  unsigned long long inode = 0;
};
std::string ReadHeaderBlock(const std::string& path, TFileFacts& facts);
// The same into header, whose capacity is reused (a loop over a folder keeps
// one buffer instead of allocating one per file).
void ReadHeaderBlock(const std::string& path, TFileFacts& facts, std::string& header);

// The header lines of a file (as SplitHeaderLines of its header text), found
// in the same pass that looks for the blank line. The views point into a
// buffer kept per thread and stay valid until the thread's next read of a
// header; empty when the file cannot be opened or has no blank line.
void ReadHeaderLines(const std::string& path, TFileFacts& facts, std::vector<std::string_view>& lines);
// A file by its name in an open folder (openat): a loop over a folder then
// looks up one name per file instead of walking the whole path again.
struct TFileInFolder {
  int folderFd;
  const char* name;
};
void ReadHeaderLines(TFileInFolder file, TFileFacts& facts, std::vector<std::string_view>& lines);

// Finds the end of the header in a buffer by the CR/LF counting rule.
// headerEnd: length of the header text; bodyStart: first byte after the line
// break that completes the blank line (further empty lines stay in the body).
// False when there is no blank line.
bool FindHeaderBlockEnd(std::string_view data, size_t& headerEnd, size_t& bodyStart);
// Header text of a buffer held in memory (a NUL ends it); "" without a blank line.
std::string HeaderBlockOf(std::string_view data);

// Splits at CR LF, lone CR and lone LF. Continuation lines stay separate.
THeaderLines SplitHeaderLines(std::string_view headerText);
// The same split as views into headerText (lines is cleared first); for
// loops over many headers that would otherwise copy every line.
using THeaderLineViews = std::vector<std::string_view>;
void SplitHeaderLines(std::string_view headerText, THeaderLineViews& lines);

// Value of the first field whose line starts with name (ASCII case-insensitive,
// colon included), unfolded: continuation lines joined with a space, but
// directly where the fold falls inside an encoded word; without joinWithSpace
// also directly between two encoded words and between two non-ASCII
// characters of raw text (Japanese mailers fold inside words).
std::string FindHeader(const THeaderLines& lines, std::string_view name, bool joinWithSpace);
std::string FindHeader(std::span<const std::string_view> lines, std::string_view name, bool joinWithSpace);
// Value of the field whose first line is lines[index], its name (with colon)
// nameLength bytes long; what FindHeader returns once it found that line. A
// view into lines[index] when the field is not folded, else into scratch,
// where it is unfolded; valid until scratch changes.
std::string_view HeaderValueView(std::span<const std::string_view> lines, size_t index, size_t nameLength,
                                 bool joinWithSpace, std::string& scratch);
// One parameter of a structured field, "" when absent.
std::string HeaderParam(const THeaderLines& lines, std::string_view field, std::string_view param);

// RFC 2047 encoded words and raw ISO-2022-JP / EUC-JP / UTF-8 text to UTF-8.
std::string DecodeHeaderText(std::string_view raw);
// DecodeHeaderText as a view: the trimmed raw value itself when it needs no
// decoding (no encoded word, no ISO-2022-JP, valid UTF-8), else into scratch.
// Valid until scratch or raw changes.
std::string_view DecodeHeaderTextView(std::string_view raw, std::string& scratch);
// Raw text without encoded words, read as header text is: ISO-2022-JP by its
// kanji escape, UTF-8 as it stands, other 8-bit text as EUC-JP or Shift_JIS.
std::string DecodeRawText(std::string_view raw);
// Inside of one encoded word: charset "?" letter "?" text.
std::string DecodeEncodedWord(std::string_view inner);
// The same, appended to out.
void AppendEncodedWord(std::string& out, std::string_view inner);

// Removes bytes 0..26 and 28..32 from both ends (keeps ESC).
std::string TrimHeaderText(std::string_view s);
// Removes bytes 0..32 from both ends.
std::string TrimBytes(std::string_view s);
std::string_view TrimView(std::string_view s);

// Lenient base64: line breaks and blanks vanish, unknown bytes count as 0.
std::string Base64DecodeLines(std::string_view encoded);
void AppendBase64DecodedLines(std::string& out, std::string_view encoded);
// Quoted-printable; underscoreIsSpace for RFC 2047 Q words.
std::string QDecode(std::string_view encoded, bool underscoreIsSpace);
void AppendQDecoded(std::string& out, std::string_view encoded, bool underscoreIsSpace);

}  // namespace brevilo
