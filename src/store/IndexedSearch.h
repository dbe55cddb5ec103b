// The search answered with the help of the folder's full-text index: the
// index names the messages that can match the keyword criteria, the ordinary
// search checks those (and every message the index does not hold in its
// current version), so the results are the same as without the index.
#pragma once
#include <string>
#include <vector>

#include "store/Search.h"

namespace brevilo {

class TSearchIndex;

// The index query (FTS5 syntax) every message matching c satisfies; "" when
// the index cannot narrow c (no keywords on indexed fields, a comparison that
// keeps case, kana type or width, only wildcards).
std::string IndexExpression(const TSearchCriteria& c);

struct TIndexUse {
  bool used = false;      // the index narrowed the scope
  size_t candidates = 0;  // items the search then checked
};

// RunSearch over the items of scope the index cannot rule out. index may be
// null or closed (then RunSearch over all of scope).
TSearchOutcome RunIndexedSearch(TMailStore& store, const std::vector<TViewItem*>& scope,
                                const TSearchCriteria& criteria, const std::string& senderList,
                                const TSearchIndex* index, const TSearchCallbacks& callbacks = {},
                                const TArchiveMemberReader& archiveReader = {}, TIndexUse* use = nullptr);

}  // namespace brevilo
