// File names of attachments from "Content-Disposition:". Real mail carries them
// as RFC 2047 encoded words (common in Japanese mail although the RFC forbids
// it), as RFC 2231 extended values, split into numbered pieces, or plain.
#include <algorithm>
#include <map>
#include <optional>

#include "mail/Charset.h"
#include "mail/MimeCodecs.h"
#include "mail/MimePart.h"
#include "mail/TextCompare.h"

namespace brevilo {
namespace {

// Code page used when a charset is missing or unknown, both in extended values and in joined
// pieces.
constexpr int kIso2022JpCodePage = 50220;
// Upper bound on the piece numbers JoinPieces looks up; piece numbers from 1000 on are never
// joined, although PieceOf accepts up to four digits.
constexpr int kMaxPieces = 1000;

// Linear, case-insensitive ASCII search starting at from; npos when what is longer than text or
// does not occur. For example, "filename" is found in "x; FILENAME=a" at 3.
size_t FindIgnoreCase(std::string_view text, std::string_view what, size_t from = 0) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + what.size() <= text.size(); ++i)
    if (AsciiEqualsIgnoreCase(text.substr(i, what.size()), what)) return i;
  return std::string_view::npos;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// The first "Content-Disposition:" field and its continuation lines.
std::vector<std::string_view> DispositionLines(const THeaderLines& header) {
  std::vector<std::string_view> lines;
  for (size_t i = 0; i < header.size(); ++i) {
    if (!AsciiStartsWithIgnoreCase(header[i], "Content-Disposition:")) continue;
    lines.push_back(header[i]);
    for (size_t j = i + 1; j < header.size(); ++j) {
      const std::string& line = header[j];
      // A continuation line begins with a space or tab; an empty line or any other line ends the
      // field, and the break after this loop leaves every later Content-Disposition field unread.
      if (line.empty() || (line[0] != ' ' && line[0] != '\t')) break;
      lines.push_back(line);
    }
    break;
  }
  return lines;
}

// A quoted value up to its closing quote, or an unquoted one up to the next ";"
// (later parameters on the same line are not part of the name).
std::string_view ValueOf(std::string_view rest) {
  rest = TrimView(rest);
  // A quote that never closes is dropped and the rest is read as unquoted. `"a; b.txt"; size=3`
  // gives `a; b.txt`, while `b.txt; size=3` gives `b.txt`.
  if (!rest.empty() && rest[0] == '"') {
    const size_t close = rest.find('"', 1);
    if (close != std::string_view::npos) return rest.substr(1, close - 1);
    rest.remove_prefix(1);
  }
  return TrimView(rest.substr(0, rest.find(';')));
}

// charset'language'percent-encoded bytes to UTF-8; ISO-2022-JP when the charset is unknown.
std::string DecodeExtendedValue(std::string_view value) {
  // Without an apostrophe the whole value is taken as the charset name and is also percent-decoded
  // as the text. For utf-8'en'%E2%82%AC the charset is utf-8 (65001), the language en is skipped,
  // and the three decoded bytes are converted.
  const size_t first = value.find('\'');
  const std::string_view charset = value.substr(0, first);
  int codePage = CharsetToCodePage(charset);
  if (codePage == 0) codePage = kIso2022JpCodePage;
  if (first != std::string_view::npos) {
    value.remove_prefix(first + 1);
    const size_t second = value.find('\'');
    if (second != std::string_view::npos) value.remove_prefix(second + 1);
  }
  return CodePageToUtf8(codePage, PercentDecode(value));
}

// Encoded words: applies only when the word's charset is a known code page.
std::optional<std::string> EncodedWordName(const std::vector<std::string_view>& lines) {
  std::string joined;
  // Lines are trimmed and joined with no separator, so an encoded word split over folded lines
  // becomes one run.
  for (std::string_view line : lines) joined += TrimView(line);
  const size_t start = joined.find("=?");
  if (start == std::string::npos) return std::nullopt;
  const std::string upper = AsciiUpper(joined);
  // The marker is searched in an upper-cased copy so that ?b? and ?q? match too; the positions
  // still fit the original because upper-casing keeps the length. The charset is the text between
  // =? and the marker, for example ISO-2022-JP in =?ISO-2022-JP?B?...
  size_t end = upper.find("?B?", start + 2);
  if (end == std::string::npos) end = upper.find("?Q?", start + 2);
  if (end == std::string::npos) return std::nullopt;
  // A result of 1 or less counts as unknown and leaves the name to the other readers.
  if (CharsetToCodePage(std::string_view(joined).substr(start + 2, end - start - 2)) <= 1)
    return std::nullopt;
  // Only the plain filename= form is read here, since filename*= does not match; the value after
  // these nine characters goes through DecodeHeaderText.
  const size_t name = FindIgnoreCase(joined, "filename=");
  if (name == std::string::npos) return std::nullopt;
  return DecodeHeaderText(ValueOf(std::string_view(joined).substr(name + 9)));
}

// One line beginning with "filename": extended or plain form.
std::string SingleLineName(std::string_view line) {
  // The caller cuts the line so that it begins with filename, so removing eight characters leaves
  // what follows that word.
  line = TrimView(line);
  line.remove_prefix(8);
  // A lone piece 0 is read like an unnumbered value.
  if (StartsWith(line, "*0")) line.remove_prefix(2);
  const size_t apostrophe = line.find('\'');
  // The extended form needs *= and an apostrophe at index 3 or later, so at least one charset
  // character: *=utf-8''a.txt has its apostrophe at 7 and is decoded, while *=''a.txt has it at 2
  // and, not starting with =, yields an empty name.
  if (!StartsWith(line, "*=") || apostrophe == std::string_view::npos || apostrophe < 3) {
    if (!StartsWith(line, "=")) return "";
    return std::string(ValueOf(line.substr(1)));
  }
  return DecodeExtendedValue(ValueOf(line.substr(2)));
}

// One parsed parameter; a name given without = keeps an empty value.
struct TParam {
  std::string Name;  // lower case
  std::string Value;
};

// "a=1; b="two"; ..." into its parameters; values quoted or up to the next ";".
std::vector<TParam> ParseParams(std::string_view text) {
  std::vector<TParam> params;
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    while (pos < n && (text[pos] == ';' || static_cast<unsigned char>(text[pos]) <= ' ')) ++pos;
    if (pos >= n) break;
    const size_t nameStart = pos;
    while (pos < n && text[pos] != '=' && text[pos] != ';') ++pos;
    TParam param;
    param.Name = AsciiLower(TrimView(text.substr(nameStart, pos - nameStart)));
    if (pos < n && text[pos] == '=') {
      ++pos;
      while (pos < n && static_cast<unsigned char>(text[pos]) <= ' ') ++pos;
      if (pos < n && text[pos] == '"') {
        // An unterminated quote takes the value to the end of the text, and pos then ends the
        // loop.
        const size_t close = text.find('"', pos + 1);
        const size_t end = close == std::string_view::npos ? n : close;
        param.Value = text.substr(pos + 1, end - pos - 1);
        pos = end == n ? n : end + 1;
      } else {
        // find gives npos when no ; follows, and min turns that into the end of the text.
        const size_t end = std::min(text.find(';', pos), n);
        param.Value = TrimView(text.substr(pos, end - pos));
        pos = end;
      }
    }
    params.push_back(std::move(param));
  }
  return params;
}

