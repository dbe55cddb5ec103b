// The worker that talks to one mail server for one task (list, download,
// delete, send). It connects (plain TCP, or TLS verified against the system's
// trusted roots and the host name), runs its protocol, and ends with one typed
// outcome (Outcome), decided here: the first failure recorded wins. Log and
// ErrorLog are texts for people only. Events run on the worker's own thread;
// an owner that wants their data elsewhere copies it into a value and posts
// it, so the worker never waits for its owner. The TLS family can also start
// in plain text and ask for TLS with the protocol's STARTTLS command; the
// certificate is then checked exactly as for implicit TLS.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "transport/Connection.h"
#include "transport/ReplyReader.h"
#include "transport/RunOutcome.h"

namespace brevilo {

using TThreadEvent = std::function<void()>;

class TMailThread {
 public:
  // Waits for a started body to return; give up on a blocked worker with Abandon instead.
  virtual ~TMailThread();
  TMailThread(const TMailThread&) = delete;
  TMailThread& operator=(const TMailThread&) = delete;

  std::string Log;       // every step, ">"-prefixed commands and replies, lines joined by CR LF
  std::string ErrorLog;  // failure lines only, for people; the verdict is Outcome
  std::atomic<bool> Finished{false};
  std::string Host;
  uint16_t Port = 0;
  std::string Status;  // latest status or progress line

  // Events, run on the worker's thread: read the fields they need there and
  // hand values on. OnTerminate comes last, after Finished turned true.
  TThreadEvent OnStatus;
  TThreadEvent OnProgress;
  TThreadEvent OnTerminate;
  // Whether the folders of the files written on the worker's thread during
  // the run (by its hooks, see RunHook) were flushed at its end. Read it once
  // Finished is true; a run that could not flush them ends StoreFailed.
  std::atomic<bool> FilesFlushed{true};

  // How the run ended. Final once Finished is true (or from OnTerminate).
  const TRunOutcome& Outcome() const { return outcome_; }
  // A failure was recorded during the run (on the worker's thread, or after it ended).
  bool Failed() const { return !outcome_.Ok(); }
  // Records a failure; the first one recorded stays the run's outcome.
  void Fail(TOutcomeKind kind, const std::string& text, const std::string& reply = "");
  // "host:port" of this run.
  std::string Where() const { return HostAndPort(Host, Port); }

  int ConnectTimeoutMs = 15000;  // TCP connect and TLS handshake, each
  int SilenceTimeoutMs = 5000;   // an exchange fails after this long without data
  // A reply must be complete within this time plus one second per KiB it
  // brings, so a server that drips bytes cannot hold the worker forever.
  int ReplyTimeoutMs = 60000;
  size_t MaxLineBytes = 16u << 20;    // a reply line outside message text
  size_t MaxReplyBytes = 256u << 20;  // one whole reply, a message included

  // TLS family: connect in plain text and switch to TLS with STARTTLS (POP3:
  // STLS) before anything else; a server that does not offer it, refuses it or
  // fails the handshake or the certificate check ends the session. A plain
  // worker asked for it refuses to run.
  bool StartTls = false;

  bool UsesTls() const { return tls_; }

