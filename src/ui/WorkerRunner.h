// The UI-thread side of a network worker: its events come to the UI thread
// as posted calls (the worker never waits for them), the modal progress
// window shows its status lines, and the run ends with the worker's outcome
// or the user's cancel.
#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "transport/MailThread.h"

namespace brevilo {

class TProgressForm;

// Posts calls from any thread to the UI thread without waiting for them.
// After Shutdown (or once the poster is gone) no posted call runs, so a
// closed window never hears from a worker that outlived it.
class TUiPoster {
 public:
  TUiPoster() : alive_(std::make_shared<std::atomic<bool>>(true)) {}
  ~TUiPoster() { Shutdown(); }
  TUiPoster(const TUiPoster&) = delete;
  TUiPoster& operator=(const TUiPoster&) = delete;
  // Returns a function that posts; it may be copied to worker threads.
  std::function<void(std::function<void()>)> Poster() const;
  void Shutdown() { *alive_ = false; }

 private:
  std::shared_ptr<std::atomic<bool>> alive_;
};

struct TWorkerRunOptions {
  std::string name;  // "SMTPsThread": the debug texts name the worker
  std::function<void(const std::string&)> debugMessage;  // shown only in debug mode; may be empty
};

struct TWorkerRun {
  TRunOutcome outcome;    // the worker's, or Cancelled when it was still busy
  bool finished = false;  // false: the worker was still busy; do not read its fields
};

// Starts the worker and shows the progress window modally until the worker
// ends or the user cancels. Status lines go to the progress window unless the
// caller hooked them; an OnTerminate the caller set still runs (first).
// Then asks the worker to stop and gives it about a second, processing events meanwhile.
TWorkerRun RunWorkerModal(TProgressForm& progress, TMailThread& worker, const TWorkerRunOptions& options);

}  // namespace brevilo
