#include "store/RowCache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "mail/AtomicFile.h"
#include "mail/HeaderRewrite.h"
#include "store/MailStore.h"
#include "store/RowCacheStream.h"
#include "store/StoreFixture.h"

using namespace brevilo;
using brevilo::testing::ItemRows;
using brevilo::testing::Message;
using brevilo::testing::TScratchDir;
using brevilo::testing::TTempFolder;
namespace fs = std::filesystem;

namespace {


std::vector<std::string> Order(const TMailStore& store) {
  std::vector<std::string> names;
  for (const TViewItem* item : store.ShownItems()) names.emplace_back(TMailStore::NameOf(*item));
  return names;
}

void LoadEverything(TMailStore& store) {
  for (int i = 0; i < 1000 && !store.IdlePass(false).done; ++i) {
  }
}

void SetWriteTime(const std::string& path, std::int64_t ns) {
  timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::int64_t WriteTime(const std::string& path) {
  TFileStamp s;
  EXPECT_TRUE(StampOfFile(path, s));
  return s.mtimeNs;
}

// A small folder of Japanese mail and the data folder its cache goes to.
class RowCacheTest : public ::testing::Test {
 protected:
  TTempFolder mail{"rowcache"};
  TScratchDir data{"rowcache_data"};

  void SetUp() override {
    mail.Write("2401a.eml",
               Message("=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?=", "Mon, 01 Jan 2024 10:00:00 +0900",
                       "Cc: =?UTF-8?B?5bGx55Sw?= <yamada@example.jp>\r\nX-Priority: 1\r\nMemo: ToDo: 返事\r\n"));
    mail.Write("2402b.eml", Message("=?UTF-8?Q?=E4=BC=9A=E8=AD=B0?= notes", "Fri, 02 Feb 2024 09:30:00 +0900",
                                    "UnOpened: Yes\r\nReply-To: =?UTF-8?B?5bGx55Sw?= <r@example.jp>\r\n"
                                    "In-Reply-To: <1@example.jp>\r\nMessage-Id: <2@example.jp>\r\n"
                                    "Content-Type: text/plain;\r\n charset=UTF-8\r\nStatus: RO\r\n"));
    mail.Write("2403c.eml",
               Message("=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= plain", "Sun, 03 Mar 2024 08:00:00 +0900",
                       "Received: from mx by here; Sun, 03 Mar 2024 08:05:00 +0900\r\n"
                       "Sender: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <s@example.jp>\r\n"));
    mail.Write("short.eml", "Subject: two\r\n\r\nbody\r\n");  // never loads: not cached
  }

  std::string CachePath() const {
    return RowCachePath(data / "rowcache", fs::canonical(mail.Path()).string());
  }

  // Opens the folder like the main window (a fresh store each time); returns
  // how many headers were still to read right after the listing.
  long Open(TMailStore& store) {
    store.RowCacheFolder = data / "rowcache";
    EXPECT_TRUE(store.LoadFolder(mail.Path()).ok);
    const long pending = store.PendingCount();
    LoadEverything(store);
    return pending;
  }

  std::map<std::string, std::string> ColdRows() {
    TMailStore store;
    EXPECT_TRUE(store.LoadFolder(mail.Path()).ok);
    LoadEverything(store);
    return ItemRows(store);
  }
};

}  // namespace

TEST_F(RowCacheTest, SecondOpenTakesEveryRowFromTheCacheUnchanged) {
  std::map<std::string, std::string> cold;
  std::vector<std::string> coldOrder;
  {
    TMailStore store;
    EXPECT_EQ(Open(store), 4);
    cold = ItemRows(store);
    coldOrder = Order(store);
  }
  EXPECT_EQ(cold, ColdRows());  // a store without cache reads the same
  EXPECT_NE(cold["2401a.eml"].find("|日本語|"), std::string::npos) << cold["2401a.eml"];
  EXPECT_NE(cold["2402b.eml"].find("|会議 notes|"), std::string::npos) << cold["2402b.eml"];
  ASSERT_TRUE(fs::exists(CachePath()));
  EXPECT_EQ(fs::status(data / "rowcache").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::path(CachePath()).filename().string().size(), 64u + 5u);  // sha-256 hex + ".rows"

  TMailStore again;
  EXPECT_EQ(Open(again), 1);  // only the file whose header never loads
  EXPECT_EQ(ItemRows(again), cold);
  EXPECT_EQ(Order(again), coldOrder);
  EXPECT_TRUE(again.AllLoaded());
}

TEST_F(RowCacheTest, ChangedFilesAreReadAgain) {
  // Each change keeps the name; the row must come from the new text.
  const std::string path = mail / "2401a.eml";
  std::string original;
  ASSERT_TRUE(ReadWholeFile(path, original));
  // The same bytes with one field changed in place, so the size stays.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string b = original;
    b.replace(b.find(from), from.size(), to);
    return b;
  };
  const std::map<std::string, std::function<void(std::int64_t oldTime)>> changes = {
      {"same size, newer write time",
       [&](std::int64_t t) {
         mail.Write("2401a.eml", edited("ToDo: ", "Done: "));
         SetWriteTime(path, t + 60'000'000'000);
       }},
      {"same write time, other size",
       [&](std::int64_t t) {
         mail.Write("2401a.eml", edited("X-Priority: 1\r\n", ""));
         SetWriteTime(path, t);
       }},
      {"same size and write time, rewritten in place",
       [&](std::int64_t t) {
         mail.Write("2401a.eml", edited("X-Priority: 1", "X-Priority: 3"));
         SetWriteTime(path, t);
       }},
      {"same size and write time, replaced by rename",
       [&](std::int64_t t) {
         ASSERT_TRUE(WriteFileAtomic(path, edited("X-Priority: 1", "X-Priority: 3")));
         SetWriteTime(path, t);
       }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    mail.Write("2401a.eml", original);
    { TMailStore warm; Open(warm); }
    { TMailStore cached; EXPECT_EQ(Open(cached), 1); }  // everything but short.eml cached

    change(WriteTime(path));
    TMailStore store;
    EXPECT_EQ(Open(store), 2);
    EXPECT_EQ(ItemRows(store), ColdRows());
    TMailStore after;  // the new version is cached in turn
    EXPECT_EQ(Open(after), 1);
    EXPECT_EQ(ItemRows(after), ItemRows(store));
  }
}

TEST_F(RowCacheTest, AddedFilesAreReadAndRemovedFilesDropOut) {
  { TMailStore first; Open(first); }
  mail.Write("2404d.eml", Message("added", "Mon, 01 Apr 2024 10:00:00 +0900"));
  fs::remove(mail / "2402b.eml");

  TMailStore store;
  EXPECT_EQ(Open(store), 2);  // the added file and short.eml
  auto rows = ItemRows(store);
  EXPECT_EQ(rows, ColdRows());
  EXPECT_EQ(rows.count("2402b.eml"), 0u);
  EXPECT_NE(rows["2404d.eml"].find("|added|"), std::string::npos);

  // A message removed through the store leaves the cache too.
  TViewItem* gone = nullptr;
  for (const auto& item : store.AllItems())
    if (TMailStore::NameOf(*item) == "2403c.eml") gone = item.get();
  ASSERT_NE(gone, nullptr);
  fs::remove(mail / "2403c.eml");
  store.RemoveItems({gone});
  ASSERT_TRUE(store.LoadFolder(mail.Path()).ok);  // switching writes the cache

  TRowCache cache;
  ASSERT_TRUE(cache.Load(CachePath(), fs::canonical(mail.Path()).string()));
  std::vector<std::string> names;
  for (const auto& [name, stamp] : cache.Rows()) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2401a.eml", "2404d.eml"}));
}

TEST_F(RowCacheTest, UnusableCacheIsIgnoredAndReplaced) {
  const auto cold = ColdRows();
  std::string good;
  { TMailStore first; Open(first); }
  ASSERT_TRUE(ReadWholeFile(CachePath(), good));

  auto withCrc = [](std::string body) {
    body.resize(body.size() - 4);
    const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    for (int i = 0; i < 4; ++i) body += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return body;
  };
  // A cache written for another folder, taken from a second data set.
  TTempFolder other("rowcache_other");
  other.Write("2401a.eml", Message("other folder", "Mon, 01 Jan 2024 10:00:00 +0900"));
  std::string foreign;
  {
    TMailStore store;
    store.RowCacheFolder = data / "rowcache";
    ASSERT_TRUE(store.LoadFolder(other.Path()).ok);
    LoadEverything(store);
  }
  ASSERT_TRUE(ReadWholeFile(RowCachePath(data / "rowcache", fs::canonical(other.Path()).string()), foreign));

  const std::map<std::string, std::string> broken = {
      {"empty", ""},
      {"truncated", good.substr(0, good.size() / 2)},
      {"one byte short", good.substr(0, good.size() - 1)},
      {"a flipped byte", [&] { std::string b = good; b[b.size() / 2] ^= 0x20; return b; }()},
      {"another version", [&] { std::string b = good; b[8] = 99; return withCrc(b); }()},
      {"a row count too high", [&] {
         std::string b = good;
         const size_t at = 8 + 4 + 4 + fs::canonical(mail.Path()).string().size();
         b[at] = static_cast<char>(b[at] + 1);
         return withCrc(b);
       }()},
      {"a text length past the end", [&] {
         std::string b = good;
         const size_t at = 8 + 4 + 4 + fs::canonical(mail.Path()).string().size() + 4;
         b[at + 3] = '\x7f';  // the first file name's length
         return withCrc(b);
       }()},
      {"another folder", foreign},
      {"not a cache", "BRVLROWS garbage that is not a row cache at all"},
  };
  for (const auto& [what, bytes] : broken) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(WriteFileAtomic(CachePath(), bytes));
    TRowCache parsed;
    EXPECT_FALSE(parsed.Parse(bytes, fs::canonical(mail.Path()).string()));
    EXPECT_EQ(parsed.Size(), 0u);

    TMailStore store;
    EXPECT_EQ(Open(store), 4);  // every header read from its file
    EXPECT_EQ(ItemRows(store), cold);
  }
  TMailStore store;  // the last open wrote a good cache again
  EXPECT_EQ(Open(store), 1);

  // Deleting the whole cache folder is harmless.
  fs::remove_all(data / "rowcache");
  TMailStore fresh;
  EXPECT_EQ(Open(fresh), 4);
  EXPECT_EQ(ItemRows(fresh), cold);
}

TEST_F(RowCacheTest, ReloadAndSavedMessagesKeepTheCacheTrue) {
  TMailStore store;
  Open(store);
  // A header changed through the program's own rewrite, then a reload (F5).
  TViewItem* item = nullptr;
  for (const auto& p : store.AllItems())
    if (TMailStore::NameOf(*p) == "2402b.eml") item = p.get();
  ASSERT_NE(item, nullptr);
  ASSERT_TRUE(RewriteHeaderField(item->FileName, "Memo:", "later", false, item->DeliveredDate));
  item->Memo = "later";
  ASSERT_TRUE(store.LoadFolder(mail.Path()).ok);
  EXPECT_EQ(store.PendingCount(), 2);  // the rewritten file and short.eml
  LoadEverything(store);
  EXPECT_EQ(ItemRows(store), ColdRows());

  // No cache for a store without a cache folder, and none written by it.
  fs::remove_all(data / "rowcache");
  TMailStore plain;
  ASSERT_TRUE(plain.LoadFolder(mail.Path()).ok);
  LoadEverything(plain);
  EXPECT_FALSE(fs::exists(data / "rowcache"));
}

TEST_F(RowCacheTest, CachesOfFoldersNotOpenedForLongOrPastTheLimitAreRemoved) {
  const fs::path folder = data / "rowcache";
  {
    TMailStore store;
    Open(store);
  }
  const std::int64_t day = std::int64_t{24} * 60 * 60 * 1000000000;
  const std::int64_t now = static_cast<std::int64_t>(time(nullptr)) * 1000000000;
  SetWriteTime(CachePath(), now - (kRowCacheKeepDays + 5) * day);  // old, but its folder is opened now
  const auto other = [&](int i) {
    char name[80];
    std::snprintf(name, sizeof name, "%064x.rows", i);
    return (folder / name).string();
  };
  // One more than the limit, the first past the age, each a minute newer than the one before.
  for (int i = 0; i <= static_cast<int>(kMaxRowCaches); ++i) {
    { std::ofstream(other(i)) << "x"; }
    SetWriteTime(other(i), now - 2 * day + i * std::int64_t{60} * 1000000000);
  }
  SetWriteTime(other(0), now - (kRowCacheKeepDays + 1) * day);
  const std::string notACache = (folder / "notes.txt").string();
  { std::ofstream(notACache) << "kept"; }
  SetWriteTime(notACache, now - 400 * day);

  TMailStore store;
  EXPECT_EQ(Open(store), 1);  // the old cache was still read
  EXPECT_TRUE(fs::exists(CachePath()));
  EXPECT_GT(WriteTime(CachePath()), now - day);  // and marked as opened
  EXPECT_FALSE(fs::exists(other(0)));  // too old
  EXPECT_FALSE(fs::exists(other(1)));  // the oldest past the limit
  EXPECT_TRUE(fs::exists(other(2)));
  EXPECT_TRUE(fs::exists(other(static_cast<int>(kMaxRowCaches))));
  EXPECT_TRUE(fs::exists(notACache));
}

// A large folder's cache is written while its rows are encoded, in pieces, by
// a thread of its own; the file must be the very bytes of the whole encoding.
// Rows of a made-up folder, enough to fill many pages.
struct TManyRows {
  static constexpr int kCount = 3000;
  const std::string folder = "/mail/inbox/";
  std::vector<TViewItem> items;
  TManyRows() {
    for (int i = 0; i < kCount; ++i) {
      TViewItem& item = items.emplace_back(folder + Name(i));
      item.LoadState = 1;
      item.Priority = i % 5;
      item.DeliveredDate = 45000.5 + i;
      const std::string subject = "件名 " + std::to_string(i), from = "\"a" + std::to_string(i) + "@example.jp\"";
      std::string_view texts[TViewItem::TextFieldCount] = {};
      texts[9] = subject;  // Subject
      texts[3] = from;     // From
      item.SetTexts(texts);
    }
  }
  static std::string Name(int i) { return "m" + std::to_string(i) + ".eml"; }
  static TFileStamp Stamp(int i) { return {1000 + i, 7, 8, static_cast<std::uint64_t>(i)}; }
  void EncodeInto(TRowCacheEncoder& encoder, const std::function<void()>& everyRow = [] {}) const {
    for (int i = 0; i < kCount; ++i) {
      encoder.Add(Name(i), Stamp(i), items[static_cast<size_t>(i)]);
      everyRow();
    }
  }
};

TEST(RowCacheStream, PiecesWrittenOnAThreadMakeTheSameFileAndAnAbandonedOneNone) {
  TScratchDir dir{"rowcache_stream"};
  const TManyRows rows;
  const std::string& folder = rows.folder;
  auto encodeInto = [&](TRowCacheEncoder& encoder, const std::function<void()>& everyRow) {
    rows.EncodeInto(encoder, everyRow);
  };
  TRowCacheEncoder whole(folder);
  encodeInto(whole, [] {});
  const std::string expected = whole.Finish();

  for (bool abandon : {false, true}) {
    SCOPED_TRACE(abandon ? "abandoned" : "finished");
    const std::string path = (dir.Path() / "cache" / (abandon ? "b.rows" : "a.rows")).string();
    TRowCacheEncoder encoder(folder);
    TRowCacheStream stream;
    bool ok = false;
    std::thread writer([&] { ok = stream.Run(path, encoder.HeaderSize()); });
    encodeInto(encoder, [&] {
      if (encoder.BufferedBytes() >= 4096) stream.Push(encoder.TakeBytes());  // many small pieces
    });
    if (abandon) {
      stream.Abandon();
    } else {
      stream.Push(encoder.TakeBytes());
      stream.Finish(encoder.FinalHeader());
    }
    writer.join();
    EXPECT_TRUE(ok);
    if (abandon) {
      EXPECT_FALSE(fs::exists(path));
    } else {
      std::string written;
      ASSERT_TRUE(ReadWholeFile(path, written));
      EXPECT_EQ(written, expected);
      TRowCache cache;
      EXPECT_TRUE(cache.Load(path, folder));
      EXPECT_EQ(cache.Size(), 3000u);
    }
  }
  // Nothing but the finished cache is left in its folder (no temporary file).
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.Path() / "cache")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1u);
}

