/*
 * Checks the long-path file helpers and the TFileStream_TOV stream, each test in a fresh scratch
 * folder. The fixture's P builds paths inside that folder, Read loads a file back through
 * ReadWholeFile, and Entries counts folder entries so a test can see that no extra file was left.
 * A stream opened with fmCreate leaves the target untouched, with no stray file, when an exception
 * unwinds it, and replaces the target only when destroyed normally. Read-write mode works on the
 * file in place.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mail/AtomicFile.h"
#include "mail/FileUtilsTov.h"
#include "support/TempDir.h"

using namespace brevilo;
namespace fs = std::filesystem;

namespace {

class FileHelpers : public ::testing::Test {
 protected:
  std::string P(const std::string& name) { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::string data;
    EXPECT_TRUE(ReadWholeFile(path, data));
    return data;
  }
  // directory_iterator skips "." and "..", so this counts real entries only.
  size_t Entries() { return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator())); }
  brevilo::testing::TScratchDir scratch_{"fileutils"};
  // Initialised after scratch_ because members are built in declaration order.
  fs::path dir_ = scratch_.Path();
};

}  // namespace

TEST_F(FileHelpers, ExistenceSizeAndListing) {
  ASSERT_TRUE(WriteBufferToFile(P("a.eml"), "12345"));
  ASSERT_TRUE(WriteBufferToFile(P("B.EML"), "x"));
  ASSERT_TRUE(WriteBufferToFile(P(".hidden.eml"), "x"));
  ASSERT_TRUE(WriteBufferToFile(P("c.txt"), "x"));
  // A folder whose name matches *.eml checks that the listing returns files only.
  ASSERT_TRUE(ForceDirectoriesLong(P("sub.eml/deeper/")));

  EXPECT_TRUE(FileExistsLong(P("a.eml")));
  // FileExistsLong is false for a folder, just as DirectoryExistsLong is false for a file.
  EXPECT_FALSE(FileExistsLong(P("sub.eml")));
  EXPECT_TRUE(DirectoryExistsLong(P("sub.eml/deeper/")));
  EXPECT_FALSE(DirectoryExistsLong(P("a.eml")));
  EXPECT_EQ(FileSizeLong(P("a.eml")), 5);
  // A folder and a missing path both report size 0.
  EXPECT_EQ(FileSizeLong(P("sub.eml")), 0);
  EXPECT_EQ(FileSizeLong(P("missing")), 0);

  std::vector<std::string> list;
  // The pattern matches regardless of case but skips names starting with a dot, and results are
  // full paths. Sorting fixes the order, which the listing does not promise.
  ListFilesLong(dir_.string(), "*.eml", list);
  std::sort(list.begin(), list.end());
  EXPECT_EQ(list, (std::vector<std::string>{P("B.EML"), P("a.eml")}));
}

TEST_F(FileHelpers, CopyKeepsContentAndTimes) {
  ASSERT_TRUE(WriteBufferToFile(P("src.eml"), "content"));
  // Access and modification times are set far apart, so a copy that dropped or swapped either one
  // is caught.
  timespec times[2] = {{1111111, 0}, {2222222, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, P("src.eml").c_str(), times, 0), 0);
  EXPECT_EQ(CopyFileLong(P("src.eml"), P("dst.eml")), 0);
  struct stat st;
  ASSERT_EQ(stat(P("dst.eml").c_str(), &st), 0);
  EXPECT_EQ(st.st_atime, 1111111);
  EXPECT_EQ(st.st_mtime, 2222222);
  EXPECT_EQ(Read(P("dst.eml")), "content");
  // The return codes tell failures apart: 1 when the source cannot be opened, 2 when the
  // destination cannot be created.
  EXPECT_EQ(CopyFileLong(P("missing.eml"), P("x.eml")), 1);
  EXPECT_EQ(CopyFileLong(P("src.eml"), P("no/dir/x.eml")), 2);
}

TEST_F(FileHelpers, StreamErrorsCarryTheirMessages) {
  try {
    // The exception message quotes the full path in double quotes.
    TFileStream_TOV s(P("missing.eml"), fmOpenRead | fmShareDenyWrite);
    FAIL() << "opened a missing file";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to open file \"" + P("missing.eml") + "\"");
  }
  try {
    TFileStream_TOV s(P("no/dir/new.eml"), fmCreate);
    FAIL() << "created in a missing folder";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create file \"" + P("no/dir/new.eml") + "\"");
  }
}

TEST_F(FileHelpers, CreatedStreamReplacesTheFileOnlyWhenComplete) {
  ASSERT_TRUE(WriteBufferToFile(P("m.eml"), "old"));
  // An exception while writing leaves the old file.
  try {
    TFileStream_TOV s(P("m.eml"), fmCreate);
    EXPECT_EQ(s.Write("par", 3), 3);
    throw std::runtime_error("stopped");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Read(P("m.eml")), "old");
  // Still one entry: the interrupted write left no temporary file behind.
  EXPECT_EQ(Entries(), 1u);

  {
    TFileStream_TOV s(P("m.eml"), fmCreate);
    EXPECT_EQ(s.Write("new bytes", 9), 9);
    // Seeking back does not truncate; Size still reports all nine bytes.
    EXPECT_EQ(s.Seek(0, TSeekOrigin::Beginning), 0);
    EXPECT_EQ(s.Size(), 9);
  }
  EXPECT_EQ(Read(P("m.eml")), "new bytes");

  {
    TFileStream_TOV s(P("m.eml"), fmOpenReadWrite);
    char buf[4] = {};
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "new");
    // Shrinking to the current position leaves nothing further to read.
    EXPECT_TRUE(s.SetSize(3));
    EXPECT_EQ(s.Read(buf, 3), 0);
  }
  EXPECT_EQ(Read(P("m.eml")), "new");
  EXPECT_EQ(Entries(), 1u);
}
