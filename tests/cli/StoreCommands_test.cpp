// Runs the built brevilo-cli list / tree / search on a small mail folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/RunCli.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

using brevilo::testing::kCliPath;
using brevilo::testing::RunCli;
using RunResult = brevilo::testing::TCliRun;

// Builds a message dated a day in January 2024. Extra header lines go before the blank line, and
// the body names the subject so body searches can tell the messages apart.
std::string Mail(const std::string& subject, const std::string& day, const std::string& extra = "") {
  return "From: Alice <alice@example.com>\r\nTo: bob@example.com\r\nSubject: " + subject + "\r\nDate: Mon, " + day +
         " Jan 2024 10:00:00 +0000\r\n" + extra + "\r\nbody of " + subject + "\r\n";
}

// SetUp writes alpha, beta and gamma dated the 01st, 03rd and 02nd. alpha is unread and has
// X-Priority 1; beta has a To-Do memo.
class StoreCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mail_ = dir_ + "/mail";
    fs::create_directory(mail_);
    ASSERT_TRUE(fs::exists(kCliPath)) << "build the brevilo-cli target first";
    Write("mail/a.eml", Mail("alpha", "01", "X-Priority: 1\r\nUnOpened: Yes\r\n"));
    Write("mail/b.eml", Mail("beta", "03", "Memo: To-Do: answer\r\n"));
    Write("mail/c.eml", Mail("gamma", "02"));
  }
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << bytes;
  }
  RunResult Run(const std::vector<std::string>& args) { return RunCli(args); }
  // First cell after the marks of every row (the subjects), heading skipped.
  static std::vector<std::string> Subjects(const std::string& tsv) {
    std::vector<std::string> subjects;
    std::istringstream in(tsv);
    std::string line;
    // The first getline drops the heading row.
    std::getline(in, line);
    while (std::getline(in, line)) {
      // a is the tab after the marks cell and b the next one. For "U!\talpha\t…", a is 2 and b is
      // 8, so substr(3, 5) gives "alpha".
      size_t a = line.find('\t'), b = line.find('\t', a + 1);
      subjects.push_back(line.substr(a + 1, b - a - 1));
    }
    return subjects;
  }

  brevilo::testing::TScratchDir scratch_{"storecli"};
  // dir_ reads scratch_'s path, so scratch_ must stay declared first; mail_ is filled in by SetUp.
  std::string dir_ = scratch_.Path().string(), mail_;
};

}  // namespace

TEST_F(StoreCliTest, ListShowsRowsInDeliveryOrderWithMarks) {
  RunResult r = Run({"list", mail_});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Marks\tSubject\tFrom\tTo\tDateTime\tSize\tMemo");
  // The default order is beta, gamma, alpha, which follows neither the file names nor the Date
  // fields.
  EXPECT_EQ(Subjects(r.out), (std::vector<std::string>{"beta", "gamma", "alpha"}));
  // The marks read "U!" for unread and high priority, the From loses the space before '<', and
  // dates show as YYYY/MM/DD.
  EXPECT_NE(r.out.find("U!\talpha\tAlice<alice@example.com>\tbob@example.com\t2024/01/01 "), std::string::npos);
  // beta's "Memo: To-Do:" header gives it the T mark.
  EXPECT_NE(r.out.find("T\tbeta\t"), std::string::npos);

  r = Run({"list", mail_, "--sort", "subject"});
  EXPECT_EQ(Subjects(r.out), (std::vector<std::string>{"alpha", "beta", "gamma"}));
  // An unknown sort key exits 1, as does a folder that does not exist.
  r = Run({"list", mail_, "--sort", "Nope"});
  EXPECT_EQ(r.status, 1);
  r = Run({"list", mail_, "--json"});
  EXPECT_NE(r.out.find("\"subject\": \"alpha\""), std::string::npos);
  EXPECT_NE(r.out.find("\"unread\": true"), std::string::npos);
  r = Run({"list", dir_ + "/missing"});
  EXPECT_EQ(r.status, 1);
}

