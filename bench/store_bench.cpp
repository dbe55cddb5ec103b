// The open store over generated mail folders, each beside the floor it is
// measured against:
//   LoadFolder                  vs  list the folder and stat every entry
//   every header via idle passes vs  open each file, read to the blank line, close
//   every header with the row cache: cold (includes writing it) vs from it
//   RefreshSelection of a node of 10,000 names over 100,000 items
//   RunSearch with a body keyword over 20,000 messages (bench/store_search_floor.py
//   does the same with python3's email package)
//   heap and resident memory per loaded item
// The folders are generated once under $TMPDIR/brevilo_store_bench/ and kept
// for later runs (and for the python floor); delete that folder to drop them.
//   store_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ResidentMemory.h"
#include "store/MailStore.h"
#include "store/Search.h"

namespace fs = std::filesystem;
using namespace brevilo;

namespace {

const char* kKeyword = "設計レビュー";

std::string Base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
    if (out.size() % 78 == 76) out += "\r\n";
  }
  if (i < in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (i + 1 < in.size() ? (unsigned char)in[i + 1] << 8 : 0);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out + "\r\n";
}

// One message: a realistic header of about 1 KB and a body of 1-3 KB; one in
// a hundred holds the keyword, one in four is base64, one in ten multipart.
std::string MessageText(int i) {
  char date[80];
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::snprintf(date, sizeof date, "Tue, %d %s %d %02d:%02d:%02d +0900", 1 + i % 28, kMonths[(i / 28) % 12],
                2010 + i % 15, i % 24, (i / 24) % 60, (i * 7) % 60);
  std::string id = std::to_string(i);
  std::string h;
  h += "Return-Path: <sender" + std::to_string(i % 97) + "@example.jp>\r\n";
  h += "Received: from mx1.example.jp (mx1.example.jp [192.0.2.1])\r\n\tby mail.example.net with ESMTPS id x" + id +
       "\r\n\tfor <user@example.net>; " + date + "\r\n";
  h += "Received: from localhost by mx1.example.jp; " + std::string(date) + "\r\n";
  h += "Date: " + std::string(date) + "\r\n";
  h += "From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <sender" + std::to_string(i % 97) + "@example.jp>\r\n";
  h += "To: user@example.net, \"Other, Person\" <other@example.net>\r\n";
  if (i % 3 == 0) h += "Cc: =?UTF-8?B?5bGx55Sw?= <yamada@example.com>\r\n";
  h += "Subject: =?UTF-8?B?5pel5pys6Kqe44Gu5Lu25ZCN?= =?UTF-8?Q?_number_" + id + "?=\r\n";
  h += "Message-Id: <" + id + ".abcdef@example.jp>\r\n";
  if (i % 2) h += "In-Reply-To: <" + std::to_string(i - 1) + ".abcdef@example.jp>\r\n";
  h += "X-Mailer: Generated Mailer 1.0\r\nMIME-Version: 1.0\r\n";
  if (i % 5 == 0) h += "X-Priority: 1\r\n";
  if (i % 7 == 0) h += "Memo: ToDo: reply\r\n";

  std::string text;
  int lines = 20 + i % 40;
  for (int line = 0; line < lines; ++line) {
    text += line % 3 ? "本文の行です。会議の議事録と次回の予定について連絡します。\r\n"
                     : "Body line of the message, long enough to look like ordinary text.\r\n";
    if (i % 100 == 7 && line == lines / 2) text += std::string("来週の") + kKeyword + "の件\r\n";
  }
  bool base64 = i % 4 == 1;
  std::string part = "Content-Type: text/plain; charset=\"UTF-8\"\r\nContent-Transfer-Encoding: " +
                     std::string(base64 ? "base64" : "8bit") + "\r\n\r\n" + (base64 ? Base64(text) : text);
  if (i % 10 == 3) {
    return h + "Content-Type: multipart/mixed; boundary=\"b" + id + "\"\r\n\r\n--b" + id + "\r\n" + part + "--b" + id +
           "\r\nContent-Type: application/octet-stream; name=\"data" + id + ".bin\"\r\n"
           "Content-Disposition: attachment; filename=\"data" + id + ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
           Base64(std::string(600, 'x')) + "--b" + id + "--\r\n";
  }
  return h + part;
}

