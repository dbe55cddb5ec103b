// Making archives from a folder or an open archive, and opening archives as a store.
#include <gtest/gtest.h>

#include <map>

#include "mail/ViewItem.h"
#include "store/MailStore.h"
#include "store/MakeZip.h"
#include "store/StoreTestFiles.h"
#include "store/ZipArchiveSource.h"

using namespace brevilo;
using namespace brevilo::testing;

namespace {

constexpr TDateTime kDay1 = 45292 + 0.5;  // 2024-01-01 12:00:00
constexpr TDateTime kDay2 = 45293 + 0.25;  // 2024-01-02 06:00:00

// Each test gets its own directory named after the test, with an empty mail folder for its
// sources.
class ZipMakeZip : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = FreshDir(std::string("mkzip_") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir / "mail");
  }
  void TearDown() override {
    // The archive source installs a hook in this static; clearing it keeps later tests from
    // reaching a source that no longer exists.
    TViewItem::ArchiveHeaderReader = nullptr;
    fs::remove_all(dir);
  }

  // An archive of two messages with their own times, plus a tree file.
  std::string SourceArchive() {
    // Each member gets its own time, with whole even seconds so that DOS time keeps it exactly;
    // two.eml lies in a subfolder.
    const std::string path = (dir / "src.zip").string();
    TZipper z;
    z.FileName = path;
    z.UseUTF8 = true;
    const std::pair<const char*, TDateTime> members[] = {{"one.eml", kDay1}, {"sub/two.eml", kDay2}};
    for (const auto& [name, time] : members) {
      TZipFileEntry& e = z.AddFile("", name);
      e.Stream = std::make_shared<TMemoryStream>(SampleMail(name));
      e.DateTime = time;
    }
    EXPECT_EQ(z.ZipAllFiles(), 2u);
    return path;
  }

  fs::path dir;
};

}  // namespace

TEST_F(ZipMakeZip, FromAFolderWithBareNamesAndFileTimes) {
  std::vector<std::unique_ptr<TViewItem>> items;
  TBackupInfo info;
  // b is added before a, so the archive order, which follows info.Mails, differs from name order.
  for (const char* name : {"b.eml", "a.eml"}) {
    WriteBytes(dir / "mail" / name, SampleMail(name));
    items.push_back(TViewItem::Create((dir / "mail" / name).string()));
    info.Mails.push_back(items.back().get());
  }
  // a.eml is made 48 hours older than b.eml, so the stored times must differ by 2.0 days.
  fs::last_write_time(dir / "mail" / "a.eml", fs::last_write_time(dir / "mail" / "b.eml") - std::chrono::hours(48));
  info.TargetPath = (dir / "out.zip").string();
  std::vector<std::string> shown;
  TMakeZipOptions options;
  options.OnMember = [&](const std::string& name) {
    shown.push_back(name);
    return true;
  };
  // The folder path ends in a slash, and the names in the archive come out bare, without the
  // folder path.
  TMakeZipResult r = MakeZip(info, (dir / "mail").string() + "/", false, options);
  EXPECT_TRUE(r.Completed) << r.Error;
  EXPECT_EQ(info.Copied, 2);
  EXPECT_EQ(shown, (std::vector<std::string>{"b.eml", "a.eml"}));
  auto reader = OpenArchive(info.TargetPath);
  ASSERT_EQ(reader->Entries().size(), 2u);
  EXPECT_EQ(reader->Entries()[1].ArchiveFileName, "a.eml");
  // DOS time keeps only even seconds, so the difference may be off by up to 2 seconds.
  EXPECT_NEAR(reader->Entries()[0].DateTime - reader->Entries()[1].DateTime, 2.0, 2.0 / 86400);
  EXPECT_EQ(RunQuiet("unzip -tq " + Quote(info.TargetPath)), 0);
}

