// Search window over a large folder: how long the UI thread's event loop
// stalls at worst (a 1 ms probe timer) while the folder's full-text index is
// first built in the background, and while body-text queries run with it.
// Usage: QT_QPA_PLATFORM=offscreen gui_search_bench FOLDER [WORD ...]
// (FOLDER from bench/search_corpus.py; the data folder, and so the index, is new
// unless BENCH_DATA names one to keep.)
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "../tests/support/ScriptedDialogs.h"
#include "StallProbe.h"
#include "accounts/DataFolder.h"
#include "app/FindForm.h"
#include "app/MainForm.h"
#include "store/SearchIndexWorker.h"
#include "ui/WindowServices.h"

using namespace brevilo;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_search_bench FOLDER [WORD ...]\n");
    return 2;
  }
  QApplication app(argc, argv);
  const std::string folder = std::filesystem::absolute(argv[1]).string() + "/";
  std::vector<std::string> words(argv + 2, argv + argc);
  if (words.empty()) words = {"麒麟", "会議", "quokka", "xylophone", "latency throughput", "quo?ka"};
  // BENCH_DATA keeps the data folder (and the index) for the next run.
  const char* kept = std::getenv("BENCH_DATA");
  const auto data = kept ? std::filesystem::path(kept)
                         : std::filesystem::temp_directory_path() / ("brevilo-search-bench-" + std::to_string(getpid()));
  InitDataFolder(data.string());
  brevilo::testing::TScriptedDialogs dialogs;  // every question takes its default
  TWindowServices services(dialogs);
  TMainForm main(services);
  TFindForm find(services, main.Store());
  ConnectFindForm(main, find);

  QElapsedTimer clock;
  clock.start();
  if (!main.LoadFolder(folder)) return 1;
  while (main.IdleArmed()) main.IdleStep();
  std::printf("folder: %zu messages, headers read in %.1f s\n", main.Store().AllItems().size(),
              clock.elapsed() / 1000.0);
  find.ShowWindow(&main, false);

  TStallProbe probe;
  probe.Start();
  clock.restart();
  find.StartIndex();
  while (find.IndexWorker().State().running) app.processEvents(QEventLoop::AllEvents, 5);
  std::printf("index built in %.1f s (%s), worst stall %.1f ms\n", clock.elapsed() / 1000.0,
              find.IndexWorker().State().failed ? find.IndexWorker().State().error.c_str() : "ok", probe.StopMs());

  // The window looks the folder's items up in the index in slices before the
  // first search: three seconds of waiting for the user.
  probe.Start();
  clock.restart();
  while (clock.elapsed() < 3000) app.processEvents(QEventLoop::AllEvents, 5);
  std::printf("3 s of waiting after the build, worst stall %.1f ms\n", probe.StopMs());

  auto* text = find.findChild<QComboBox*>("ComboBox_Text");
  for (const std::string& word : words) {
    text->setCurrentText(QString::fromStdString(word));
    for (int run = 0; run < 2; ++run) {
      probe.Start();
      clock.restart();
      find.Execute(false);
      const double ms = clock.nsecsElapsed() / 1e6;
      std::printf("%-22s run %d: %8.1f ms, %7zu found, worst stall %.1f ms\n", word.c_str(), run + 1, ms,
                  find.FindResults().size(), probe.StopMs());
    }
  }
  if (!kept) std::filesystem::remove_all(data);
  return 0;
}
