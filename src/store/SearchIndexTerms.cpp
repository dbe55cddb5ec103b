#include "store/SearchIndexTerms.h"

#include <algorithm>
#include <cstdint>
#include <set>
#include <span>

#include "mail/TextCompare.h"
#include "mail/Utf16.h"
#include "store/KeywordMatch.h"

namespace brevilo {
namespace {

// ASCII punctuation and spaces separate tokens for the tokenizer, so they are
// stored as characters of this private-use block, which is itself left out.
constexpr char16_t kEscapeBase = 0xE000;

bool IndexableChar(char16_t c) {
  if (c < 0x20 || c == 0x7F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return !(c >= kEscapeBase && c <= kEscapeBase + 0x7F);
}

bool AsciiAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

void AppendChar(char16_t c, std::string& out) {
  if (c < 0x80 && !AsciiAlnum(c)) c = static_cast<char16_t>(kEscapeBase + c);
  if (c < 0x80) {
    // The tokenizer folds ASCII case; the folded text has none left to fold.
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The tag alone: a term no text gives, standing where pairs are left out so
// that pairs either side of it are never neighbours.
void AppendTerm(TIndexField field, const char16_t* chars, size_t n, std::string& out) {
  if (!out.empty()) out += ' ';
  out += static_cast<char>(field);
  for (size_t i = 0; i < n; ++i) AppendChar(chars[i], out);
}

}  // namespace

std::string LongWordMark(TIndexField field) {
  std::string mark;
  const char16_t c = kEscapeBase;  // never part of a word
  AppendTerm(field, &c, 1, mark);
  return mark;
}

namespace {

// The kind of word a folded character belongs to; 0 for none (a separator).
enum TWordKind : int { kNoWord = 0, kAlphabetic, kKana, kKanji };
TWordKind WordKind(char16_t c) {
  if (AsciiAlnum(c)) return kAlphabetic;
  if (c < 0xC0) return kNoWord;
  if ((c <= 0x24F && c != 0xD7 && c != 0xF7) || (c >= 0x370 && c <= 0x52F)) return kAlphabetic;  // Latin, Greek, Cyrillic
  if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x309D && c <= 0x309F) || (c >= 0x30A1 && c <= 0x30FA) ||
      (c >= 0x30FC && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF))
    return kKana;
  if ((c >= 0x3005 && c <= 0x3007) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
      (c >= 0xF900 && c <= 0xFAFF))
    return kKanji;
  return kNoWord;
}

}  // namespace

bool WordRun(std::u16string_view run) {
  if (run.size() < kMinIndexWord) return false;
  const TWordKind kind = WordKind(run[0]);
  return kind != kNoWord && std::all_of(run.begin(), run.end(), [kind](char16_t c) { return WordKind(c) == kind; });
}

namespace {

void AppendWords(TIndexField field, std::u16string_view folded, TRowTerms& byRow) {
  std::string& out = byRow.words;
  std::vector<std::u16string_view> words;
  bool longWord = false;
  size_t start = 0;
  for (size_t i = 0; i <= folded.size(); ++i) {
    const TWordKind kind = i < folded.size() ? WordKind(folded[i]) : kNoWord;
    if (kind != kNoWord && i > start && kind == WordKind(folded[start])) continue;
    const size_t n = i - start;
    if (n > kMaxIndexWord) longWord = true;
    else if (n >= kMinIndexWord) words.push_back(folded.substr(start, n));
    // A character of another kind starts the next word; a separator, none.
    start = kind == kNoWord ? i + 1 : i;
  }
  std::sort(words.begin(), words.end());
  words.erase(std::unique(words.begin(), words.end()), words.end());
  for (auto word : words) {
    AppendTerm(field, word.data(), word.size(), out);
    byRow.vocabulary.push_back(Utf16ToUtf8(word));
  }
  if (longWord) {
    if (!out.empty()) out += ' ';
    out += LongWordMark(field);
  }
}

}  // namespace

void AppendFieldTerms(TIndexField field, std::string_view text, std::string& out, TRowTerms* byRow) {
  std::u16string folded = FoldText(Utf8ToUtf16(text), CompareIgnoreAll);
  if (byRow && FieldKeepsWords(field)) AppendWords(field, folded, *byRow);
  std::vector<std::u16string_view> pairs;
  bool broken = false;  // a break was written since the last pair
  for (size_t i = 0; i + 1 < folded.size(); ++i) {
    if (IndexableChar(folded[i]) && IndexableChar(folded[i + 1])) {
      AppendTerm(field, folded.data() + i, 2, out);
      if (byRow) pairs.push_back(std::u16string_view(folded).substr(i, 2));
      broken = false;
    } else if (!broken) {
      AppendTerm(field, nullptr, 0, out);
      broken = true;
    }
  }
  if (byRow) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    for (auto pair : pairs) AppendTerm(field, pair.data(), 2, byRow->pairs);
  }
  std::vector<char16_t> chars;
  chars.reserve(folded.size());
  for (char16_t c : folded)
    if (IndexableChar(c)) chars.push_back(c);
  std::sort(chars.begin(), chars.end());
  chars.erase(std::unique(chars.begin(), chars.end()), chars.end());
  for (char16_t c : chars) AppendTerm(field, &c, 1, out);
}

bool Indexable(std::u16string_view run) { return std::all_of(run.begin(), run.end(), IndexableChar); }

std::string RunPhrase(TIndexField field, std::u16string_view run) {
  std::string terms;
  if (run.size() == 1) {
    AppendTerm(field, run.data(), 1, terms);
  } else {
    for (size_t i = 0; i + 1 < run.size(); ++i) AppendTerm(field, run.data() + i, 2, terms);
  }
  return "\"" + terms + "\"";
}

namespace {

struct TProofRun {
  int phrase = 0, offset = 0, length = 0;
};
struct TProofSegment {
  int length = 0;
  std::vector<TProofRun> runs;
};
struct TProofAlternative {
  int breaks = 0;  // the phrase of the field's break term
  std::vector<TProofSegment> segments;
};

// "alternatives, then each: breaks-phrase segments, then each segment:
// length runs, then each run: phrase offset length", all decimal.
std::vector<TProofAlternative> ParseProof(std::string_view text) {
  std::vector<int> v;
  int n = 0;
  bool in = false;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + (c - '0');
      in = true;
    } else if (in) {
      v.push_back(n);
      n = 0;
      in = false;
    }
  }
  if (in) v.push_back(n);
  size_t at = 0;
  auto next = [&]() { return at < v.size() ? v[at++] : -1; };
  std::vector<TProofAlternative> alts(static_cast<size_t>(std::max(next(), 0)));
  for (auto& alt : alts) {
    alt.breaks = next();
    alt.segments.resize(static_cast<size_t>(std::max(next(), 0)));
    for (auto& seg : alt.segments) {
      seg.length = next();
      seg.runs.resize(static_cast<size_t>(std::max(next(), 0)));
      for (auto& run : seg.runs) run = {next(), next(), next()};
    }
  }
  return alts;
}

