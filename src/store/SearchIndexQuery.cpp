// The query half of the folder's index: the answer of each group of a
// query, from FTS5 (phrases of pairs, whole words, wildcard proofs), kept
// and brought up to date with the rows written since.
#include <algorithm>
#include <iterator>

#include "store/SearchIndex.h"
#include "store/SearchIndexDb.h"
#include "store/SearchIndexTerms.h"

namespace brevilo {

namespace {

// At most this many ids of kept answers (8 bytes each); the answers used
// longest ago go first.
constexpr size_t kKeptIds = 8u << 20;

// The proof of a word with wildcards for the row at hand: 2 proved, 1
// unsure, 0 no match.
void ProofFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                   sqlite3_value** argv) {
  if (argc != 1) {
    sqlite3_result_error(result, "proof: one argument", -1);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  const int phrases = api->xPhraseCount(fts);
  // Called for every row: the lists keep their room from row to row.
  thread_local std::vector<std::vector<int>> offsets;
  offsets.resize(static_cast<size_t>(std::max(phrases, 0)));
  for (auto& list : offsets) list.clear();
  for (int p = 0; p < phrases; ++p) {
    Fts5PhraseIter iter;
    int column = 0, offset = 0;
    if (api->xPhraseFirst(fts, p, &iter, &column, &offset) != SQLITE_OK) {
      sqlite3_result_error(result, "proof: no positions", -1);
      return;
    }
    for (; column >= 0; api->xPhraseNext(fts, &iter, &column, &offset)) offsets[static_cast<size_t>(p)].push_back(offset);
  }
  sqlite3_result_int(result, text ? static_cast<int>(WildcardProof(text, offsets)) : 1);
}

// collect(table, mark): called on the first row of a query, appends every
// row of each of its phrases, as rowid * 4 + mark, to the vector the function
// was made with: the rows of an OR of phrases without a step of the
// statement per row. Only for rows above none: it cannot start at a rowid.
struct TCollect {
  TIndexQueryScratch* scratch;
  std::int64_t mark;
  unsigned rows = 0;
};
void CollectFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                     sqlite3_value** argv) {
  TCollect collect{static_cast<TIndexQueryScratch*>(api->xUserData(fts)), argc == 1 ? sqlite3_value_int64(argv[0]) : 2};
  for (int p = 0, phrases = api->xPhraseCount(fts); p < phrases; ++p) {
    collect.scratch->runs.push_back(collect.scratch->gathered.size());  // each phrase's rows ascend
    const int rc = api->xQueryPhrase(fts, p, &collect, [](const Fts5ExtensionApi* inner, Fts5Context* row, void* data) {
      auto* c = static_cast<TCollect*>(data);
      c->scratch->gathered.push_back(inner->xRowid(row) * 4 + c->mark);
      // No statement step runs meanwhile, so no progress handler either.
      if (++c->rows % 1024 == 0 && c->scratch->interrupted && (*c->scratch->interrupted)()) {
        c->scratch->stopped = true;
        return SQLITE_INTERRUPT;
      }
      return SQLITE_OK;
    });
    if (rc != SQLITE_OK) {
      sqlite3_result_error_code(result, rc);
      return;
    }
  }
  sqlite3_result_null(result);
}

// gather(value): appends each value to the vector the function was made with.
void GatherStep(sqlite3_context* context, int, sqlite3_value** argv) {
  static_cast<TIndexQueryScratch*>(sqlite3_user_data(context))->gathered.push_back(sqlite3_value_int64(argv[0]));
}
void GatherFinal(sqlite3_context* context) { sqlite3_result_null(context); }

bool RegisterProof(sqlite3* db, TIndexQueryScratch* scratch) {
  if (sqlite3_create_function_v2(db, "gather", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, scratch, nullptr, GatherStep,
                                 GatherFinal, nullptr) != SQLITE_OK)
    return false;
  fts5_api* api = nullptr;
  {
    TStatement get(db, "SELECT fts5(?1)");
    if (!get) return false;
    sqlite3_bind_pointer(get.get(), 1, &api, "fts5_api_ptr", nullptr);
    get.Step();
  }
  return api && api->xCreateFunction(api, "proof", nullptr, ProofFunction, nullptr) == SQLITE_OK &&
         api->xCreateFunction(api, "collect", scratch, CollectFunction, nullptr) == SQLITE_OK;
}

// Sorted a and b: what both hold, into a.
void Intersect(std::vector<std::int64_t>& a, const std::vector<std::int64_t>& b) {
  auto out = a.begin();
  auto j = b.begin();
  for (auto i = a.begin(); i != a.end(); ++i) {
    j = std::lower_bound(j, b.end(), *i);
    if (j == b.end()) break;
    if (*j == *i) *out++ = *i;
  }
  a.erase(out, a.end());
}

}  // namespace

void TSearchIndex::ForgetKept() const {
  kept_.clear();
  keptIds_ = 0;
  keptTop_ = 0;
}

