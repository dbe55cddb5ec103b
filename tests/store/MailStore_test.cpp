/*
 * Tests TMailStore, which lists the .eml files of a folder or archive, reads their headers over
 * repeated IdlePass calls, and then sorts them by delivery date and reapplies the chosen tree
 * entry. RefreshSelection filters the shown rows through the filter tree. StoreMessageInFolder and
 * ListSavedFile add or reload single items, SaveTree writes the tree file, and RemoveItems tells
 * registered observers. ShownNames and AllNames reduce the store to file names, and LoadEverything
 * drives the passes. TFakeArchives serves archive members from memory through IArchiveSource, so
 * archive loading runs without real ZIP files.
 */
#include "store/MailStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "mail/AtomicFile.h"
#include "mail/TextCompare.h"
#include "store/StoreFixture.h"
#include "support/TempDir.h"
#include "store/ZipArchiveSource.h"

using namespace brevilo;
using brevilo::testing::Message;
using brevilo::testing::TTempFolder;
using brevilo::testing::TScratchDir;
namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

// Names of the rows now shown, in row order, after the current selection has filtered them.
Lines ShownNames(const TMailStore& store) {
  Lines names;
  for (const TViewItem* item : store.ShownItems()) names.emplace_back(TMailStore::NameOf(*item));
  return names;
}

// Takes a non-const store because AllItems first makes any items not yet made, as the LargeFolder
// tests show.
Lines AllNames(TMailStore& store) {
  Lines names;
  for (const auto& item : store.AllItems()) names.emplace_back(TMailStore::NameOf(*item));
  return names;
}

// Runs full passes until one reports done, capped at 1000 so that a store that never finishes
// fails the test instead of hanging it.
void LoadEverything(TMailStore& store) {
  for (int i = 0; i < 1000 && !store.IdlePass(false).done; ++i) {
  }
}

// An archive held in memory, standing in for the ZIP code.
class TFakeArchives : public IArchiveSource {
 public:
  // The key is the archive path exactly as handed to LoadFolder; each value lists members in order
  // as name and content bytes.
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> archives;  // path -> (name, bytes)
  // Counts Release calls; the archive test expects at least one after a load.
  int releases = 0;

  // An unknown path fails with a message that LoadFolder passes on word for word. Each member's
  // size is the byte length of its content, which the archive test compares with FileSize.
  bool ReadDirectory(const std::string& path, std::vector<TArchiveMember>& members, std::string& error) override {
    auto it = archives.find(path);
    if (it == archives.end()) {
      error = "Unable to open file \"" + path + "\"";
      return false;
    }
    for (const auto& [name, bytes] : it->second) members.push_back({name, static_cast<std::int64_t>(bytes.size())});
    return true;
  }
  // Matches member names ignoring ASCII case and takes the first match; an unknown archive or
  // member gives false and leaves bytes untouched.
  bool ReadMember(const std::string& path, const std::string& name, std::string& bytes) override {
    auto it = archives.find(path);
    if (it == archives.end()) return false;
    for (const auto& [n, b] : it->second)
      if (AsciiEqualsIgnoreCase(n, name)) {
        bytes = b;
        return true;
      }
    return false;
  }
  void Release() override { ++releases; }
};

// Three delivery dates one day apart; kDate3 is the newest.
const char* kDate1 = "Mon, 01 Jan 2024 10:00:00 +0000";
const char* kDate2 = "Tue, 02 Jan 2024 10:00:00 +0000";
const char* kDate3 = "Wed, 03 Jan 2024 10:00:00 +0000";

}  // namespace