void AppendNumber(int n, std::string& out) {
  out += std::to_string(n);
  out += ' ';
}

// One alternative (field) of a proof, with the offsets of its phrases.
class TProver {
 public:
  TProver(const TProofAlternative& alt, const std::vector<std::vector<int>>& offsets) : alt_(alt) {
    hits_.clear();
    flat_.clear();
    auto at = [&](int phrase) -> const std::vector<int>* {
      return phrase >= 0 && static_cast<size_t>(phrase) < offsets.size() ? &offsets[static_cast<size_t>(phrase)]
                                                                          : nullptr;
    };
    static const std::vector<int> none;
    breaks_ = at(alt.breaks) ? at(alt.breaks) : &none;
    if (!breaks_->empty()) known_ = breaks_->back();
    for (const auto& seg : alt.segments) {
      for (const auto& run : seg.runs) {
        const std::vector<int>* list = at(run.phrase);
        std::span<const int> hits = list ? std::span<const int>(*list) : std::span<const int>();
        // A run of one: the last hit of its prefix is the character term.
        if (run.length == 1 && !hits.empty()) hits = hits.first(hits.size() - 1);
        if (!hits.empty()) known_ = std::max(known_, hits.back() + std::max(run.length - 2, 0));
        hits_.push_back(hits);
        flat_.push_back({&run, seg.length, flat_.empty() ? false : flat_.back().segment != &seg, &seg});
      }
    }
  }