std::optional<std::string> TSearchIndex::WordMatch(const TGroup& group, std::string& marks) const {
  // More words than this: the pairs answer sooner than a query of all of them.
  constexpr size_t kMaxWords = 256;
  TStatement lookUp(reader_->db, "SELECT w FROM vocab WHERE vocab MATCH ?1 LIMIT ?2");
  if (!lookUp) return std::nullopt;
  lookUp.Text(1, "\"" + group.word + "\"");
  lookUp.Int(2, kMaxWords + 1);
  std::vector<std::string> words;
  int rc;
  while ((rc = lookUp.Step()) == SQLITE_ROW) {
    auto w = reinterpret_cast<const char*>(sqlite3_column_text(lookUp.get(), 0));
    if (w && std::string_view(w).find(group.word) != std::string_view::npos) words.emplace_back(w);
  }
  if (rc != SQLITE_DONE || words.size() > kMaxWords) return std::nullopt;
  std::string match;
  marks.clear();
  for (char tag : group.wordFields) {
    for (const auto& w : words) match += (match.empty() ? "\"" : " OR \"") + std::string(1, tag) + w + "\"";
    marks += (marks.empty() ? "\"" : " OR \"") + LongWordMark(static_cast<TIndexField>(tag)) + "\"";
  }
  return match;
}

bool TSearchIndex::BringUpToDate(const TGroup& group, TKept& kept, std::int64_t top,
                                 const std::function<bool()>& interrupted, bool& stopped) const {
  if (kept.upTo >= top) return true;
  // Each row as id * 4 + what its proof found (2 proved, 1 unsure): plain
  // groups gathered inside one statement (no step per row), proofs (which no
  // aggregate may call) row by row.
  struct TPass {
    std::string sql, match;
  };
  std::vector<TPass> passes;
  // A first answer takes every row: collected inside FTS5, phrase by phrase.
  const bool all = kept.upTo == 0;
  auto rowsOf = [&](const std::string& table, char mark, const std::string& match) {
    const std::string where = " FROM " + table + " WHERE " + table + " MATCH ?1 AND rowid > ?2";
    passes.push_back({all ? "SELECT collect(" + table + ", " + mark + ")" + where + " LIMIT 1"
                          : std::string("SELECT gather(rowid * 4 + ") + mark + ")" + where,
                      match});
  };
  std::string marks;
  std::optional<std::string> words = group.word.empty() ? std::nullopt : WordMatch(group, marks);
  if (words) {
    if (!words->empty()) rowsOf("words", '2', *words);
    rowsOf("words", '1', marks);
  } else if (group.rowPairs) {
    rowsOf("words", '2', group.match);
  } else if (group.proof.empty()) {
    rowsOf("grams", '2', group.match);
  } else {
    passes.push_back(
        {"SELECT rowid * 4 + proof(grams, ?3) FROM grams WHERE grams MATCH ?1 AND rowid > ?2", group.match});
  }
  if (interrupted) {
    sqlite3_progress_handler(
        reader_->db, 2000,
        [](void* check) { return (*static_cast<const std::function<bool()>*>(check))() ? 1 : 0; },
        const_cast<std::function<bool()>*>(&interrupted));
  }
  std::vector<std::int64_t>& gathered = scratch_.gathered;
  gathered.clear();
  scratch_.interrupted = interrupted ? &interrupted : nullptr;
  scratch_.stopped = false;
  scratch_.runs.clear();
  int rc = SQLITE_DONE;
  for (const auto& pass : passes) {
    scratch_.runs.push_back(gathered.size());  // each statement's rows ascend
    TStatement query(reader_->db, pass.sql.c_str());
    if (!query) {
      rc = SQLITE_ERROR;
      break;
    }
    query.Text(1, pass.match);
    query.Int(2, kept.upTo);
    const bool proof = !words && !group.proof.empty();
    if (proof) query.Text(3, group.proof);
    while ((rc = query.Step()) == SQLITE_ROW)
      if (proof) gathered.push_back(sqlite3_column_int64(query.get(), 0));
    if (scratch_.stopped) rc = SQLITE_INTERRUPT;
    if (rc != SQLITE_DONE) break;
  }
  scratch_.interrupted = nullptr;
  // A row found twice (by two passes or phrases) is proved if either proves it:
  // the higher of its values counts.
  // Runs merged in place: linear, where a sort of 800,000 rows took longer
  // than finding them.
  std::vector<size_t>& runs = scratch_.runs;
  runs.push_back(gathered.size());
  while (runs.size() > 2) {
    std::vector<size_t> merged{runs[0]};
    for (size_t r = 0; r + 2 < runs.size(); r += 2) {
      std::inplace_merge(gathered.begin() + static_cast<std::ptrdiff_t>(runs[r]),
                         gathered.begin() + static_cast<std::ptrdiff_t>(runs[r + 1]),
                         gathered.begin() + static_cast<std::ptrdiff_t>(runs[r + 2]));
      merged.push_back(runs[r + 2]);
    }
    if (runs.size() % 2 == 0) merged.push_back(runs.back());
    runs = std::move(merged);
  }
  if (!std::is_sorted(gathered.begin(), gathered.end())) std::sort(gathered.begin(), gathered.end());
  std::vector<std::int64_t> ids, unsure;
  ids.reserve(gathered.size());
  for (size_t i = 0; i < gathered.size(); ++i) {
    const std::int64_t value = gathered[i];
    const std::int64_t id = value >> 2;
    if (i + 1 < gathered.size() && (gathered[i + 1] >> 2) == id) continue;
    const int proof = static_cast<int>(value & 3);
    if (id > top || proof == 0) continue;
    ids.push_back(id);
    if (proof != 2) unsure.push_back(id);
  }
  gathered.clear();
  gathered.shrink_to_fit();
  if (interrupted) sqlite3_progress_handler(reader_->db, 0, nullptr, nullptr);
  if (rc == SQLITE_INTERRUPT) {
    stopped = true;
    return false;
  }
  if (rc != SQLITE_DONE) return false;
  if (!std::is_sorted(ids.begin(), ids.end())) {
    std::sort(ids.begin(), ids.end());
    std::sort(unsure.begin(), unsure.end());
  }
  keptIds_ += ids.size() + unsure.size();
  kept.ids.insert(kept.ids.end(), ids.begin(), ids.end());
  kept.unsure.insert(kept.unsure.end(), unsure.begin(), unsure.end());
  kept.upTo = top;
  return true;
}

