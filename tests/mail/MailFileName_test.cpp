/*
 * Checks how saved mail files get their names and contents: the compact date code, subject
 * cleaning, mailing-list tag matching and stripping, the readable Standard and Day names, and
 * SaveMessageToFolder writing into a scratch folder. The MailFolder fixture gives each test a
 * fresh directory and a folder string ending in '/', and every expected path is built on that
 * string. Save results depend on the Received header's time rather than the Date header's.
 * TAtomicFileWriter::BeforeRenameHook is a shared static, so a test that sets it must leave it
 * reset for the tests after it.
 */
#include <gtest/gtest.h>

#include "support/FixedZone.h"

#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/AtomicFile.h"
#include "mail/MailFileName.h"
#include "mail/ViewItem.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

class MailFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Expected paths are formed as folder_ + name, so the folder string carries its own trailing
    // separator.
    folder_ = dir_.string() + "/";
  }
  void TearDown() override {
    // TearDown still runs after a fatal assertion ends a test body early, which is exactly when a
    // manual reset inside the test would be skipped.
    TAtomicFileWriter::BeforeRenameHook = nullptr;
  }
  static std::string Read(const std::string& path) {
    std::string data;
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value;
    // a failed read returns an empty string, so the caller's comparison fails as well.
    EXPECT_TRUE(ReadWholeFile(path, data));
    return data;
  }
  // dir_ is initialized from scratch_ in declaration order, so scratch_ must stay declared before
  // it.
  brevilo::testing::TScratchDir scratch_{"mailname"};
  fs::path dir_ = scratch_.Path();
  std::string folder_;
};

// Received 5 March 2024 14:30:15 local (+0900).
std::string Message(const std::string& subject, const std::string& body) {
  // The two header times differ by 75 seconds, so a name code or file time taken from Date would
  // not match the 14:30:15 that the save tests expect.
  return "Received: by mx; Tue, 5 Mar 2024 14:30:15 +0900\r\n"
         "Date: Tue, 5 Mar 2024 14:29:00 +0900\r\n"
         "Subject: " + subject + "\r\n"
         "From: a@b.c\r\n\r\n" + body;
}

}  // namespace

TEST(MailFileName, CompactDateCode) {
  struct Case {
    TCalendar date;
    const char* code;
  } cases[] = {
      {{2024, 3, 5, 14, 30, 15, 0}, "24c05oncv"},
      {{2005, 12, 31, 23, 0, 0, 0}, "5l31xaaa"},   // year without leading zero
      {{2000, 1, 1, 0, 59, 59, 0}, "0a01azzv"},    // 3599 s -> 17571 -> z z v
      {{2099, 6, 9, 9, 0, 1, 0}, "99f09jaae"},     // 1 s -> 4
  };
  // Traced on the first row: '24' is the two-digit year, 'c' the third letter for March, '05' the
  // day, 'o' hour 14 counting 'a' as 0, then three base-26 letters n=13, c=2, v=21, giving
  // 13*676+2*26+21 = 8861. That equals 1815 seconds into the hour scaled by 17576/3600 and rounded
  // down, which also fits the 3599 s and 1 s rows.
  for (const auto& c : cases) EXPECT_EQ(CompactDateCode(EncodeDateTime(c.date)), c.code) << c.code;
}

TEST(MailFileName, CleanSubject) {
  struct Case {
    std::string subject;
    bool fold;
    std::string cleaned;
  } cases[] = {
      {"café/ñ", true, "cafe_n"},
      {"café/ñ", false, "café_ñ"},
      {"a\\b:c*d?e\"f<g>h|i\tj", true, "a_b_c_d_e_f_g_h_i_j"},
      {"〜−ÅØǿȗ", true, "--AOou"},
      {"〜−", false, "〜−"},
      {std::string(45, 'x'), true, std::string(40, 'x')},
      {"日本語のとても長い件名です。日本語のとても長い件名です。日本語のとても長い件名です。", true,
       "日本語のとても長い件名です。日本語のとても長い件名です。日本語のとても長い件名で"},
      // A surrogate pair across the cut is dropped whole.
      {std::string(39, 'x') + "\xF0\x9F\x98\x80" + "tail", true, std::string(39, 'x')},
      {"", true, ""},
  };
  // The 40-character cut counts characters, not bytes: three 14-character Japanese runs make 42
  // and keep 40. The emoji row is cut only if it counts as two units, 39 + 2 = 41, so it is
  // dropped rather than split.
  for (const auto& c : cases) EXPECT_EQ(CleanSubjectForFileName(c.subject, c.fold), c.cleaned) << c.subject;
}

