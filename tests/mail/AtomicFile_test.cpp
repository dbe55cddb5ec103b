/*
 * Tests the atomic file writer, which puts content in a temporary file and renames it over the
 * target, and also the UTF-8/UTF-16 converters. TAtomicFileWriter::BeforeRenameHook is static and
 * is called with the temporary path just before the rename; returning false makes the write fail.
 * Both tests that set the hook reset it to nullptr, because every writer sees it.
 * WriteNewFileAtomic and the NoReplace mode leave an existing name alone. IsAtomicTempName and
 * RemoveStaleAtomicTemp recognise leftover temporary files and clear them away.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "mail/AtomicFile.h"
#include "mail/Utf16.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFile) {
  brevilo::testing::TScratchDir scratch("atomic_ok");
  const fs::path& dir = scratch.Path();
  std::string path = (dir / "a.txt").string();
  ASSERT_TRUE(WriteFileAtomic(path, "old"));
  ASSERT_TRUE(WriteFileAtomic(path, "new content"));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(data, "new content");
  // A single entry in the folder shows that the temporary file was renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicFile, FailureBeforeRenameKeepsTheOldFileByteForByte) {
  brevilo::testing::TScratchDir scratch("atomic_fail");
  const fs::path& dir = scratch.Path();
  std::string path = (dir / "a.eml").string();
  ASSERT_TRUE(WriteFileAtomic(path, "Subject: x\r\n\r\nbody"));
  // Failing just before the rename means the new content was fully written but must not replace
  // the old file.
  TAtomicFileWriter::BeforeRenameHook = [](const std::string&) { return false; };
  EXPECT_FALSE(WriteFileAtomic(path, "truncated"));
  TAtomicFileWriter::BeforeRenameHook = nullptr;
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(data, "Subject: x\r\n\r\nbody");
  // The failed write also removed its temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

TEST(AtomicFile, UnwritableFolderFails) {
  // The parent folder does not exist, so even the temporary file cannot be created.
  EXPECT_FALSE(WriteFileAtomic("/nonexistent-dir/x.txt", "x"));
}

TEST(AtomicFile, ReplacedFileKeepsItsPermissionsAndNewFilesGetTheirTimesBeforeTheyAppear) {
  brevilo::testing::TScratchDir scratch("atomic_perm");
  const std::string path = (scratch.Path() / "settings.ini").string();
  ASSERT_TRUE(WriteFileAtomic(path, "a"));
  // The replacement must carry this 0600 mode over from the old file.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(WriteFileAtomic(path, "b"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // These are access and modification times, in the order utimensat takes them. The hook checks
  // them on the temporary file, so the new file already has them when it appears.
  const timespec times[2] = {{1000000, 0}, {2000000, 0}};
  const std::string fresh = (scratch.Path() / "new.eml").string();
  TAtomicFileWriter::BeforeRenameHook = [&](const std::string& temp) {
    struct stat t;
    return stat(temp.c_str(), &t) == 0 && t.st_mtime == 2000000 && t.st_atime == 1000000;
  };
  EXPECT_EQ(WriteNewFileAtomic(fresh, "x", times), TNewFileResult::Written);
  TAtomicFileWriter::BeforeRenameHook = nullptr;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // A file that did not exist before gets mode 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(AtomicFile, NoReplaceKeepsWhateverHoldsTheName) {
  brevilo::testing::TScratchDir scratch("atomic_norepl");
  const fs::path& dir = scratch.Path();
  const std::string path = (dir / "m.eml").string();
  EXPECT_EQ(WriteNewFileAtomic(path, "first"), TNewFileResult::Written);
  // Taken before the writer started, and taken while it was writing.
  EXPECT_EQ(WriteNewFileAtomic(path, "second"), TNewFileResult::Exists);
  const std::string late = (dir / "late.eml").string();
  // Another writer takes the name between Write and Commit. Commit then refuses, TargetExists
  // reports why, and Abandon discards the temporary file.
  TAtomicFileWriter writer(late, TAtomicFileWriter::NoReplace);
  ASSERT_TRUE(writer.Write("mine"));
  ASSERT_TRUE(WriteFileAtomic(late, "theirs"));
  EXPECT_FALSE(writer.Commit());
  EXPECT_TRUE(writer.TargetExists());
  writer.Abandon();
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(data, "first");
  ASSERT_TRUE(ReadWholeFile(late, data));
  EXPECT_EQ(data, "theirs");
  // A folder holding the name is no file to replace either.
  fs::create_directory(dir / "d.eml");
  EXPECT_EQ(WriteNewFileAtomic((dir / "d.eml").string(), "x"), TNewFileResult::Exists);
  // m.eml, late.eml and the d.eml folder remain, with no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

// The name is 255 bytes, the usual Linux limit, so the temporary name cannot simply be made
// longer, and the write must still succeed.
TEST(AtomicFile, NameAtTheLengthLimitStillGetsATemporaryFile) {
  brevilo::testing::TScratchDir scratch("atomic_long");
  const std::string path = (scratch.Path() / (std::string(251, 'x') + ".eml")).string();
  ASSERT_TRUE(WriteFileAtomic(path, "long"));
  std::string data;
  ASSERT_TRUE(ReadWholeFile(path, data));
  EXPECT_EQ(data, "long");
}

// Invalid or overlong bytes become U+FFFD, one for each bad byte. A lone UTF-16 surrogate becomes
// the UTF-8 form of U+FFFD.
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

// A temporary name is a leading dot, a non-empty name, ".tmp", then exactly six letters or digits.
// Five characters, a "-" or an empty name fail the check.
TEST(AtomicFile, TemporaryNamesAreRecognisedExactly) {
  struct {
    const char* name;
    bool temp;
  } cases[] = {
      {".a.eml.tmpAb12Cd", true},   {".tree.txt.tmp000000", true}, {"a.eml.tmpAb12Cd", false},
      {".a.eml.tmpAb12C", false},   {".a.eml.tmpAb12C-", false},   {".tmpAb12Cd", false},
      {".hidden", false},           {"a.eml", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAtomicTempName(c.name), c.temp) << c.name;
}

// These files are written normally, so they are real files that only carry temporary-looking
// names.
TEST(AtomicFile, OnlyAStaleTemporaryFileIsRemoved) {
  brevilo::testing::TScratchDir scratch("atomic_stale");
  const fs::path& dir = scratch.Path();
  const std::string folder = dir.string();
  auto make = [&](const char* name) { return WriteFileAtomic((dir / name).string(), "x"); };
  ASSERT_TRUE(make(".a.eml.tmpAb12Cd"));
  ASSERT_TRUE(make(".b.eml.tmpXy34Zw"));
  ASSERT_TRUE(make("c.eml"));
  fs::create_directory(dir / ".d.eml.tmpQq11Qq");
  // A header rewrite sets the message's old times on its temporary file; what
  // makes a file stale is its change time, which that cannot set back.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // This sets the access and modification times back, but the change time stays at now.
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / ".b.eml.tmpXy34Zw").c_str(), old, 0), 0);

  // Without an age argument, files just created are not stale.
  EXPECT_FALSE(RemoveStaleAtomicTemp(folder, ".a.eml.tmpAb12Cd"));
  EXPECT_FALSE(RemoveStaleAtomicTemp(folder, ".b.eml.tmpXy34Zw"));
  // An age limit of 0 makes any file with a matching name stale. A plain name or a folder is still
  // left in place.
  EXPECT_TRUE(RemoveStaleAtomicTemp(folder, ".a.eml.tmpAb12Cd", 0));
  EXPECT_FALSE(RemoveStaleAtomicTemp(folder, "c.eml", 0));
  EXPECT_FALSE(RemoveStaleAtomicTemp(folder, ".d.eml.tmpQq11Qq", 0));
  EXPECT_FALSE(fs::exists(dir / ".a.eml.tmpAb12Cd"));
  EXPECT_TRUE(fs::exists(dir / ".b.eml.tmpXy34Zw"));
  EXPECT_TRUE(fs::exists(dir / "c.eml"));
  EXPECT_TRUE(fs::is_directory(dir / ".d.eml.tmpQq11Qq"));
}