// Rows are written straight into the output: a cell's tabs and line breaks
// become spaces (JSON escapes them), sizes are grouped, and an item whose
// header did not load shows its file name and nothing else.
TEST_F(StoreCliTest, ListRowsBlankTabsGroupSizesAndShowUnloadedItemsByName) {
  const std::string rows = dir_ + "/rows";
  fs::create_directory(rows);
  Write("rows/d.eml", "Subject: short\r\nFrom: x@y\r\n\r\nbody\r\n");  // two lines: not loaded
  // e.eml has tabs in the From name, Subject and Memo, an encoded second address and a 1300-byte
  // body. Its 161 header bytes plus that body give the 1,461 shown.
  Write("rows/e.eml",
        "From: \"Tab\tName\" <t@example.com>, =?UTF-8?B?5bGx55Sw?= <y@example.jp>\r\nTo: a@example.com\r\n"
        "Subject: tab\there\r\nDate: Mon, 01 Jan 2024 10:00:00 +0000\r\nMemo: m\tx\r\n\r\n" +
            std::string(1300, 'b'));
  const std::string args = brevilo::testing::ShellQuoteAll({"list", rows}) + " </dev/null";
  // TZ=JST-9 fixes the local zone, so 10:00 +0000 is shown as 19:00:00.
  RunResult r = brevilo::testing::RunCliShell(args, "TZ=JST-9 ");
  ASSERT_EQ(r.status, 0) << r.err;
  // e.eml comes first. d.eml's row carries only its file name, in the Subject cell, and leaves
  // every other cell empty.
  EXPECT_EQ(r.out,
            "Marks\tSubject\tFrom\tTo\tDateTime\tSize\tMemo\n"
            "-\ttab here\tTab Name<t@example.com>,山田<y@example.jp>\ta@example.com\t2024/01/01 19:00:00\t1,461\tm x\n"
            "-\td.eml\t\t\t\t\t\n");
  r = brevilo::testing::RunCliShell(brevilo::testing::ShellQuoteAll({"list", rows, "--json"}) + " </dev/null", "TZ=JST-9 ");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[\n"
            "  {\"file\": \"e.eml\", \"subject\": \"tab\\there\", \"from\": "
            "\"Tab\\tName<t@example.com>,山田<y@example.jp>\", \"to\": \"a@example.com\", "
            "\"dateTime\": \"2024/01/01 19:00:00\", \"size\": 1461, \"memo\": \"m\\tx\", \"unread\": false, "
            "\"highPriority\": false, \"toDo\": false},\n"
            "  {\"file\": \"d.eml\", \"subject\": \"d.eml\", \"from\": \"\", \"to\": \"\", \"dateTime\": \"\", "
            "\"size\": 0, \"memo\": \"\", \"unread\": false, \"highPriority\": false, \"toDo\": false}\n"
            "]\n");
}