std::optional<TSearchIndex::TCandidates> TSearchIndex::Candidates(const std::vector<TGroup>& groups,
                                                                  const std::function<bool()>& interrupted,
                                                                  bool* stopped) const {
  std::lock_guard lock(readerMutex_);
  if (stopped) *stopped = false;
  if (!reader_ || damaged_ || groups.empty()) return std::nullopt;
  if (CharsetsChanged()) {
    damaged_ = true;  // the next update makes it anew; until then the files are read
    return std::nullopt;
  }
  if (!proofRegistered_) {
    if (!RegisterProof(reader_->db, &scratch_)) return std::nullopt;
    proofRegistered_ = true;
  }
  // One snapshot for all groups: the highest id ever given, then the rows.
  if (!reader_->Exec("BEGIN")) return std::nullopt;
  auto fail = [&](bool wasStopped) -> std::optional<TCandidates> {
    reader_->Exec("ROLLBACK");
    if (wasStopped) {
      if (stopped) *stopped = true;
    } else {
      damaged_ = true;
      ForgetKept();
    }
    return std::nullopt;
  };
  std::int64_t top = 0;
  {
    TStatement seq(reader_->db, "SELECT seq FROM sqlite_sequence WHERE name = 'files'");
    if (!seq) return fail(false);
    int rc = seq.Step();
    if (rc == SQLITE_ROW) top = sqlite3_column_int64(seq.get(), 0);
    else if (rc != SQLITE_DONE) return fail(false);
  }
  // Ids only grow in one file; fewer means another file: nothing kept holds.
  if (top < keptTop_) ForgetKept();
  keptTop_ = top;
  std::vector<const TKept*> answers;
  for (const auto& group : groups) {
    const std::string key = group.match + '\n' + group.proof;
    auto [it, added] = kept_.try_emplace(key);
    bool wasStopped = false;
    if (!BringUpToDate(group, it->second, top, interrupted, wasStopped)) {
      keptIds_ -= it->second.ids.size() + it->second.unsure.size();
      kept_.erase(it);
      return fail(wasStopped);
    }
    it->second.used = ++keptClock_;
    answers.push_back(&it->second);
  }
  reader_->Exec("COMMIT");
  // The smallest answer first, the others cut it down.
  std::sort(answers.begin(), answers.end(), [](const TKept* a, const TKept* b) { return a->ids.size() < b->ids.size(); });
  TCandidates out;
  out.top = top;
  out.ids = answers[0]->ids;
  for (size_t i = 1; i < answers.size(); ++i) Intersect(out.ids, answers[i]->ids);
  for (const TKept* answer : answers) {
    std::vector<std::int64_t> unsure = answer->unsure;
    Intersect(unsure, out.ids);
    std::vector<std::int64_t> merged;
    std::set_union(out.unsure.begin(), out.unsure.end(), unsure.begin(), unsure.end(), std::back_inserter(merged));
    out.unsure = std::move(merged);
  }
  // Room for what comes next: the answers used longest ago go.
  while (keptIds_ > kKeptIds && kept_.size() > groups.size()) {
    auto oldest = std::min_element(kept_.begin(), kept_.end(),
                                   [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
    keptIds_ -= oldest->second.ids.size() + oldest->second.unsure.size();
    kept_.erase(oldest);
  }
  return out;
}

}  // namespace brevilo
