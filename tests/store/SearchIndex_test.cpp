#include "store/SearchIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "mail/DecodingContext.h"
#include "store/IndexedSearch.h"
#include "store/MailStore.h"
#include "store/SearchIndexWorker.h"
#include "store/StoreFixture.h"
#include "support/TempDir.h"

using namespace brevilo;
using brevilo::testing::TTempFolder;
using C = TSearchCriteria;
using Names = std::vector<std::string>;

namespace {

// Words in several scripts and forms: kana of both kinds, half- and
// full-width, upper and lower case.
const char* const kWords[] = {"会議", "予定", "資料", "ひらがな", "カタカナ", "ｶﾀｶﾅ", "ﾃﾞｰﾀ", "データ", "ＡＢＣ", "abc",
                              "Zebra", "ZEBRA", "quokka", "猫", "犬", "桜", "麒麟", "がっこう", "ガッコウ", "東京都",
                              "release", "Build", "の", "は", "、", "。", "x-y", "a*b", "100%"};
const char* const kNames[] = {"=?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@example.jp>", "Alice <alice@example.com>",
                              "bob@example.net", "\"佐藤 花子\" <hanako@example.jp>", "ＣＡＲＯＬ <carol@example.org>"};

// A fixed pseudo-random sequence, so the corpus is the same on every run.
struct TSequence {
  unsigned state = 12345;
  unsigned Next(unsigned below) {
    state = state * 1103515245u + 12345u;
    return (state >> 16) % below;
  }
};

std::string Words(TSequence& seq, int count, const char* joiner) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? joiner : "") + std::string(kWords[seq.Next(std::size(kWords))]);
  return out;
}

std::string CorpusMessage(TSequence& seq, int i) {
  std::string h = "From: " + std::string(kNames[seq.Next(std::size(kNames))]) + "\r\n";
  h += "To: " + std::string(kNames[seq.Next(std::size(kNames))]) + "\r\n";
  if (seq.Next(3) == 0) h += "Cc: " + std::string(kNames[seq.Next(std::size(kNames))]) + "\r\n";
  h += "Subject: " + Words(seq, 1 + seq.Next(3), seq.Next(2) ? " " : "") + "\r\n";
  h += "Date: Mon, 01 Jan 2024 10:" + std::to_string(10 + i % 50) + ":00 +0900\r\n";
  h += "Message-Id: <" + std::to_string(i) + "@corpus>\r\n";
  if (i % 2) h += "In-Reply-To: <" + std::to_string(i - 1) + "@corpus>\r\n";
  if (seq.Next(4) == 0) h += "X-Priority: " + std::to_string(1 + seq.Next(5)) + "\r\n";
  if (seq.Next(5) == 0) h += "UnOpened: Yes\r\n";
  if (seq.Next(6) == 0) h += "Memo: " + std::string(seq.Next(2) ? "ToDo: " : "") + Words(seq, 1, "") + "\r\n";
  if (seq.Next(7) == 0) h += "X-Mailer: Special " + Words(seq, 1, "") + "\r\n";
  std::string body;
  for (int line = 0, lines = 1 + seq.Next(6); line < lines; ++line) body += Words(seq, 2 + seq.Next(6), " ") + "\r\n";
  if (seq.Next(8) == 0) {
    h += "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n";
    body = "--BB\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" + body +
           "--BB\r\nContent-Type: application/octet-stream; name=\"" + Words(seq, 1, "") +
           ".bin\"\r\n\r\nAAAA\r\n--BB--\r\n";
  } else {
    h += "Content-Type: text/plain; charset=UTF-8\r\n";
  }
  return h + "\r\n" + body;
}

// Messages where a run of text is near another without holding it: across a
// line break, across the subject/body separator, overlapping pairs, repeated
// characters, a voiced half-width kana, characters the index leaves out, an
// HTML-only body searched by its text form; a run inside longer words, and
// inside a word too long to be kept whole; and a header of two lines, which
// the store leaves unread (its subject is then no subject).
#define EDGE_HEAD(from, subject) "From: " from "\r\nTo: x@example.com\r\nDate: Mon, 01 Jan 2024 09:00:00 +0900\r\n" \
                                 "Subject: " subject "\r\n"
