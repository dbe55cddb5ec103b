// The remembered texts of one keyword box: the last 10 non-empty texts,
// most recent first, without exact duplicates.
#pragma once
#include <string>
#include <vector>

namespace brevilo {

class TKeywordHistory {
 public:
  static constexpr size_t kMaxEntries = 10;

  // Puts text first (moving an equal older entry up); "" is ignored.
  void Add(const std::string& text);
  const std::vector<std::string>& Entries() const { return entries_; }
  void SetEntries(const std::vector<std::string>& entries);  // e.g. restored from settings
  void Clear() { entries_.clear(); }

 private:
  std::vector<std::string> entries_;
};

}  // namespace brevilo