TEST(MailFileName, ListPrefixes) {
  struct Case {
    const char* pattern;
    const char* subject;
    int position;
  } cases[] = {
      {"[ml:1]", "[ML:123] hello", 9},
      {"[ml:1]", "[ml:] hello", 6},      // the running number may be absent
      {"[ml:1]", "Re: [ml:1] hello", -1},
      {"(abc 0)", "(ABC 42)x", 9},
      {"123", "123 subject", -1},        // digits only never match
      {"", "anything", -1},
      {"[x]", "[x", -1},
  };
  // The result is the one-based position just past the prefix: '[ML:123]' is 8 characters, so 9.
  // Matching ignores case, a digit in the pattern stands for a run of digits, and the prefix must
  // start the subject.
  for (const auto& c : cases) EXPECT_EQ(MatchListPrefix(c.pattern, c.subject), c.position) << c.pattern << " / " << c.subject;

  // The second argument is a comma-separated list of patterns, which may be quoted; whichever one
  // matches is removed, and the space after it is kept.
  EXPECT_EQ(StripListPrefix("[other:7] text", "\"[ml:1]\",[other:1]"), " text");
  EXPECT_EQ(StripListPrefix("[ml:7] text", "[ml:1],[other:1]"), " text");
  EXPECT_EQ(StripListPrefix("plain", "[ml:1]"), "plain");
  EXPECT_EQ(StripListPrefix("plain", ""), "plain");
}

TEST(MailFileName, ReadableNamesStripTheTagAndKeepAccents) {
  TViewItem item("x.eml");
  item.Subject = "[ml:12] café/ñ?";
  item.DeliveredDate = EncodeDateTime({2024, 3, 5, 4, 3, 2, 0});
  // The date is the full year, month and day, then zero-padded hour, minute and second. With the
  // tag stripped, the leading space stays, '/' and '?' become '_', and accents are kept, unlike
  // the folded names that SaveMessageToFolder produces.
  EXPECT_EQ(StandardFileName(item, "[ml:1]"), "20240305.040302. café_ñ_.eml");
  EXPECT_EQ(DayFileName(item, "[ml:1]"), "20240305. café_ñ_.eml");
  // Without a pattern the tag stays, and its ':' is replaced like any other disallowed character.
  EXPECT_EQ(StandardFileName(item, ""), "20240305.040302.[ml_12] café_ñ_.eml");
}

TEST_F(MailFolder, SaveMessageNamesWritesAndStampsTheFile) {
  std::string bytes = Message("=?UTF-8?Q?caf=C3=A9/x?=", "body\r\n");
  // The subject is an encoded word, so the name shows it decoded and then folded: 'café/x' becomes
  // 'cafe_x'.
  std::string path = SaveMessageToFolder(bytes.data(), bytes.size(), folder_);
  EXPECT_EQ(path, folder_ + "24c05oncv.cafe_x.eml");
  EXPECT_EQ(Read(path), bytes);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The file's modification time is set to the Received time, read as local time.
  EXPECT_EQ(st.st_mtime, LocalDateTimeToUnix(EncodeDateTime({2024, 3, 5, 14, 30, 15, 0})));

  std::string empty = Message("", "x");
  // An empty subject still leaves both dots: the date code, '.', the empty subject, then '.eml'.
  EXPECT_EQ(SaveMessageToFolder(empty, folder_), folder_ + "24c05oncv..eml");
}

TEST_F(MailFolder, SameNameKeepsEveryDifferentMessage) {
  std::string first = Message("same", "first\r\n");
  std::string second = Message("same", "second\r\n");
  std::string p1 = SaveMessageToFolder(first, folder_);
  std::string p2 = SaveMessageToFolder(second, folder_);
  std::string p3 = SaveMessageToFolder(second, folder_);  // downloaded again
  std::string p4 = SaveMessageToFolder(first, folder_);
  EXPECT_EQ(p1, folder_ + "24c05oncv.same.eml");
  EXPECT_EQ(p2, folder_ + "24c05oncv.same (2).eml");
  // Before numbering, an existing file with the same name and the same bytes is reused, so
  // identical saves add no file; different bytes take the next free ' (2)' style suffix.
  EXPECT_EQ(p3, p2);
  EXPECT_EQ(p4, p1);
  EXPECT_EQ(Read(p1), first);
  EXPECT_EQ(Read(p2), second);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(MailFolder, WriteFailuresAreReportedAndLoseNothing) {
  std::string bytes = Message("s", "new body");
  // When the folder does not exist, the result is '*ERROR*: ' followed by the path the file would
  // have had.
  EXPECT_EQ(SaveMessageToFolder(bytes, folder_ + "no/such/dir/"), "*ERROR*: " + folder_ + "no/such/dir/24c05oncv.s.eml");

  // An interrupted replace of the same name leaves the old file as it was.
  std::string path = SaveMessageToFolder(bytes, folder_);
  // Saving bytes identical to an existing file still rewrites it through the atomic writer, so
  // this hook, which refuses the rename, makes the save fail.
  TAtomicFileWriter::BeforeRenameHook = [](const std::string&) { return false; };
  EXPECT_EQ(SaveMessageToFolder(bytes, folder_), "*ERROR*: " + path);
  TAtomicFileWriter::BeforeRenameHook = nullptr;
  EXPECT_EQ(Read(path), bytes);
  // Only the original file remains: the refused write left no temporary file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}
