// Running a mailbox worker: its handlers run on the UI thread while it waits;
// the modal progress window (or, for the periodic check, a quiet local loop)
// runs until a handler or the end-of-thread event sets the result; then the
// worker is asked to stop, waited for up to about a second without blocking
// the event loop, and freed or abandoned.
// Interim: to be replaced by the program's shared worker runner
// (RunWorkerModal / TQtSynchronizer) once it is on the main line.
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <memory>
#include <thread>

#include "app/ProgressForm.h"
#include "app/QtUserDialogs.h"
#include "transport/ViewMailBoxForm.h"

namespace brevilo {
namespace {
class TTempSync : public ISynchronizer {
 public:
  explicit TTempSync(QObject* ctx) : ctx_(ctx) {}
  void Synchronize(const std::function<void()>& handler) override {
    QMetaObject::invokeMethod(ctx_, handler, Qt::BlockingQueuedConnection);
  }
  QObject* ctx_;
};
}  // namespace

void TViewMailBoxForm::SetRunResult(int result) {
  if (quiet_) {
    if (quietResult_ == 0) quietResult_ = result;
    if (quietLoop_) quietLoop_->quit();
    return;
  }
  ProgressForm().SetResult(result);
}

int TViewMailBoxForm::RunWorker(TMailboxWorker& w, bool quiet) {
  HookPasswordError(*w.worker);
  TTempSync sync(this);
  TMailThread* worker = w.worker.get();
  worker->Synchronizer = &sync;
  worker->OnStatus = [this, worker] { ProgressAddLine(worker->Status); };
  if (!worker->OnProgress) worker->OnProgress = [this, worker] { ProgressSetStatus(worker->Status); };
  // The end event runs after Finished turned true; the worker is joined only
  // once it has run, so a join never waits on a call queued to this thread.
  auto endSeen = std::make_shared<bool>(false);
  worker->OnTerminate = [this, worker, endSeen] {
    *endSeen = true;
    SetRunResult(worker->HasError() ? 3 : 1);
  };
  running_ = worker;
  if (quiet) {
    quiet_ = true;
    quietResult_ = 0;
    QEventLoop loop;
    quietLoop_ = &loop;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    worker->Start();
    if (quietResult_ == 0) loop.exec();
    QApplication::restoreOverrideCursor();
    quietLoop_ = nullptr;
    lastResult_ = quietResult_;
  } else {
    ProgressForm().RunModal([worker](TProgressForm&) {
      worker->Start();
      return 0;
    });
    lastResult_ = ProgressForm().Result();
  }
  worker->Terminate();
  for (int i = 0; i < 100 && !(worker->Finished && *endSeen); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  QApplication::processEvents();
  // A worker that has not finished still writes its logs: they are read only once it has.
  if (worker->Finished && *endSeen) {
    worker->WaitFor();
    if (DebugMessage) {
      if (lastResult_ == 1 && worker->HasError())
        DebugMessage("SUCCESS but ERROR ???\r\nShowModal = mrOK\r\n" + worker->ErrorLog);
      else if (lastResult_ != 1 && lastResult_ != 2)
        DebugMessage("ERROR ?\r\n" + worker->ErrorLog);
      DebugMessage(w.logHeader + worker->Log);
    }
  } else {
    if (DebugMessage) DebugMessage(w.notFinished);
    TMailThread::Abandon(w.worker.release());
  }
  quiet_ = false;
  running_ = nullptr;
  if (!quiet && isVisible()) {
    // The progress window handed the focus elsewhere when it closed.
    raise();
    activateWindow();
  }
  return lastResult_;
}

}  // namespace brevilo