// Only regular, non-hidden files ending in ".eml" in any case are listed. The order ignores case:
// C, b, a. A plain byte order would put "C.eml" last.
TEST(LoadFolder, ListsEmlFilesByNameDescending) {
  TTempFolder dir("list");
  dir.Write("b.eml", Message("b", kDate1));
  dir.Write("a.EML", Message("a", kDate2));
  dir.Write("C.eml", Message("c", kDate3));
  dir.Write("x.emlx", Message("x", kDate1));
  dir.Write(".hidden.eml", Message("h", kDate1));
  dir.Write("notes.txt", "x");
  std::filesystem::create_directory(dir / "sub.eml");

  TMailStore store;
  // The folder path without its trailing separator; LoadFolder must add it back, so CurrentFolder
  // still equals dir.Path().
  std::string bare = dir.Path().substr(0, dir.Path().size() - 1);
  auto r = store.LoadFolder(bare);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(store.CurrentFolder, dir.Path());
  EXPECT_FALSE(store.ArchiveMode);
  EXPECT_EQ(AllNames(store), (Lines{"C.eml", "b.eml", "a.EML"}));
  EXPECT_EQ(ShownNames(store), AllNames(store));
  // No header has been read yet: all three items are pending with LoadState 0.
  EXPECT_EQ(store.PendingCount(), 3);
  EXPECT_FALSE(store.AllLoaded());
  for (const auto& item : store.AllItems()) EXPECT_EQ(item->LoadState, 0);

  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);  // a trailing separator is not doubled
  EXPECT_EQ(store.CurrentFolder, dir.Path());
}

// A folder larger than what opens at once (thousands of files; a million in
// real use): its first rows are there before every item is made, the rest
// join the list at its end, and whatever needs the whole folder makes the rest first.
class LargeFolder : public ::testing::Test {
 protected:
  // Large enough that LoadFolder returns before every item is made; Open asserts that ListingDone
  // is still false.
  static constexpr int kCount = 5000;
  TTempFolder dir{"large"};
  // Filled by inserting at the front, so "m04999.eml" comes first. The zero padding makes string
  // order equal number order.
  Lines descending;  // every name in row order

  void SetUp() override {
    for (int i = 0; i < kCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "m%05d.eml", i);
      dir.Write(name, Message(std::to_string(i), kDate1));
      descending.insert(descending.begin(), name);
    }
  }
  // Each test starts from a partly made listing, so any check that needs the whole folder has to
  // make the rest itself.
  void Open(TMailStore& store) {
    ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
    ASSERT_FALSE(store.ListingDone());
  }
};

TEST_F(LargeFolder, FirstRowsComeAtOnceAndTheListGrowsAtItsEnd) {
  TMailStore store;
  Open(store);
  // The first rows are a true prefix of the full descending order, more than 100 but fewer than
  // all.
  const Lines first = ShownNames(store);
  EXPECT_GT(first.size(), 100u);
  EXPECT_LT(first.size(), descending.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), descending.begin()));
  // MessageCount and PendingCount already count files whose items are not made yet.
  EXPECT_EQ(store.MessageCount(), static_cast<size_t>(kCount));
  EXPECT_EQ(store.PendingCount(), kCount);
  // While loading is still going on, UpdateListCounts gives no text; the idle test checks the same
  // thing.
  EXPECT_EQ(store.UpdateListCounts(0, 0, 0), std::nullopt);
  const TIdlePassResult pass = store.IdlePass(false);
  EXPECT_FALSE(pass.done);
  // The status starts with "Loading... " and names the total grouped with commas: 5000 gives "of
  // 5,000".
  EXPECT_EQ(pass.statusText.rfind("Loading... ", 0), 0u) << pass.statusText;
  EXPECT_NE(pass.statusText.find("of 5,000"), std::string::npos) << pass.statusText;
  LoadEverything(store);
  for (int i = 0; i < 1000 && !store.AllLoaded(); ++i) store.IdlePass(false);
  ASSERT_TRUE(store.AllLoaded());
  EXPECT_EQ(store.PendingCount(), 0);
  EXPECT_EQ(store.ShownItems().size(), static_cast<size_t>(kCount));
}

