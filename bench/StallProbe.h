// The longest stall of the UI thread's event loop while work runs, seen by
// a 1 ms timer; BENCH_GAPS=1 prints every gap over 30 ms.
#pragma once
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

// Longest gap between two ticks of a 1 ms timer while work runs.
class TStallProbe {
 public:
  TStallProbe() {
    timer_.setInterval(1);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.nsecsElapsed();
      Gap(now);
      last_ = now;
    });
  }
  // The gaps from Start to the first tick and from the last tick to StopMs
  // count too: work that never lets the loop run is one long stall.
  void Start() {
    worst_ = 0;
    last_ = 0;
    clock_.start();
    timer_.start();
  }
  double StopMs() {
    Gap(clock_.nsecsElapsed());
    timer_.stop();
    return static_cast<double>(worst_) / 1e6;
  }

 private:
  void Gap(qint64 now) {
    if (now - last_ > worst_) worst_ = now - last_;
    if (now - last_ > 30000000 && std::getenv("BENCH_GAPS"))
      std::printf("  gap %.1f ms ending at %.3f s\n", (now - last_) / 1e6, now / 1e9);
  }

  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0;
  qint64 worst_ = 0;
};
