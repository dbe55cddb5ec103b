// Headers read by the background loader: the same items as the load on the
// UI thread, whatever the store does to its items while the workers run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include "mail/TextCompare.h"
#include "store/MailStore.h"
#include "store/StoreFixture.h"

using namespace brevilo;
using brevilo::testing::ItemRows;
using brevilo::testing::Message;
using brevilo::testing::TTempFolder;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Order(TMailStore& store) {
  std::vector<std::string> names;
  for (const auto& item : store.AllItems()) names.emplace_back(TMailStore::NameOf(*item));
  return names;
}

long Unloaded(TMailStore& store) {
  return static_cast<long>(std::count_if(store.AllItems().begin(), store.AllItems().end(),
                                         [](const auto& item) { return item->LoadState == 0; }));
}

// Drives the store as the command line does: passes, waiting for the workers
// whenever they have nothing ready.
void LoadInBackground(TMailStore& store, bool light = false) {
  for (int i = 0; i < 100000; ++i) {
    const TIdlePassResult pass = store.IdlePass(light);
    if (pass.done) return;
    if (pass.waiting) store.WaitForLoader();
  }
  ADD_FAILURE() << "loading never ended";
}

void LoadOnThisThread(TMailStore& store) {
  for (int i = 0; i < 100000 && !store.IdlePass(false).done; ++i) {
  }
}

std::string Name(int i) {
  char name[48];
  std::snprintf(name, sizeof name, "2024%04d.120000.m%04d.eml", 1231 - i % 1000, i);
  return name;
}

// A folder of n messages with the header shapes the decoder cares about
// (encoded words, Received dates, priorities, marks, folded lines) and two
// files whose header cannot be read.
void WriteFolder(const TTempFolder& dir, int n) {
  for (int i = 0; i < n; ++i) {
    char date[64];
    std::snprintf(date, sizeof date, "Mon, %02d Jan 2024 %02d:%02d:00 +0900", 1 + i % 28, i % 24, i % 60);
    std::string extra;
    if (i % 3 == 0) extra += "Received: from mx by here; Tue, 02 Jan 2024 10:" + std::to_string(10 + i % 50) + ":00 +0000\r\n";
    if (i % 4 == 0) extra += "X-Priority: 1\r\nUnOpened: Yes\r\nMemo: ToDo: " + std::to_string(i) + "\r\n";
    if (i % 5 == 0) extra += "Cc: =?UTF-8?B?5bGx55Sw?= <c@example.jp>,\r\n d@example.jp\r\nReply-To: r@example.jp\r\n";
    if (i % 7 == 0) extra += "Sender: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <s@example.jp>\r\nIn-Reply-To: <p@x>\r\n";
    const std::string subject = i % 2 ? "=?UTF-8?B?5pel5pys6Kqe?= " + std::to_string(i) : "plain " + std::to_string(i);
    dir.Write(Name(i), Message(subject, date, "Message-Id: <" + std::to_string(i) + "@x>\r\n" + extra));
  }
  dir.Write("20991231.000000.broken.eml", "Subject: no blank line\r\n");
  dir.Write("20000101.000000.short.eml", "Subject: two\r\n\r\nbody\r\n");
}

}  // namespace

TEST(BackgroundLoad, SameItemsAsTheLoadOnTheUiThread) {
  TTempFolder dir("bg_same");
  WriteFolder(dir, 600);
  TMailStore alone;
  ASSERT_TRUE(alone.LoadFolder(dir.Path()).ok);
  LoadOnThisThread(alone);

  for (const bool light : {false, true}) {
    SCOPED_TRACE(light ? "light" : "all cores");
    TMailStore store;
    store.BackgroundLoad = true;
    store.BackgroundWorkers = light ? 0 : 3;
    ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
    LoadInBackground(store, light);
    EXPECT_TRUE(store.AllLoaded());
    EXPECT_EQ(ItemRows(store), ItemRows(alone));
    EXPECT_EQ(Order(store), Order(alone));
    // The two unreadable files stay pending, counted, listed by name.
    EXPECT_EQ(store.PendingCount(), 2);
    EXPECT_EQ(Unloaded(store), 2);
    EXPECT_EQ(store.ShownItems().size(), 602u);
  }
}

