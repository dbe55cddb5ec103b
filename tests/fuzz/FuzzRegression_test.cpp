// Replays every input that once made a fuzz target fail (regressions/<target>/),
// through the same code the target runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "fuzz/FuzzBodies.h"

namespace fs = std::filesystem;

// Every subfolder of regressions must be named after one of these targets. Each file inside it is
// fed to that target's body.
TEST(FuzzRegressions, EveryKeptInputPasses) {
  const std::map<std::string, std::function<void(std::string_view)>> targets = {
      {"zip", brevilo::fuzz::ZipArchive},
      {"addressbook", brevilo::fuzz::AddressBookText},
      {"settings", brevilo::fuzz::SettingsAndAccount},
      {"rowcache", brevilo::fuzz::RowCacheBytes},
      {"reply", brevilo::fuzz::ServerReply},
      {"html", brevilo::fuzz::HtmlPart},
  };
  const fs::path root = fs::path(BREVILO_SOURCE_DIR) / "tests" / "fuzz" / "regressions";
  size_t replayed = 0;
  for (const auto& folder : fs::directory_iterator(root)) {
    auto target = targets.find(folder.path().filename().string());
    // A folder with an unknown name fails the test, so no input is silently skipped.
    ASSERT_NE(target, targets.end()) << "no fuzz target named " << folder.path().filename();
    for (const auto& file : fs::directory_iterator(folder.path())) {
      SCOPED_TRACE(file.path().string());
      std::string bytes;
      ASSERT_TRUE(brevilo::ReadWholeFile(file.path().string(), bytes));
      target->second(bytes);  // a broken invariant aborts
      ++replayed;
    }
  }
  // Requires at least one input, so a moved or empty regressions tree cannot pass.
  EXPECT_GT(replayed, 0u);
}
