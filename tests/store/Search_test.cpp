/*
 * Tests RunSearch on a folder of five messages. The fixture writes them to a temp folder and loads
 * them into a TMailStore. Find searches the store's shown items with a fixed owner address and
 * turns each result into its file name, in the order RunSearch returns them. The Criteria table
 * sets one field group per case on fresh criteria. Other tests check progress reports, cancelling,
 * and how an HTML-only body is searched.
 */
#include "store/Search.h"

#include <gtest/gtest.h>

#include "store/MailStore.h"
#include "store/StoreFixture.h"

using namespace brevilo;
using brevilo::testing::TTempFolder;
using Lines = std::vector<std::string>;
using C = TSearchCriteria;

namespace {

// Every message gets the same Date line and the blank line that ends the header, so each caller's
// header lines must end in CRLF.
std::string Mail(const std::string& headers, const std::string& body) {
  return headers + "Date: Mon, 01 Jan 2024 10:00:00 +0000\r\n\r\n" + body;
}

// Five messages: a thread of two, a thread answered by the account owner,
// and one without a Message-Id.
class SearchTest : public ::testing::Test {
 protected:
  SearchTest() : dir_("search") {
    dir_.Write("m1.eml", Mail("From: Alice <alice@example.com>\r\nTo: bob@example.com\r\nSubject: Project plan\r\n"
                              "Message-Id: <1@x>\r\n",
                              "the budget is fine\r\n"));
    // m2 is the only multipart message, the only one with an attachment (report.pdf), with
    // X-Priority 1, and with UnOpened. So it alone matches the multipart, attachment-name,
    // high-priority and unread cases.
    dir_.Write("m2.eml", Mail("From: bob@example.com\r\nTo: alice@example.com\r\nCc: carol@example.com\r\n"
                              "Subject: Re: Project plan\r\nIn-Reply-To: <1@x>\r\nMessage-Id: <2@x>\r\n"
                              "X-Priority: 1\r\nUnOpened: Yes\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=\"BB\"\r\n",
                              "--BB\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nthanks a lot\r\n"
                              "--BB\r\nContent-Type: application/pdf; name=\"report.pdf\"\r\n"
                              "Content-Disposition: attachment; filename=\"report.pdf\"\r\n\r\nJVBERi0=\r\n--BB--\r\n"));
    // m3's Memo begins with "To-Do:" and it carries the X-Mailer line, so it alone satisfies the
    // to-do and header cases.
    dir_.Write("m3.eml", Mail("From: carol@example.com\r\nTo: alice@example.com\r\nSubject: Lunch\r\n"
                              "Message-Id: <3@x>\r\nX-Mailer: Special Mailer\r\nMemo: To-Do: call back\r\n",
                              "shall we meet at noon\r\n"));
    dir_.Write("m4.eml", Mail("From: alice@example.com\r\nTo: carol@example.com\r\nSubject: Re: Lunch\r\n"
                              "In-Reply-To: <3@x>\r\nMessage-Id: <4@x>\r\nMemo: later\r\n",
                              "yes at noon\r\n"));
    // m5 has no Message-Id, so no message can point at it with In-Reply-To, and it appears in
    // every not-replied result.
    dir_.Write("m5.eml", Mail("From: dave@example.com\r\nTo: alice@example.com\r\nSubject: no id\r\n", "hello\r\n"));
    // EXPECT rather than ASSERT lets the constructor finish even if loading fails; the tests then
    // fail on their result lists.
    EXPECT_TRUE(store_.LoadFolder(dir_.Path()).ok);
  }

  Lines Find(const TSearchCriteria& criteria, const TSearchCallbacks& callbacks = {}) {
    // The owner is Alice. In "not answered by me", only m3 drops out: it is answered by m4, which
    // is from alice. m1 stays, because its reply m2 is from bob.
    auto outcome = RunSearch(store_, store_.ShownItems(), criteria, "\"Alice <alice@example.com>\"", callbacks);
    Lines names;
    for (TViewItem* item : outcome.results) names.emplace_back(TMailStore::NameOf(*item));
    return names;
  }

  TTempFolder dir_;
  TMailStore store_;
};

}  // namespace