TEST_F(LargeFolder, RowCacheFillsLaterItemsAndAnEarlyCloseKeepsIt) {
  // Scratch place for the row cache. RowCacheFolder must be set before LoadFolder for the cache to
  // be read or written.
  TScratchDir data("large_data");
  const auto openWithCache = [&](TMailStore& store) {
    store.RowCacheFolder = data / "rowcache";
    Open(store);
  };
  {
    TMailStore store;
    openWithCache(store);
    for (int i = 0; i < 1000 && !store.AllLoaded(); ++i) store.IdlePass(false);
  }
  ASSERT_EQ(std::distance(fs::directory_iterator(data / "rowcache"), fs::directory_iterator()), 1);
  const fs::path cache = fs::directory_iterator(data / "rowcache")->path();
  const auto bytesOf = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The cache bytes after a full load, compared with the file after a store that closes early.
  const std::string written = bytesOf(cache);
  {
    TMailStore store;
    openWithCache(store);
    // Exactly as many items are loaded as rows are shown at once. For example, 300 first rows
    // would leave 4,700 pending.
    EXPECT_EQ(store.PendingCount(), static_cast<long>(kCount - store.ShownItems().size()));
  }  // left before every item was made: the cache keeps every row
  // The early close did not rewrite or shorten the cache.
  EXPECT_EQ(bytesOf(cache), written);
  TMailStore store;
  openWithCache(store);
  while (!store.ListingDone()) store.IdlePass(false);
  EXPECT_EQ(store.PendingCount(), 0);

  // With the background loader the cache is read on a thread of its own while
  // the first rows show; the passes wait for it, woken by LoaderReady.
  TMailStore background;
  // Atomic because LoaderReady may be called from the loader's own thread.
  std::atomic<int> wakeUps{0};
  background.BackgroundLoad = true;
  background.LoaderReady = [&] { ++wakeUps; };
  openWithCache(background);
  EXPECT_EQ(background.PendingCount(), kCount);  // no row taken from the cache yet
  background.LoadShownRow(0);                   // a drawn row reads its file meanwhile
  while (!background.ListingDone())
    if (background.IdlePass(false).waiting) background.WaitForLoader();
  EXPECT_EQ(background.PendingCount(), 0);
  EXPECT_GE(wakeUps.load(), 1);
}

TEST_F(LargeFolder, WholeFolderOperationsMakeTheRestFirst) {
  const std::string last = descending.back();  // the last row: its item is not made at first
  // Each case acts on a freshly opened store. The act must finish the listing, and the check then
  // looks at the outcome.
  struct TCase {
    const char* name;
    std::function<void(TMailStore&)> act;
    std::function<void(TMailStore&)> check;
  };
  const TCase cases[] = {
      {"every item", [](TMailStore& s) { s.AllItems(); },
       [&](TMailStore& s) { EXPECT_EQ(AllNames(s), descending); }},
      {"a tree entry holding the last file",
       [&](TMailStore& s) {
         // A node holding only the last file name; showing it needs the item that Open did not
         // make yet.
         TFilterNode* node = s.Root.AddChild("n");
         node->SetItems({last});
         s.RefreshSelection(EntryForNode(node));
       },
       [&](TMailStore& s) { EXPECT_EQ(ShownNames(s), Lines{last}); }},
      {"a saved message replacing the last file",
       [&](TMailStore& s) {
         // The save writes under the last file's name, so the stored message replaces an existing
         // file instead of adding a new one.
         s.SaveMessage = [&](std::string_view bytes, const std::string& folder) {
           WriteFileAtomic(folder + last, bytes);
           return folder + last;
         };
         // Position -1 puts the item at the end, where the last row already sits. The check
         // expects that same item to be reloaded, with subject "replaced".
         s.StoreMessageInFolder(Message("replaced", kDate2), -1);
       },
       [&](TMailStore& s) {
         EXPECT_EQ(s.AllItems().size(), static_cast<size_t>(kCount));  // reloaded, not added twice
         EXPECT_EQ(s.AllItems().back()->Subject, "replaced");
         // Only the replaced item got loaded; the other 4,999 are still pending.
         EXPECT_EQ(s.PendingCount(), kCount - 1);
       }},
      {"removing the first row",
       [](TMailStore& s) { s.RemoveItems({s.ShownItems().front()}); },
       [&](TMailStore& s) {
         EXPECT_EQ(s.MessageCount(), static_cast<size_t>(kCount - 1));
         EXPECT_EQ(s.PendingCount(), kCount - 1);
         EXPECT_EQ(AllNames(s).back(), last);
       }},
  };
  for (const TCase& c : cases) {
    // Each case gets its own store, and the trace labels any failure with the case name.
    SCOPED_TRACE(c.name);
    TMailStore store;
    Open(store);
    c.act(store);
    EXPECT_TRUE(store.ListingDone());
    c.check(store);
  }
}

