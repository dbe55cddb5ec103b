// The UI-thread side of a network worker: its handlers run on the UI thread
// while it waits, the modal progress window shows its status lines, and the
// run ends by the worker's end event, a refused password or the user's cancel.
#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "transport/MailThread.h"

namespace brevilo {

class TProgressForm;

// Runs a worker's handler on the UI thread through a queued call while the
// worker waits. After Shutdown no handler runs and no worker waits, so a
// window that closes or a cancelled run can never leave a worker blocked.
class TQtSynchronizer : public ISynchronizer, public std::enable_shared_from_this<TQtSynchronizer> {
 public:
  void Synchronize(const std::function<void()>& handler) override;
  void Shutdown();

 private:
  std::mutex mutex_;
  std::condition_variable called_;
  bool shutdown_ = false;
};

struct TWorkerRunOptions {
  std::string name;        // "POP3sTopThread": the debug texts name the worker
  int errorResult = 3;     // progress result of a failed run (3 server window, 2 send window)
  std::function<void(const std::string&)> debugMessage;  // shown only in debug mode; may be empty
};

struct TWorkerOutcome {
  int result = 0;         // the progress window's result: 1 done, 2 password refused/cancel, errorResult
  bool finished = false;  // false: the worker was still busy; do not read its fields
};

// Frees a worker without ever blocking the UI thread: one still inside its
// body frees itself when the body returns.
struct TWorkerRelease {
  void operator()(TMailThread* worker) const { TMailThread::Abandon(worker); }
};
template <class T>
using TWorkerPtr = std::unique_ptr<T, TWorkerRelease>;

// Hooks OnStatus, OnProgress, OnPasswordError and OnTerminate, starts the
// worker and shows the progress window modally until one of them (or the
// user's cancel, or a caller's handler calling progress.SetResult) ends it.
// Then asks the worker to stop and gives it about a second, processing
// events meanwhile. A failed run is one whose protocol code returned false
// or whose error log holds "ERROR".
TWorkerOutcome RunWorkerModal(TProgressForm& progress, TMailThread& worker, const TWorkerRunOptions& options);

}  // namespace brevilo
