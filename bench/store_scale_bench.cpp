// How the open store grows with the folder: run it on a folder of 100,000
// and one of 1,000,000 messages (bench/header_load.py makes both) and compare.
//   store_scale_bench [--ui-thread] [--row-cache EMPTY_FOLDER] FOLDER
// Headers are read by the background loader as in the window (all cores but
// one), or with --ui-thread by the passes alone. --row-cache writes the
// folder's row cache there at the end of loading (give an empty folder: a
// cache from an earlier run would fill the rows at once).
// Prints, with CPU and wall times of each step:
//   LoadFolder, and the first 40 rows loaded as the list draws them
//   every idle pass (the longest one, and the last one with its final sort)
//   heap and resident memory per loaded item
//   a tree selection of every tenth message, a column sort of the list,
//   removing 1,000 items, re-sorting by date
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "store/ListSort.h"
#include "ResidentMemory.h"
#include "store/MailStore.h"

using namespace brevilo;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times one step: CPU and wall seconds.
struct TStep {
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  void Print(const char* what) const {
    std::printf("%-44s cpu %8.3f s   wall %8.3f s\n", what, CpuSeconds() - cpu0, WallSeconds() - wall0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  bool background = true;
  std::string folder, rowCacheFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--ui-thread")
      background = false;
    else if (arg == "--row-cache" && i + 1 < argc)
      rowCacheFolder = argv[++i];
    else
      folder = arg;
  }
  if (folder.empty()) {
    std::fprintf(stderr, "usage: store_scale_bench [--ui-thread] [--row-cache EMPTY_FOLDER] FOLDER\n");
    return 2;
  }
  malloc_trim(0);
  const size_t heap0 = brevilo::bench::HeapBytes();
  const long rss0 = brevilo::bench::ResidentBytes();

  TMailStore store;
  store.BackgroundLoad = background;
  if (!rowCacheFolder.empty()) store.RowCacheFolder = rowCacheFolder;
  {
    TStep step;
    if (!store.LoadFolder(folder).ok) {
      std::fprintf(stderr, "cannot open %s\n", folder.c_str());
      return 1;
    }
    for (size_t row = 0; row < 40; ++row) store.LoadShownRow(row);
    step.Print("LoadFolder + first 40 rows");
  }
  const double n = static_cast<double>(store.MessageCount());
  std::printf("%.0f messages\n", n);

  {
    // The items not made before the first rows, slice by slice.
    TStep step;
    double longest = 0, longestCpu = 0;
    long passes = 0;
    while (!store.ListingDone()) {
      const double t0 = WallSeconds(), c0 = ThreadCpuSeconds();
      const bool waiting = store.IdlePass(false).waiting;
      longest = std::max(longest, WallSeconds() - t0);
      if (waiting) store.WaitForLoader();  // the row cache is still being read
      const double cpu = ThreadCpuSeconds() - c0;
      if (cpu > 0.012) std::printf("  listing pass %ld took cpu %.1f ms\n", passes + 1, cpu * 1e3);
      longestCpu = std::max(longestCpu, cpu);
      ++passes;
    }
    step.Print("the rest of the items by idle passes");
    std::printf("  %ld passes; longest: cpu %.1f ms, wall %.1f ms\n", passes, longestCpu * 1e3, longest * 1e3);
  }
  {
    TStep step;
    // Both clocks: on a shared machine the wall time of a step also counts
    // the time the process waited for a processor.
    double longest = 0, last = 0, longestCpu = 0, lastCpu = 0, waited = 0;
    long passes = 0, waits = 0, slow = 0;
    for (;;) {
      const double t0 = WallSeconds(), c0 = ThreadCpuSeconds();
      const TIdlePassResult pass = store.IdlePass(false);
      const double t = WallSeconds() - t0, c = ThreadCpuSeconds() - c0;
      ++passes;
      if (pass.done) {
        last = t;
        lastCpu = c;
        break;
      }
      if (t > longest) longest = t;
      if (c > longestCpu) longestCpu = c;
      if (c > 0.012 && slow < 5) {
        ++slow;
        std::printf("  pass %ld took cpu %.1f ms, wall %.1f ms\n", passes, c * 1e3, t * 1e3);
      }
      // The window sleeps here until the loader's queued call.
      if (pass.waiting) {
        const double w0 = WallSeconds();
        store.WaitForLoader();
        waited += WallSeconds() - w0;
        ++waits;
      }
    }
    step.Print(background ? "every header, background loader" : "every header by idle passes");
    std::printf("  %ld passes; longest before the last: cpu %.1f ms, wall %.1f ms; last (final sort): cpu %.1f ms, "
                "wall %.1f ms\n",
                passes, longestCpu * 1e3, longest * 1e3, lastCpu * 1e3, last * 1e3);
    if (background) std::printf("  the event loop waited for the loader %ld times, %.3f s in all\n", waits, waited);
  }
  std::printf("heap per item %.0f bytes, resident per item %.0f bytes, sizeof(TViewItem) %zu\n",
              (brevilo::bench::HeapBytes() - heap0) / n, (brevilo::bench::ResidentBytes() - rss0) / n, sizeof(TViewItem));

  {
    std::vector<std::string> names;
    for (size_t i = 0; i < store.AllItems().size(); i += 10) names.emplace_back(TMailStore::NameOf(*store.AllItems()[i]));
    std::shuffle(names.begin(), names.end(), std::mt19937(42));
    TFilterNode* node = store.Root.AddChild("Node");
    node->SetItems(names);
    TStep step;
    store.RefreshSelection(EntryForNode(node));
    step.Print("select a node of every tenth message");
    TStep again;
    store.RefreshSelection(EntryForNode(&store.Root));
    again.Print("select *all");
  }
  {
    std::vector<TViewItem*> rows = store.ShownItems();
    TStep step;
    SortItemsByColumn(rows, TListColumn::Subject, false);
    step.Print("sort the list by Subject");
    TStep date;
    SortItemsByColumn(rows, TListColumn::DateTime, true);
    date.Print("sort the list by DateTime");
  }
  {
    std::vector<TViewItem*> gone;
    for (size_t i = 0; i < store.AllItems().size() && gone.size() < 1000; i += store.AllItems().size() / 1000 + 1)
      gone.push_back(store.AllItems()[i].get());
    TStep step;
    store.RemoveItems(gone);
    step.Print("remove 1,000 items");
  }
  {
    TStep step;
    store.ResortAllByDate();
    step.Print("ResortAllByDate");
  }
  return 0;
}
