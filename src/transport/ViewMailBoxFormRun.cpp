// Running a mailbox worker: through the program's worker runner in the modal
// progress window, or, for the periodic check, without showing it: the
// worker's handlers then run through the same UI-thread synchronizer while a
// local event loop waits for a handler or the end event to set the result.
#include <QApplication>
#include <QEventLoop>
#include <chrono>
#include <memory>
#include <thread>

#include "accounts/KeyringPassword.h"
#include "app/ProgressForm.h"
#include "app/QtUserDialogs.h"
#include "app/WorkerRunner.h"
#include "transport/ViewMailBoxForm.h"

namespace brevilo {

void TViewMailBoxForm::SetRunResult(int result) {
  if (quiet_) {
    if (quietResult_ == 0) quietResult_ = result;
    if (quietLoop_) quietLoop_->quit();
    return;
  }
  ProgressForm().SetResult(result);
}

namespace {

void PasswordRefused(TEMailAccount& account, const std::string& title) {
  Dialogs().MessageBox({"ERROR: パスワード", title, TDialogButtons::Ok, TDialogIcon::Error});
  ForgetRefusedPassword(account);  // the next command asks again
}

}  // namespace

int TViewMailBoxForm::RunWorker(TMailboxWorker& w, bool quiet) {
  TMailThread* worker = w.worker.get();
  running_ = worker;
  bool finished = false;
  if (!quiet) {
    TWorkerRunOptions options;
    options.errorResult = TProgressForm::ResultError;
    options.onPasswordError = [this] { PasswordRefused(account_, S(windowTitle())); };
    const TWorkerOutcome outcome = RunWorkerModal(ProgressForm(), *worker, options);
    lastResult_ = outcome.result;
    finished = outcome.finished;
  } else {
    quiet_ = true;
    quietResult_ = 0;
    auto sync = std::make_shared<TQtSynchronizer>();
    worker->Synchronizer = sync;
    worker->OnPasswordError = [this] {
      PasswordRefused(account_, S(windowTitle()));
      SetRunResult(TProgressForm::ResultCancel);
    };
    worker->OnTerminate = [this, worker] {
      SetRunResult(worker->HasError() || !worker->ProtocolOk ? TProgressForm::ResultError : TProgressForm::ResultOk);
    };
    QEventLoop loop;
    quietLoop_ = &loop;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    worker->Start();
    if (quietResult_ == 0) loop.exec();
    QApplication::restoreOverrideCursor();
    quietLoop_ = nullptr;
    worker->Terminate();
    for (int i = 0; i < 100 && !worker->Finished; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      QApplication::processEvents();
    }
    finished = worker->Finished;
    sync->Shutdown();  // pending handlers are dropped; a waiting worker goes on
    quiet_ = false;
    // The check's stops end a good listing early: its result counts as done.
    lastResult_ = TProgressForm::ResultOk;
  }
  running_ = nullptr;
  lastFilesFlushed_ = finished && worker->FilesFlushed;
  // A worker that has not finished still writes its logs: they are read only once it has.
  if (DebugMessage) {
    if (finished) {
      if (lastResult_ == TProgressForm::ResultOk && worker->HasError())
        DebugMessage("SUCCESS but ERROR ???\r\nShowModal = mrOK\r\n" + worker->ErrorLog);
      else if (lastResult_ != TProgressForm::ResultOk && lastResult_ != TProgressForm::ResultCancel)
        DebugMessage("ERROR ?\r\n" + worker->ErrorLog);
      DebugMessage(w.logHeader + worker->Log);
    } else {
      DebugMessage(w.notFinished);
    }
  }
  // Frees a finished worker now; one still blocked frees itself when its read returns.
  TMailThread::Abandon(w.worker.release());
  if (!quiet && isVisible()) {
    // The progress window handed the focus elsewhere when it closed.
    raise();
    activateWindow();
  }
  return lastResult_;
}

}  // namespace brevilo