  bool Proved() {
    if (alt_.segments.empty()) return false;
    return Segment(0, 0, -1, -1);
  }

  // False when no match can hold: only for words whose runs are two or
  // more long and whose segments start and end with one (else every match
  // could hide in characters without positions). A break stands for at
  // least one character, so positions there count at most the characters
  // between; elsewhere exactly.
  bool Possible() {
    for (const auto& seg : alt_.segments) {
      if (seg.runs.empty() || seg.runs.front().offset != 0 ||
          seg.runs.back().offset + seg.runs.back().length != seg.length)
        return true;
      for (const auto& run : seg.runs)
        if (run.length < 2) return true;
    }
    for (int p : hits_[0])
      if (From(0, p)) return true;
    return false;
  }

 private:
  // No break among tokens [from, to].
  bool Unbroken(int from, int to) const {
    auto it = std::lower_bound(breaks_->begin(), breaks_->end(), from);
    return it == breaks_->end() || *it > to;
  }
  bool Has(size_t run, int token) const {
    const auto& h = hits_[run];
    return std::binary_search(h.begin(), h.end(), token);
  }

  // Segment k starting at a token in [low, high] (any when high < 0), the
  // word starting at token word.
  bool Segment(size_t k, size_t firstRun, int low, int high) {
    const TProofSegment& seg = alt_.segments[k];
    if (seg.runs.empty()) return false;
    const TProofRun& lead = seg.runs[0];
    const auto& leadHits = hits_[firstRun];
    auto it = high < 0 ? leadHits.begin() : std::lower_bound(leadHits.begin(), leadHits.end(), low + lead.offset);
    for (; it != leadHits.end(); ++it) {
      const int start = *it - lead.offset;
      if (high >= 0 && start > high) break;
      if (start < 0) continue;
      const int word = k == 0 ? start : word_;
      bool ok = true;
      for (size_t r = 1; ok && r < seg.runs.size(); ++r) ok = Has(firstRun + r, start + seg.runs[r].offset);
      // Characters [word, end) all indexed and neighbours: the tokens of
      // their pairs are pairs, none a break and none past the known ones.
      const int end = start + seg.length;
      ok = ok && (end - 2 < word || (Unbroken(word, end - 2) && end - 2 <= known_));
      if (!ok) continue;
      if (k + 1 == alt_.segments.size()) return true;
      const int saved = word_;
      word_ = word;
      const bool rest = Segment(k + 1, firstRun + seg.runs.size(), end, end + static_cast<int>(kWildcardSpan));
      word_ = saved;
      if (rest) return true;
    }
    return false;
  }

  // Run i placed at token p: can the runs after it be placed?
  bool From(size_t i, int p) {
    if (i + 1 == flat_.size()) return true;
    const TProofRun& run = *flat_[i].run;
    const TFlatRun& next = flat_[i + 1];
    const int low = p + run.length;
    const int high = next.startsSegment ? low + static_cast<int>(kWildcardSpan) : p + (next.run->offset - run.offset);
    const auto& h = hits_[i + 1];
    for (auto it = std::lower_bound(h.begin(), h.end(), low); it != h.end() && *it <= high; ++it) {
      const int q = *it;
      if (!next.startsSegment && q < high && Unbroken(p, q - 1)) continue;  // closer only across a break
      if (!next.startsSegment && q == high && !Unbroken(p, q)) continue;
      if (failed_.count({i + 1, q})) continue;
      if (From(i + 1, q)) return true;
      failed_.insert({i + 1, q});
    }
    return false;
  }