// A failed LoadFolder leaves the folder, the items (the very same objects) and the tree as they
// were.
TEST(LoadFolder, FailuresKeepTheOpenStore) {
  TTempFolder dir("keep");
  dir.Write("a.eml", Message("a", kDate1));
  TFakeArchives archives;
  // The archive exists but has no members.
  archives.archives[dir / "empty.zip"] = {};
  TMailStore store;
  store.Archives = &archives;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  store.Root.AddChild("node");
  // Kept to prove that no failed load recreates the item.
  TViewItem* first = store.AllItems()[0].get();

  auto missing = store.LoadFolder(dir / "missing.zip");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.message, "Unable to open file \"" + (dir / "missing.zip") + "\"");
  // A missing archive reports the ReadDirectory message and is not marked debugOnly.
  EXPECT_FALSE(missing.debugOnly);

  // An archive without .eml members fails too, marked debugOnly, with a message that ends in CRLF
  // and the archive path.
  auto empty = store.LoadFolder(dir / "empty.zip");
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.debugOnly);
  EXPECT_EQ(empty.message, "ERROR: フォルダの存在が確認できません\r\n" + (dir / "empty.zip"));

  EXPECT_EQ(store.CurrentFolder, dir.Path());
  ASSERT_EQ(store.AllItems().size(), 1u);
  EXPECT_EQ(store.AllItems()[0].get(), first);
  EXPECT_EQ(store.Root.Children.size(), 1u);
}

TEST(LoadFolder, ArchiveListsOnlyEmlMembersWithDirectorySizes) {
  TTempFolder dir("zip");
  TFakeArchives archives;
  std::string zip = dir / "2019.zip";
  // Tree file syntax: "<<Z" opens node Z, each line until ">>Z" names an item. x.txt is skipped,
  // and brevilo.txt is read as the tree.
  archives.archives[zip] = {{"x.txt", "text"}, {"y.eml", Message("y", kDate1)}, {"brevilo.txt", "<<Z\r\ny.eml\r\n>>Z\r\n"}};
  TMailStore store;
  store.Archives = &archives;
  auto r = store.LoadFolder(zip);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_TRUE(store.ArchiveMode);
  // In an archive, CurrentFolder is the archive path plus "/", and each item's FileName is that
  // prefix plus the member name.
  EXPECT_EQ(store.CurrentFolder, zip + "/");
  ASSERT_EQ(store.AllItems().size(), 1u);
  EXPECT_EQ(store.AllItems()[0]->FileName, zip + "/y.eml");
  EXPECT_TRUE(store.AllItems()[0]->InArchive);
  // The size comes from the archive directory, that is, the member's byte length.
  EXPECT_EQ(store.AllItems()[0]->FileSize, static_cast<std::int64_t>(Message("y", kDate1).size()));
  ASSERT_NE(store.Root.FindChild("Z"), nullptr);
  EXPECT_GE(archives.releases, 1);
  // Saving the tree inside an archive fails silently and changes nothing on disk.
  store.SaveTree(false);
  // The zip exists only in the fake source, so the file must still be absent: SaveTree did not
  // create it.
  EXPECT_FALSE(std::filesystem::exists(zip));
}

