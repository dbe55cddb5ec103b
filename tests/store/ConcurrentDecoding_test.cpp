// The charset table is reloaded and messages are opened on other threads while
// the background loader decodes a large folder: every header still decodes
// with a whole table. Run under ThreadSanitizer too (scripts/test.sh).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mail/AtomicFile.h"
#include "mail/DecodingContext.h"
#include "mail/MimePart.h"
#include "mail/ViewItem.h"
#include "store/MailStore.h"
#include "store/StoreFixture.h"

using namespace brevilo;
using brevilo::testing::Message;
using brevilo::testing::TTempFolder;

namespace {

constexpr int kMessages = 2000;
const std::string kHello = "Привет";                       // "\xCF\xF0\xE8\xE2\xE5\xF2" in code page 1251
const std::string kHelloWord = "=?x-user?B?z/Do4uXy?=";   // known only to the user's table

std::string Name(int i) { return "20240101.1200" + std::to_string(10 + i % 50) + ".m" + std::to_string(i) + ".eml"; }

void WriteFolder(const TTempFolder& dir) {
  for (int i = 0; i < kMessages; ++i)
    dir.Write(Name(i), Message(kHelloWord + " " + std::to_string(i), "Mon, 01 Jan 2024 12:00:00 +0900",
                               "Content-Type: text/plain; charset=x-user\r\n", "\xCF\xF0\xE8\xE2\xE5\xF2\r\n"));
}

}  // namespace

TEST(ConcurrentDecoding, LoadDecodesWithWholeTablesWhileTheTableIsReloadedAndMessagesOpened) {
  TTempFolder dir("concurrent_decoding");
  WriteFolder(dir);
  TTempFolder data("concurrent_decoding_data");
  // Every table the reloads publish maps the charset the same way, so that each
  // header has one right text whichever table it met.
  ASSERT_TRUE(WriteFileAtomic(data / "CharSetCodePage.ini", "[CharSet]\r\nx-user=1251\r\nx-other=932\r\n"));
  const std::vector<std::string> lines = {"x-second=20866", "x-user=1251"};
  PublishDecodingContext(ReadDecodingContext(data.Path()));

  TMailStore store;
  store.BackgroundLoad = true;
  store.BackgroundWorkers = 3;
  ASSERT_TRUE(store.LoadFolder(dir.Path()).ok);

  std::atomic<bool> loading{true};
  std::atomic<int> reloads{0}, opened{0}, wrong{0};
  // As the reader does when it is shown: read the settings, publish them whole.
  std::thread reloader([&] {
    for (int i = 0; loading || i < 20; ++i) {
      PublishDecodingContext(i % 2 ? MakeDecodingContext(lines) : ReadDecodingContext(data.Path()));
      ++reloads;
    }
  });
  // As the reader does when a message is opened: its parts and its header.
  std::thread opener([&] {
    for (int i = 0; loading || i < 20; ++i) {
      const std::string path = dir / Name(i * 7 % kMessages);
      if (MessageTextOfFile(path) != kHello + "\r\n") ++wrong;
      TViewItem item(path);
      if (!item.Load(true) || !item.Subject.view().starts_with(kHello + " ")) ++wrong;
      ++opened;
    }
  });
  for (int i = 0; i < 1000000; ++i) {
    const TIdlePassResult pass = store.IdlePass(false);
    if (pass.done) break;
    if (pass.waiting) store.WaitForLoader();
  }
  loading = false;
  reloader.join();
  opener.join();
  PublishDecodingContext(nullptr);

  EXPECT_TRUE(store.AllLoaded());
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(reloads, 0);
  EXPECT_GT(opened, 0);
  ASSERT_EQ(store.AllItems().size(), size_t{kMessages});
  int right = 0;
  for (const auto& item : store.AllItems()) right += item->Subject.view().starts_with(kHello + " ");
  EXPECT_EQ(right, kMessages);
}