const char* const kEdgeMessages[] = {
    "From: e1@example.com\r\nSubject: lineend\r\n\r\nxyzzyab\r\ncdplugh\r\n",
    EDGE_HEAD("e2@example.com", "quux") "\r\nfrob\r\n",
    EDGE_HEAD("e3@example.com", "s") "\r\nabaxbab\r\n\u3042\u3042\u3042\r\n",
    EDGE_HEAD("e4@example.com", "s") "\r\n\u732b\U0001F600\u72ac \uff76\uff9e\r\n",
    EDGE_HEAD("e5@example.com", "s") "Content-Type: text/html; charset=UTF-8\r\n\r\n"
                                     "<p>R&amp;D <b>bold</b>&#x732B;</p>\r\n",
    EDGE_HEAD("e6@example.com", "Ｘｙｌｏｐｈｏｎｅｓ") "\r\nsuperzebra2000 phone_book\r\n",
    EDGE_HEAD("e7@example.com", "s") "\r\nx0123456789abcdefghij0123456789abcdefghij0123456789abcdefghijneedle0 needless\r\n",
    EDGE_HEAD("e8@example.com", "s") "\r\n東京都庁のカタカナ語とcafé-au-lait Ünïcödé\r\n",
};
#undef EDGE_HEAD

// One query of the table: what it sets on the default criteria.
struct TQuery {
  const char* what;
  std::function<void(C&)> set;
};

std::vector<TQuery> QueryTable() {
  std::vector<TQuery> q;
  auto text = [&](const char* what, const char* words, unsigned mask) {
    std::string w = words;
    q.push_back({what, [w, mask](C& c) { c.textKeywords = w, c.textMask = mask; }});
  };
  // Japanese words of one to four characters, and their other forms.
  for (const char* w : {"猫", "の", "、", "会議", "資料", "麒麟", "東京都", "ひらがな", "ヒラガナ", "ｶﾀｶﾅ", "かたかな",
                        "ﾃﾞｰﾀ", "でーた", "がっこう", "ｶﾞｯｺｳ", "会", "議資", "ガ"})
    text(w, w, SearchBody);
  // ASCII, case and width.
  for (const char* w : {"abc", "ABC", "ａｂｃ", "zebra", "ZeBrA", "quo", "q", "x-y", "100%", "release build", "ease",
                        "\"Zebra quokka\"", "nothing-here", "b", "%"})
    text(w, w, SearchBody);
  // Wildcards, and the same words without them.
  for (const char* w : {"会*議", "ze?ra", "q*a", "a\\*b", "a*b", "*", "**", "?", "猫?", "z*a 会議", "re*se bu?ld"})
    text(w, w, SearchBody);
  // Near misses the index must not take for matches (kEdgeMessages).
  for (const char* w : {"abcd", "ab", "cd", "abab", "bab", "\u3042\u3042\u3042\u3042", "\u3042\u3042\u3042",
                        "\u732b\U0001F600\u72ac", "\U0001F600", "\uff76", "\u304c", "r&d", "<b>", "bold\u732b"})
    text(w, w, SearchBody);
  // Runs inside whole words (kEdgeMessages).
  for (const char* w : {"lophone", "XYLOPHONES", "zebra2", "rzeb", "phone", "book", "needle", "needle0", "ijneedle",
                        "京都庁", "都庁の", "ｶﾀｶﾅ語", "café", "CAFÉ", "ünï", "ÜNÏCÖDÉ", "lait"})
    text(w, w, SearchSubject | SearchBody);
  text("across subject and body", "quuxfrob", SearchSubject | SearchBody);
  text("subject and body, each", "quux frob", SearchSubject | SearchBody);
  text("unread header's subject", "lineend", SearchSubject | SearchBody);
  q.push_back({"a*b literal", [](C& c) { c.textKeywords = "a*b", c.useWildcards = false; }});
  q.push_back({"ze?ra literal", [](C& c) { c.textKeywords = "ze?ra", c.useWildcards = false; }});
  q.push_back({"two spaces", [](C& c) { c.textKeywords = "猫  犬"; }});
  q.push_back({"two spaces literal", [](C& c) { c.textKeywords = "猫  犬", c.useWildcards = false; }});
  // Fields and their combinations.
  text("subject or body", "麒麟 桜", SearchSubject | SearchBody);
  text("subject", "Zebra", SearchSubject);
  text("attachment names", "会議", SearchAttachmentNames);
  text("body and names", "猫", SearchBody | SearchAttachmentNames);
  q.push_back({"from", [](C& c) { c.fromKeywords = "山田"; }});
  q.push_back({"from width", [](C& c) { c.fromKeywords = "carol"; }});
  q.push_back({"from to cc", [](C& c) { c.fromKeywords = "hanako", c.fromMask = SearchFrom | SearchTo | SearchCc; }});
  q.push_back({"to", [](C& c) { c.toKeywords = "alice@example"; }});
  q.push_back({"cc", [](C& c) { c.toKeywords = "佐藤", c.toMask = SearchCc; }});
  q.push_back({"memo", [](C& c) { c.memoKeywords = "猫"; }});
  q.push_back({"memo todo", [](C& c) { c.memoKeywords = "todo"; }});
  q.push_back({"header", [](C& c) { c.headerKeywords = "special"; }});
  q.push_back({"header priority", [](C& c) { c.headerKeywords = "x-priority: 1"; }});
  q.push_back({"subject and from", [](C& c) { c.subjectKeywords = "の", c.fromKeywords = "alice"; }});
  // Filters alone and with words.
  q.push_back({"unread", [](C& c) { c.readState = C::TReadState::Unread; }});
  q.push_back({"unread body", [](C& c) { c.readState = C::TReadState::Unread, c.textKeywords = "猫"; }});
  q.push_back({"high priority", [](C& c) { c.priority = C::TPriority::High, c.textKeywords = "abc"; }});
  q.push_back({"first mails", [](C& c) { c.firstMail = C::TFirstMail::First, c.textKeywords = "会議"; }});
  q.push_back({"replied", [](C& c) { c.replied = C::TReplied::Replied, c.textKeywords = "の"; }});
  q.push_back({"multipart", [](C& c) { c.structure = C::TStructure::Multipart, c.textKeywords = "abc"; }});
  q.push_back({"to-do", [](C& c) { c.toDo = true; }});
  // The sensitivity switches: the index stands aside, the results stay.
  q.push_back({"case", [](C& c) { c.textKeywords = "ZEBRA", c.caseSensitive = true; }});
  q.push_back({"kana", [](C& c) { c.textKeywords = "カタカナ", c.kanaSensitive = true; }});
  q.push_back({"width", [](C& c) { c.textKeywords = "ｶﾀｶﾅ", c.widthSensitive = true; }});
  return q;
}