// Rows asked for in the cache's order give back the pages well behind them;
// a row asked for later from a page given back is a miss, never zeros.
TEST(RowCacheDropBehind, RowsInOrderAllHitAndARowFromAPageGivenBackMisses) {
  const TManyRows rows;
  TRowCacheEncoder encoder(rows.folder);
  rows.EncodeInto(encoder);
  TRowCache cache;
  ASSERT_TRUE(cache.Parse(encoder.Finish(), rows.folder));
  cache.SetDropBehind(0, 16 * 1024);
  for (int i = 0; i < TManyRows::kCount; ++i) {
    TViewItem item(rows.folder + TManyRows::Name(i));
    ASSERT_TRUE(cache.Fill(TManyRows::Name(i), TManyRows::Stamp(i), item)) << i;
    EXPECT_EQ(item.Subject, rows.items[static_cast<size_t>(i)].Subject);
    EXPECT_EQ(item.Priority, i % 5);
    if (i % 256 == 255) cache.DropBehind();
  }
  TViewItem early(rows.folder + TManyRows::Name(0));
  EXPECT_FALSE(cache.Fill(TManyRows::Name(0), TManyRows::Stamp(0), early));
  EXPECT_EQ(early.LoadState, 0);
  EXPECT_TRUE(early.Subject.empty());
  TViewItem late(rows.folder + TManyRows::Name(TManyRows::kCount - 1));
  EXPECT_TRUE(cache.Fill(TManyRows::Name(TManyRows::kCount - 1), TManyRows::Stamp(TManyRows::kCount - 1), late));
  EXPECT_LT(cache.Rows().size(), static_cast<size_t>(TManyRows::kCount));  // the dropped rows are not listed
}
