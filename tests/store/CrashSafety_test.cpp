// Whatever stops the program, a file it writes is either its old or its new
// complete version, and no message goes missing. A child process runs the
// writing operations in a loop and is killed with SIGKILL at random moments;
// another runs them with a file-size limit, as on a full disk.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "accounts/EMailAccount.h"
#include "mail/AtomicFile.h"
#include "mail/MailFileName.h"
#include "mail/ViewItem.h"
#include "store/ItemFiltering.h"
#include "store/MailFileOps.h"
#include "store/MakeZip.h"
#include "store/ZipperTov.h"
#include "support/ChildProcess.h"
#include "support/TempDir.h"

using namespace brevilo;
using namespace brevilo::testing;
namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 5;
constexpr int kUidls = 600;
constexpr int kTreeItems = 200;

// A message whose body does not compress much, so that its archive is large too.
std::string Message(int i, size_t bodySize) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(static_cast<unsigned>(i));
  std::string body;
  while (body.size() < bodySize) {
    for (int c = 0; c < 76; ++c) body += kDigits[random() % 64];
    body += "\r\n";
  }
  return "From: a@example.com\r\nTo: b@example.com\r\nSubject: message " + std::to_string(i) +
         "\r\nDate: Tue, " + std::to_string(i + 1) + " Mar 2024 14:30:15 +0900\r\n\r\n" + body;
}

// The message without the lines the program adds to a stored message's header.
std::string WithoutPrivateLines(const std::string& bytes) {
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return bytes;
  std::string out;
  size_t pos = 0;
  while (pos < end + 2) {
    size_t next = bytes.find("\r\n", pos) + 2;
    std::string_view line(bytes.data() + pos, next - pos);
    if (!line.starts_with("UnOpened:") && !line.starts_with("Memo:")) out.append(line);
    pos = next;
  }
  return out + bytes.substr(end + 2);
}

std::string Read(const fs::path& path) {
  std::string data;
  ReadWholeFile(path.string(), data);
  return data;
}

std::vector<fs::path> VisibleFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::exists(folder)) return files;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  return files;
}

size_t HiddenFiles(const fs::path& folder) {
  size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string()[0] == '.') ++n;
  return n;
}

class CrashSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    mail_ = dir_.Path() / "mail";
    fs::create_directories(mail_);
    for (int i = 0; i < kMessages; ++i) {
      const std::string name = "m" + std::to_string(i) + ".eml";
      originals_[name] = Message(i, i == kMessages - 1 ? 60000 : 1000 + 2000 * i);
      ASSERT_TRUE(WriteFileAtomic((mail_ / name).string(), originals_[name]));
    }
    for (const auto& [name, bytes] : originals_) originalSet_.insert(bytes);
    ASSERT_TRUE(SaveTree('A', mail_ / kTreeFileName));
    ASSERT_TRUE(Account('A').SaveToFile(false));
  }

  static bool SaveTree(char version, const fs::path& path, int items = kTreeItems) {
    TFilterNode root(kRootNodeName, nullptr);
    TFilterNode* node = root.AddChild(std::string("folder ") + version);
    for (int i = 0; i < items; ++i) node->AddItem("item " + std::to_string(i) + ".eml");
    return root.SaveToFile(path.string());
  }

  TEMailAccount Account(char version) const {
    TEMailAccount account;
    account.FileName = (dir_.Path() / "account.txt").string();
    account.DispName = std::string("account ") + version;
    for (int i = 0; i < kUidls; ++i) account.AddUIDL("uid-" + std::to_string(i) + "-" + version);
    return account;
  }

  // Items of the stored messages, their headers loaded.
  std::vector<std::unique_ptr<TViewItem>> Items() const {
    std::vector<std::unique_ptr<TViewItem>> items;
    for (const auto& [name, bytes] : originals_) {
      items.push_back(TViewItem::Create((mail_ / name).string()));
      items.back()->Load(false);
    }
    return items;
  }

  // One pass over every writing operation; round picks the versions written.
  bool Round(int round) {
    bool ok = true;
    const fs::path import = dir_.Path() / "import", copy = dir_.Path() / "copy", backup = dir_.Path() / "backup";
    fs::create_directories(import);
    fs::create_directories(copy);
    fs::create_directories(backup);
    for (const auto& [name, bytes] : originals_) ok = SaveMessageToFolder(bytes, import.string())[0] != '*' && ok;
    auto items = Items();
    std::string message;
    for (auto& item : items) {
      ok = SetUnopened(*item, round % 2 == 0) && ok;
      ok = SetMemo(*item, "memo of round " + std::to_string(round), message) && ok;
    }
    TBackupInfo info;
    for (auto& item : items) info.Mails.push_back(item.get());
    info.TargetPath = copy.string();
    ok = CopyMailsToFolderWorker(info, "", {}) && ok;
    info.TargetPath = backup.string();
    ok = BackupMailsWorker(info, {}) && ok;
    ok = BackupTreeFile(mail_.string(), backup.string()) && ok;
    info.TargetPath = (dir_.Path() / "archive.zip").string();
    ok = MakeZip(info, mail_.string() + "/", false, {}).Completed && ok;
    const char version = round % 2 == 0 ? 'B' : 'A';
    ok = SaveTree(version, mail_ / kTreeFileName) && ok;
    ok = Account(version).SaveToFile(false) && ok;
    return ok;
  }

  // Every file is one complete version; messages are all there.
  void ExpectConsistent(const std::string& when) {
    SCOPED_TRACE(when);
    for (const auto& [name, bytes] : originals_) {
      ASSERT_TRUE(fs::exists(mail_ / name)) << name << " went missing";
      EXPECT_EQ(WithoutPrivateLines(Read(mail_ / name)), bytes) << name;
    }
    for (const char* folder : {"import", "copy", "backup"})
      for (const fs::path& file : VisibleFiles(dir_.Path() / folder)) {
        if (file.filename() == kTreeFileName) continue;
        EXPECT_TRUE(originalSet_.count(WithoutPrivateLines(Read(file)))) << file << " is no complete message";
      }
    for (const fs::path& tree : {mail_ / kTreeFileName, dir_.Path() / "backup" / kTreeFileName}) {
      if (!fs::exists(tree) && tree != mail_ / kTreeFileName) continue;
      TFilterNode root(kRootNodeName, nullptr);
      ASSERT_TRUE(root.LoadFromFile(tree.string())) << tree;
      ASSERT_EQ(root.Children.size(), 1u) << tree;
      std::vector<std::string> names;
      root.Children[0]->ItemNames(names);
      EXPECT_EQ(names.size(), static_cast<size_t>(kTreeItems)) << tree << " is cut short";
    }
    TEMailAccount account;
    account.LoadFromFile((dir_.Path() / "account.txt").string(), false);
    const char version = account.DispName.empty() ? '?' : account.DispName.back();
    EXPECT_TRUE(version == 'A' || version == 'B') << account.DispName;
    ASSERT_EQ(account.UIDLs.size(), static_cast<size_t>(kUidls)) << "account file cut short";
    EXPECT_EQ(account.UIDLs[kUidls - 1], "uid-" + std::to_string(kUidls - 1) + "-" + version);
    const fs::path archive = dir_.Path() / "archive.zip";
    if (fs::exists(archive)) {
      try {
        auto reader = OpenArchive(archive.string());
        ASSERT_EQ(reader->Entries().size(), static_cast<size_t>(kMessages)) << "archive cut short";
        std::string member;
        for (size_t i = 0; i < reader->Entries().size(); ++i) {
          reader->ExtractEntry(i, member);
          EXPECT_TRUE(originalSet_.count(WithoutPrivateLines(member))) << reader->Entries()[i].ArchiveFileName;
        }
      } catch (const TZipError& e) {
        ADD_FAILURE() << "archive unreadable: " << e.what();
      }
    }
  }

  // On tmpfs when there is one: a killed process leaves the same files there,
  // and the passes are fast enough for hundreds of kill points.
  TScratchDir dir_{"crash", fs::exists("/dev/shm") ? "/dev/shm" : ""};
  fs::path mail_;
  std::map<std::string, std::string> originals_;
  std::set<std::string> originalSet_;
};

