// Start-up of the main window on a large folder, measured as a user sees it:
// time to the first rows drawn, time until the idle loader has read every
// header, and the longest stall of the event loop meanwhile (a 1 ms timer probe).
//   gui_startup_bench FOLDER        (e.g. a 100,000-message folder made by store_bench)
// Run under Xvfb (xvfb-run -a) or with QT_QPA_PLATFORM=offscreen.
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <QTimer>
#include <cstdio>

#include "accounts/DataFolder.h"
#include "app/MainForm.h"
#include "app/QtUserDialogs.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_startup_bench FOLDER\n");
    return 2;
  }
  QApplication app(argc, argv);
  brevilo::InitDataFolder(std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                          "/brevilo_gui_bench_data");
  QElapsedTimer clock;
  clock.start();
  brevilo::TMainForm form;
  form.resize(1200, 800);
  form.show();
  form.LoadFolder(argv[1]);
  // Force the first paint of the visible rows.
  form.ListView()->viewport()->repaint();
  const double firstRows = clock.nsecsElapsed() / 1e6;

  qint64 last = clock.nsecsElapsed(), worst = 0;
  QTimer probe;
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    qint64 now = clock.nsecsElapsed();
    worst = std::max(worst, now - last);
    last = now;
    if (!form.IdleArmed()) app.quit();
  });
  probe.start();
  app.exec();
  const double loaded = clock.nsecsElapsed() / 1e6;
  std::printf("items: %zu\nfirst rows drawn: %.1f ms\nall headers loaded: %.1f ms\nlongest event-loop stall: %.1f ms\n",
              form.Store().AllItems.size(), firstRows, loaded, worst / 1e6);
  return 0;
}
