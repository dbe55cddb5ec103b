#include "store/IndexedSearch.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>

#include "mail/TextCompare.h"
#include "mail/Utf16.h"
#include "store/KeywordMatch.h"
#include "store/MailStore.h"
#include "store/SearchIndex.h"
#include "store/SearchIndexTerms.h"

namespace brevilo {
namespace {

// At most this many groups go into one query when it only narrows: any
// subset still only rules out messages that cannot match, and a long query
// costs more than it saves. A longer exact query is not exact any more.
constexpr size_t kMaxTermGroups = 48;

std::vector<TIndexField> AddressFields(unsigned mask) {
  std::vector<TIndexField> fields;
  if (mask & SearchFrom) fields.push_back(TIndexField::From);
  if (mask & SearchTo) fields.push_back(TIndexField::To);
  if (mask & SearchCc) fields.push_back(TIndexField::Cc);
  return fields;
}

// Attachment names are not indexed: a box that searches them cannot narrow.
std::vector<TIndexField> ContentFields(unsigned mask) {
  if (mask & SearchAttachmentNames) return {};
  std::vector<TIndexField> fields;
  if (mask & SearchSubject) fields.push_back(TIndexField::Subject);
  if (mask & SearchBody) fields.push_back(TIndexField::Body);
  return fields;
}

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && s.front() <= u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() <= u' ') s.remove_suffix(1);
  return s;
}

// The word cut at "*" into its segments, folded as the matcher folds it.
std::vector<std::u16string> Segments(std::u16string_view word) {
  std::u16string folded = FoldText(Trim(word), CompareIgnoreAll);
  std::vector<std::u16string> segments;
  size_t start = 0;
  for (size_t i = 0; i <= folded.size(); ++i) {
    if (i < folded.size() && folded[i] != u'*') continue;
    if (i > start) segments.push_back(folded.substr(start, i - start));
    start = i + 1;
  }
  return segments;
}

void AddGroup(std::vector<TSearchIndex::TGroup>& groups, TSearchIndex::TGroup group) {
  for (const auto& g : groups)
    if (g.match == group.match && g.proof == group.proof) return;
  groups.push_back(std::move(group));
}

// The group of a plain run on fields: the phrase of its pairs, and its whole
// words where every field keeps them.
void AddRunGroup(std::vector<TSearchIndex::TGroup>& groups, const std::vector<TIndexField>& fields,
                 std::u16string_view piece) {
  std::string match;
  for (TIndexField field : fields) match += (match.empty() ? "(" : " OR ") + RunPhrase(field, piece);
  if (match.empty()) return;
  match += ")";
  TSearchIndex::TGroup group{std::move(match), {}, {}, {}, piece.size() == 2};
  if (WordRun(piece) && std::all_of(fields.begin(), fields.end(), FieldKeepsWords)) {
    group.word = Utf16ToUtf8(piece);
    for (TIndexField field : fields) group.wordFields += static_cast<char>(field);
  }
  AddGroup(groups, std::move(group));
}

// Each literal run of the keywords lies inside one field (the separator
// between searched fields is all line breaks and tabs, longer than a "*"
// reaches, which no indexed run holds), so the box needs, for every run, its
// phrase in one of the fields. For plain words on indexed fields that is
// exactly the box's criterion; a word with wildcards is proved from the
// positions of its runs, where it can be.
void AddBox(const std::string& keywords, bool useWildcards, const std::vector<TIndexField>& fields,
            std::vector<TSearchIndex::TGroup>& groups, bool& exact) {
  if (keywords.empty()) return;
  TKeywordMatcher matcher(keywords, CompareIgnoreAll, useWildcards);
  if (matcher.Empty()) return;
  if (fields.empty()) exact = false;
  for (const auto& word : SplitKeywords(Utf8ToUtf16(keywords), CompareIgnoreAll, useWildcards)) {
    std::u16string run = FoldText(Trim(word), CompareIgnoreAll);
    const bool plain = !useWildcards || (!run.empty() && run.find_first_of(u"*?") == std::u16string::npos);
    if (!useWildcards) run = FoldText(word, CompareIgnoreAll);
    if (plain) {
      if (run.empty()) continue;
      if (!Indexable(run)) exact = false;
      for (std::u16string_view piece : IndexablePieces(run)) AddRunGroup(groups, fields, piece);
      continue;
    }
    const auto segments = Segments(word);
    if (auto proof = fields.empty() ? std::nullopt : WildcardGroup(fields, segments)) {
      AddGroup(groups, {std::move(proof->match), std::move(proof->proof), {}, {}, false});
      continue;
    }
    // Not provable: its runs narrow.
    exact = false;
    for (const auto& segment : segments) {
      size_t start = 0;
      for (size_t i = 0; i <= segment.size(); ++i) {
        if (i < segment.size() && segment[i] != u'?') continue;
        for (std::u16string_view piece : IndexablePieces(std::u16string_view(segment).substr(start, i - start)))
          AddRunGroup(groups, fields, piece);
        start = i + 1;
      }
    }
  }
}

