// The terms of the full-text index, from a field's folded text (all three
// ignore options), tagged with the field: every pair of neighbouring
// characters in text order (so a phrase of pairs proves a run of text), a
// break where characters the index leaves out stand between, then every
// distinct character once (for runs of one character).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

// The fields the index holds, as the one-letter tags of their terms.
enum class TIndexField : char {
  From = 'f', To = 't', Cc = 'c', Subject = 's', Body = 'b', Memo = 'm', Header = 'h',
};

// Appends the terms of text (UTF-8, not folded) to out, separated by
// spaces: the text as the index stores it.
void AppendFieldTerms(TIndexField field, std::string_view text, std::string& out);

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

}  // namespace brevilo