TEST(IdleLoader, BatchesThenSortsByDeliveryAndReappliesSelection) {
  TTempFolder dir("idle");
  // Names sort the other way round from the dates.
  for (int i = 0; i < 30; ++i) {
    char name[32], date[64];
    std::snprintf(name, sizeof name, "m%02d.eml", i);
    // The day is 30 - i, so m00 is delivered on 30 Jan (newest) and m29 on 01 Jan, the opposite of
    // name order.
    std::snprintf(date, sizeof date, "Mon, %02d Jan 2024 10:00:00 +0000", 30 - i);
    dir.Write(name, Message(name, date));
  }
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  // Before headers are read, the order is by name descending.
  EXPECT_EQ(TMailStore::NameOf(*store.AllItems()[0]), "m29.eml");
  // The selection holds both ends of the list and is shown in list order.
  store.Root.AddChild("N")->SetItems({"m00.eml", "m29.eml"});
  store.RefreshSelection(EntryForNode(store.Root.FindChild("N")));
  EXPECT_EQ(ShownNames(store), (Lines{"m29.eml", "m00.eml"}));

  // A light pass reads 5 of 30 items, leaving 25. 5/30 is 16.67%, shown with one decimal as
  // "16.7%".
  auto pass = store.IdlePass(true);
  EXPECT_FALSE(pass.done);
  EXPECT_EQ(store.PendingCount(), 25);  // at most five per light pass
  EXPECT_EQ(pass.statusText, "Loading... 16.7% of 30");
  EXPECT_FALSE(store.UpdateListCounts(0, 1, 2).has_value());

  // A full pass reads up to 17: 25 - 17 leaves 8.
  pass = store.IdlePass(false);
  EXPECT_EQ(store.PendingCount(), 8);  // at most seventeen otherwise
  EXPECT_FALSE(store.AllLoaded());

  // The third pass reads the last 8 and finishes: items are re-sorted by delivery and the
  // selection is re-applied. selectFirstEntry is false here, where an entry is selected, and true
  // in the broken-file test, where none is.
  pass = store.IdlePass(false);
  EXPECT_TRUE(pass.done);
  EXPECT_TRUE(pass.finished);
  EXPECT_FALSE(pass.selectFirstEntry);
  EXPECT_TRUE(store.AllLoaded());
  EXPECT_EQ(store.PendingCount(), 0);
  EXPECT_EQ(TMailStore::NameOf(*store.AllItems()[0]), "m00.eml");  // newest delivery first
  EXPECT_EQ(ShownNames(store), (Lines{"m00.eml", "m29.eml"}));
  // The three numbers are joined by "/", each grouped: 1234567 gives "1,234,567".
  EXPECT_EQ(store.UpdateListCounts(-1, 0, 1234567), "-1/0/1,234,567");
}

TEST(IdleLoader, UnreadableFileIsTriedOnEveryPassAndEqualDatesKeepNameOrder) {
  TTempFolder dir("retry");
  // z.eml sorts first and cannot be read yet; the rest share one delivery date.
  dir.Write("z.eml", "Subject: no blank line yet\r\n");
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "m%02d.eml", i);
    dir.Write(name, Message(name, kDate2));
  }
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  EXPECT_FALSE(store.IdlePass(false).done);
  // "z.eml" sorts first by name and fails; 17 of 41 items are read and 24 stay pending.
  EXPECT_EQ(store.PendingCount(), 41 - 17);
  // Readable before the next pass: that pass reaches it again.
  dir.Write("z.eml", Message("z", kDate1));
  EXPECT_FALSE(store.IdlePass(false).done);
  // Still first because the order changes only when loading finishes, but now it is read.
  EXPECT_EQ(store.AllItems()[0]->LoadState, 1);
  LoadEverything(store);
  EXPECT_TRUE(store.AllLoaded());
  EXPECT_EQ(store.PendingCount(), 0);
  Lines names = AllNames(store);
  // z.eml has kDate1, older than every m file.
  EXPECT_EQ(names.back(), "z.eml");  // the oldest delivery last
  names.pop_back();
  // Read backwards, the names rise, so equal dates keep the name-descending order.
  EXPECT_TRUE(std::is_sorted(names.rbegin(), names.rend()));  // equal dates: still by name, descending
}

