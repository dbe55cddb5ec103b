// Loading the view items of a generated mail folder: header read, field
// decoding and the time-stamp update, one TViewItem per message.
//   viewitem_bench [--benchmark_filter=...]   (folder size: BREVILO_BENCH_MAILS, default 20000)
#include <benchmark/benchmark.h>

#include "ResidentMemory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "mail/FileUtilsTov.h"
#include "mail/ViewItem.h"

namespace fs = std::filesystem;
using namespace brevilo;

namespace {

// Message i is made in CRLF form, and its optional headers depend on i: Cc when i is a multiple of
// 3, In-Reply-To when i is odd, X-Priority for multiples of 5 and Memo for multiples of 7. For i =
// 0 the date is "Tue, 1 Apr 2024 00:00:00 +0900", since 1 + 0 % 28 is 1 and an even i picks April.
std::string MessageText(int i) {
  char date[64];
  std::snprintf(date, sizeof date, "%s, %d %s 2024 %02d:%02d:%02d +0900", "Tue", 1 + i % 28,
                (i % 2) ? "Mar" : "Apr", i % 24, i % 60, (i * 7) % 60);
  std::string text;
  text += "Return-Path: <sender" + std::to_string(i % 97) + "@example.jp>\r\n";
  // This Received header is folded over tab-indented continuation lines.
  text += "Received: from mx1.example.jp (mx1.example.jp [192.0.2.1])\r\n\tby mail.example.net with ESMTPS id x" +
          std::to_string(i) + "\r\n\tfor <user@example.net>; " + date + "\r\n";
  text += "Received: from localhost by mx1.example.jp; " + std::string(date) + "\r\n";
  text += "Date: " + std::string(date) + "\r\n";
  // The From and Subject fields use encoded words, so loading a message also has to decode them.
  text += "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <sender" + std::to_string(i % 97) + "@example.jp>\r\n";
  text += "To: user@example.net, \"Other, Person\" <other@example.net>\r\n";
  if (i % 3 == 0) text += "Cc: =?UTF-8?B?5bGx55Sw?= <yamada@example.com>\r\n";
  // Two encoded words sit next to each other here, one in B form and one in Q form.
  text += "Subject: =?UTF-8?B?5pel5pys6Kqe44Gu5Lu25ZCN?= =?UTF-8?Q?_number_" + std::to_string(i) + "?=\r\n";
  text += "Message-Id: <" + std::to_string(i) + ".abcdef@example.jp>\r\n";
  if (i % 2) text += "In-Reply-To: <" + std::to_string(i - 1) + ".abcdef@example.jp>\r\n";
  text += "MIME-Version: 1.0\r\n";
  text += "Content-Type: text/plain;\r\n\tcharset=\"UTF-8\"\r\n";
  text += "Content-Transfer-Encoding: 8bit\r\n";
  if (i % 5 == 0) text += "X-Priority: 1\r\n";
  if (i % 7 == 0) text += "Memo: ToDo: reply\r\n";
  // The empty line ends the header; the 40 body lines after it are text the header read should not
  // need.
  text += "\r\n";
  for (int line = 0; line < 40; ++line) text += "Body line of the message, long enough to look like text.\r\n";
  return text;
}

// The folder is generated once per run and removed at exit.
const std::vector<std::string>& MailFolder() {
  // The lambda runs only on the first call, so every benchmark in the run shares one generated
  // folder.
  static std::vector<std::string> files = [] {
    int count = 20000;
    // A value that atoi cannot read gives 0, which std::max raises to one message.
    if (const char* env = std::getenv("BREVILO_BENCH_MAILS")) count = std::max(1, std::atoi(env));
    // The process id in the name keeps concurrent runs apart. The atexit handler builds the same
    // path again from getpid().
    fs::path dir = fs::temp_directory_path() / ("brevilo_viewitem_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::vector<std::string> list;
    for (int i = 0; i < count; ++i) {
      std::string path = (dir / (std::to_string(i) + ".eml")).string();
      FILE* f = std::fopen(path.c_str(), "wb");
      std::string text = MessageText(i);
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
    // The list the benchmarks use is whatever ListFilesLong returns for "*.eml" in the folder, and
    // not the paths written above.
    ListFilesLong(dir.string(), "*.eml", list);
    std::atexit([] {
      fs::remove_all(fs::temp_directory_path() / ("brevilo_viewitem_bench_" + std::to_string(getpid())));
    });
    return list;
  }();
  return files;
}

void BM_LoadFolder(benchmark::State& state) {
  const auto& files = MailFolder();
  double heapPerItem = 0;
  for (auto _ : state) {
    const size_t heapBefore = brevilo::bench::HeapBytes();
    std::vector<std::unique_ptr<TViewItem>> items;
    items.reserve(files.size());
    for (const auto& file : files) {
      items.push_back(TViewItem::Create(file));
      if (!items.back()->Load()) state.SkipWithError("a generated message did not load");
    }
    benchmark::DoNotOptimize(items.data());
    // Heap held by the loaded items (object, strings and the list's pointer).
    heapPerItem = static_cast<double>(brevilo::bench::HeapBytes() - heapBefore) / static_cast<double>(files.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
  state.counters["mails"] = static_cast<double>(files.size());
  state.counters["sizeof(TViewItem)"] = sizeof(TViewItem);
  state.counters["heap_bytes_per_item"] = heapPerItem;
}
BENCHMARK(BM_LoadFolder)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The header work alone, without file system calls.
void BM_LoadFromHeader(benchmark::State& state) {
  // Message 12345 is odd and a multiple of 3 and 5 but not of 7, so it carries In-Reply-To, Cc and
  // X-Priority but no Memo. Its header is split once, outside the loop.
  const THeaderLines lines = SplitHeaderLines(HeaderBlockOf(MessageText(12345)));
  for (auto _ : state) {
    // A new item is made in every iteration, so each LoadFromHeader starts from an empty item.
    TViewItem item("x.eml");
    item.LoadFromHeader(lines);
    benchmark::DoNotOptimize(item.Subject.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadFromHeader);

}  // namespace

BENCHMARK_MAIN();
