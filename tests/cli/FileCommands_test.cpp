// brevilo-cli copy / backup / save-as-folder / zip on a small folder.
#include <gtest/gtest.h>

#include "store/StoreTestFiles.h"

using namespace brevilo::testing;

namespace {

const std::string Cli = BREVILO_BINARY_DIR "/src/cli/brevilo-cli";

// Exit status and standard output of the command.
std::pair<int, std::string> RunCli(const std::string& args) {
  std::string out = (fs::temp_directory_path() / ("filecmd_out_" + std::to_string(getpid()))).string();
  int rc = std::system((Quote(Cli) + " " + args + " >" + Quote(out) + " 2>&1").c_str());
  std::string text = ReadBytes(out);
  fs::remove(out);
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, text};
}

}  // namespace

TEST(FileCommands, ZipThenCopyBackupAndSaveFromTheArchive) {
  ASSERT_TRUE(fs::exists(Cli)) << "build the brevilo-cli target first";
  fs::path dir = FreshDir("filecmd");
  fs::create_directories(dir / "mail");
  for (int i = 1; i <= 3; ++i) WriteBytes(dir / "mail" / ("m" + std::to_string(i) + ".eml"), SampleMail("s" + std::to_string(i)));
  const std::string mail = Quote((dir / "mail").string()), zip = Quote((dir / "m.zip").string());

  auto [rc, out] = RunCli("zip " + zip + " " + mail);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "File Count = 3\nZipped: 3\n");
  EXPECT_EQ(RunQuiet("unzip -tq " + zip), 0);

  std::tie(rc, out) = RunCli("copy " + zip + " " + Quote((dir / "copy").string()) + " m2.eml");
  EXPECT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "File Count = 1\nCopied: 1\nSkipped: 0\nFailed(Read): 0\nFailed(Write): 0\n");

  RunCli("backup " + mail + " " + Quote((dir / "bk").string()) + " m1.eml");
  std::tie(rc, out) = RunCli("backup " + mail + " " + Quote((dir / "bk").string()));
  EXPECT_EQ(out, "File Count = 3\nCopied: 2\nSkipped: 1\nFailed(Read): 0\nFailed(Write): 0\n");

  std::tie(rc, out) = RunCli("copy " + mail + " " + Quote((dir / "x").string()) + " m9.eml");
  EXPECT_EQ(rc, 1);
  EXPECT_NE(out.find("no message m9.eml"), std::string::npos);
  std::tie(rc, out) = RunCli("copy " + mail + " " + mail + "/");
  EXPECT_NE(out.find("表示中のフォルダと同じフォルダにはコピーできません"), std::string::npos);
  std::tie(rc, out) = RunCli("zip " + zip + " " + zip);
  EXPECT_NE(out.find("表示中のフォルダと同じフォルダにはコピーできません"), std::string::npos);
  fs::remove_all(dir);
}
