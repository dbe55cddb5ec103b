#include "store/IndexedSearch.h"

#include <algorithm>
#include <set>

#include "store/KeywordMatch.h"
#include "store/MailStore.h"
#include "store/SearchIndex.h"
#include "store/SearchIndexTerms.h"

namespace brevilo {
namespace {

// At most this many terms go into one query: any subset still only rules out
// messages that cannot match, and a long query costs more than it saves.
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

// Every literal run of the keywords lies inside one field (the separator
// between searched fields is longer than a "*" reaches and holds line breaks
// no run holds), so each of its terms is in one of the fields: one group of
// alternatives per term.
void AddGroups(const std::string& keywords, bool useWildcards, const std::vector<TIndexField>& fields,
               std::set<std::string>& groups) {
  if (keywords.empty() || fields.empty()) return;
  TKeywordMatcher matcher(keywords, CompareIgnoreAll, useWildcards);
  for (const auto& run : matcher.LiteralRuns()) {
    std::vector<std::vector<std::string>> perField;
    for (TIndexField field : fields) perField.push_back(RunTerms(field, run));
    for (size_t t = 0; t < perField[0].size(); ++t) {
      std::string group = "(";
      for (size_t f = 0; f < perField.size(); ++f) group += (f ? " OR \"" : "\"") + perField[f][t] + "\"";
      groups.insert(group + ")");
    }
  }
}

// The item's file name in folder; "" for a message elsewhere.
std::string_view NameInFolder(const TViewItem& item, const std::string& folder) {
  if (item.InArchive || folder.empty() || item.FileName.size() <= folder.size() ||
      item.FileName.compare(0, folder.size(), folder) != 0)
    return {};
  std::string_view name = std::string_view(item.FileName).substr(folder.size());
  return name.find('/') == std::string_view::npos ? name : std::string_view();
}

}  // namespace

std::string IndexExpression(const TSearchCriteria& c) {
  if (c.CompareFlags() != CompareIgnoreAll) return "";
  std::set<std::string> groups;
  AddGroups(c.fromKeywords, c.useWildcards, AddressFields(c.fromMask), groups);
  AddGroups(c.toKeywords, c.useWildcards, AddressFields(c.toMask), groups);
  AddGroups(c.memoKeywords, c.useWildcards, {TIndexField::Memo}, groups);
  AddGroups(c.headerKeywords, c.useWildcards, {TIndexField::Header}, groups);
  AddGroups(c.subjectKeywords, c.useWildcards, ContentFields(c.subjectMask), groups);
  AddGroups(c.textKeywords, c.useWildcards, ContentFields(c.textMask), groups);
  std::string expression;
  size_t count = 0;
  for (const auto& group : groups) {
    if (count++ == kMaxTermGroups) break;
    expression += (expression.empty() ? "" : " AND ") + group;
  }
  return expression;
}

TSearchOutcome RunIndexedSearch(TMailStore& store, const std::vector<TViewItem*>& scope,
                                const TSearchCriteria& criteria, const std::string& senderList,
                                const TSearchIndex* index, const TSearchCallbacks& callbacks,
                                const TArchiveMemberReader& archiveReader, TIndexUse* use) {
  std::string expression = index && index->IsOpen() ? IndexExpression(criteria) : "";
  std::optional<std::vector<std::int64_t>> ids;
  if (!expression.empty()) ids = index->Candidates(expression);
  if (!ids) return RunSearch(store, scope, criteria, senderList, callbacks, archiveReader);

  std::vector<std::string_view> names(scope.size());
  for (size_t i = 0; i < scope.size(); ++i)
    if (scope[i]) names[i] = NameInFolder(*scope[i], store.CurrentFolder);
  std::vector<std::int64_t> indexed = index->IdsOf(names);
  std::vector<TViewItem*> narrowed;
  for (size_t i = 0; i < scope.size(); ++i)
    if (indexed[i] == 0 || std::binary_search(ids->begin(), ids->end(), indexed[i])) narrowed.push_back(scope[i]);
  if (use) {
    use->used = true;
    use->candidates = narrowed.size();
  }
  return RunSearch(store, narrowed, criteria, senderList, callbacks, archiveReader);
}

}  // namespace brevilo