// "filename*N" or "filename*N*": the piece number and whether it is percent-encoded.
bool PieceOf(std::string_view name, int& index, bool& extended) {
  // filename*0* gives index 0 and extended true; filename*12 gives 12 and false; filename* alone
  // leaves nothing after the prefix and is rejected, so the caller treats it as the single
  // extended parameter.
  if (!StartsWith(name, "filename*")) return false;
  name.remove_prefix(9);
  extended = !name.empty() && name.back() == '*';
  if (extended) name.remove_suffix(1);
  // At most four digits, so index stays far below the int limit.
  if (name.empty() || name.size() > 4) return false;
  index = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return false;
    index = index * 10 + (c - '0');
  }
  return true;
}

std::string JoinPieces(const std::map<int, std::pair<std::string, bool>>& pieces) {
  std::string bytes;
  // Pieces are joined in order from 0, and the loop stops at the first missing number: with pieces
  // 0, 1 and 3, only 0 and 1 are used.
  int codePage = kIso2022JpCodePage;
  bool anyExtended = false;
  for (int i = 0; i < kMaxPieces; ++i) {
    const auto it = pieces.find(i);
    if (it == pieces.end()) break;
    std::string_view value = it->second.first;
    if (!it->second.second) {
      bytes += value;
      continue;
    }
    anyExtended = true;
    // Only piece 0 carries charset'language'; an unknown charset keeps the ISO-2022-JP default,
    // and later extended pieces are percent-decoded as they stand.
    if (i == 0) {
      const size_t first = value.find('\'');
      if (first != std::string_view::npos) {
        const int named = CharsetToCodePage(value.substr(0, first));
        if (named != 0) codePage = named;
        value.remove_prefix(first + 1);
        const size_t second = value.find('\'');
        if (second != std::string_view::npos) value.remove_prefix(second + 1);
      }
    }
    bytes += PercentDecode(value);
  }
  // When no piece was percent-encoded and the joined text holds =?, it is read as encoded words
  // rather than as raw bytes.
  if (!anyExtended && bytes.find("=?") != std::string::npos) return DecodeHeaderText(bytes);
  return CodePageToUtf8(codePage, bytes);
}