// Folder of count generated messages, named like stored mail (date code, subject).
std::string MailFolder(int count) {
  fs::path dir = fs::temp_directory_path() / "brevilo_store_bench" / std::to_string(count);
  fs::path done = dir / ".complete";
  if (fs::exists(done)) return dir.string() + "/";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    char name[96];
    std::snprintf(name, sizeof name, "%02d%c%02d%c%c%c%c.Weekly report number %d.eml", 10 + i % 15, 'a' + (i / 28) % 12,
                  1 + i % 28, 'a' + i % 24, 'a' + (i / 676) % 26, 'a' + (i / 26) % 26, 'a' + i % 26, i);
    std::string text = MessageText(i);
    FILE* f = std::fopen((dir / name).c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::ofstream(done) << count;
  return dir.string() + "/";
}

// ---------------------------------------------------------------- LoadFolder

void BM_LoadFolder(benchmark::State& state) {
  std::string dir = MailFolder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TMailStore store;
    if (!store.LoadFolder(dir).ok) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(store.AllItems().data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadFolder)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_Floor_ListAndStat(benchmark::State& state) {
  std::string dir = MailFolder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
      std::string path = dir + e->d_name;
      struct stat st {};
      if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.emplace_back(e->d_name);
    }
    closedir(d);
    benchmark::DoNotOptimize(names.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Floor_ListAndStat)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- headers

void BM_LoadAllHeadersByIdlePasses(benchmark::State& state) {
  std::string dir = MailFolder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TMailStore store;
    store.LoadFolder(dir);
    while (!store.IdlePass(false).done) {
    }
    if (store.PendingCount() != 0) state.SkipWithError("headers left unloaded");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAllHeadersByIdlePasses)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Floor_ReadHeaderBlocks(benchmark::State& state) {
  std::string dir = MailFolder(static_cast<int>(state.range(0)));
  std::vector<std::string> paths;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') paths.push_back(dir + e->d_name);
  closedir(d);
  for (auto _ : state) {
    size_t total = 0;
    char buf[4096];
    for (const auto& path : paths) {
      int fd = open(path.c_str(), O_RDONLY);
      std::string header;
      ssize_t n;
      while ((n = read(fd, buf, sizeof buf)) > 0) {
        header.append(buf, static_cast<size_t>(n));
        if (header.find("\r\n\r\n") != std::string::npos) break;
      }
      close(fd);
      total += header.size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_Floor_ReadHeaderBlocks)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every header with the row cache on: cold (the cache folder removed first, so
// the time includes writing the cache) and from the cache of an earlier open.
std::string BenchCacheFolder() {
  return (fs::temp_directory_path() / "brevilo_store_bench" / "rowcache").string();
}

void LoadEveryRow(TMailStore& store, const std::string& dir, benchmark::State& state) {
  store.RowCacheFolder = BenchCacheFolder();
  store.LoadFolder(dir);
  while (!store.IdlePass(false).done) {
  }
  if (store.PendingCount() != 0) state.SkipWithError("headers left unloaded");
}

void BM_EveryHeader_Cold(benchmark::State& state) {
  std::string dir = MailFolder(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(BenchCacheFolder());
    state.ResumeTiming();
    TMailStore store;
    LoadEveryRow(store, dir, state);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EveryHeader_Cold)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EveryHeader_FromRowCache(benchmark::State& state) {
  std::string dir = MailFolder(static_cast<int>(state.range(0)));
  {
    TMailStore store;  // an earlier open leaves the cache
    LoadEveryRow(store, dir, state);
  }
  long pending = 0;
  for (auto _ : state) {
    TMailStore store;
    store.RowCacheFolder = BenchCacheFolder();
    store.LoadFolder(dir);
    pending += store.PendingCount();
    while (!store.IdlePass(false).done) {
    }
  }
  state.counters["headers_read"] = static_cast<double>(pending) / static_cast<double>(state.iterations());
  std::error_code ec;
  for (const auto& f : fs::directory_iterator(BenchCacheFolder(), ec))
    state.counters["cache_bytes"] = static_cast<double>(f.file_size());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EveryHeader_FromRowCache)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// ---------------------------------------------------------------- selection

// state.range(0) = 1: the first selection after AllItems changed (the per-item
// name keys are rebuilt, touching every item); 0: any later selection.
void BM_RefreshSelectionNode(benchmark::State& state) {
  const bool cold = state.range(0) != 0;
  std::string dir = MailFolder(100000);
  TMailStore store;
  store.LoadFolder(dir);
  std::vector<std::string> names;
  for (size_t i = 0; i < store.AllItems().size(); i += 10) names.emplace_back(TMailStore::NameOf(*store.AllItems()[i]));
  std::shuffle(names.begin(), names.end(), std::mt19937(42));
  TFilterNode* node = store.Root.AddChild("Node");
  node->SetItems(names);
  TTreeEntry entry = EntryForNode(node);
  for (auto _ : state) {
    if (cold) store.ItemsChanged();
    store.RefreshSelection(entry);
    if (store.ShownItems().size() != names.size()) state.SkipWithError("wrong selection");
  }
  state.counters["names"] = static_cast<double>(names.size());
  state.counters["items"] = static_cast<double>(store.AllItems().size());
}
BENCHMARK(BM_RefreshSelectionNode)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- search

TSearchCriteria BodyKeyword() {
  TSearchCriteria c;
  c.textKeywords = kKeyword;
  c.textMask = SearchBody;
  return c;
}

// A freshly opened folder: every header and every body is read by the search.
void BM_RunSearchBodyFreshFolder(benchmark::State& state) {
  std::string dir = MailFolder(20000);
  size_t found = 0;
  for (auto _ : state) {
    TMailStore store;
    store.LoadFolder(dir);
    found = RunSearch(store, store.ShownItems(), BodyKeyword(), "").results.size();
  }
  state.SetItemsProcessed(state.iterations() * 20000);
  state.counters["found"] = static_cast<double>(found);
  state.counters["messages/s"] = benchmark::Counter(state.iterations() * 20000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunSearchBodyFreshFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

// Headers already loaded (the usual case: the search window opens after start-up).
void BM_RunSearchBodyLoadedFolder(benchmark::State& state) {
  std::string dir = MailFolder(20000);
  TMailStore store;
  store.LoadFolder(dir);
  while (!store.IdlePass(false).done) {
  }
  size_t found = 0;
  for (auto _ : state) found = RunSearch(store, store.ShownItems(), BodyKeyword(), "").results.size();
  state.counters["found"] = static_cast<double>(found);
  state.counters["messages/s"] = benchmark::Counter(state.iterations() * 20000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RunSearchBodyLoadedFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---------------------------------------------------------------- memory

// Run alone for a clean resident figure: --benchmark_filter=Memory
void BM_MemoryPerLoadedItem(benchmark::State& state) {
  std::string dir = MailFolder(100000);
  for (auto _ : state) {
    malloc_trim(0);
    size_t heapBefore = brevilo::bench::HeapBytes();
    long rssBefore = brevilo::bench::ResidentBytes();
    auto store = std::make_unique<TMailStore>();
    store->LoadFolder(dir);
    while (!store->IdlePass(false).done) {
    }
    double n = static_cast<double>(store->AllItems().size());
    state.counters["heap_bytes_per_item"] = static_cast<double>(brevilo::bench::HeapBytes() - heapBefore) / n;
    state.counters["rss_bytes_per_item"] = static_cast<double>(brevilo::bench::ResidentBytes() - rssBefore) / n;
    state.counters["sizeof_TViewItem"] = sizeof(TViewItem);
  }
}
BENCHMARK(BM_MemoryPerLoadedItem)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
