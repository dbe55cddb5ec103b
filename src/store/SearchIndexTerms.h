// The terms of the full-text index, from a field's folded text (all three
// ignore options), tagged with the field: every pair of neighbouring
// characters in text order (so a phrase of pairs proves a run of text), a
// break where characters the index leaves out stand between, then every
// distinct character once (for runs of one character).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

// The fields the index holds, as the one-letter tags of their terms.
enum class TIndexField : char {
  From = 'f', To = 't', Cc = 'c', Subject = 's', Body = 'b', Memo = 'm', Header = 'h',
};

// The terms of a field kept by row only, without positions: its whole words
// (see below), and each distinct pair of neighbouring characters again, so
// that a run of two is one short list where the positions of a common pair
// are a long one.
struct TRowTerms {
  std::string words, pairs;
  std::vector<std::string> vocabulary;  // the words alone (untagged, may repeat)
};

// Appends the terms of text (UTF-8, not folded) to out, separated by
// spaces: the text as the index stores it. With byRow, also appends the
// field's terms by row there.
void AppendFieldTerms(TIndexField field, std::string_view text, std::string& out, TRowTerms* byRow = nullptr);

// Whole words, kept beside the pairs because a long word is one short list
// where its pairs are many long ones: each distinct run of characters of one
// kind (letters and digits of alphabetic scripts; kana; kanji) of the folded
// text, of kMinIndexWord characters or more, as the tag followed by the run.
// A run longer than kMaxIndexWord is not kept; the field gets its long-word
// mark instead, and a word lookup cannot decide it.
constexpr size_t kMinIndexWord = 3;
constexpr size_t kMaxIndexWord = 64;
std::string LongWordMark(TIndexField field);
// The header keeps no words: message ids and Received ids would fill the
// vocabulary with words used once.
constexpr bool FieldKeepsWords(TIndexField field) { return field != TIndexField::Header; }
// True when a folded run lies inside one whole word wherever it occurs: its
// characters all of one kind, and long enough to be kept.
bool WordRun(std::u16string_view foldedRun);

// True when the index holds every character of the folded run (so a phrase
// of it proves or rules out the run).
bool Indexable(std::u16string_view foldedRun);

// The FTS5 query that holds exactly when field's folded text contains the
// folded run: its character when it is one long, else the phrase of its
// pairs. The run must be Indexable and not empty.
std::string RunPhrase(TIndexField field, std::u16string_view foldedRun);

// The indexable stretches of a folded run, each of which every text holding
// the run holds as well.
std::vector<std::u16string_view> IndexablePieces(std::u16string_view foldedRun);

// A word with wildcards, proved from the positions of its literal runs. Only
// pairs of characters carry positions: a run of two or more is the phrase of
// its pairs, a run of one the pairs it starts (a prefix query, whose last
// hit is the character term itself). A match proved this way lies within
// one unbroken stretch of indexed characters, where positions count
// characters. What it cannot prove (a break between, a character followed by
// one the index leaves out) it leaves unsure, to be read.
struct TWildcardGroup {
  std::string match;  // FTS5 query: the rows that can match
  std::string proof;  // what WildcardProof checks, from the phrases of match
};
// The group of a word (folded, cut at "*" into segments, "?" standing for one
// character) on any of fields; nullopt when a segment has no literal run or a
// run holds a character the index leaves out.
std::optional<TWildcardGroup> WildcardGroup(const std::vector<TIndexField>& fields,
                                            const std::vector<std::u16string>& segments);

// The proof of one row, from the token offsets of each phrase of the match
// (ascending).
enum class TProofResult { No, Unsure, Proved };
TProofResult WildcardProof(std::string_view proof, const std::vector<std::vector<int>>& offsets);

}  // namespace brevilo
