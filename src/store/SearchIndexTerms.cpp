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

bool Indexable(char16_t c) {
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

std::string Term(TIndexField field, std::u16string_view chars) {
  std::string term(1, static_cast<char>(field));
  for (char16_t c : chars) AppendChar(c, term);
  return term;
}

}  // namespace

void AppendFieldTerms(TIndexField field, std::string_view text, std::string& out) {
  std::u16string folded = FoldText(Utf8ToUtf16(text), CompareIgnoreAll);
  // Characters and pairs as 16- and 32-bit keys, made distinct before any
  // term text is written.
  std::vector<std::uint32_t> keys;
  keys.reserve(folded.size() * 2);
  for (size_t i = 0; i < folded.size(); ++i) {
    if (!Indexable(folded[i])) continue;
    keys.push_back(folded[i]);
    if (i + 1 < folded.size() && Indexable(folded[i + 1]))
      keys.push_back(std::uint32_t(folded[i]) << 16 | folded[i + 1]);  // a pair: high half non-zero
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  for (std::uint32_t key : keys) {
    if (!out.empty()) out += ' ';
    char16_t pair[2] = {static_cast<char16_t>(key >> 16), static_cast<char16_t>(key & 0xFFFF)};
    out += key >> 16 ? Term(field, std::u16string_view(pair, 2)) : Term(field, std::u16string_view(pair + 1, 1));
  }
}

std::vector<std::string> RunTerms(TIndexField field, std::u16string_view run) {
  std::vector<std::string> terms;
  if (run.size() == 1) {
    if (Indexable(run[0])) terms.push_back(Term(field, run));
    return terms;
  }
  for (size_t i = 0; i + 1 < run.size(); ++i)
    if (Indexable(run[i]) && Indexable(run[i + 1])) terms.push_back(Term(field, run.substr(i, 2)));
  return terms;
}

}  // namespace brevilo
