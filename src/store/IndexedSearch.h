// The search answered with the help of the folder's full-text index. When
// the index can decide the keyword criteria exactly (plain words, compared
// ignoring case, kana type and width, on indexed fields) its answer stands for
// the messages it holds in their current version, and only the other
// criteria are checked on the items; otherwise it names the messages that can
// match and the ordinary search checks those. Messages the index does not
// hold in their current version are always searched as without it, so the
// results are the same as without the index.
#pragma once
#include <string>
#include <vector>

#include "store/Search.h"
#include "store/SearchIndex.h"

namespace brevilo {

struct TIndexPlan {
  // The index queries every message matching the keyword criteria
  // satisfies, all of them; none when the index cannot narrow them (no
  // keywords on indexed fields, a comparison that keeps case, kana type or
  // width, only wildcards).
  std::vector<TSearchIndex::TGroup> groups;
  // They hold exactly when the keyword criteria do (but for the rows a
  // proof leaves unsure).
  bool exact = false;
};

TIndexPlan PlanIndexQuery(const TSearchCriteria& c);

struct TIndexUse {
  bool used = false;      // the index narrowed the scope
  bool exact = false;     // and decided the keyword criteria itself
  size_t candidates = 0;  // items whose files the search then read
};

// RunSearch with the index's help. index may be null or closed (then RunSearch
// over all of scope).
TSearchOutcome RunIndexedSearch(TMailStore& store, const std::vector<TViewItem*>& scope,
                                const TSearchCriteria& criteria, const std::string& senderList,
                                const TSearchIndex* index, const TSearchCallbacks& callbacks = {},
                                const TArchiveMemberReader& archiveReader = {}, TIndexUse* use = nullptr);

}  // namespace brevilo
