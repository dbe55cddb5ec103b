// Keyword matching shared by the search, the reader's text search and the
// address book: space-separated words (double quotes keep a phrase together),
// all required, compared with the one folding routine of TextCompare.h.
// With wildcards "*" spans at most 100 characters and "?" is one character.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mail/TextCompare.h"

namespace brevilo {

// How far one "*" may reach.
inline constexpr size_t kWildcardSpan = 100;

struct TWildcardMatch {
  std::ptrdiff_t index = -1;  // UTF-16 position of the match, -1 when none
  std::ptrdiff_t length = 0;  // UTF-16 length of the match
};

// First match of pattern in text at or after startIndex (UTF-16 positions).
// A pattern without any non-"*" text finds nothing.
TWildcardMatch WildcardFind(std::u16string_view pattern, std::u16string_view text, size_t startIndex,
                            unsigned compareFlags);

// The keyword box text split into words (trimmed; ideographic spaces and, with
// wildcards, full-width "*" / "?" taken as their ASCII forms when width is ignored).
std::vector<std::u16string> SplitKeywords(std::u16string_view keywords, unsigned compareFlags, bool useWildcards);

// True when every word of keywords occurs in text. No words: true.
bool MatchKeywords(std::u16string_view keywords, std::u16string_view text, unsigned compareFlags, bool useWildcards);
bool MatchKeywords(std::string_view keywords, std::string_view text, unsigned compareFlags, bool useWildcards);

// The keywords prepared once for testing many texts (the search loop).
class TKeywordMatcher {
 public:
  TKeywordMatcher(std::string_view keywords, unsigned compareFlags, bool useWildcards);
  bool Empty() const { return words_.empty(); }
  bool Matches(std::string_view text) const;
  bool Matches(std::u16string_view text) const;
  // The folded runs of literal text every match holds somewhere in the text:
  // each word without wildcards, the pieces between "*" and "?" with them.
  std::vector<std::u16string> LiteralRuns() const;
  unsigned Flags() const { return flags_; }

 private:
  struct TWord {
    std::vector<std::u16string> segments;  // folded; one segment without wildcards
  };
  bool MatchesAscii(std::string_view text) const;
  std::vector<TWord> words_;
  unsigned flags_ = 0;
  bool wildcards_ = false;
  bool impossible_ = false;  // an empty word with wildcards: nothing matches
};

}  // namespace brevilo
