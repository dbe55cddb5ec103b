// The terms of the full-text index: every character and every pair of
// neighbouring characters of a field's folded text (all three ignore options),
// one token each, tagged with the field. A keyword run of one character needs
// its character, a longer one every pair it holds; a message whose field lacks
// one of them cannot contain the run, so the index only ever rules messages out
// and the matcher decides.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace brevilo {

// The fields the index holds, as the one-letter tags of their terms.
enum class TIndexField : char {
  From = 'f', To = 't', Cc = 'c', Subject = 's', Body = 'b', Memo = 'm', Header = 'h',
};

// Appends the distinct terms of text (UTF-8, not folded) to out, separated by
// spaces: the text as the index stores it.
void AppendFieldTerms(TIndexField field, std::string_view text, std::string& out);

// The terms a run of already folded text needs in field: its character when
// it is one long, else each pair of neighbours. Characters the index leaves
// out (controls, surrogates, a private-use block) give no term.
std::vector<std::string> RunTerms(TIndexField field, std::u16string_view foldedRun);

}  // namespace brevilo
