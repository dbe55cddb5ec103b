#include "store/SearchIndexTerms.h"

#include <algorithm>
#include <cstdint>

#include "mail/TextCompare.h"
#include "mail/Utf16.h"

namespace brevilo {
namespace {

// ASCII punctuation and spaces separate tokens for the tokenizer, so they are
// stored as characters of this private-use block, which is itself left out.
constexpr char16_t kEscapeBase = 0xE000;

bool IndexableChar(char16_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return !(c >= kEscapeBase && c <= kEscapeBase + 0x7F);
}

bool AsciiAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

void AppendChar(char16_t c, std::string& out) {
  if (c < 0x80 && !AsciiAlnum(c)) c = static_cast<char16_t>(kEscapeBase + c);
  if (c < 0x80) {
    // The tokenizer folds ASCII case; the folded text has none left to fold.
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The tag alone: a term no text gives, standing where pairs are left out so
// that pairs either side of it are never neighbours.
void AppendTerm(TIndexField field, const char16_t* chars, size_t n, std::string& out) {
  if (!out.empty()) out += ' ';
  out += static_cast<char>(field);
  for (size_t i = 0; i < n; ++i) AppendChar(chars[i], out);
}

}  // namespace

void AppendFieldTerms(TIndexField field, std::string_view text, std::string& out) {
  std::u16string folded = FoldText(Utf8ToUtf16(text), CompareIgnoreAll);
  bool broken = false;  // a break was written since the last pair
  for (size_t i = 0; i + 1 < folded.size(); ++i) {
    if (IndexableChar(folded[i]) && IndexableChar(folded[i + 1])) {
      AppendTerm(field, folded.data() + i, 2, out);
      broken = false;
    } else if (!broken) {
      AppendTerm(field, nullptr, 0, out);
      broken = true;
    }
  }
  std::vector<char16_t> chars;
  chars.reserve(folded.size());
  for (char16_t c : folded)
    if (IndexableChar(c)) chars.push_back(c);
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  for (char16_t c : chars) AppendTerm(field, &c, 1, out);
}

bool Indexable(std::u16string_view run) { return std::all_of(run.begin(), run.end(), IndexableChar); }

std::string RunPhrase(TIndexField field, std::u16string_view run) {
  std::string terms;
  if (run.size() == 1) {
    AppendTerm(field, run.data(), 1, terms);
  } else {
    for (size_t i = 0; i + 1 < run.size(); ++i) AppendTerm(field, run.data() + i, 2, terms);
  }
  return "\"" + terms + "\"";
}

std::vector<std::u16string_view> IndexablePieces(std::u16string_view run) {
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= run.size(); ++i) {
    if (i < run.size() && IndexableChar(run[i])) continue;
    if (i > start) pieces.push_back(run.substr(start, i - start));
    start = i + 1;
  }
  return pieces;
}

}  // namespace brevilo
