/*
 * Keeps the recent keyword texts in a list capped at kMaxEntries, newest first.
 */
#include "store/KeywordHistory.h"

#include <algorithm>

namespace brevilo {

void TKeywordHistory::Add(const std::string& text) {
  if (text.empty()) return;
  std::erase(entries_, text);
  entries_.insert(entries_.begin(), text);
  if (entries_.size() > kMaxEntries) entries_.resize(kMaxEntries);
}

void TKeywordHistory::SetEntries(const std::vector<std::string>& entries) {
  entries_.clear();
  // Replayed from the back so the first given entry ends up first.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) Add(*it);
}

}  // namespace brevilo