  struct TFlatRun {
    const TProofRun* run;
    int segmentLength;
    bool startsSegment;
    const TProofSegment* segment;
  };
  // Called for every row of a query: the lists keep their room.
  static thread_local std::vector<TFlatRun> flat_;  // the runs in word order
  std::set<std::pair<size_t, int>> failed_;
  const TProofAlternative& alt_;
  const std::vector<int>* breaks_ = nullptr;
  static thread_local std::vector<std::span<const int>> hits_;  // per run, in segment order
  int known_ = -1;                      // the last token known to be a pair or a break
  int word_ = 0;
};

thread_local std::vector<TProver::TFlatRun> TProver::flat_;
thread_local std::vector<std::span<const int>> TProver::hits_;

}  // namespace

std::optional<TWildcardGroup> WildcardGroup(const std::vector<TIndexField>& fields,
                                            const std::vector<std::u16string>& segments) {
  if (fields.empty() || segments.empty()) return std::nullopt;
  // The runs of each segment: (offset, text).
  std::vector<std::vector<std::pair<int, std::u16string_view>>> runs(segments.size());
  for (size_t k = 0; k < segments.size(); ++k) {
    std::u16string_view seg = segments[k];
    size_t start = 0;
    for (size_t i = 0; i <= seg.size(); ++i) {
      if (i < seg.size() && seg[i] != u'?') continue;
      if (i > start) {
        std::u16string_view run = seg.substr(start, i - start);
        if (!Indexable(run)) return std::nullopt;
        runs[k].push_back({static_cast<int>(start), run});
      }
      start = i + 1;
    }
    if (runs[k].empty()) return std::nullopt;
  }
  TWildcardGroup group;
  int phrase = 0;
  AppendNumber(static_cast<int>(fields.size()), group.proof);
  for (TIndexField field : fields) {
    std::string all, first;
    bool firstIsPrefix = false;
    std::string spec;
    for (size_t k = 0; k < segments.size(); ++k) {
      AppendNumber(static_cast<int>(segments[k].size()), spec);
      AppendNumber(static_cast<int>(runs[k].size()), spec);
      for (const auto& [offset, run] : runs[k]) {
        std::string p;
        if (run.size() == 1) {
          AppendTerm(field, run.data(), 1, p);
          p = "\"" + p + "\"*";
        } else {
          p = RunPhrase(field, run);
        }
        // The partner of the breaks: a phrase rather than a prefix, which
        // costs a merge of many terms.
        if (first.empty() || (run.size() > 1 && firstIsPrefix)) {
          first = p;
          firstIsPrefix = run.size() == 1;
        }
        all += (all.empty() ? "" : " AND ") + p;
        AppendNumber(phrase++, spec);
        AppendNumber(offset, spec);
        AppendNumber(static_cast<int>(run.size()), spec);
      }
    }
    // The field's breaks, as the positions of the rows that have any (the
    // other side of OR holds in every row of the AND).
    std::string tag;
    AppendTerm(field, nullptr, 0, tag);
    all += " AND (\"" + tag + "\" OR " + first + ")";
    AppendNumber(phrase, group.proof);
    phrase += 2;
    AppendNumber(static_cast<int>(segments.size()), group.proof);
    group.proof += spec;
    group.match += (group.match.empty() ? "(" : " OR (") + all + ")";
  }
  return group;
}

TProofResult WildcardProof(std::string_view proof, const std::vector<std::vector<int>>& offsets) {
  // One query checks the same proof on every row: it is read once.
  thread_local std::string lastProof;
  thread_local std::vector<TProofAlternative> parsed;
  if (proof != lastProof) {
    parsed = ParseProof(proof);
    lastProof = proof;
  }
  TProofResult result = TProofResult::No;
  for (const auto& alt : parsed) {
    TProver prover(alt, offsets);
    if (prover.Proved()) return TProofResult::Proved;
    if (result == TProofResult::No && prover.Possible()) result = TProofResult::Unsure;
  }
  return result;
}

std::vector<std::u16string_view> IndexablePieces(std::u16string_view run) {
  std::vector<std::u16string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= run.size(); ++i) {
    if (i < run.size() && IndexableChar(run[i])) continue;
    if (i > start) pieces.push_back(run.substr(start, i - start));
    start = i + 1;
  }
  return pieces;
}

}  // namespace brevilo