// Each Run is a separate process, so every tree edit must be written to disk for the later runs to
// see it.
TEST_F(StoreCliTest, TreeEditsAreWrittenAndSelectListRows) {
  EXPECT_EQ(Run({"tree", mail_, "--add", "Work"}).status, 0);
  EXPECT_EQ(Run({"tree", mail_, "--add", "Work/Old"}).status, 0);
  // --put accepts a full path whose file name differs in case: A.EML selects a.eml.
  EXPECT_EQ(Run({"tree", mail_, "--put", "Work/Old", mail_ + "/A.EML"}).status, 0);
  EXPECT_EQ(Run({"tree", mail_, "--put", "Work", "b.eml"}).status, 0);
  // Putting a message into a node that does not exist exits 1.
  EXPECT_EQ(Run({"tree", mail_, "--put", "Nowhere", "b.eml"}).status, 1);

  RunResult r = Run({"tree", mail_});
  // *all counts all 3 messages. Work (1) counts only b.eml, which was put there directly, and Old
  // (1) holds a.eml; *others shows no count.
  EXPECT_EQ(r.out, "*all (3)\n  *others\n  Work (1)\n    Old (1)\n");
  EXPECT_EQ(Subjects(Run({"list", mail_, "--node", "Work"}).out), std::vector<std::string>{"beta"});
  // --recursive adds the messages of Work's child nodes, so alpha from Old joins beta.
  EXPECT_EQ(Subjects(Run({"list", mail_, "--node", "Work", "--recursive"}).out),
            (std::vector<std::string>{"beta", "alpha"}));
  // --others lists the messages in no node, which is only gamma.
  EXPECT_EQ(Subjects(Run({"list", mail_, "--others"}).out), std::vector<std::string>{"gamma"});

  r = Run({"tree", mail_, "--which", "a.eml"});
  // --which prints CR LF lines, with each node path in brackets from *all down to the node.
  EXPECT_NE(r.out.find("1個のツリー項目に所属しています\r\n\r\n(1) [*all][Work][Old]"), std::string::npos) << r.out;

  EXPECT_EQ(Run({"tree", mail_, "--rename", "Work", "Job"}).status, 0);
  EXPECT_EQ(Run({"tree", mail_, "--delete", "Job/Old"}).status, 0);
  // The rename keeps the child, so the delete uses its new path Job/Old, and afterwards Job has no
  // children.
  EXPECT_EQ(Run({"tree", mail_}).out, "*all (3)\n  *others\n  Job (1)\n");
}

TEST_F(StoreCliTest, SearchCombinesCriteria) {
  // '?' stands for any one character, so "of ?amma" matches gamma's body; with --no-wildcard it is
  // taken literally and matches nothing.
  EXPECT_EQ(Subjects(Run({"search", mail_, "--body", "of ?amma"}).out), std::vector<std::string>{"gamma"});
  EXPECT_EQ(Subjects(Run({"search", mail_, "--body", "of ?amma", "--no-wildcard"}).out), std::vector<std::string>{});
  // Criteria combine. From matches regardless of case, and "--priority other" leaves out alpha,
  // the high-priority message.
  EXPECT_EQ(Subjects(Run({"search", mail_, "--from", "ALICE", "--priority", "other"}).out),
            (std::vector<std::string>{"beta", "gamma"}));
  // --case makes subject matching case sensitive, so "ALPHA" no longer matches alpha.
  EXPECT_EQ(Subjects(Run({"search", mail_, "--subject", "ALPHA", "--case"}).out), std::vector<std::string>{});
  EXPECT_EQ(Subjects(Run({"search", mail_, "--unread"}).out), std::vector<std::string>{"alpha"});
  // --read and --unread together are rejected with status 1.
  EXPECT_EQ(Run({"search", mail_, "--read", "--unread"}).status, 1);
}

TEST_F(StoreCliTest, SearchFindsTheSameWithAndWithoutItsIndex) {
  // A separate data folder holds the search index, under searchindex.
  brevilo::testing::TScratchDir data("search_data");
  for (const std::vector<std::string>& words : {std::vector<std::string>{"--body", "of ?amma"},
                                                {"--from", "ALICE"}, {"--subject", "ALPHA", "--case"}}) {
    std::vector<std::string> args{"search", mail_, "--data-dir", data.Path().string()};
    args.insert(args.end(), words.begin(), words.end());
    RunResult first = Run(args), second = Run(args);  // builds the index, then answers from it
    // --no-index answers without the index, and all three runs must print the same rows.
    args.push_back("--no-index");
    RunResult scanned = Run(args);
    EXPECT_EQ(first.out, scanned.out) << words[1];
    EXPECT_EQ(second.out, scanned.out) << words[1];
  }
  EXPECT_FALSE(std::filesystem::is_empty(data.Path() / "searchindex"));
}