TEST(BackgroundLoad, UnreadableFileIsTriedAgainAfterTheWorkers) {
  TTempFolder dir("bg_retry");
  WriteFolder(dir, 50);
  TMailStore store;
  store.BackgroundLoad = true;
  store.BackgroundWorkers = 1;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  // The worker reads the broken file first (newest name) and fails; it is
  // mended before any pass has taken that result.
  store.IdlePass(false);  // starts the worker
  store.WaitForLoader();
  dir.Write("20991231.000000.broken.eml", Message("mended", "Mon, 01 Jan 2024 00:00:00 +0000"));
  LoadInBackground(store);
  EXPECT_TRUE(store.AllLoaded());
  EXPECT_EQ(store.PendingCount(), 1);
  const auto rows = ItemRows(store);
  EXPECT_NE(rows.at("20991231.000000.broken.eml").find("|mended|"), std::string::npos);
}

TEST(BackgroundLoad, ItemsChangedWhileTheWorkersRun) {
  TTempFolder dir("bg_change");
  WriteFolder(dir, 3000);
  TMailStore store;
  store.BackgroundLoad = true;
  store.BackgroundWorkers = 2;
  // Messages "saved" by another window replace the file of an existing item.
  const std::string replaced = Name(2999);  // near the end: the workers reach it late
  store.SaveMessage = [&](std::string_view bytes, const std::string& folder) {
    dir.Write(replaced, std::string(bytes));
    return folder + replaced;
  };
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  store.FinishListing();
  store.IdlePass(false);  // starts the workers

  // Remove a spread of items, draw some rows, and reload a saved message,
  // all while the workers still read.
  std::vector<TViewItem*> gone;
  for (size_t i = 0; i < store.AllItems().size(); i += 7) gone.push_back(store.AllItems()[i].get());
  std::set<std::string> goneNames;
  for (const TViewItem* item : gone) goneNames.emplace(TMailStore::NameOf(*item));
  store.RemoveItems(gone);
  for (size_t row = store.ShownItems().size() / 2; row < store.ShownItems().size() / 2 + 40; ++row)
    store.LoadShownRow(row);
  store.StoreMessageInFolder(Message("saved again", "Fri, 05 Jan 2024 00:00:00 +0000"), -1);
  store.ResortAllByDate();  // reordered: the workers' results still find their items
  LoadInBackground(store);

  EXPECT_TRUE(store.AllLoaded());
  EXPECT_EQ(store.PendingCount(), Unloaded(store));
  EXPECT_EQ(store.AllItems().size(), 3002 - gone.size());
  for (const auto& item : store.AllItems()) EXPECT_EQ(goneNames.count(std::string(TMailStore::NameOf(*item))), 0u);
  const auto rows = ItemRows(store);
  if (!goneNames.count(replaced)) {
    EXPECT_NE(rows.at(replaced).find("|saved again|"), std::string::npos);
  }
  for (const auto& [name, row] : rows) {
    if (name != replaced) {
      EXPECT_EQ(row.find("saved again"), std::string::npos) << name;
    }
  }
}

TEST(BackgroundLoad, ReopenOrDestroyWhileTheWorkersRun) {
  TTempFolder big("bg_big");
  WriteFolder(big, 3000);
  TTempFolder small("bg_small");
  WriteFolder(small, 20);
  {
    TMailStore store;
    store.BackgroundLoad = true;
    ASSERT_TRUE(store.LoadFolder(big.Path()).ok);
    store.FinishListing();
    store.IdlePass(false);
    // Another folder opens while the first is read: only its own items count.
    ASSERT_TRUE(store.LoadFolder(small.Path()).ok);
    LoadInBackground(store);
    EXPECT_EQ(store.AllItems().size(), 22u);
    EXPECT_EQ(store.PendingCount(), 2);
    for (const auto& item : store.AllItems()) EXPECT_EQ(item->FileName.rfind(small.Path(), 0), 0u);
    ASSERT_TRUE(store.LoadFolder(big.Path()).ok);
    store.FinishListing();
    store.IdlePass(false);
  }  // destroyed with its workers still reading: they are stopped first
}

