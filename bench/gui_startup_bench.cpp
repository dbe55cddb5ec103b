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

#include "ResidentMemory.h"
#include "accounts/DataFolder.h"
#include "app/MainForm.h"
#include "ui/QtUserDialogs.h"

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
  brevilo::TQtUserDialogs dialogs;
  brevilo::TWindowServices services(dialogs);
  brevilo::TMainForm form(services);
  form.resize(1200, 800);
  form.show();
  form.LoadFolder(argv[1]);
  // The first paint of the window with its visible rows (fonts, layout, rows).
  QApplication::processEvents();
  form.ListView()->viewport()->repaint();
  const double firstRows = clock.nsecsElapsed() / 1e6;

  qint64 last = clock.nsecsElapsed(), worst = 0;
  long pendingAtWorst = -1;
  qint64 worstAt = 0;
  QTimer probe;
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    qint64 now = clock.nsecsElapsed();
    if (now - last > worst) {
      worst = now - last;
      pendingAtWorst = form.Store().PendingCount();
      worstAt = now;
    }
    last = now;
    if (!form.IdleArmed()) app.quit();
  });
  probe.start();
  app.exec();
  const double loaded = clock.nsecsElapsed() / 1e6;
  probe.stop();
  const double residentPerMessage =
      static_cast<double>(brevilo::bench::ResidentBytes()) / static_cast<double>(form.Store().MessageCount());
  form.Store().WaitForRowCacheWrite();
  const double residentAfterCache =
      static_cast<double>(brevilo::bench::ResidentBytes()) / static_cast<double>(form.Store().MessageCount());
  const double peakPerMessage =
      static_cast<double>(brevilo::bench::PeakResidentBytes()) / static_cast<double>(form.Store().MessageCount());
  // Where a stall comes from: the slowest single idle pass, measured on a reload.
  form.LoadFolder(argv[1]);
  qint64 slowestPass = 0, slowestEvents = 0;
  int passes = 0;
  while (form.IdleArmed()) {
    qint64 t0 = clock.nsecsElapsed();
    form.IdleStep();
    qint64 t1 = clock.nsecsElapsed();
    QApplication::processEvents();
    slowestPass = std::max(slowestPass, t1 - t0);
    slowestEvents = std::max(slowestEvents, clock.nsecsElapsed() - t1);
    ++passes;
  }
  const double peakWithReload =
      static_cast<double>(brevilo::bench::PeakResidentBytes()) / static_cast<double>(form.Store().MessageCount());
  std::printf("reload: %d idle passes, slowest pass %.1f ms, slowest event processing %.1f ms\n", passes,
              slowestPass / 1e6, slowestEvents / 1e6);
  std::printf("worst stall ended at %.1f ms with %ld headers pending\n", worstAt / 1e6, pendingAtWorst);
  std::printf("items: %zu\nfirst rows drawn: %.1f ms\nall headers loaded: %.1f ms\nlongest event-loop stall: %.1f ms\n",
              form.Store().AllItems().size(), firstRows, loaded, worst / 1e6);
  std::printf("resident once loaded: %.0f bytes per message (the whole program)\n", residentPerMessage);
  std::printf("resident once the row cache is written: %.0f bytes per message\n", residentAfterCache);
  std::printf("peak resident during the first load: %.0f bytes per message\n", peakPerMessage);
  std::printf("peak resident with the reload (rows from the row cache): %.0f bytes per message\n", peakWithReload);
  return 0;
}