bool HasFilters(const TSearchCriteria& c) {
  using C = TSearchCriteria;
  return c.toDo || c.structure != C::TStructure::Any || c.firstMail != C::TFirstMail::Any ||
         c.priority != C::TPriority::Any || c.readState != C::TReadState::Any || c.replied != C::TReplied::Any;
}

// The criteria without the keyword boxes the index decided.
TSearchCriteria WithoutKeywords(TSearchCriteria c) {
  c.fromKeywords.clear();
  c.toKeywords.clear();
  c.subjectKeywords.clear();
  c.textKeywords.clear();
  c.memoKeywords.clear();
  c.headerKeywords.clear();
  return c;
}

// Positions (in the list sub was drawn from) of the items of found, which
// is a subsequence of sub.
std::vector<size_t> PositionsOf(const std::vector<TViewItem*>& found, const std::vector<TViewItem*>& sub,
                                const std::vector<size_t>& subPositions) {
  std::vector<size_t> positions;
  positions.reserve(found.size());
  size_t j = 0;
  for (TViewItem* item : found) {
    while (j < sub.size() && sub[j] != item) ++j;
    if (j == sub.size()) break;
    positions.push_back(subPositions[j++]);
  }
  return positions;
}

}  // namespace

TIndexPlan PlanIndexQuery(const TSearchCriteria& c) {
  TIndexPlan plan;
  if (c.CompareFlags() != CompareIgnoreAll) return plan;
  std::vector<TSearchIndex::TGroup> groups;
  bool exact = true;
  AddBox(c.fromKeywords, c.useWildcards, AddressFields(c.fromMask), groups, exact);
  AddBox(c.toKeywords, c.useWildcards, AddressFields(c.toMask), groups, exact);
  AddBox(c.memoKeywords, c.useWildcards, {TIndexField::Memo}, groups, exact);
  AddBox(c.headerKeywords, c.useWildcards, {TIndexField::Header}, groups, exact);
  AddBox(c.subjectKeywords, c.useWildcards, ContentFields(c.subjectMask), groups, exact);
  AddBox(c.textKeywords, c.useWildcards, ContentFields(c.textMask), groups, exact);
  if (groups.empty()) return plan;
  if (groups.size() > kMaxTermGroups) {
    // Proofs first: a group left out can no longer prove anything.
    std::stable_partition(groups.begin(), groups.end(), [](const auto& g) { return !g.proof.empty(); });
    groups.resize(kMaxTermGroups);
    exact = false;
  }
  plan.groups = std::move(groups);
  plan.exact = exact;
  return plan;
}

