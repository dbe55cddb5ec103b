/*
 * Runs a TMailThread while the progress window's modal loop runs. The worker's status and progress
 * callbacks hand their texts to the UI thread through a TUiPoster. The worker's end callback
 * closes the window with Ok unless a result is already set. After the loop, the worker is told to
 * terminate and is waited for about a second, and the run's outcome is collected.
 */
#include "ui/WorkerRunner.h"

#include <QCoreApplication>
#include <QPointer>
#include <chrono>
#include <thread>

#include "ui/ProgressForm.h"

namespace brevilo {

// The returned function and each queued call share the flag that alive_ points to. The flag is
// checked both when a call is posted and when it runs, so calls queued before Shutdown are dropped
// instead of running.
std::function<void(std::function<void()>)> TUiPoster::Poster() const {
  return [alive = alive_](std::function<void()> call) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !*alive) return;
    QMetaObject::invokeMethod(
        app,
        [alive, call = std::move(call)] {
          if (*alive) call();
        },
        Qt::QueuedConnection);
  };
}

TWorkerRun RunWorkerModal(TProgressForm& progress, TMailThread& worker, const TWorkerRunOptions& options) {
  TUiPoster poster;
  const auto post = poster.Poster();
  QPointer<TProgressForm> p(&progress);
  TMailThread* w = &worker;
  // The texts are copied on the worker's thread; the window shows them later.
  if (!worker.OnStatus)
    worker.OnStatus = [w, post, p] {
      post([p, text = w->Status] {
        if (p && p->isVisible()) p->ProgressAddLine(text);
      });
    };
  if (!worker.OnProgress)
    worker.OnProgress = [w, post, p] {
      post([p, text = w->Status] {
        if (p && p->isVisible()) p->ProgressSetStatus(text);
      });
    };
  // Any earlier end handler runs first. Ok is set only while no result exists, so an earlier
  // Cancel or error is kept.
  worker.OnTerminate = [before = worker.OnTerminate, post, p] {
    if (before) before();
    post([p] {
      if (p && p->Result() == TProgressForm::ResultNone) p->SetResult(TProgressForm::ResultOk);
    });
  };

  // The work only starts the worker and returns ResultNone, so the window stays open until
  // SetResult is called by the end handler or by Cancel.
  progress.RunModal([w](TProgressForm&) {
    w->Start();
    return static_cast<int>(TProgressForm::ResultNone);
  });

  // Terminate is also called after a normal end. The wait of at most 100 × 10 ms processes events,
  // so the end handler's queued call can still run.
  worker.Terminate();
  for (int i = 0; i < 100 && !worker.Finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QCoreApplication::processEvents();
  }
  TWorkerRun run;
  run.finished = worker.Finished;
  // A worker still running after the wait is reported as cancelled.
  run.outcome = run.finished ? worker.Outcome() : TRunOutcome{TOutcomeKind::Cancelled, "", ""};
  // Calls still queued for the progress window are dropped; the caller's own go on.
  poster.Shutdown();
  // The debug text is the worker's log when it finished, or a note that it has not yet finished.
  if (options.debugMessage && !options.name.empty())
    options.debugMessage(run.finished ? options.name + ".Log = \r\n" + worker.Log : options.name + " is not yet finished");
  return run;
}

}  // namespace brevilo
