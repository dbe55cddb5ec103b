// The UI-thread side of a worker: handlers run on the UI thread while the
// worker waits, the run's result comes from the protocol code and the error
// log, and neither a cancel nor a closed window can leave a worker blocked.
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <thread>
#include <unistd.h>

#include "AppTestSupport.h"
#include "ui/ChooseListDialog.h"
#include "ui/ProgressForm.h"
#include "ui/WorkerRunner.h"
#include "support/Loopback.h"

namespace brevilo::testing {
namespace {

// A loopback listener the workers connect to; nothing is ever said on it.
class TSilentListener {
 public:
  TSilentListener() {
    fd_ = ListenOnLoopback(port_, 8);
  }
  ~TSilentListener() { close(fd_); }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// A worker whose protocol dialogue is a script.
class TScriptWorker : public TMailThread {
 public:
  explicit TScriptWorker(uint16_t port) : TMailThread(false) {
    Host = "127.0.0.1";
    Port = port;
  }
  std::function<bool(TScriptWorker&)> Script;
  using TMailThread::AddError;

 protected:
  bool RunProtocol() override { return Script(*this); }
};

class WorkerRunnerTest : public TWindowTest {};

TEST_F(WorkerRunnerTest, PostedCallsRunOnTheUiThreadWithoutTheWorkerWaiting) {
  auto poster = std::make_unique<TUiPoster>();
  const auto post = poster->Poster();
  std::thread::id ranOn;
  std::thread worker([&] { post([&] { ranOn = std::this_thread::get_id(); }); });
  worker.join();  // returned before the call ran: nothing waits for the UI thread
  EXPECT_EQ(ranOn, std::thread::id());
  QCoreApplication::processEvents();
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  // Once the poster is gone, calls still queued or posted later never run.
  bool ran = false;
  post([&] { ran = true; });
  poster.reset();
  post([&] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}

TEST_F(WorkerRunnerTest, TheRunEndsWithTheWorkersOwnOutcome) {
  TSilentListener server;
  struct TCase {
    bool protocolOk;
    TOutcomeKind failure;  // recorded by the dialogue; Done for none
    TOutcomeKind expected;
  } cases[] = {{true, TOutcomeKind::Done, TOutcomeKind::Done},
               {true, TOutcomeKind::ProtocolError, TOutcomeKind::ProtocolError},
               {false, TOutcomeKind::Done, TOutcomeKind::ProtocolError},
               {false, TOutcomeKind::LoginRefused, TOutcomeKind::LoginRefused}};
  for (const TCase& c : cases) {
    TWorkerPtr<TScriptWorker> worker(new TScriptWorker(server.Port()));
    worker->Script = [&c](TScriptWorker& w) {
      w.SetStatus("step one");
      w.AddError("ERROR: a text for people, never read for the verdict");
      w.Fail(c.failure, "what failed");
      return c.protocolOk;
    };
    const TWorkerRun run = RunWorkerModal(services.Progress(), *worker, {"ScriptThread", {}});
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.outcome.kind, c.expected) << run.outcome.text;
  }
}

TEST_F(WorkerRunnerTest, CancelGivesUpOnABlockedWorkerWithoutWaitingForIt) {
  std::atomic<bool> release{false};
  std::atomic<bool> ended{false};
  std::string debugText;
  TSilentListener server;
  TWorkerPtr<TScriptWorker> worker(new TScriptWorker(server.Port()));
  worker->Script = [&](TScriptWorker& w) {
    w.SetStatus("blocked");
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    w.SetStatus("after release");  // runs nothing once the window let go
    ended = true;
    return true;
  };
  dialogs.AnswerMessage(TDialogResult::Yes);  // "中止?"
  QTimer::singleShot(100, &services.Progress(),
                     [this] { services.Progress().findChild<QPushButton*>("Button_Cancel")->click(); });
  const auto start = std::chrono::steady_clock::now();
  const TWorkerRun run =
      RunWorkerModal(services.Progress(), *worker, {"ScriptThread", [&](const std::string& t) { debugText = t; }});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(run.outcome.kind, TOutcomeKind::Cancelled);
  EXPECT_FALSE(run.finished);
  EXPECT_EQ(debugText, "ScriptThread is not yet finished");
  worker.reset();  // hands the worker over: it frees itself when its body returns
  release = true;
  for (int i = 0; i < 400 && !ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let it free itself before the test ends
}

TEST_F(WorkerRunnerTest, ListDialogItemsShowTheirPartsOrTheirPresetName) {
  EXPECT_EQ(ChooseListItemText("\"a\",\" b \"", false), "a\nb");
  EXPECT_EQ(ChooseListItemText("\"DispName=Work\",\"POP3Host=x\"", true), "Work");
  EXPECT_EQ(ChooseListItemText("\"POP3Host=x\"", true), "POP3Host=x\n(*no dispname)");
  TChooseListDialog multi(nullptr, {"c", "p", {"\"x\"", "\"y\"", "\"z\""}, "キャンセル", true, false});
  EXPECT_FALSE(multi.OkButton()->isEnabled());  // block choices start with nothing chosen
  multi.List()->item(2)->setSelected(true);
  multi.List()->item(0)->setSelected(true);
  EXPECT_TRUE(multi.OkButton()->isEnabled());
  EXPECT_EQ(multi.Chosen(), (std::vector<int>{0, 2}));
  TChooseListDialog single(nullptr, {"c", "", {"\"x\"", "\"y\""}, "", false, false});
  EXPECT_EQ(single.Chosen(), (std::vector<int>{0}));  // a plain choice starts on the first item
}

}  // namespace
}  // namespace brevilo::testing
