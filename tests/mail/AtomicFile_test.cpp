#include <gtest/gtest.h>

#include <filesystem>

#include "mail/AtomicFile.h"
#include "mail/Utf16.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

}  // namespace

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  brevilo::testing::TScratchDir scratch("atomic_ok");
  const fs::path& dir = scratch.Path();
  std::string path = (dir / "a.txt").string();
  ASSERT_TRUE(WriteFileAtomic(path, "old"));
  ASSERT_TRUE(WriteFileAtomic(path, "new content"));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(data, "new content");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureBeforeRenameKeepsTheOldFileByteForByte) {
  brevilo::testing::TScratchDir scratch("atomic_fail");
  const fs::path& dir = scratch.Path();
  std::string path = (dir / "a.eml").string();
  ASSERT_TRUE(WriteFileAtomic(path, "Subject: x\r\n\r\nbody"));
  TAtomicFileWriter::BeforeRenameHook = [](const std::string&) { return false; };
  EXPECT_FALSE(WriteFileAtomic(path, "truncated"));
  TAtomicFileWriter::BeforeRenameHook = nullptr;
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(data, "Subject: x\r\n\r\nbody");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicFile, UnwritableFolderFails) {
  EXPECT_FALSE(WriteFileAtomic("/nonexistent-dir/x.txt", "x"));
}

TEST(Utf16, RoundTripsAndReplacesInvalidBytes) {
  struct Case { std::string utf8; std::u16string utf16; } cases[] = {
      {"abc", u"abc"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"日本"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    EXPECT_TRUE(IsValidUtf8(c.utf8));
  }
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));           // surrogate
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}
