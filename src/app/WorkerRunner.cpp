/*
 * Runs a network worker's handlers on the UI thread and drives a modal progress window from them.
 * TQtSynchronizer posts each handler to the application thread as a queued call and blocks the
 * worker until the call has run or Shutdown is called. RunWorkerModal installs status, progress,
 * password-error and end handlers, starts the worker inside the modal run, then asks it to stop
 * and polls for about a second. Last, it shuts down the synchronizer, so a worker still waiting is
 * released and later handlers are dropped.
 */
#include "app/WorkerRunner.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <thread>

#include "app/ProgressForm.h"

namespace brevilo {

void TQtSynchronizer::Synchronize(const std::function<void()>& handler) {
  QCoreApplication* app = QCoreApplication::instance();
  // Queuing to the thread we are already on and then waiting would deadlock, so the handler runs
  // directly here, unless shutdown has already happened.
  if (!app || QThread::currentThread() == app->thread()) {
    if (!shutdown_) handler();
    return;
  }
  auto self = shared_from_this();  // the queued call may outlive our caller's reference
  // The flag is shared because the waiting side may return on shutdown before the queued lambda
  // runs; both sides must keep it alive.
  auto done = std::make_shared<bool>(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Nothing is queued once shutdown has happened, so no handler can run after Shutdown.
    if (shutdown_) return;
  }
  QMetaObject::invokeMethod(
      app,
      [self, done, handler] {
        bool run;
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          run = !self->shutdown_;
        }
        if (run) handler();
        {
          std::lock_guard<std::mutex> lock(self->mutex_);
          *done = true;
        }
        // notify_all comes after the lock is released, so the woken waiter finds the mutex free.
        self->called_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lock(mutex_);
  // The wait ends when the handler has finished or on Shutdown; after a shutdown the worker goes
  // on without its handler having run.
  called_.wait(lock, [&] { return *done || shutdown_; });
}

void TQtSynchronizer::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shutdown_ = true;
  }
  called_.notify_all();
}

TWorkerOutcome RunWorkerModal(TProgressForm& progress, TMailThread& worker, const TWorkerRunOptions& options) {
  // Held by shared_ptr because queued calls keep their own reference through shared_from_this and
  // may run after this function returns.
  auto sync = std::make_shared<TQtSynchronizer>();
  worker.Synchronizer = sync;
  TMailThread* w = &worker;
  TProgressForm* p = &progress;
  worker.OnStatus = [w, p] {
    if (p->isVisible()) p->ProgressAddLine(w->Status);
  };
  worker.OnProgress = [w, p] {
    if (p->isVisible()) p->ProgressSetStatus(w->Status);
  };
  // A refused password ends the modal run with the cancel result.
  worker.OnPasswordError = [p] { p->SetResult(TProgressForm::ResultCancel); };
  const int errorResult = options.errorResult;
  worker.OnTerminate = [w, p, errorResult] {
    const bool failed = w->HasError() || !w->ProtocolOk;
    // Only the first result counts: if the user cancelled (ResultCancel) and the worker then ends
    // with an error, the result stays ResultCancel.
    if (p->Result() == TProgressForm::ResultNone) p->SetResult(failed ? errorResult : TProgressForm::ResultOk);
  };

  TWorkerOutcome outcome;
  // The start callback returns ResultNone, so the window stays open until a handler or the user
  // sets a result.
  outcome.result = progress.RunModal([w](TProgressForm&) {
    w->Start();
    return static_cast<int>(TProgressForm::ResultNone);
  });

  worker.Terminate();
  // At most 100 rounds of 10 ms, about one second. processEvents lets queued handlers run, because
  // the worker may be blocked in Synchronize.
  for (int i = 0; i < 100 && !worker.Finished; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    QCoreApplication::processEvents();
  }
  outcome.finished = worker.Finished;
  // Let go of the worker's handlers: pending calls are dropped, a waiting worker goes on.
  sync->Shutdown();
  // Debug output needs both a hook and a name. The worker's Log is read only when it has finished.
  if (options.debugMessage && !options.name.empty())
    options.debugMessage(outcome.finished ? options.name + ".Log = \r\n" + worker.Log
                                          : options.name + " is not yet finished");
  return outcome;
}

}  // namespace brevilo