TEST_F(CrashSafety, KilledAtRandomMomentsEveryFileIsOldOrNewAndNoMessageIsLost) {
  // How long one pass takes here, to spread the kills over it.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunInChild([&] { return Round(1) ? 0 : 1; }), 0);
  const auto pass = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  ExpectConsistent("after a complete pass");
  ASSERT_FALSE(HasFailure());

  const unsigned seed = 20;
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> delay(0, std::max<long>(pass.count() * 3 / 2, 1000));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int kills = 0;
  // Bounded in time, but with a few kill points even on a slow machine.
  for (; kills < 400 && (kills < 10 || std::chrono::steady_clock::now() < deadline) && !HasFailure(); ++kills) {
    const int firstRound = kills;
    const pid_t child = StartChild([&] {
      for (int round = firstRound;; ++round) Round(round);
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(child, SIGKILL);
    WaitChild(child);
    ExpectConsistent("kill point " + std::to_string(kills) + " (seed " + std::to_string(seed) + ")");
    // Fresh destinations, so that the next child writes new files again.
    for (const char* folder : {"import", "copy", "backup"}) fs::remove_all(dir_.Path() / folder);
  }
  std::printf("kill points tried: %d (one pass %lld us)\n", kills, static_cast<long long>(pass.count()));
  // A killed writer may leave its hidden temporary file; the next run works around it.
  ASSERT_EQ(RunInChild([&] { return Round(kills) ? 0 : 1; }), 0);
  ExpectConsistent("a complete pass after the kills");
}

TEST_F(CrashSafety, FileSizeLimitFailsClearlyAndKeepsTheOldFiles) {
  // Every write below needs more than the limit allows.
  const std::string big = Message(9, 300000);
  const std::string bigName = "big.eml";
  ASSERT_TRUE(WriteFileAtomic((mail_ / bigName).string(), big));
  const std::string treeBefore = Read(mail_ / kTreeFileName);
  const std::string accountBefore = Read(dir_.Path() / "account.txt");
  ASSERT_LT(accountBefore.size(), 200000u);
  fs::create_directories(dir_.Path() / "copy");
  fs::create_directories(dir_.Path() / "import");

  enum : int { Rewrite = 1, Import = 2, Copy = 4, Zip = 8, TreeSave = 16, AccountSave = 32 };
  const int failedClearly = RunInChild([&] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{100000, 100000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 0;
    int result = 0;
    auto item = TViewItem::Create((mail_ / bigName).string());
    item->Load(false);
    if (!SetUnopened(*item, true)) result |= Rewrite;
    if (SaveMessageToFolder(big, (dir_.Path() / "import").string()).starts_with("*ERROR*: ")) result |= Import;
    TBackupInfo info;
    info.Mails = {item.get()};
    info.TargetPath = (dir_.Path() / "copy").string();
    if (CopyMailsToFolderWorker(info, "", {}) && info.FailedWrite == 1) result |= Copy;
    info.TargetPath = (dir_.Path() / "archive.zip").string();
    const TMakeZipResult zip = MakeZip(info, mail_.string() + "/", false, {});
    if (!zip.Completed && !zip.Error.empty()) result |= Zip;
    if (!SaveTree('B', mail_ / kTreeFileName, 20000)) result |= TreeSave;
    TEMailAccount account = Account('B');
    for (int i = 0; i < 20000; ++i) account.AddUIDL("another-uidl-" + std::to_string(i));
    if (!account.SaveToFile(false)) result |= AccountSave;
    return result;
  });
  EXPECT_EQ(failedClearly, Rewrite | Import | Copy | Zip | TreeSave | AccountSave);
  EXPECT_EQ(Read(mail_ / bigName), big);
  EXPECT_EQ(Read(mail_ / kTreeFileName), treeBefore);
  EXPECT_EQ(Read(dir_.Path() / "account.txt"), accountBefore);
  EXPECT_TRUE(VisibleFiles(dir_.Path() / "import").empty());
  EXPECT_TRUE(VisibleFiles(dir_.Path() / "copy").empty());
  EXPECT_FALSE(fs::exists(dir_.Path() / "archive.zip"));
  EXPECT_EQ(HiddenFiles(dir_.Path()), 0u) << "a temporary file was left behind";
  ExpectConsistent("after the failed writes");
}

}  // namespace