TEST_F(SearchTest, Criteria) {
  struct Case {
    const char* what;
    std::function<void(C&)> set;
    Lines expected;
  };
  // Several empty results are meaningful. "bob*alice" over From and To finds nothing, even though
  // m2 is from bob to alice. "plan re:" needs both words, so it matches only m2. Case-sensitive
  // "lunch" misses "Lunch", and "Re*" without wildcards matches no subject.
  const Case cases[] = {
      {"nothing asked", [](C&) {}, {"m5.eml", "m4.eml", "m3.eml", "m2.eml", "m1.eml"}},
      {"from", [](C& c) { c.fromKeywords = "ALICE"; }, {"m4.eml", "m1.eml"}},
      {"from or cc", [](C& c) { c.fromKeywords = "carol"; c.fromMask = SearchFrom | SearchCc; }, {"m3.eml", "m2.eml"}},
      {"to box", [](C& c) { c.toKeywords = "carol"; }, {"m4.eml"}},
      {"across fields", [](C& c) { c.fromKeywords = "bob*alice"; c.fromMask = SearchFrom | SearchTo; }, {}},
      {"subject words", [](C& c) { c.subjectKeywords = "plan re:"; }, {"m2.eml"}},
      {"subject or body", [](C& c) { c.subjectKeywords = "noon"; c.subjectMask = SearchSubject | SearchBody; },
       {"m4.eml", "m3.eml"}},
      {"body in multipart", [](C& c) { c.textKeywords = "thanks"; }, {"m2.eml"}},
      {"attachment name", [](C& c) { c.textKeywords = "report.pdf"; c.textMask = SearchAttachmentNames; }, {"m2.eml"}},
      {"memo", [](C& c) { c.memoKeywords = "later"; }, {"m4.eml"}},
      {"to-do", [](C& c) { c.toDo = true; }, {"m3.eml"}},
      {"header", [](C& c) { c.headerKeywords = "x-mailer: special"; }, {"m3.eml"}},
      {"multipart", [](C& c) { c.structure = C::TStructure::Multipart; }, {"m2.eml"}},
      {"single part", [](C& c) { c.structure = C::TStructure::SinglePart; }, {"m5.eml", "m4.eml", "m3.eml", "m1.eml"}},
      {"replies", [](C& c) { c.firstMail = C::TFirstMail::Reply; }, {"m4.eml", "m2.eml"}},
      {"high priority", [](C& c) { c.priority = C::TPriority::High; }, {"m2.eml"}},
      {"unread", [](C& c) { c.readState = C::TReadState::Unread; }, {"m2.eml"}},
      {"read", [](C& c) { c.readState = C::TReadState::Read; }, {"m5.eml", "m4.eml", "m3.eml", "m1.eml"}},
      {"replied", [](C& c) { c.replied = C::TReplied::Replied; }, {"m3.eml", "m1.eml"}},
      {"not replied", [](C& c) { c.replied = C::TReplied::NotReplied; }, {"m5.eml", "m4.eml", "m2.eml"}},
      {"not answered by me", [](C& c) { c.replied = C::TReplied::NotFromMe; }, {"m5.eml", "m4.eml", "m2.eml", "m1.eml"}},
      {"case sensitive", [](C& c) { c.subjectKeywords = "lunch"; c.caseSensitive = true; }, {}},
      {"no wildcards", [](C& c) { c.subjectKeywords = "Re*"; c.useWildcards = false; }, {}},
      {"criteria combine", [](C& c) { c.fromKeywords = "alice"; c.subjectKeywords = "lunch"; }, {"m4.eml"}},
  };
  // Each case starts from default criteria, which match all five messages, as "nothing asked"
  // shows.
  for (const auto& c : cases) {
    TSearchCriteria criteria;
    c.set(criteria);
    EXPECT_EQ(Find(criteria), c.expected) << c.what;
  }
}

TEST_F(SearchTest, CancelKeepsResultsAndProgressComesEveryThirteenItems) {
  std::vector<TViewItem*> scope;
  // Thirty entries cycling through the five shown items, so each item is searched six times and
  // counted each time.
  for (int i = 0; i < 30; ++i) scope.push_back(store_.ShownItems()[static_cast<size_t>(i % 5)]);
  std::vector<TSearchProgress> reports;
  TSearchCallbacks callbacks;
  callbacks.progress = [&](const TSearchProgress& p) { reports.push_back(p); };
  auto outcome = RunSearch(store_, scope, TSearchCriteria{}, "", callbacks);
  // Thirty items give three progress reports; the second comes at position 13, with all 13 so far
  // found.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[1].position, 13u);
  EXPECT_EQ(reports[1].found, 13u);
  EXPECT_EQ(reports[1].statusText, "Searching... 13/13/30");
  EXPECT_EQ(reports[1].progressText.substr(0, 29), "Searching...\r\n\r\n13/13/30 - 20");
  // Default criteria match everything, so all 30 entries, repeats included, are results.
  EXPECT_EQ(outcome.results.size(), 30u);
  EXPECT_EQ(store_.PendingCount(), 0);  // headers were loaded through the store

  int asked = 0;
  // The callback returns true on its fifth call, so the four items found before it are kept and
  // marked cancelled.
  callbacks.cancelled = [&] { return ++asked > 4; };
  outcome = RunSearch(store_, scope, TSearchCriteria{}, "", callbacks);
  EXPECT_TRUE(outcome.cancelled);
  EXPECT_EQ(outcome.results.size(), 4u);
}

// An HTML-only message is searched by its text form: its words, not its tags.
TEST(SearchHtml, BodyIsTheTextFormOfTheHtmlPart) {
  // One text/html message whose words are separated by an &nbsp; entity inside a span with a
  // class.
  TTempFolder dir("searchhtml");
  dir.Write("h.eml", Mail("From: news@example.com\r\nSubject: news\r\nContent-Type: text/html; charset=utf-8\r\n",
                          "<html><body><span class=\"promo\">Spring&nbsp;sale</span></body></html>\r\n"));
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  // "spring sale" must match across the entity, while the class value "promo" and the tag name
  // "span" must not.
  for (const auto& [keywords, found] : std::vector<std::pair<const char*, bool>>{
           {"spring sale", true}, {"promo", false}, {"span", false}}) {
    TSearchCriteria criteria;
    criteria.textKeywords = keywords;
    EXPECT_EQ(RunSearch(store, store.ShownItems(), criteria, "", {}).results.size(), found ? 1u : 0u) << keywords;
  }
}