TEST(IdleLoader, UnreadableHeadersStayPendingAndEmptyFoldersFinishAtOnce) {
  TTempFolder dir("broken");
  dir.Write("a.eml", Message("a", kDate1));
  // Never becomes readable in this test.
  dir.Write("b.eml", "Subject: no blank line\r\nFrom: x\r\n");
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  // One pass covers both files. It reports done and AllLoaded even though b.eml stays pending.
  auto pass = store.IdlePass(false);
  EXPECT_TRUE(pass.done);
  EXPECT_TRUE(pass.selectFirstEntry);
  EXPECT_TRUE(store.AllLoaded());
  EXPECT_EQ(store.PendingCount(), 1);
  // Loading has ended: the counts describe this folder, broken file included.
  EXPECT_EQ(store.UpdateListCounts(0, 0, 2), "0/0/2");
  // Drawing the row tries again; the file is still unreadable.
  for (size_t row = 0; row < store.ShownItems().size(); ++row) store.LoadShownRow(row);
  EXPECT_EQ(store.PendingCount(), 1);

  // An empty folder has nothing pending, and even a light pass reports done at once.
  TTempFolder none("none");
  ASSERT_TRUE(store.LoadFolder(none.Path()).ok);
  EXPECT_EQ(store.PendingCount(), 0);
  EXPECT_TRUE(store.AllItems().empty());
  EXPECT_TRUE(store.IdlePass(true).done);
  EXPECT_TRUE(store.AllLoaded());
}

TEST(RefreshSelection, NodesRecursionAndOthers) {
  TTempFolder dir("select");
  for (const char* n : {"a.eml", "b.eml", "c.eml", "d.eml", "e.eml"}) dir.Write(n, Message(n, kDate1));
  // Node W holds node Old (with B.EML) and A.eml, followed by a node named "*others". Names differ
  // in case from the files and still match.
  dir.Write("brevilo.txt", "<<W\r\n<<Old\r\nB.EML\r\n>>Old\r\nA.eml\r\n>>W\r\n<<*others\r\n>>*others\r\n");
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  TFilterNode* work = store.Root.FindChild("W");
  ASSERT_NE(work, nullptr);

  store.RefreshSelection(EntryForNode(work));
  // Without Recursive, only W's own item is shown; Old's item is left out.
  EXPECT_EQ(ShownNames(store), Lines{"a.eml"});
  store.Recursive = true;
  store.RefreshSelection(EntryForNode(work));
  // With Recursive, Old's item joins in, and the rows follow list order.
  EXPECT_EQ(ShownNames(store), (Lines{"b.eml", "a.eml"}));

  store.Recursive = false;  // "*others" always looks at the whole tree
  store.RefreshSelection(OthersEntry());
  // The files named in no node.
  EXPECT_EQ(ShownNames(store), (Lines{"e.eml", "d.eml", "c.eml"}));
  store.RefreshSelection(EntryForNode(store.Root.FindChild("*others")));  // a user node of that name
  EXPECT_EQ(ShownNames(store), (Lines{"e.eml", "d.eml", "c.eml"}));

  // The root and no entry at all both show every message.
  store.RefreshSelection(EntryForNode(&store.Root));
  EXPECT_EQ(ShownNames(store).size(), 5u);
  store.RefreshSelection(std::nullopt);
  EXPECT_EQ(ShownNames(store).size(), 5u);

  // A selected node that was deleted since falls back to every message.
  store.RefreshSelection(EntryForNode(work));
  // The store still refers to W as its selected entry; RefreshSelection with no argument
  // re-applies that entry.
  DeleteNode(work);
  store.RefreshSelection();
  EXPECT_EQ(ShownNames(store).size(), 5u);
}

