// brevilo-cli copy / backup / save-as-folder / zip on a small folder.
#include <gtest/gtest.h>

#include "store/StoreTestFiles.h"
#include "support/RunCli.h"

using namespace brevilo::testing;

namespace {

// Exit status and standard output (with standard error) of the command.
std::pair<int, std::string> RunCli(const std::string& args) {
  // 2>&1 merges standard error into the captured output, so the checks see error messages
  // alongside the counts.
  TCliRun run = RunCliShell(args + " 2>&1");
  return {run.status, run.out};
}

}  // namespace

TEST(FileCommands, ZipThenCopyBackupAndSaveFromTheArchive) {
  ASSERT_TRUE(fs::exists(kCliPath)) << "build the brevilo-cli target first";
  fs::path dir = FreshDir("filecmd");
  fs::create_directories(dir / "mail");
  for (int i = 1; i <= 3; ++i) WriteBytes(dir / "mail" / ("m" + std::to_string(i) + ".eml"), SampleMail("s" + std::to_string(i)));
  // Paths are shell-quoted because RunCliShell passes the command line through a shell.
  const std::string mail = Quote((dir / "mail").string()), zip = Quote((dir / "m.zip").string());

  // zip takes the archive first and the source folder second; it prints the file count and then
  // how many were zipped.
  auto [rc, out] = RunCli("zip " + zip + " " + mail);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "File Count = 3\nZipped: 3\n");
  EXPECT_EQ(RunQuiet("unzip -tq " + zip), 0);

  // The archive serves as a source folder here: only m2.eml is copied out of it into a new folder.
  std::tie(rc, out) = RunCli("copy " + zip + " " + Quote((dir / "copy").string()) + " m2.eml");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "File Count = 1\nCopied: 1\nSkipped: 0\nFailed(Read): 0\nFailed(Write): 0\n");

  // The first backup copies only m1.eml, so the full backup that follows skips it and copies the
  // other two.
  RunCli("backup " + mail + " " + Quote((dir / "bk").string()) + " m1.eml");
  std::tie(rc, out) = RunCli("backup " + mail + " " + Quote((dir / "bk").string()));
  EXPECT_EQ(out, "File Count = 3\nCopied: 2\nSkipped: 1\nFailed(Read): 0\nFailed(Write): 0\n");

  std::tie(rc, out) = RunCli("copy " + mail + " " + Quote((dir / "x").string()) + " m9.eml");
  // A message name not present in the folder fails with status 1.
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("no message m9.eml"), std::string::npos);
  // A trailing slash on the same folder is still caught as the same folder, and so is zipping an
  // archive into itself.
  std::tie(rc, out) = RunCli("copy " + mail + " " + mail + "/");
  EXPECT_NE(out.find("表示中のフォルダと同じフォルダにはコピーできません"), std::string::npos);
  std::tie(rc, out) = RunCli("zip " + zip + " " + zip);
  EXPECT_NE(out.find("表示中のフォルダと同じフォルダにはコピーできません"), std::string::npos);
  fs::remove_all(dir);
}