TEST_F(ZipMakeZip, AMissingFileOrCancelEndsTheRunWithAValidArchive) {
  std::vector<std::unique_ptr<TViewItem>> items;
  TBackupInfo info;
  for (const char* name : {"1.eml", "2.eml", "3.eml"}) {
    WriteBytes(dir / "mail" / name, SampleMail(name));
    items.push_back(TViewItem::Create((dir / "mail" / name).string()));
    info.Mails.push_back(items.back().get());
  }
  // The item for 2.eml stays in the list while its file is gone, so the run fails at the second
  // member.
  fs::remove(dir / "mail" / "2.eml");
  info.TargetPath = (dir / "out.zip").string();
  TMakeZipResult r = MakeZip(info, (dir / "mail").string(), false, {});
  EXPECT_FALSE(r.Completed);
  EXPECT_EQ(r.Written, 1u);
  EXPECT_EQ(r.Error, "Unable to open file \"" + (dir / "mail" / "2.eml").string() + "\"");
  // The member written before the failure is kept, in an archive that still opens.
  EXPECT_EQ(OpenArchive(info.TargetPath)->Entries().size(), 1u);

  TMakeZipOptions cancel;
  // Returning false from OnMember at the first member cancels the run before anything is written,
  // giving no error and an empty target file.
  cancel.OnMember = [](const std::string&) { return false; };
  r = MakeZip(info, (dir / "mail").string(), false, cancel);
  EXPECT_EQ(r.Written, 0u);
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(fs::file_size(info.TargetPath), 0u);
}

TEST_F(ZipMakeZip, FromAnOpenArchiveMembersKeepTheirOwnTimes) {
  const std::string archive = SourceArchive();
  TZipArchiveSource source;
  source.InstallViewItemHook();
  TMailStore store;
  store.Archives = &source;
  // TMailStore opens the archive as a folder through the source set in Archives.
  ASSERT_TRUE(store.LoadFolder(archive).ok);
  ASSERT_EQ(store.AllItems().size(), 2u);
  for (const auto& item : store.AllItems()) EXPECT_TRUE(item->Load(false)) << item->FileName;

  TBackupInfo info;
  for (const auto& item : store.AllItems()) info.Mails.push_back(item.get());
  info.TargetPath = archive;
  // Writing the archive onto itself is refused with this message.
  EXPECT_EQ(MakeZip(info, store.CurrentFolder, true, {}).Error, "表示中のフォルダと同じフォルダにはコピーできません");

  info.TargetPath = (dir / "copy.zip").string();
  // Here the third argument is true because the members come from an archive; the folder tests
  // pass false.
  TMakeZipResult r = MakeZip(info, store.CurrentFolder, true, {});
  ASSERT_TRUE(r.Completed) << r.Error;
  auto reader = OpenArchive(info.TargetPath);
  std::map<std::string, TDateTime> times;
  for (const auto& e : reader->Entries()) times[e.ArchiveFileName] = e.DateTime;
  // Members come out under their bare names, so sub/two.eml becomes two.eml, and they keep the
  // times they had in the source.
  EXPECT_EQ(times, (std::map<std::string, TDateTime>{{"one.eml", kDay1}, {"two.eml", kDay2}}));
  std::string bytes;
  ASSERT_TRUE(ReadArchiveMember(info.TargetPath, "two.eml", bytes));
  EXPECT_EQ(bytes, SampleMail("sub/two.eml"));
}

TEST_F(ZipMakeZip, ArchiveSourceReadsHeadersAndMessagesOfItems) {
  const std::string archive = SourceArchive();
  TZipArchiveSource source;
  std::string header;
  // An item path is the archive path, a slash and the member name; the header ends before the
  // blank line.
  EXPECT_TRUE(source.ReadHeader(archive + "/one.eml", header));
  EXPECT_EQ(header, SampleMail("one.eml").substr(0, SampleMail("one.eml").find("\r\n\r\n")));
  // A missing member and a missing archive both give false rather than throwing.
  EXPECT_FALSE(source.ReadHeader(archive + "/none.eml", header));
  EXPECT_FALSE(source.ReadHeader((dir / "nothing.zip").string() + "/one.eml", header));

  std::string bytes;
  TDateTime t = 0;
  // ReadArchiveItem also returns the member's stored time through the pointer.
  EXPECT_TRUE(ReadArchiveItem(archive + "/sub/two.eml", bytes, &t));
  EXPECT_EQ(bytes, SampleMail("sub/two.eml"));
  EXPECT_DOUBLE_EQ(t, kDay2);
  // MimeReader returns a callable whose lookup ignores case.
  EXPECT_TRUE(source.MimeReader()(archive + "/ONE.eml", bytes));

  std::vector<TArchiveMember> members;
  std::string error;
  WriteBytes(dir / "bad.zip", "not an archive");
  // A file with no ZIP directory fails with a message that names the file.
  EXPECT_FALSE(source.ReadDirectory((dir / "bad.zip").string(), members, error));
  EXPECT_EQ(error, "Corrupt ZIP file " + (dir / "bad.zip").string());
}
