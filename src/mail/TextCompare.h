// The one comparison of user text that can ignore letter case, character width
// (full-width / half-width forms) and kana type (hiragana / katakana).
// Used by the to-do memo test, search, the reader's find and the text window.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

enum TCompareFlags : unsigned {
  CompareExact = 0,
  CompareIgnoreCase = 1,
  CompareIgnoreWidth = 2,
  CompareIgnoreKana = 4,
  CompareIgnoreAll = 7,
};

// Maps each character to its folded form. Half-width katakana followed by a
// voiced or semi-voiced mark fold to one character, so the result may be shorter.
// When offsets is not null it receives, for each unit of the result, the index
// of the source unit it came from (plus one final entry for the end).
std::u16string FoldText(std::u16string_view text, unsigned flags);
std::u16string FoldTextWithOffsets(std::u16string_view text, unsigned flags, std::vector<size_t>* offsets);

// <0, 0, >0 like strcmp, after folding both sides.
int CompareText(std::u16string_view a, std::u16string_view b, unsigned flags);
bool TextEquals(std::u16string_view a, std::u16string_view b, unsigned flags);
bool TextEqualsUtf8(std::string_view a, std::string_view b, unsigned flags);

// ASCII-only case folding, for field names and file names. Inline: every
// header line of every message of a folder is matched against field names.
inline bool AsciiEqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && lower(a[i]) != lower(b[i])) return false;
  return true;
}
inline bool AsciiStartsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && AsciiEqualsIgnoreCase(text.substr(0, prefix.size()), prefix);
}
int AsciiCompareIgnoreCase(std::string_view a, std::string_view b);
// Eight bytes of text from `from` on, ASCII letters folded to upper or lower
// case, as a number that orders like the folded bytes (bytes past the end
// count as 0): sort keys that compare eight bytes at a time.
std::uint64_t AsciiFoldedChunk(std::string_view text, size_t from, bool toUpper);
std::string AsciiLower(std::string_view s);
std::string AsciiUpper(std::string_view s);

}  // namespace brevilo