Names NamesOf(const TSearchOutcome& outcome) {
  Names names;
  for (TViewItem* item : outcome.results) names.emplace_back(TMailStore::NameOf(*item));
  return names;
}

const size_t kCount = 120 + std::size(kEdgeMessages);

class SearchIndexTest : public ::testing::Test {
 protected:
  SearchIndexTest() : dir_("searchindex"), cache_("searchindex_cache") {
    TSequence seq;
    for (int i = 0; i < 120; ++i) dir_.Write("m" + std::to_string(i) + ".eml", CorpusMessage(seq, i));
    for (size_t i = 0; i < std::size(kEdgeMessages); ++i)
      dir_.Write("e" + std::to_string(i) + ".eml", kEdgeMessages[i]);
    Reload();
  }
  void Reload() { EXPECT_TRUE(store_.LoadFolder(dir_.Path()).ok); }
  std::string CacheFolder() const { return cache_.Path().string(); }
  std::string IndexPath() const { return SearchIndexPath(CacheFolder(), dir_.Path()); }

  Names Scan(const C& c) { return NamesOf(RunSearch(store_, store_.ShownItems(), c, "")); }
  // The items may have been made anew (Reload), as the store tells the
  // search window's worker.
  Names Indexed(const TSearchIndex& index, const C& c, TIndexUse* use = nullptr) {
    index.ItemsRemoved();
    return NamesOf(RunIndexedSearch(store_, store_.ShownItems(), c, "", &index, {}, {}, use));
  }
  // Opened and brought up to date, after the store set the files' times to
  // their delivery dates as it read them.
  void OpenSettled(TSearchIndex& index) {
    ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
    ASSERT_TRUE(index.Update().ok);
    Scan(C{});
    ASSERT_TRUE(index.Update().ok);
  }
  // A body search over the same items as the last (their ids kept in the
  // index), checked against the scan.
  Names KeptQuery(const TSearchIndex& index, const char* words, TIndexUse& use) {
    C c;
    c.textKeywords = words;
    Names indexed = NamesOf(RunIndexedSearch(store_, store_.ShownItems(), c, "", &index, {}, {}, &use));
    EXPECT_EQ(indexed, Scan(c)) << words;
    return indexed;
  }
  // Every query of the table finds the same with and without the index;
  // returns how many the index narrowed, and how many it answered itself.
  std::pair<size_t, size_t> ExpectSameResults(const TSearchIndex& index) {
    size_t narrowed = 0, exact = 0;
    for (const auto& query : QueryTable()) {
      C c;
      query.set(c);
      TIndexUse use;
      EXPECT_EQ(Indexed(index, c, &use), Scan(c)) << query.what;
      if (use.used && use.candidates < store_.ShownItems().size()) ++narrowed;
      if (use.exact) ++exact;
    }
    return {narrowed, exact};
  }

