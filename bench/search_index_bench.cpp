// The folder's full-text index against reading every file: build time and
// size per message, query times over a table of queries (median and worst),
// the update for one new message, and for a sample of the queries that both
// ways find the same messages.
//   search_index_bench FOLDER [--scan-check N] [--keep-index DIR] [--runs R]
// FOLDER: bench/search_corpus.py N makes one. The index is built from
// nothing in a fresh folder (or DIR with --keep-index, reused when present).
// --scan-check N: also runs the first N queries without the index and
// compares (each reads every file of the folder). --runs R: timed runs of
// each query after its first (the first is reported alone, of the others the
// median; default 3). --only TEXT: only the queries whose name holds TEXT.
// --row-cache DIR: the folder's row cache is kept there, so that a second
// run loads the folder without reading every header.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ResidentMemory.h"
#include "store/IndexedSearch.h"
#include "store/MailStore.h"
#include "store/SearchIndex.h"

using namespace brevilo;
using C = TSearchCriteria;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct TStep {
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  double Wall() const { return WallSeconds() - wall0; }
  void Print(const char* what) const {
    std::printf("%-40s cpu %9.3f s   wall %9.3f s\n", what, CpuSeconds() - cpu0, WallSeconds() - wall0);
  }
};

struct TQuery {
  const char* what;
  std::function<void(C&)> set;
};

// Japanese words of one to four characters, kana / width / case forms, ASCII
// words, wildcards, fields and filters (the words of bench/search_corpus.py).
std::vector<TQuery> Queries() {
  std::vector<TQuery> q;
  for (const char* w : {"麒麟", "檸檬", "薔薇", "鳳凰", "名古屋", "議事録", "スケジュール", "すけじゅーる", "ｽｹｼﾞｭｰﾙ",
                        "プロジェクト", "猫", "雪", "会議", "ひらがな", "カタカナ", "全角英字", "abc", "ＡＢＣ",
                        "quokka", "QUOKKA", "xylophone", "zebra", "kubernetes", "postgresql", "café", "naïve",
                        "regression", "latency throughput", "麒麟 檸檬", "Ünïcödé"}) {
    std::string word = w;
    q.push_back({w, [word](C& c) { c.textKeywords = word; }});
  }
  q.push_back({"wildcard 麒*麟", [](C& c) { c.textKeywords = "麒*麟"; }});
  q.push_back({"wildcard quo?ka", [](C& c) { c.textKeywords = "quo?ka"; }});
  q.push_back({"wildcard x*phone", [](C& c) { c.textKeywords = "x*phone"; }});
  q.push_back({"subject 見積書", [](C& c) { c.subjectKeywords = "見積書"; }});
  q.push_back({"subject newsletter", [](C& c) { c.subjectKeywords = "newsletter"; }});
  q.push_back({"subject or body 鳳凰", [](C& c) { c.subjectKeywords = "鳳凰", c.subjectMask = SearchSubject | SearchBody; }});
  q.push_back({"from 山田", [](C& c) { c.fromKeywords = "山田"; }});
  q.push_back({"from user123@", [](C& c) { c.fromKeywords = "user123@"; }});
  q.push_back({"to/cc 佐藤 花子", [](C& c) { c.toKeywords = "佐藤 花子", c.toMask = SearchTo | SearchCc; }});
  q.push_back({"memo 返信", [](C& c) { c.memoKeywords = "返信"; }});
  q.push_back({"header mx3.example", [](C& c) { c.headerKeywords = "mx3.example"; }});
  q.push_back({"unread + 麒麟", [](C& c) { c.readState = C::TReadState::Unread, c.textKeywords = "麒麟"; }});
  q.push_back({"high priority + quokka", [](C& c) { c.priority = C::TPriority::High, c.textKeywords = "quokka"; }});
  q.push_back({"reply + 檸檬", [](C& c) { c.firstMail = C::TFirstMail::Reply, c.textKeywords = "檸檬"; }});
  q.push_back({"multipart + 薔薇", [](C& c) { c.structure = C::TStructure::Multipart, c.textKeywords = "薔薇"; }});
  q.push_back({"subject 12345 + from", [](C& c) { c.subjectKeywords = "12345", c.fromKeywords = "example"; }});
  q.push_back({"body 1.2.", [](C& c) { c.textKeywords = "No.777"; c.textMask = SearchSubject; }});
  q.push_back({"kana switch 檸檬", [](C& c) { c.textKeywords = "ミ檸", c.kanaSensitive = false; }});
  q.push_back({"ｶﾀｶﾅ", [](C& c) { c.textKeywords = "ｶﾀｶﾅ"; }});
  q.push_back({"東京 大阪", [](C& c) { c.textKeywords = "東京 大阪"; }});
  return q;
}

