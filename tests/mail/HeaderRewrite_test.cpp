/*
 * Tests rewriting one header field of a stored message, in memory through RewriteHeaderBytes and
 * on disk through RewriteHeaderField, which writes through TAtomicFileWriter. The rewritten header
 * comes back with CR LF breaks even when the input used LF, and the bytes after the first empty
 * line are kept exactly. TearDown clears BeforeRenameHook, so a hook set by one test cannot make
 * the writer fail in the next.
 */
#include <gtest/gtest.h>

#include "support/FixedZone.h"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/AtomicFile.h"
#include "mail/HeaderRewrite.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

class HeaderRewriteFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_ / "m.eml").string();
  }
  void TearDown() override {
    TAtomicFileWriter::BeforeRenameHook = nullptr;
  }
  std::string Read() {
    std::string data;
    EXPECT_TRUE(ReadWholeFile(path_, data));
    return data;
  }
  size_t FilesInDir() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  brevilo::testing::TScratchDir scratch_{"rewrite"};
  fs::path dir_ = scratch_.Path();
  std::string path_;
};

// One rewrite call: the field name, the new value (empty removes the field), and whether existing
// lines are kept instead of removed.
struct TStep {
  const char* field;
  const char* value;
  bool keep;
};

}  // namespace

TEST(HeaderRewrite, RewritesHeaderLinesAndKeepsBodyBytes) {
  // Leading empty lines belong to the body and must survive too.
  const std::string body = "\r\nline1\nline2\r\n\r\n\x01\xff binary\r";
  struct Case {
    const char* name;
    std::string input;
    std::vector<TStep> steps;
    std::string header;  // expected header text before the blank line
  } cases[] = {
      {"memo set twice leaves one line at the end",
       "Subject: s\r\nFrom: a@b\r\n\r\n",
       {{"Memo:", "first", false}, {"Memo:", "second", false}},
       "Subject: s\r\nFrom: a@b\r\nMemo:second\r\n"},
      {"empty value removes the field",
       "Subject: s\r\nMemo:old\r\nFrom: a@b\r\n\r\n",
       {{"Memo:", "", false}},
       "Subject: s\r\nFrom: a@b\r\n"},
      {"LF header comes back with CR LF",
       "UnOpened: Yes\nSubject: s\nFrom: a@b\n\n",
       {{"UnOpened:", "", false}},
       "Subject: s\r\nFrom: a@b\r\n"},
      {"every occurrence goes, continuation lines with it, any case",
       "unopened: 1\r\nSubject: s\r\nUNOPENED: yes\r\n\tmore\r\n more\r\nFrom: a@b\r\n\r\n",
       {{"UnOpened:", "Yes", false}},
       "Subject: s\r\nFrom: a@b\r\nUnOpened:Yes\r\n"},
      {"keep-existing accumulates",
       "Subject: s\r\nIn-Reply-To: <a>\r\n\r\n",
       {{"*In-Reply-To:", "<a>", true}, {"In-Reply-To:", "<b>", false},
        {"*In-Reply-To:", "<b>", true}, {"In-Reply-To:", "<c>", false}},
       "Subject: s\r\n*In-Reply-To:<a>\r\n*In-Reply-To:<b>\r\nIn-Reply-To:<c>\r\n"},
      {"line breaks in the value cannot end the header",
       "Subject: s\r\n\r\n",
       {{"Memo:", "a\r\n\r\nX-Forged: 1", false}},
       "Subject: s\r\nMemo:a    X-Forged: 1\r\n"},
      {"CR CR ends the header too",
       "Subject: s\r\rFrom: not header",
       {{"X-Priority:", "1", false}},
       "Subject: s\r\nX-Priority:1\r\n"},
  };
  for (const auto& c : cases) {
    // A CR CR input ends its header there, and its body is the text after it, so the shared body
    // is not appended.
    bool crcr = c.input.find("\r\r") != std::string::npos;
    std::string data = c.input + (crcr ? "" : body);
    for (const auto& step : c.steps) {
      std::string out;
      // Breaks in a value become one space each, four for CR LF CR LF, so a value can neither
      // start a field nor end the header. A '*' prefix makes a distinct name, so removing
      // "In-Reply-To:" leaves the starred lines alone.
      ASSERT_TRUE(RewriteHeaderBytes(data, step.field, step.value, step.keep, out)) << c.name;
      // Each step rewrites the previous step's output, so the steps add up.
      data = out;
    }
    std::string expectedBody = crcr ? "From: not header" : body;
    // New fields go at the end of the header, with no space after the colon.
    EXPECT_EQ(data, c.header + "\r\n" + expectedBody) << c.name;
  }
}

TEST_F(HeaderRewriteFiles, WritesTheFileAndSetsItsTimes) {
  ASSERT_TRUE(WriteFileAtomic(path_, "UnOpened: Yes\nSubject: s\n\nbody\n"));
  TDateTime date = EncodeDateTime({2024, 1, 2, 10, 0, 0, 0});
  // Removing the only UnOpened field rewrites the file and stamps both its access and modification
  // time from the given local date.
  ASSERT_TRUE(RewriteHeaderField(path_, "UnOpened:", "", false, date));
  struct stat st;  // before reading it back, which moves the access time
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, LocalDateTimeToUnix(date));
  EXPECT_EQ(st.st_atime, LocalDateTimeToUnix(date));
  EXPECT_EQ(Read(), "Subject: s\r\n\r\nbody\n");
  // One file: the writer's temporary file was renamed over the target.
  EXPECT_EQ(FilesInDir(), 1u);
}

TEST_F(HeaderRewriteFiles, FileWithoutHeaderBlockOrMissingFileIsLeftAlone) {
  const std::string noBlank = "Subject: s\r\nFrom: a@b\r\nno blank line";
  ASSERT_TRUE(WriteFileAtomic(path_, noBlank));
  // Without an empty line there is no header block to rewrite, so the call fails and the file is
  // unchanged.
  EXPECT_FALSE(RewriteHeaderField(path_, "Memo:", "x", false, 0));
  EXPECT_EQ(Read(), noBlank);
  // A missing file is not created.
  EXPECT_FALSE(RewriteHeaderField((dir_ / "missing.eml").string(), "Memo:", "x", false, 0));
  EXPECT_FALSE(fs::exists(dir_ / "missing.eml"));
}

TEST_F(HeaderRewriteFiles, FailureBeforeRenameKeepsOriginalByteForByte) {
  const std::string original = "Subject: s\nMemo: keep me\n\nbody \x00\x01 bytes\n"s;
  ASSERT_TRUE(WriteFileAtomic(path_, original));
  // An old time is set so the test can see that a failed rewrite leaves the times alone.
  timespec old[2] = {{1000000, 0}, {1000000, 0}};
  utimensat(AT_FDCWD, path_.c_str(), old, 0);

  std::string tempSeen;
  // The hook runs after the temporary file is written and before the rename; returning false stops
  // the rename.
  TAtomicFileWriter::BeforeRenameHook = [&](const std::string& temp) {
    tempSeen = temp;
    return false;  // the machine "fails" after the new file is written
  };
  EXPECT_FALSE(RewriteHeaderField(path_, "Memo:", "new", false, EncodeDateTime({2024, 1, 1, 0, 0, 0, 0})));
  TAtomicFileWriter::BeforeRenameHook = nullptr;

  // The hook was reached, so the failure came at the rename, not earlier.
  EXPECT_FALSE(tempSeen.empty());
  EXPECT_EQ(Read(), original);
  EXPECT_EQ(FilesInDir(), 1u);  // no temporary file left behind
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1000000);
}