  TTempFolder dir_;
  brevilo::testing::TScratchDir cache_;
  TMailStore store_;
};

}  // namespace

TEST_F(SearchIndexTest, TableGivesTheScanResults) {
  ASSERT_GE(QueryTable().size(), 50u);
  TSearchIndex index;
  ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
  auto result = index.Update();
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.indexed, kCount);
  EXPECT_EQ(index.IndexedCount(), kCount);
  // The index does narrow most of them, and answers most by itself (else
  // this would test nothing).
  auto [narrowed, exact] = ExpectSameResults(index);
  EXPECT_GE(narrowed, 60u);
  EXPECT_GE(exact, 45u);
  // The store set the files' times to their delivery dates as it read them:
  // one more update, then there is nothing left to do.
  index.Update();
  EXPECT_EQ(index.Update().indexed, 0u);
}

TEST_F(SearchIndexTest, ChangedFilesAreCandidatesUntilIndexedAgain) {
  TSearchIndex index;
  ASSERT_NO_FATAL_FAILURE(OpenSettled(index));
  // Rewritten by rename (as this program and most others write), one added,
  // one deleted: the next query sees all three without an update.
  std::string rewritten = dir_ / "m3.eml";
  {
    std::ofstream out(rewritten + ".tmp", std::ios::binary);
    out << "From: x@example.com\r\nSubject: 檸檬\r\nMemo: 檸檬\r\n\r\n檸檬 only here\r\n";
  }
  std::filesystem::rename(rewritten + ".tmp", rewritten);
  dir_.Write("new.eml", "From: y@example.com\r\nSubject: s\r\n\r\n檸檬 new\r\n");
  std::filesystem::remove(dir_ / "m4.eml");
  Reload();
  EXPECT_TRUE(index.Refresh());
  for (auto set : std::vector<std::function<void(C&)>>{[](C& c) { c.textKeywords = "檸檬"; },
                                                       [](C& c) { c.memoKeywords = "檸檬"; },
                                                       [](C& c) { c.subjectKeywords = "檸檬"; }}) {
    C c;
    set(c);
    EXPECT_EQ(Indexed(index, c), Scan(c));
    EXPECT_FALSE(Scan(c).empty());
  }
  auto result = index.Update();
  EXPECT_EQ(result.indexed, 2u);
  EXPECT_EQ(result.removed, 1u);
  // A change in place (same inode) by another program is seen by the next update.
  dir_.Write("m5.eml", "From: z@example.com\r\nSubject: s\r\n\r\n鳳凰\r\n");
  EXPECT_EQ(index.Update().indexed, 1u);
  Reload();
  C c;
  c.textKeywords = "鳳凰";
  EXPECT_EQ(Indexed(index, c), Names{"m5.eml"});
  ExpectSameResults(index);
}

TEST_F(SearchIndexTest, FilesTheProgramChangesAreIndexedByName) {
  TSearchIndex index;
  ASSERT_NO_FATAL_FAILURE(OpenSettled(index));
  // The same items from query to query: their ids are kept, and brought up
  // to date as files and items come and go.
  auto query = [&](const char* words, TIndexUse& use) { return KeptQuery(index, words, use); };
  TIndexUse use;
  EXPECT_TRUE(query("檸檬", use).empty());
  EXPECT_TRUE(use.exact);
  EXPECT_EQ(use.candidates, 0u);

  // A download through the store, and a message deleted behind its back.
  const std::string added = "From: y@example.com\r\nTo: z@example.com\r\nSubject: s\r\n\r\n檸檬 new\r\n";
  dir_.Write("new.eml", added);
  ASSERT_TRUE(store_.AddStoredMessage(dir_ / "new.eml", "From: y@example.com\r\nTo: z@example.com\r\nSubject: s\r\n"));
  std::filesystem::remove(dir_ / "m4.eml");
  EXPECT_EQ(query("檸檬", use), Names{"new.eml"});  // read, not yet indexed
  EXPECT_EQ(use.candidates, 1u);
  auto result = index.UpdateFiles({"new.eml", "m4.eml", "../escape.eml"});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.indexed, 1u);
  EXPECT_EQ(result.removed, 1u);
  EXPECT_EQ(index.IndexedCount(), kCount);
  EXPECT_EQ(query("檸檬", use), Names{"new.eml"});
  EXPECT_TRUE(use.exact);
  EXPECT_EQ(use.candidates, 1u);  // m4's item, whose file is gone
  query("会議", use);
  // Nothing left for a whole update to do about them.
  EXPECT_EQ(index.Update().indexed, 0u);
  ExpectSameResults(index);
}