TEST(BackgroundLoad, RowCacheIsWrittenAndTakenByTheNextOpen) {
  TTempFolder dir("bg_cache");
  WriteFolder(dir, 300);
  std::map<std::string, std::string> cold;
  {
    TMailStore store;
    ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
    LoadOnThisThread(store);
    cold = ItemRows(store);
  }
  // The store closes when loading has ended, or as soon as every header is
  // read (the end of loading still under way), or after items were removed then.
  enum TClose { Loaded, AllRead, RemovedWhenAllRead };
  for (const TClose close : {Loaded, AllRead, RemovedWhenAllRead}) {
    SCOPED_TRACE(close);
    TTempFolder data("bg_cache_data");
    {
      TMailStore store;
      store.BackgroundLoad = true;
      store.RowCacheFolder = data / "rowcache";
      ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
      for (int i = 0; i < 100000; ++i) {
        const TIdlePassResult pass = store.IdlePass(false);
        // Checked first: the pass that reads the last header may also end
        // the loading (the cache written) when the machine is quick.
        if (close != Loaded && store.PendingCount() == 2) {
          if (close == RemovedWhenAllRead) store.RemoveItems({store.AllItems()[5].get(), store.AllItems()[9].get()});
          break;
        }
        if (pass.done) break;
        if (pass.waiting) store.WaitForLoader();
      }
    }
    TMailStore again;
    again.BackgroundLoad = true;
    again.RowCacheFolder = data / "rowcache";
    ASSERT_TRUE(again.LoadFolder(dir.Path()).ok);
    // Every readable row came from the cache (a removed item's file is still there).
    EXPECT_EQ(again.PendingCount(), close == RemovedWhenAllRead ? 4 : 2);
    LoadInBackground(again);
    EXPECT_EQ(ItemRows(again), cold);
  }
}

TEST(BackgroundLoad, LargeFolderReadsItsRowCacheOnAThreadWhileRowsAreDrawn) {
  // Past the first screens of rows, so that the cache is read on its own
  // thread while the window draws rows and runs passes.
  TTempFolder dir("bg_cache_large");
  WriteFolder(dir, 2600);
  TTempFolder small("bg_cache_small");
  WriteFolder(small, 20);
  TTempFolder data("bg_cache_large_data");
  std::map<std::string, std::string> cold;
  {
    TMailStore store;
    store.BackgroundLoad = true;
    store.RowCacheFolder = data / "rowcache";
    ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
    LoadInBackground(store);
    cold = ItemRows(store);
  }
  std::atomic<int> calls{0};
  TMailStore store;
  store.BackgroundLoad = true;
  store.RowCacheFolder = data / "rowcache";
  store.LoaderReady = [&calls] { ++calls; };
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  for (size_t row = 0; row < 40; ++row) store.LoadShownRow(row);
  store.IdlePass(false);
  store.WaitForLoader();
  EXPECT_GE(calls.load(), 1);
  store.FinishListing();
  // Every row not drawn came from the cache; only the two unreadable files wait.
  EXPECT_EQ(store.PendingCount(), 2);
  LoadInBackground(store);
  EXPECT_EQ(ItemRows(store), cold);

  // Another folder, or the end of the store, while the cache is still being read.
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
  ASSERT_TRUE(store.LoadFolder(small.Path()).ok);
  LoadInBackground(store);
  EXPECT_EQ(store.AllItems().size(), 22u);
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);
}