// Several lines, or numbered pieces: read the parameters properly.
std::string ParameterListName(const std::vector<std::string_view>& lines) {
  std::string unfolded;
  for (std::string_view line : lines) {
    // Lines are joined with one space so that parameters split over lines stay separate.
    if (!unfolded.empty()) unfolded += ' ';
    unfolded += TrimView(line);
  }
  const std::vector<TParam> params = ParseParams(unfolded);
  std::map<int, std::pair<std::string, bool>> pieces;
  const TParam* extended = nullptr;
  const TParam* plain = nullptr;
  for (const TParam& param : params) {
    int index;
    bool pieceExtended;
    // emplace keeps the first value for a repeated piece number; the filename* and filename checks
    // likewise keep their first occurrence.
    if (PieceOf(param.Name, index, pieceExtended))
      pieces.emplace(index, std::make_pair(param.Value, pieceExtended));
    else if (param.Name == "filename*" && !extended)
      extended = &param;
    else if (param.Name == "filename" && !plain)
      plain = &param;
  }
  // Preference: numbered pieces starting at 0, then filename* with a charset part, then plain
  // filename; an empty result from one form falls through to the next.
  if (pieces.count(0)) {
    std::string name = JoinPieces(pieces);
    if (!name.empty()) return name;
  }
  if (extended && extended->Value.find('\'') != std::string::npos) {
    std::string name = DecodeExtendedValue(extended->Value);
    if (!name.empty()) return name;
  }
  return plain ? plain->Value : std::string();
}

}  // namespace

std::string TMimePart::AttachmentFileName() const {
  const std::vector<std::string_view> field = DispositionLines(Header);
  std::vector<std::string_view> fromName;
  for (std::string_view line : field) {
    // Collection starts at the first line that mentions filename, cut to begin there; every later
    // line of the field is kept whole.
    if (fromName.empty()) {
      const size_t at = FindIgnoreCase(line, "filename");
      if (at != std::string_view::npos) fromName.push_back(line.substr(at));
    } else {
      fromName.push_back(line);
    }
  }
  // A field without filename, or no such field at all, gives an empty name.
  if (fromName.empty()) return "";
  // Encoded words are tried first because they can appear in any of the layouts handled below.
  if (auto name = EncodedWordName(fromName)) return *name;
  // Numbered pieces on one line need the parameter reader too.
  if (fromName.size() == 1 && FindIgnoreCase(fromName[0], "filename*1") == std::string_view::npos)
    return SingleLineName(fromName[0]);
  return ParameterListName(fromName);
}

std::string AttachmentSaveName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (char c : name) {
    const auto b = static_cast<unsigned char>(c);
    const bool forbidden = b < 32 || b == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                           c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    safe += forbidden ? '_' : c;
  }
  size_t begin = 0, end = safe.size();
  while (begin < end && (safe[begin] == '.' || safe[begin] == ' ')) ++begin;
  while (end > begin && (safe[end - 1] == '.' || safe[end - 1] == ' ')) --end;
  // Leading and trailing dots and spaces are trimmed after the replacement, so "..a:b. " becomes
  // "a_b", and a name made only of dots becomes empty.
  safe = safe.substr(begin, end - begin);
  // Keep within the usual 255-byte limit of one path component, cutting the
  // stem at a UTF-8 character boundary and keeping a short extension.
  constexpr size_t kMaxBytes = 240;
  if (safe.size() > kMaxBytes) {
    std::string extension;
    const size_t dot = safe.rfind('.');
    // An extension counts only when the last dot is within 16 bytes of the end, dot included.
    if (dot != std::string::npos && safe.size() - dot <= 16) extension = safe.substr(dot);
    // cut is the first byte dropped; stepping back while it is a continuation byte (10xxxxxx)
    // keeps characters whole. A 300-byte name ending in .pdf keeps 236 stem bytes, or a few fewer,
    // then .pdf, for at most 240 bytes.
    size_t cut = kMaxBytes - extension.size();
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe = safe.substr(0, cut) + extension;
  }
  return safe;
}

}  // namespace brevilo