// ASCII runs are answered from the whole words that hold them: words that
// first appear after an answer was kept, a run held by too many words (the
// pairs answer it then), and a word too long to keep (its message is read).
TEST_F(SearchIndexTest, WholeWordsAnswerAsThePairsDo) {
  std::string many = "From: w@example.com\r\nTo: z@example.com\r\nSubject: s\r\n\r\n";
  for (int i = 0; i < 300; ++i) many += "qqq" + std::to_string(i) + (i % 10 == 9 ? "\r\n" : " ");
  dir_.Write("many.eml", many);
  Reload();
  TSearchIndex index;
  ASSERT_NO_FATAL_FAILURE(OpenSettled(index));
  auto query = [&](const char* words, TIndexUse& use) { return KeptQuery(index, words, use); };
  TIndexUse use;
  EXPECT_TRUE(query("anzib", use).empty());
  EXPECT_TRUE(use.exact);

  const std::string head = "From: y@example.com\r\nTo: z@example.com\r\nSubject: s\r\n";
  dir_.Write("new.eml", head + "\r\nZanzibar\r\n");
  ASSERT_TRUE(store_.AddStoredMessage(dir_ / "new.eml", head));
  ASSERT_TRUE(index.UpdateFiles({"new.eml"}).ok);
  // Read: only the message whose long word may hold any run.
  EXPECT_EQ(query("anzib", use), Names{"new.eml"});
  EXPECT_TRUE(use.exact);
  EXPECT_EQ(use.candidates, 1u);

  for (const char* run : {"qqq", "qqq29", "qqq1 qqq2", "qqq299"}) {
    EXPECT_EQ(query(run, use), Names{"many.eml"}) << run;
    EXPECT_TRUE(use.exact) << run;
    EXPECT_LE(use.candidates, 1u) << run;
  }
  EXPECT_EQ(query("ijneedle", use).size(), 1u);
  EXPECT_EQ(use.candidates, 1u);
}

// A long lookup of the items' ids, stopped, goes on where it stopped when
// asked again for the same scope, and starts again when the index changed.
TEST_F(SearchIndexTest, AnItemLookupStoppedGoesOnWhereItStopped) {
  TSearchIndex index;
  ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
  ASSERT_TRUE(index.Update().ok);
  std::vector<TViewItem*> scope;  // long enough to be stopped three times
  for (int copy = 0; copy < 100; ++copy)
    scope.insert(scope.end(), store_.ShownItems().begin(), store_.ShownItems().end());
  const std::vector<std::int64_t> whole = *index.IdsOfItems(scope);
  auto stopsBeforeDone = [&] {
    index.ItemsRemoved();
    int stops = 0;
    std::shared_ptr<const std::vector<std::int64_t>> ids;
    while (!(ids = index.IdsOfItems(scope, [] { return true; }))) {
      if (++stops == 1) ASSERT_TRUE(index.UpdateFiles({}).ok);  // nothing changed
    }
    EXPECT_EQ(*ids, whole);
    EXPECT_EQ(stops, 3);
  };
  stopsBeforeDone();

  index.ItemsRemoved();
  EXPECT_EQ(index.IdsOfItems(scope, [] { return true; }), nullptr);
  dir_.Write("m7.eml", "From: a@example.com\r\nTo: b@example.com\r\nSubject: changed\r\n\r\nnew text\r\n");
  ASSERT_TRUE(index.UpdateFiles({"m7.eml"}).ok);
  int stops = 0;
  std::shared_ptr<const std::vector<std::int64_t>> ids;
  while (!(ids = index.IdsOfItems(scope, [] { return true; }))) ++stops;
  EXPECT_EQ(stops, 3);  // from the start again
  EXPECT_EQ(*ids, *index.IdsOfItems(scope));
  EXPECT_NE(*ids, whole);
}