long long DirectoryBytes(const std::string& dir) {
  long long total = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.is_regular_file()) total += static_cast<long long>(e.file_size());
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, keep, only, rowCache;
  size_t scanCheck = 0;
  int runsPerQuery = 3;
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--scan-check" && i + 1 < argc)
      scanCheck = std::stoul(argv[++i]);
    else if (a == "--runs" && i + 1 < argc)
      runsPerQuery = std::max(1, std::stoi(argv[++i]));
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--keep-index" && i + 1 < argc)
      keep = argv[++i];
    else if (a == "--row-cache" && i + 1 < argc)
      rowCache = argv[++i];
    else
      folder = a;
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: search_index_bench FOLDER [--scan-check N] [--keep-index DIR] [--runs R] [--only TEXT] [--row-cache DIR]\n");
    return 2;
  }
  if (folder.back() != '/') folder += '/';

  TMailStore store;
  store.RowCacheFolder = rowCache;
  {
    TStep step;
    if (!store.LoadFolder(folder).ok) return 1;
    store.BackgroundLoad = true;
    store.BackgroundWorkers = 1;
    for (;;) {
      auto pass = store.IdlePass(false);
      if (pass.done) break;
      if (pass.waiting) store.WaitForLoader();
    }
    step.Print("load folder (headers)");
  }
  const size_t count = store.ShownItems().size();
  std::printf("%zu messages, %.1f MB of mail\n", count, DirectoryBytes(folder) / 1e6);

  std::string cache =
      keep.empty() ? (std::filesystem::temp_directory_path() / "brevilo_search_index_bench").string() : keep;
  if (keep.empty()) std::filesystem::remove_all(cache);
  std::filesystem::create_directories(cache);
  TSearchIndex index;
  {
    TStep step;
    if (!index.Open(cache, folder)) return 1;
    auto result = index.Update([&](size_t done, size_t todo) {
      if (done % 50000 < 256 && done)
        std::fprintf(stderr, "  indexed %zu of %zu (%.0f s), resident %.0f MB\n", done, todo, step.Wall(),
                     bench::ResidentBytes() / 1e6);
      return true;
    });
    if (!result.ok) std::printf("update failed: %s\n", result.error.c_str());
    step.Print("build index");
    std::printf("indexed %zu; peak resident %.0f MB\n", result.indexed, bench::PeakResidentBytes() / 1e6);
  }
  long long indexBytes = DirectoryBytes(cache);
  std::printf("index %.1f MB, %.0f bytes per message\n", indexBytes / 1e6, double(indexBytes) / double(count));

  // Each query's first run (its index groups may be kept from earlier
  // queries of the table, as in a session) and the median of the runs after.
  std::vector<double> times, cpuTimes, firstTimes, firstCpuTimes;
  auto queries = Queries();
  if (!only.empty())
    std::erase_if(queries, [&](const TQuery& q) { return std::string(q.what).find(only) == std::string::npos; });
  for (size_t i = 0; i < queries.size(); ++i) {
    C c;
    queries[i].set(c);
    TIndexUse use;
    const double firstCpu0 = CpuSeconds(), firstWall0 = WallSeconds();
    size_t found = RunIndexedSearch(store, store.ShownItems(), c, "", &index, {}, {}, &use).results.size();
    firstTimes.push_back(WallSeconds() - firstWall0);
    firstCpuTimes.push_back(CpuSeconds() - firstCpu0);
    std::vector<double> runs;
    const double cpu0 = CpuSeconds();
    for (int r = 0; r < runsPerQuery; ++r) {
      double w0 = WallSeconds();
      found = RunIndexedSearch(store, store.ShownItems(), c, "", &index, {}, {}, &use).results.size();
      runs.push_back(WallSeconds() - w0);
    }
    const double cpu = (CpuSeconds() - cpu0) / runsPerQuery;
    std::sort(runs.begin(), runs.end());
    times.push_back(runs[runs.size() / 2]);
    cpuTimes.push_back(cpu);
    std::printf("  %-28s %8zu found %8zu read  first %8.1f ms wall %8.1f ms cpu  then %7.1f ms wall %7.1f ms cpu%s\n",
                queries[i].what, found, use.candidates, firstTimes.back() * 1000, firstCpuTimes.back() * 1000,
                runs[runs.size() / 2] * 1000, cpu * 1000, !use.used ? "  (no index)" : use.exact ? "" : "  (narrowed)");
    if (i < scanCheck) {
      TStep scan;
      auto plain = RunSearch(store, store.ShownItems(), c, "");
      auto indexed = RunIndexedSearch(store, store.ShownItems(), c, "", &index);
      std::printf("    scan %zu found in %.1f s: %s\n", plain.results.size(), scan.Wall(),
                  plain.results == indexed.results ? "same" : "DIFFERENT");
    }
  }
  auto summary = [](const char* what, std::vector<double> wall, std::vector<double> cpu) {
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("queries: %zu, %s: wall median %.1f ms, worst %.1f ms; cpu median %.1f ms, worst %.1f ms\n",
                wall.size(), what, wall[wall.size() / 2] * 1000, wall.back() * 1000, cpu[cpu.size() / 2] * 1000,
                cpu.back() * 1000);
  };
  summary("first run", firstTimes, firstCpuTimes);
  summary("runs after", times, cpuTimes);

  {
    // One downloaded message: written, added to the store as a download is,
    // indexed by name (what the search window's worker does), then a query.
    std::string name = "99991231.235959.New message.eml";
    const std::string header =
        "From: new@example.jp\r\nTo: user@example.net\r\nSubject: 新着\r\nDate: Fri, 31 Dec 9999 23:59:59 +0900\r\n"
        "Content-Type: text/plain; charset=UTF-8\r\n";
    std::ofstream(folder + name, std::ios::binary) << header << "\r\n新着のメッセージ本文です。zanzibar\r\n";
    store.AddStoredMessage(folder + name, header);
    TStep step;
    auto result = index.UpdateFiles({name});
    step.Print("index one new message by name");
    std::printf("indexed %zu\n", result.indexed);
    C c;
    c.textKeywords = "麒麟 zanzibar";
    TStep query;
    TIndexUse use;
    size_t found = RunIndexedSearch(store, store.ShownItems(), c, "", &index, {}, {}, &use).results.size();
    query.Print("next query (new scope)");
    std::printf("found %zu, read %zu\n", found, use.candidates);
    TStep whole;
    index.Update();
    whole.Print("whole update (lists the folder)");
    std::filesystem::remove(folder + name);
    index.UpdateFiles({name});
  }
  {
    // The first query after the folder is loaded looks every item up.
    index.ItemsRemoved();
    C c;
    c.textKeywords = "麒麟";
    TStep step;
    RunIndexedSearch(store, store.ShownItems(), c, "", &index);
    step.Print("query with no kept ids");
  }
  return 0;
}
