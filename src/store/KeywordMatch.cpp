/*
 * Splits keyword box text into folded words and tests texts against them. TKeywordMatcher folds
 * each word once, cutting wildcard words at "*" into segments, and folds each tested text once
 * before searching it. Wildcard words go through TSegmentSearch, which finds the first segment and
 * then each later segment within kWildcardSpan of the previous one's end, recording failed states
 * for chains of three or more segments. WildcardFind runs the same search on a folded copy and
 * maps the range it finds back to unfolded positions.
 */
#include "store/KeywordMatch.h"

#include <algorithm>
#include <cstdint>

#include "mail/Utf16.h"

namespace brevilo {
namespace {

constexpr size_t npos = std::u16string_view::npos;

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
  return s;
}

std::u16string Fold(std::u16string_view s, unsigned flags) {
  return flags ? FoldText(s, flags) : std::u16string(s);
}

// Appends the pieces of text between the cut characters, empty ones dropped.
void AppendPieces(std::u16string_view text, char16_t cut, std::vector<std::u16string>& pieces) {
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != cut) continue;
    // Runs of cut characters, and cuts at either end, give no piece, e.g. "ab**c*" cut at '*'
    // gives "ab" and "c".
    if (i > start) pieces.emplace_back(text.substr(start, i - start));
    start = i + 1;
  }
}

// Folded pattern cut at "*", empty pieces dropped.
std::vector<std::u16string> PatternSegments(std::u16string_view pattern, unsigned flags) {
  std::vector<std::u16string> segments;
  // Stars at the ends vanish, so "*foo*" becomes the single segment "foo", and a pattern of only
  // stars gives no segments.
  AppendPieces(Fold(Trim(pattern), flags), u'*', segments);
  return segments;
}

bool SegmentAt(std::u16string_view segment, std::u16string_view text, size_t p) {
  if (p > text.size() || text.size() - p < segment.size()) return false;
  for (size_t i = 0; i < segment.size(); ++i)
    if (segment[i] != u'?' && segment[i] != text[p + i]) return false;
  return true;
}

// Wildcard search over already folded text; returns the first match as
// [begin, end) in folded positions, begin npos when none.
class TSegmentSearch {
 public:
  TSegmentSearch(const std::vector<std::u16string>& segments, std::u16string_view text)
      : segments_(segments), text_(text) {}

  std::pair<size_t, size_t> Find(size_t from) {
    if (segments_.empty()) return {npos, 0};
    const std::u16string& first = segments_[0];
    // Without '?', find can jump straight to the next occurrence of the first segment; with '?',
    // every position has to be tried.
    bool literal = first.find(u'?') == npos;
    for (size_t p = from; p <= text_.size(); ++p) {
      if (literal) {
        p = text_.find(first, p);
        if (p == npos) break;
      } else if (!SegmentAt(first, text_, p)) {
        continue;
      }
      // Rest tries the earliest positions for each later segment, so the first chain that
      // completes decides the end, and the match starts as early as possible.
      size_t end = Rest(1, p + first.size());
      if (end != npos) return {p, end};
    }
    return {npos, 0};
  }

 private:
  // End of a match of segments k.. starting within kWildcardSpan of from.
  size_t Rest(size_t k, size_t from) {
    if (k == segments_.size()) return from;
    bool memo = segments_.size() > 2;  // only chains of three or more reach a state twice
    if (memo) {
      // The table is allocated on first use, one byte per segment per text position plus one, e.g.
      // 3 segments over 1000 units take 3003 bytes.
      if (failed_.empty()) failed_.assign(segments_.size() * (text_.size() + 1), 0);
      if (failed_[k * (text_.size() + 1) + from]) return npos;
    }
    const std::u16string& seg = segments_[k];
    // Segment k may start at most kWildcardSpan units after the previous segment ended, e.g. in
    // "a*b" the b must begin within 100 units after the a.
    size_t last = std::min(from + kWildcardSpan, text_.size());
    for (size_t q = from; q <= last; ++q) {
      if (!SegmentAt(seg, text_, q)) continue;
      size_t end = Rest(k + 1, q + seg.size());
      if (end != npos) return end;
    }
    if (memo) failed_[k * (text_.size() + 1) + from] = 1;
    return npos;
  }

  const std::vector<std::u16string>& segments_;
  std::u16string_view text_;
  std::vector<char> failed_;  // [k][from]: segments k.. cannot match from there
};

}  // namespace

TWildcardMatch WildcardFind(std::u16string_view pattern, std::u16string_view text, size_t startIndex,
                            unsigned compareFlags) {
  std::vector<std::u16string> segments = PatternSegments(pattern, compareFlags);
  if (segments.empty() || startIndex > text.size()) return {};
  std::u16string folded;
  std::vector<size_t> offsets;
  std::u16string_view haystack = text;
  size_t from = startIndex;
  if (compareFlags) {
    folded = FoldTextWithOffsets(text, compareFlags, &offsets);
    haystack = folded;
    // The search starts at the first folded position whose source offset is at or after
    // startIndex.
    from = static_cast<size_t>(std::lower_bound(offsets.begin(), offsets.end(), startIndex) - offsets.begin());
  }
  TSegmentSearch search(segments, haystack);
  auto [begin, end] = search.Find(from);
  if (begin == npos) return {};
  if (compareFlags) {
    // Folded positions are mapped back through offsets so the caller gets positions in the
    // unfolded text, and the length is taken in those positions.
    begin = offsets[begin];
    end = offsets[end];
  }
  return {static_cast<std::ptrdiff_t>(begin), static_cast<std::ptrdiff_t>(end - begin)};
}