// A first answer of many rows, collected inside FTS5, still asks now and then
// whether to stop (the window's events run there); stopped, it keeps nothing.
TEST_F(SearchIndexTest, ALongFirstAnswerCanBeStopped) {
  for (int i = 0; i < 1100; ++i)
    dir_.Write("n" + std::to_string(i) + ".eml", "From: a@example.com\r\nSubject: s\r\n\r\ncommonword 会議\r\n");
  TSearchIndex index;
  ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
  ASSERT_TRUE(index.Update().ok);
  for (const char* word : {"commonword", "会議"}) {
    C c;
    c.textKeywords = word;
    const TIndexPlan plan = PlanIndexQuery(c);
    bool stopped = false;
    int asked = 0;
    EXPECT_FALSE(index.Candidates(plan.groups, [&] { return ++asked > 0; }, &stopped)) << word;
    EXPECT_TRUE(stopped) << word;
    EXPECT_EQ(asked, 1) << word;
    auto all = index.Candidates(plan.groups, {}, &stopped);
    ASSERT_TRUE(all) << word;
    EXPECT_FALSE(stopped);
    EXPECT_GE(all->ids.size(), 1100u) << word;
  }
}

// While files the index does not hold are read, the hits it proved go out in
// the list's order before each hit read, not all after the reading.
TEST_F(SearchIndexTest, ProvedHitsGoOutWhileTheRestIsRead) {
  TSearchIndex index;
  ASSERT_NO_FATAL_FAILURE(OpenSettled(index));
  for (int i = 0; i < 3; ++i)
    dir_.Write("late" + std::to_string(i) + ".eml", "From: a@example.com\r\nTo: b@example.com\r\nDate: Mon, 01 Jan 2024 10:3" +
                                                        std::to_string(i) + ":30 +0900\r\nSubject: s\r\n\r\n麒麟 late\r\n");
  Reload();
  index.ItemsRemoved();
  C c;
  c.textKeywords = "麒麟";
  size_t steps = 0;
  std::vector<std::pair<TViewItem*, size_t>> found;  // each hit, and the steps of the search before it
  TSearchCallbacks callbacks;
  callbacks.cancelled = [&] { return ++steps, false; };
  callbacks.found = [&](TViewItem* item, size_t) { found.push_back({item, steps}); };
  TIndexUse use;
  const auto outcome = RunIndexedSearch(store_, store_.ShownItems(), c, "", &index, callbacks, {}, &use);
  EXPECT_EQ(NamesOf(outcome), Scan(c));
  EXPECT_EQ(use.candidates, 3u);
  ASSERT_EQ(found.size(), outcome.results.size());
  for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].first, outcome.results[i]);
  EXPECT_GT(std::count_if(found.begin(), found.end(), [&](const auto& hit) { return hit.second < steps; }), 0);
}

// The worker may commit a file between a query's answer and the lookup of
// the items' ids: the answer says which ids it covers, and the file indexed
// since has a higher one (the search then reads it rather than rule it out).
TEST_F(SearchIndexTest, AnAnswerSaysWhichIdsItCovers) {
  TSearchIndex index;
  ASSERT_NO_FATAL_FAILURE(OpenSettled(index));
  C c;
  c.textKeywords = "檸檬";
  const auto answer = index.Candidates(PlanIndexQuery(c).groups);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ids.empty());
  const auto before = index.IdsOf({"m1.eml"});
  EXPECT_GT(before[0], 0);
  EXPECT_LE(before[0], answer->top);
  dir_.Write("new.eml", "From: y@example.com\r\nTo: z@example.com\r\nSubject: s\r\n\r\n檸檬\r\n");
  ASSERT_TRUE(index.UpdateFiles({"new.eml"}).ok);
  EXPECT_GT(index.IdsOf({"new.eml"})[0], answer->top);
}