TSearchOutcome RunIndexedSearch(TMailStore& store, const std::vector<TViewItem*>& scope,
                                const TSearchCriteria& criteria, const std::string& senderList,
                                const TSearchIndex* index, const TSearchCallbacks& callbacks,
                                const TArchiveMemberReader& archiveReader, TIndexUse* use) {
  const TIndexPlan plan = index && index->IsOpen() ? PlanIndexQuery(criteria) : TIndexPlan{};
  std::optional<TSearchIndex::TCandidates> ids;
  // The window's events run now and then while the index answers (the
  // cancel check lets them), not on every step.
  std::function<bool()> interrupted;
  if (!plan.groups.empty()) {
    if (callbacks.cancelled) {
      auto last = std::chrono::steady_clock::now();
      interrupted = [&callbacks, last]() mutable {
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(20)) return false;
        last = now;
        return callbacks.cancelled();
      };
    }
    bool stopped = false;
    ids = index->Candidates(plan.groups, interrupted, &stopped);
    if (stopped) {
      TSearchOutcome outcome;
      outcome.cancelled = true;
      return outcome;
    }
  }
  if (!ids) return RunSearch(store, scope, criteria, senderList, callbacks, archiveReader);

  // Per id: 0 no match, 1 match, 2 unsure (its file is read). Ids above the
  // answer's top were indexed after it: unsure.
  const std::int64_t top = ids->top;
  const std::int64_t maxId = ids->ids.empty() ? 0 : ids->ids.back();
  std::vector<std::uint8_t> hit(static_cast<size_t>(maxId) + 1, 0);
  for (std::int64_t id : ids->ids) hit[static_cast<size_t>(id)] = 1;
  for (std::int64_t id : ids->unsure) hit[static_cast<size_t>(id)] = 2;
  ids.reset();
  const auto itemIds = index->IdsOfItems(scope, interrupted);
  if (!itemIds) {
    TSearchOutcome outcome;
    outcome.cancelled = true;
    return outcome;
  }
  auto hits = [&](std::int64_t id) {
    if (id == 0 || id > top) return std::uint8_t(2);
    return id <= maxId ? hit[static_cast<size_t>(id)] : std::uint8_t(0);
  };

  if (!plan.exact) {
    std::vector<TViewItem*> narrowed;
    for (size_t i = 0; i < scope.size(); ++i)
      if (hits((*itemIds)[i])) narrowed.push_back(scope[i]);
    if (use) *use = {true, false, narrowed.size()};
    return RunSearch(store, narrowed, criteria, senderList, callbacks, archiveReader);
  }

  // The index's answer stands for what it holds; the rest is searched in full.
  std::vector<TViewItem*> proved, rest;
  std::vector<size_t> provedAt, restAt;
  for (size_t i = 0; i < scope.size(); ++i) {
    const std::int64_t id = (*itemIds)[i];
    const std::uint8_t h = hits(id);
    if (h == 2) {
      rest.push_back(scope[i]);
      restAt.push_back(i);
    } else if (h == 1) {
      proved.push_back(scope[i]);
      provedAt.push_back(i);
    }
  }
  if (use) *use = {true, true, rest.size()};
  std::vector<size_t> provedFound = provedAt;
  if (HasFilters(criteria)) {
    // Only what the items hold is left to check; no file is read.
    const auto filtered = RunSearch(store, proved, WithoutKeywords(criteria), senderList, {}, archiveReader);
    provedFound = PositionsOf(filtered.results, proved, provedAt);
  }

  // Results go out in the scope's order as they are known: the proved ones
  // before each hit of the rest as its file is read, not all after the reading.
  TSearchOutcome outcome;
  outcome.results.reserve(provedFound.size());
  auto report = [&](TViewItem* item) {
    outcome.results.push_back(item);
    if (callbacks.found) callbacks.found(item, outcome.results.size());
  };
  // Hundreds of thousands of hits take the window a while to take in: its
  // events run now and then meanwhile, and a cancel there stops the rest.
  size_t nextProved = 0;
  auto provedBefore = [&](size_t position) {
    while (!outcome.cancelled && nextProved < provedFound.size() && provedFound[nextProved] < position) {
      report(scope[provedFound[nextProved++]]);
      if (nextProved % 4096 == 0 && interrupted && interrupted()) outcome.cancelled = true;
    }
  };
  if (!rest.empty()) {
    TSearchCallbacks restCallbacks = callbacks;
    size_t at = 0;  // in rest, which the hits come from in order
    restCallbacks.found = [&](TViewItem* item, size_t) {
      while (at < rest.size() && rest[at] != item) ++at;
      if (at < rest.size()) provedBefore(restAt[at++]);
      report(item);
    };
    const bool restCancelled = RunSearch(store, rest, criteria, senderList, restCallbacks, archiveReader).cancelled;
    outcome.cancelled = outcome.cancelled || restCancelled;
  }
  if (!outcome.cancelled) provedBefore(scope.size());
  return outcome;
}

}  // namespace brevilo