std::vector<std::u16string> SplitKeywords(std::u16string_view keywords, unsigned compareFlags, bool useWildcards) {
  std::u16string text(Trim(keywords));
  // Full-width forms are mapped only when width is ignored, and the wildcard forms only when
  // wildcards are on; otherwise they stay literal characters.
  if (compareFlags & CompareIgnoreWidth) {
    for (char16_t& c : text) {
      if (c == u'\u3000') c = u' ';
      if (useWildcards && c == u'\uFF0A') c = u'*';
      if (useWildcards && c == u'\uFF1F') c = u'?';
    }
    // An ideographic space at either end is a blank like any other.
    text = std::u16string(Trim(text));
  }
  std::vector<std::u16string> words;
  if (text.empty()) return words;
  std::u16string word;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c == u'"') {
      // Inside quotes a doubled quote stands for one quote character. An unclosed quote keeps the
      // rest of the text in one word.
      if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
        word += u'"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == u' ' && !quoted) {
      // Every unquoted space ends a word, so two spaces in a row or "" give an empty word.
      words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  words.push_back(std::move(word));
  return words;
}

TKeywordMatcher::TKeywordMatcher(std::string_view keywords, unsigned compareFlags, bool useWildcards)
    : flags_(compareFlags), wildcards_(useWildcards) {
  for (const auto& word : SplitKeywords(Utf8ToUtf16(keywords), compareFlags, useWildcards)) {
    TWord w;
    if (!useWildcards) {
      w.segments.push_back(Fold(word, flags_));
    } else {
      // A word of only stars is not empty but has no segments, and TSegmentSearch then finds
      // nothing for it.
      if (word.empty()) impossible_ = true;
      w.segments = PatternSegments(word, flags_);
    }
    words_.push_back(std::move(w));
  }
}

bool TKeywordMatcher::Matches(std::string_view text) const {
  if (words_.empty()) return true;
  if (impossible_) return false;
  if (!wildcards_ && std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return MatchesAscii(text);
  return Matches(std::u16string_view(Utf8ToUtf16(text)));
}

// ASCII text folds to itself or its lower case, so it is compared as it is
// (content types, addresses, many subjects); a folded word with any other
// character is not in it.
bool TKeywordMatcher::MatchesAscii(std::string_view text) const {
  const bool lower = flags_ & CompareIgnoreCase;
  auto fold = [lower](char c) -> char16_t { return lower && c >= 'A' && c <= 'Z' ? c + 32 : c; };
  for (const auto& word : words_) {
    const std::u16string& w = word.segments[0];
    if (std::any_of(w.begin(), w.end(), [](char16_t c) { return c >= 0x80; })) return false;
    if (w.size() > text.size()) return false;
    bool found = false;
    for (size_t p = 0; !found && p + w.size() <= text.size(); ++p) {
      // The text byte is folded and compared with the word unit by unit, e.g. with case ignored
      // "Re" matches the word "re".
      size_t k = 0;
      while (k < w.size() && fold(text[p + k]) == w[k]) ++k;
      found = k == w.size();
    }
    if (!found) return false;
  }
  return true;
}

bool TKeywordMatcher::Matches(std::u16string_view text) const {
  if (words_.empty()) return true;
  if (impossible_) return false;
  std::u16string folded;
  std::u16string_view haystack = text;
  // The text is folded once and every word is searched in that copy; all words must be found.
  if (flags_) {
    folded = FoldText(text, flags_);
    haystack = folded;
  }
  for (const auto& word : words_) {
    if (!wildcards_) {
      if (haystack.find(word.segments[0]) == npos) return false;
    } else {
      TSegmentSearch search(word.segments, haystack);
      if (search.Find(0).first == npos) return false;
    }
  }
  return true;
}

std::vector<std::u16string> TKeywordMatcher::LiteralRuns() const {
  std::vector<std::u16string> runs;
  for (const auto& word : words_)
    for (const auto& segment : word.segments) {
      if (!wildcards_) {
        if (!segment.empty()) runs.push_back(segment);
      } else {
        // Splitting at '?' drops empty pieces, e.g. segments "ab?c" and "d" give the runs "ab",
        // "c" and "d".
        AppendPieces(segment, u'?', runs);
      }
    }
  return runs;
}

bool MatchKeywords(std::u16string_view keywords, std::u16string_view text, unsigned compareFlags, bool useWildcards) {
  // The matcher takes UTF-8 keywords, so UTF-16 keywords are converted first, and a new matcher is
  // built for each call.
  return TKeywordMatcher(Utf16ToUtf8(keywords), compareFlags, useWildcards).Matches(text);
}

bool MatchKeywords(std::string_view keywords, std::string_view text, unsigned compareFlags, bool useWildcards) {
  return TKeywordMatcher(keywords, compareFlags, useWildcards).Matches(text);
}

}  // namespace brevilo