TEST(StoreMessageInFolder, AddsOrReloadsItems) {
  TTempFolder dir("storemsg");
  dir.Write("z.eml", Message("z", kDate1));
  dir.Write("y.eml", Message("y", kDate1));
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  std::map<std::string, std::string> written;
  // Names the file by the first character after "Subject: ". For "!" it returns "*ERROR*: " plus
  // the path and writes nothing.
  store.SaveMessage = [&](std::string_view bytes, const std::string& folder) {
    std::string subject = std::string(bytes.substr(bytes.find("Subject: ") + 9, 1));
    std::string path = folder + subject + ".eml";
    if (subject == "!") return "*ERROR*: " + path;
    WriteFileAtomic(path, bytes);
    return path;
  };

  // Position -1 appends at the end. The new item is read at once (LoadState 1), so pending stays
  // at 2.
  EXPECT_EQ(store.StoreMessageInFolder(Message("n", kDate2), -1), dir / "n.eml");
  EXPECT_EQ(AllNames(store), (Lines{"z.eml", "y.eml", "n.eml"}));
  EXPECT_EQ(store.AllItems().back()->LoadState, 1);
  EXPECT_EQ(store.PendingCount(), 2);

  // Position 1 inserts before y.eml. Position 4 equals the item count and so appends.
  store.StoreMessageInFolder(Message("m", kDate2), 1);
  EXPECT_EQ(AllNames(store), (Lines{"z.eml", "m.eml", "y.eml", "n.eml"}));
  store.StoreMessageInFolder(Message("k", kDate2), 4);
  EXPECT_EQ(AllNames(store).back(), "k.eml");

  // The same name again reloads the existing item.
  TViewItem* z = store.AllItems()[0].get();
  // Same name as z.eml: the existing item is reloaded in place. The count stays at 5 and pending
  // drops from 2 to 1 (only y.eml is left).
  store.StoreMessageInFolder(Message("z", kDate3), 0);
  EXPECT_EQ(store.AllItems().size(), 5u);
  EXPECT_EQ(z->LoadState, 1);
  EXPECT_EQ(store.PendingCount(), 1);

  // An error result comes back as it is, and no item is added.
  EXPECT_EQ(store.StoreMessageInFolder(Message("!", kDate2), -1).substr(0, 1), "*");
  EXPECT_EQ(store.AllItems().size(), 5u);
  EXPECT_EQ(store.ShownItems().size(), 5u);  // each saved file joined the rows shown

  // A file a download wrote on its own thread is listed as it is; one in
  // another folder is not.
  TTempFolder other("storemsg-other");
  other.Write("x.eml", Message("x", kDate2));
  dir.Write("w.eml", Message("w", kDate2));
  // A path outside the current folder is returned but not listed.
  EXPECT_EQ(store.ListSavedFile(other / "x.eml", -1), other / "x.eml");
  EXPECT_EQ(store.AllItems().size(), 5u);
  EXPECT_EQ(store.ListSavedFile(dir / "w.eml", -1), dir / "w.eml");
  EXPECT_EQ(AllNames(store).back(), "w.eml");
}

TEST(SaveTree, PurgeKeepsNamesOfExistingFilesInAnyCase) {
  TTempFolder dir("purge");
  dir.Write("a.eml", Message("a", kDate1));
  dir.Write("B.eml", Message("b", kDate1));
  // A.EML and b.eml match a.eml and B.eml only when case is ignored; gone.eml has no file.
  dir.Write("brevilo.txt", "<<N\r\nA.EML\r\nb.eml\r\ngone.eml\r\n>>N\r\n");
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  // Without purge, all three names are written back.
  store.SaveTree(false);
  TFilterNode unpurged("*all", nullptr);
  ASSERT_TRUE(unpurged.LoadFromFile(dir / "brevilo.txt"));
  EXPECT_EQ(unpurged.FindChild("N")->Items.size(), 3u);

  // Purge drops gone.eml and keeps the other names as the tree spells them.
  store.SaveTree(true);
  TFilterNode purged("*all", nullptr);
  ASSERT_TRUE(purged.LoadFromFile(dir / "brevilo.txt"));
  Lines names;
  purged.FindChild("N")->ItemNames(names);
  EXPECT_EQ(names, (Lines{"A.EML", "b.eml"}));
  EXPECT_EQ(store.Root.FindChild("N")->Items.size(), 3u);  // the tree in memory is untouched
}