TEST_F(SearchIndexTest, TheWorkerIndexesWhatTheStoreAdds) {
  TSearchIndexWorker worker;
  store_.AddObserver(&worker);
  worker.Start(CacheFolder(), dir_.Path());
  auto waitFor = [&](size_t count) {
    for (int i = 0; i < 400; ++i) {
      const TSearchIndex* index = worker.ForQuery();
      if (index && !worker.State().running && index->IndexedCount() == count) return index;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return static_cast<const TSearchIndex*>(nullptr);
  };
  ASSERT_TRUE(waitFor(kCount));
  const std::string header = "From: y@example.com\r\nTo: z@example.com\r\nSubject: s\r\n";
  dir_.Write("new.eml", header + "\r\n檸檬 new\r\n");
  ASSERT_TRUE(store_.AddStoredMessage(dir_ / "new.eml", header));
  const TSearchIndex* index = waitFor(kCount + 1);
  ASSERT_TRUE(index);
  C c;
  c.textKeywords = "檸檬";
  TIndexUse use;
  EXPECT_EQ(NamesOf(RunIndexedSearch(store_, store_.ShownItems(), c, "", index, {}, {}, &use)), Names{"new.eml"});
  EXPECT_TRUE(use.exact);
  EXPECT_EQ(use.candidates, 0u);
  // A reload destroys the items: the index forgets their addresses.
  Reload();
  EXPECT_EQ(NamesOf(RunIndexedSearch(store_, store_.ShownItems(), c, "", index)), Names{"new.eml"});
  store_.RemoveObserver(&worker);
}

TEST_F(SearchIndexTest, UnusableIndexFilesAreMadeAnew) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> spoil;
  };
  const Case cases[] = {
      {"garbage", [](const std::string& path) { std::ofstream(path, std::ios::binary) << std::string(5000, 'x'); }},
      {"truncated", [](const std::string& path) { std::filesystem::resize_file(path, 1500); }},
      {"damaged pages",
       [](const std::string& path) {
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(4096 + 100);
         f << std::string(3000, '\x5a');
       }},
      {"another folder's", [this](const std::string& path) {
         TSearchIndex other;
         std::filesystem::remove(path);
         ASSERT_TRUE(other.Open(CacheFolder(), dir_.Path() + "other/"));
         std::filesystem::rename(SearchIndexPath(CacheFolder(), dir_.Path() + "other/"), path);
       }},
  };
  for (const auto& test : cases) {
    {
      TSearchIndex index;
      ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
      ASSERT_TRUE(index.Update().ok);
    }
    test.spoil(IndexPath());
    TSearchIndex index;
    // Either opening finds the fault and starts anew, or a query does and
    // stands aside; the results are the scan's in every case.
    bool opened = index.Open(CacheFolder(), dir_.Path());
    ExpectSameResults(index);
    if (opened) {
      auto result = index.Update();
      EXPECT_TRUE(result.ok) << test.what << ": " << result.error;
    }
    TSearchIndex again;
    ASSERT_TRUE(again.Open(CacheFolder(), dir_.Path())) << test.what;
    again.Update();
    EXPECT_EQ(again.IndexedCount(), kCount) << test.what;
    C c;
    c.textKeywords = "麒麟";
    TIndexUse use;
    EXPECT_EQ(Indexed(again, c, &use), Scan(c)) << test.what;
    EXPECT_TRUE(use.used) << test.what;
  }
}

TEST_F(SearchIndexTest, AnUpdateStoppedHalfWayLeavesAUsableIndex) {
  TSearchIndex index;
  ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
  auto result = index.Update([](size_t done, size_t) { return done < 50; }, 25);
  EXPECT_TRUE(result.cancelled);
  EXPECT_LT(index.IndexedCount(), kCount);
  // Part indexed, part read: the same results.
  ExpectSameResults(index);
  TSearchIndex reopened;
  ASSERT_TRUE(reopened.Open(CacheFolder(), dir_.Path()));
  EXPECT_EQ(reopened.IndexedCount(), index.IndexedCount());
  reopened.Update();
  EXPECT_EQ(reopened.IndexedCount(), kCount);
}

// A change of the charset table changes the text the search sees: the index
// made with the old table answers nothing until it is made anew.
TEST_F(SearchIndexTest, AnotherCharsetTableMakesTheIndexAnew) {
  dir_.Write("cp.eml",
             "From: x@example.com\r\nSubject: s\r\nContent-Type: text/plain; charset=x-brevilo-test\r\n\r\n"
             "\x9F\x45\x9F\x47 only here\r\n");  // 檸檬 in Shift_JIS
  Reload();
  TSearchIndex index;
  ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
  ASSERT_TRUE(index.Update().ok);
  C c;
  c.textKeywords = "檸檬 only";
  ASSERT_EQ(Scan(c), Names{});
  EXPECT_EQ(Indexed(index, c), Names{});

  PublishDecodingContext(MakeDecodingContext({"x-brevilo-test=932"}));
  ASSERT_EQ(Scan(c), Names{"cp.eml"});
  TIndexUse use;
  EXPECT_EQ(Indexed(index, c, &use), Names{"cp.eml"});
  EXPECT_FALSE(use.exact);
  EXPECT_EQ(index.Update().indexed, kCount + 1);  // made anew with the new table
  EXPECT_EQ(Indexed(index, c, &use), Names{"cp.eml"});
  EXPECT_TRUE(use.used);
  TSearchIndex reopened;  // kept, as long as the table stays
  ASSERT_TRUE(reopened.Open(CacheFolder(), dir_.Path()));
  EXPECT_EQ(reopened.IndexedCount(), kCount + 1);
  PublishDecodingContext(nullptr);
}