  // Starts the body on its own thread.
  void Start();
  // Runs the body on the calling thread (command line, tests).
  void Execute();
  // Waits for a started body to return.
  void WaitFor();
  // Asks the worker to stop between protocol steps: the run ends Cancelled
  // unless it had already failed or ended.
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Ends the run early with what it has, as a success (a check that has seen
  // enough). Call it from the worker's own events.
  void FinishEarly() {
    endedEarly_ = true;
    terminated_ = true;
  }
  // Gives up on a started worker: its events are cleared and it frees itself
  // when its body returns (at once when it already has). The pointer is dead afterwards.
  static void Abandon(TMailThread* worker);

  void AddLog(const std::string& text);
  void AddError(const std::string& text);
  void SetStatus(const std::string& text);
  void SetProgress(const std::string& text);
  // The server refused the login with reply. A login that a fault kept from
  // being sent is a failed run with that fault, not a refusal.
  void RefuseLogin(const std::string& reply);

  // Sends command + CR LF (nothing when empty) and collects the reply until it
  // ends with terminator (empty: whatever the first read brings). 0 on success,
  // -1 on failure with the partial reply.
  int SendAndReceive(const std::string& command, const std::string& terminator, std::string& reply);

 protected:
  explicit TMailThread(bool tls);
  // The protocol dialogue, run once the connection is up.
  virtual bool RunProtocol() = 0;
  // Checks the inputs before anything is sent; false stops the run (texts already written).
  virtual bool CheckInputs() { return true; }
  // Refuses a command argument holding CR or LF: writes "ERROR: <what> ..." and returns false.
  bool CheckArgument(const std::string& what, std::string_view value);
  // A command that did not get its answer: the time limit when the server
  // said nothing, the break already recorded, or the server's refusal (reply).
  void FailCommand(const std::string& shown, const std::string& reply);

  // Sends command + CR LF (nothing when empty) and reads until the reader
  // says the reply is complete. 0 when it is (Done); -1 when the reader
  // refused it, the bytes broke the protocol or a limit, the server went
  // silent or closed (reply: what came). Protocol and limit failures write a
  // clear "ERROR: " text. Bytes after the reply are kept for the next one; bytes
  // that come unasked before a command end the exchange unless the reader allows them.
  // Any failure but a refusal or silence before the first byte breaks the
  // connection off: every later exchange fails at once without sending.
  int Exchange(const std::string& command, TReplyReader& reader, std::string& reply, int silenceMs);
  // Waits up to timeoutMs for bytes the server sends unasked (IMAP IDLE).
  // 1: bytes wait for the next Exchange (an empty command reads them);
  // 0: none came; -1: the connection closed or is out of step (nothing more can be sent).
  int AwaitData(int timeoutMs);
  // STARTTLS after the server agreed to it: refuses any plain-text byte the
  // server sent after its answer, then sets up TLS as for implicit TLS.
  // False: the session must end without sending anything more (texts written).
  bool SwitchToTls();
  // True while a verified TLS session carries the conversation.
  bool TlsActive() const { return tlsVerified_; }
  // A STARTTLS refusal: "ERROR: STARTTLS: " + why to Log, ErrorLog and
  // Status, and the run's outcome (TLS refused, with the server's reply).
  void RefuseStartTls(const std::string& why, const std::string& reply = "");
  // Writes the text to Log and ErrorLog.
  void ReportError(const std::string& text);
  // Writes bytes as they are (no line break added); false on failure.
  bool WriteRaw(std::string_view data) { return conn_.Write(data); }
  // The task is done whatever comes after (the closing command): no later
  // failure changes the outcome.
  void SealOutcome();
  // Runs an event when it is set.
  void FireEvent(const TThreadEvent& event);
  // Runs a hook on the worker's own thread when it is set, for slow work on
  // what just arrived (writing it to disk) that must not hold up the owner's
  // thread. A file it writes is flushed at once; its folder once, at the end
  // of the run (FilesFlushed). The hook must not capture what its owner may
  // free while the worker runs.
  void RunHook(const TThreadEvent& hook);
  // Clears every event (under the event lock), the subclass's own included.
  void ClearEvents();
  virtual void ClearOwnEvents() {}

 private:
  void Body();
  // The steps of Execute, in order.
  void BeginRun();
  bool TlsLibraryReady();  // also refuses StartTls on a plain worker
  bool LookUpHost(std::vector<TResolvedAddress>& addresses);
  bool OpenSocket(const std::vector<TResolvedAddress>& addresses);
  bool ConnectSocket(const std::vector<TResolvedAddress>& addresses);
  void RunSession();
  bool SetUpTls();  // context, session, handshake, certificate check; true when verified
  void TearDownTls();
  void CloseSocket();
  void EndRun();
  void SafeRunProtocol();
  // How far SetUpTls got, for TearDownTls.
  enum class TTlsStage { None, Context, Session };
  TTlsStage tlsStage_ = TTlsStage::None;
  bool tlsVerified_ = false;
  std::string pending_;  // bytes received after the last complete reply
  bool broken_ = false;  // an exchange broke off: the stream is out of step
  bool faulted_ = false;  // an exchange broke off with a protocol or limit error
  bool silent_ = false;   // the last exchange ended as the server said nothing at all
  std::atomic<bool> endedEarly_{false};
  bool protocolOk_ = false;  // the dialogue returned true
  TRunOutcome outcome_;
  bool sealed_ = false;
  std::mutex outcomeMutex_;
  bool tls_;
  std::atomic<bool> terminated_{false};
  std::thread thread_;
  std::mutex lifeMutex_;  // guards the events, bodyDone_ and freeWhenDone_
  bool bodyDone_ = false;
  bool freeWhenDone_ = false;
  TConnection conn_;
};

// Frees a worker without ever waiting for it: one still inside its body
// frees itself when the body returns.
struct TWorkerRelease {
  void operator()(TMailThread* worker) const { TMailThread::Abandon(worker); }
};
template <class T>
using TWorkerPtr = std::unique_ptr<T, TWorkerRelease>;

// The TLS family's base.
class TSSLThread : public TMailThread {
 protected:
  TSSLThread() : TMailThread(true) {}
};

}  // namespace brevilo