TEST(MailStore, RemoveItemsRecountsAndTellsOtherLists) {
  TTempFolder dir("remove");
  for (const char* n : {"a.eml", "b.eml", "c.eml"}) dir.Write(n, Message(n, kDate1));
  TMailStore store;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  // Another list of the items, kept true by the store's news.
  struct TOtherList : IMailStoreObserver {
    std::vector<TViewItem*> items;
    void ItemsRemoved(const std::vector<TViewItem*>& removed) override {
      // Drops every pointer the store reports as removed.
      std::erase_if(items, [&](TViewItem* p) { return std::find(removed.begin(), removed.end(), p) != removed.end(); });
    }
  } others;
  others.items = store.ShownItems();
  store.AddObserver(&others);
  // Reads one item and counts it: pending goes from 3 to 2. In name-descending order that item is
  // c.eml.
  store.LoadItemCounted(store.AllItems()[0].get());
  EXPECT_EQ(store.PendingCount(), 2);
  // Removes c.eml (read) and b.eml (pending), so only a.eml remains pending.
  store.RemoveItems({store.AllItems()[0].get(), store.AllItems()[1].get()});
  EXPECT_EQ(AllNames(store), Lines{"a.eml"});
  EXPECT_EQ(ShownNames(store), Lines{"a.eml"});
  EXPECT_EQ(others.items.size(), 1u);
  store.RemoveObserver(&others);
  EXPECT_EQ(store.PendingCount(), 1);
}

TEST(StoreText, NumberFormat) {
  // FormatGrouped(value, decimals) puts a comma every three digits, rounds to the given decimals
  // (1234567.26 gives ".3") and keeps the sign.
  EXPECT_EQ(FormatGrouped(0, 0), "0");
  EXPECT_EQ(FormatGrouped(999, 0), "999");
  EXPECT_EQ(FormatGrouped(1000, 0), "1,000");
  EXPECT_EQ(FormatGrouped(1234567.26, 1), "1,234,567.3");
  EXPECT_EQ(FormatGrouped(-12345, 0), "-12,345");
}

TEST(LoadFolder, RealZipArchiveLoadsHeadersAndTree) {
  TTempFolder dir("realzip");
  dir.Write("y.eml", Message("inside", kDate2));
  dir.Write("x.txt", "not a message");
  dir.Write("brevilo.txt", "<<Z\r\ny.eml\r\n>>Z\r\n");
  std::string zip = dir / "box.zip";
  std::string cmd = "cd '" + dir.Path() + "' && zip -q box.zip y.eml x.txt brevilo.txt";
  // Builds a real archive with the zip command, which must be on the PATH for this test.
  ASSERT_EQ(std::system(cmd.c_str()), 0);

  TZipArchiveSource archives;
  archives.InstallViewItemHook();
  TMailStore store;
  store.Archives = &archives;
  ASSERT_TRUE(store.LoadFolder(zip).ok);
  ASSERT_EQ(AllNames(store), Lines{"y.eml"});
  LoadEverything(store);
  EXPECT_EQ(store.AllItems()[0]->Subject, "inside");
  EXPECT_EQ(store.PendingCount(), 0);
  store.RefreshSelection(EntryForNode(store.Root.FindChild("Z")));
  EXPECT_EQ(ShownNames(store), Lines{"y.eml"});

  TFilterNode tree("*all", nullptr);
  // Reads a tree straight from "archive/member"; a member that is not there gives false.
  EXPECT_TRUE(tree.LoadFromArchiveMember(zip + "/brevilo.txt"));
  EXPECT_NE(tree.FindChild("Z"), nullptr);
  EXPECT_FALSE(tree.LoadFromArchiveMember(zip + "/missing.txt"));
  // ArchiveHeaderReader is static and shared by all items. It is cleared so that later tests do
  // not read through a source that is about to be destroyed.
  TViewItem::ArchiveHeaderReader = nullptr;
}