TEST_F(SearchIndexTest, AReadOnlyCacheFolderLeavesTheSearchAlone) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  ::chmod(CacheFolder().c_str(), 0500);
  TSearchIndex index;
  EXPECT_FALSE(index.Open(CacheFolder(), dir_.Path()));
  ExpectSameResults(index);
  ::chmod(CacheFolder().c_str(), 0700);
}

// Words with wildcards proved from the positions of their runs: what the
// positions prove is not read, what they cannot (a "?" on a character the
// index leaves out, a "*" across a line break, a character at the end of a
// line) is read, and the results stay the scan's.
TEST_F(SearchIndexTest, WildcardsAreProvedFromPositions) {
  const std::string head = "From: w@example.com\r\nTo: x@example.com\r\nDate: Mon, 01 Jan 2024 09:00:00 +0900\r\n";
  const std::string gap100(100, '-'), gap101(101, '-');
  const std::pair<const char*, std::string> files[] = {
      {"w1.eml", "Subject: s\r\n\r\nvwqXjk vwqXXjk\r\n"},
      {"w2.eml", "Subject: s\r\n\r\nvwq\tjk\r\n"},         // "?" on a tab: read
      {"w3.eml", "Subject: s\r\n\r\nvwq\t\tjk vwqjk\r\n"},  // read, no match
      {"w4.eml", "Subject: s\r\n\r\njw" + gap100 + "vk\r\n"},
      {"w5.eml", "Subject: s\r\n\r\njw" + gap101 + "vk\r\n"},
      {"w6.eml", "Subject: s\r\n\r\njw\r\nvk\r\n"},  // across a line break: read
      {"w7.eml", "Subject: xxjw\r\n\r\nvkyy\r\n"},   // subject and body are fields apart
      {"w8.eml", "Subject: s\r\n\r\naaaaa ｶﾞｯｺｳ ｶﾀｶﾅ\r\nzz\r\n"},
      {"w9.eml", "Subject: s\r\n\r\n\xF0\x9F\x98\x80qz\xF0\x9F\x98\x80 x-ylo-phone\r\n"},
  };
  for (const auto& [name, text] : files) dir_.Write(name, head + text);
  Reload();
  TSearchIndex index;
  ASSERT_TRUE(index.Open(CacheFolder(), dir_.Path()));
  ASSERT_TRUE(index.Update().ok);
  struct Case {
    const char* words;
    unsigned mask;
    size_t maxRead;  // files the proof may leave to be read
  };
  const size_t any = kCount + std::size(files);
  const Case cases[] = {
      {"vwq?jk", SearchBody, 2},         {"vwq??jk", SearchBody, 2},        {"jw*vk", SearchBody, 1},
      {"jw*vk", SearchSubject | SearchBody, 1}, {"xxjw*vk", SearchSubject | SearchBody, 0},
      {"*jw*", SearchBody, 0},           {"?jw", SearchBody, any},          {"jw?", SearchBody, any},
      {"aa?aa", SearchBody, 0},          {"a?a?a", SearchBody, any},        {"?ッコウ", SearchBody, any},
      {"か?かな", SearchBody, any},      {"x*phone", SearchBody, any},      {"q?*z", SearchBody, any},
      {"ylo?p*n", SearchBody, 0},        {"zz?", SearchBody, any},          {"vwq?jk jw*vk", SearchBody, 3},
      {"会*議", SearchBody, any},        {"\xF0\x9F\x98\x80?z", SearchBody, any},
  };
  size_t provedAlone = 0;
  for (const auto& test : cases) {
    C c;
    c.textKeywords = test.words;
    c.textMask = test.mask;
    TIndexUse use;
    EXPECT_EQ(Indexed(index, c, &use), Scan(c)) << test.words;
    EXPECT_LE(use.candidates, test.maxRead) << test.words;
    if (use.exact && use.candidates == 0) ++provedAlone;
  }
  EXPECT_GE(provedAlone, 5u);
  // Kept answers are brought up to date: a message added later is found.
  dir_.Write("w10.eml", head + "Subject: s\r\n\r\nvwqZjk\r\n");
  Reload();
  ASSERT_EQ(index.UpdateFiles({"w10.eml"}).indexed, 1u);
  C c;
  c.textKeywords = "vwq?jk";
  TIndexUse use;
  Names found = Indexed(index, c, &use);
  EXPECT_EQ(found, Scan(c));
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (Names{"w1.eml", "w10.eml", "w2.eml"}));
  EXPECT_EQ(use.candidates, 2u);
}
