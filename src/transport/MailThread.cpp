/*
 * Runs one worker's connection from start to end. Execute resets the run, checks the inputs and
 * the TLS library, then resolves, opens and connects. It runs the subclass's RunProtocol over
 * plain TCP or verified TLS, closes, flushes written folders and settles the outcome in EndRun
 * before OnTerminate fires. Exchange is the read loop that commands go through: it keeps
 * unconsumed bytes in pending_ and, once the stream is out of step, sets broken_ so nothing more
 * is sent. lifeMutex_ ties the event slots to Abandon, which lets a blocked worker free itself
 * when its body returns.
 */
#include "transport/MailThread.h"

#include <algorithm>
#include <chrono>

#include "mail/AtomicFile.h"

namespace brevilo {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds milliseconds up to whole seconds for messages: 1500 gives "2" and 5000 gives "5".
std::string Seconds(long long ms) { return std::to_string((ms + 999) / 1000); }

}  // namespace

TMailThread::TMailThread(bool tls) : tls_(tls) {
  // Loads the TLS library early; TlsLibraryReady checks it again and fails the run when it is
  // missing.
  if (tls_) EnsureTlsLibrary();
}

TMailThread::~TMailThread() {
  if (thread_.joinable()) {
    // A thread cannot join itself (std::thread reports a deadlock), so a worker destroyed on its
    // own thread detaches instead.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TMailThread::Start() {
  // The body captures this, so the object must outlive it unless Abandon hands ownership to the
  // body.
  thread_ = std::thread([this] { Body(); });
}

void TMailThread::Body() {
  Execute();
  bool freeSelf;
  {
    // bodyDone_ and freeWhenDone_ are only touched under lifeMutex_, as in Abandon, so exactly one
    // side deletes: Abandon when the body is already done, or the body when Abandon came first.
    std::lock_guard<std::mutex> lock(lifeMutex_);
    bodyDone_ = true;
    freeSelf = freeWhenDone_;
  }
  if (freeSelf) delete this;
}

void TMailThread::WaitFor() {
  if (thread_.joinable()) thread_.join();
}

void TMailThread::Abandon(TMailThread* worker) {
  if (!worker) return;
  worker->ClearEvents();
  worker->Terminate();  // before the hand-over: the worker may free itself right after it
  bool deleteNow;
  {
    std::lock_guard<std::mutex> lock(worker->lifeMutex_);
    // A worker whose thread never started (not joinable) has no body to free it, so it is deleted
    // here as well.
    deleteNow = worker->bodyDone_ || !worker->thread_.joinable();
    if (!deleteNow) {
      worker->freeWhenDone_ = true;
      // Detaching here means the destructor, run later on the worker's own thread by Body, finds
      // thread_ not joinable.
      worker->thread_.detach();
    }
  }
  if (deleteNow) delete worker;
}

void TMailThread::ClearEvents() {
  std::lock_guard<std::mutex> lock(lifeMutex_);
  ClearOwnEvents();
  OnStatus = nullptr;
  OnProgress = nullptr;
  OnTerminate = nullptr;
}

void TMailThread::FireEvent(const TThreadEvent& event) {
  TThreadEvent copy;
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    // The event is copied under the lock and run outside it, so an event may itself call
    // ClearEvents or Abandon without locking lifeMutex_ twice.
    copy = event;
  }
  if (copy) copy();
}

void TMailThread::Fail(TOutcomeKind kind, const std::string& text, const std::string& reply) {
  std::lock_guard<std::mutex> lock(outcomeMutex_);
  // Done is never recorded, and nothing is recorded after SealOutcome.
  if (sealed_ || !outcome_.Ok() || kind == TOutcomeKind::Done) return;
  outcome_ = {kind, text, FirstReplyLine(reply)};
}

void TMailThread::SealOutcome() {
  std::lock_guard<std::mutex> lock(outcomeMutex_);
  sealed_ = true;
}

void TMailThread::FailCommand(const std::string& shown, const std::string& reply) {
  // The three cases come from the last Exchange. silent_ means no byte came at all. Without
  // broken_, the reader refused a complete reply. Otherwise the break already recorded its own
  // failure, which stays the outcome.
  if (silent_)
    Fail(TOutcomeKind::Timeout, Where() + " から " + Seconds(SilenceTimeoutMs) + " 秒以内に応答がありません (" + shown + ")");
  else if (!broken_)
    Fail(TOutcomeKind::ProtocolError, Where() + " が " + shown + " を受け付けませんでした", reply);
  else
    Fail(TOutcomeKind::NetworkError, Where() + " との接続が途中で切れました");
}

void TMailThread::RunHook(const TThreadEvent& hook) {
  TThreadEvent copy;
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    copy = hook;
  }
  if (copy) copy();
}

void TMailThread::AddLog(const std::string& text) {
  if (Log.empty())
    Log = text;
  else
    Log += "\r\n" + text;
}

void TMailThread::AddError(const std::string& text) {
  if (ErrorLog.empty())
    ErrorLog = text;
  else
    ErrorLog += "\r\n" + text;
}

void TMailThread::SetStatus(const std::string& text) {
  Status = text;
  FireEvent(OnStatus);
}

void TMailThread::SetProgress(const std::string& text) {
  Status = text;
  FireEvent(OnProgress);
}

void TMailThread::RefuseLogin(const std::string& reply) {
  // After a fault (bytes out of step, a limit, a broken line) the server never
  // judged the password: the run failed with that fault, recorded before.
  if (broken_) {
    FailCommand("login", reply);
    return;
  }
  Fail(TOutcomeKind::LoginRefused, Where() + " がログインを拒否しました", reply);
}

bool TMailThread::CheckArgument(const std::string& what, std::string_view value) {
  // A CR or LF in an argument would end the command line early and let the rest be read as another
  // command.
  if (value.find_first_of("\r\n") == std::string_view::npos) return true;
  std::string text = "ERROR: " + what + " contains a line break";
  AddLog(text);
  AddError(text);
  SetStatus(text);
  Fail(TOutcomeKind::InputRefused, what + " に改行が含まれているため、" + Where() + " には送りません");
  return false;
}

void TMailThread::ReportError(const std::string& text) {
  AddLog(text);
  AddError(text);
}

int TMailThread::Exchange(const std::string& command, TReplyReader& reader, std::string& reply, int silenceMs) {
  reply.clear();
  silent_ = false;
  // After a broken exchange the stream is out of step with the server: a
  // further reply could belong to an earlier command. Nothing more is sent.
  if (broken_) return -1;
  // text: a protocol or limit fault (for the log); outcome: what the user is told.
  auto breakOff = [&](const std::string& text, std::string& data, TOutcomeKind kind, const std::string& told) {
    // An empty text marks a network or time failure, which is not logged as a fault and leaves
    // faulted_ false. The bytes received so far become the reply.
    if (!text.empty()) {
      ReportError(text);
      faulted_ = true;
    }
    Fail(kind, told);
    broken_ = true;
    reply = std::move(data);
    return -1;
  };
  auto protocolFault = [&](const std::string& text, std::string& data) {
    // The user's text drops the "ERROR: " prefix, so "ERROR: bad line" is shown as "bad line".
    return breakOff(text, data, TOutcomeKind::ProtocolError,
                    Where() + " の応答が正しくありません: " + text.substr(text.rfind("ERROR: ", 0) == 0 ? 7 : 0));
  };
  const std::string lost = Where() + " との接続が途中で切れました";
  // The limits are copied into the reader on every exchange, so a change to this worker's limits
  // applies from the next command on.
  reader.MaxLineBytes = MaxLineBytes;
  reader.MaxReplyBytes = MaxReplyBytes;
  if (!command.empty()) {
    conn_.Read(pending_, 0);  // what the server sent unasked; a closed connection shows at the read below
    if (!reader.MayPrecedeCommand(pending_))
      return protocolFault("ERROR: the server sent data before the command", pending_);
    if (!conn_.Write(command + "\r\n")) {
      std::string none;
      return breakOff("", none, TOutcomeKind::NetworkError, lost);
    }
  }
  std::string data;
  // The reply starts with what earlier reads left over, which may already hold all of it (bytes
  // after a previous reply, or from AwaitData).
  data.swap(pending_);
  const auto start = Clock::now();
  auto lastData = start;
  for (;;) {
    if (!data.empty()) {
      // Scan gets the whole accumulated buffer each time; the reader keeps its own place in it.
      TReplyReader::TState state = reader.Scan(data);
      if (state == TReplyReader::TState::Done || state == TReplyReader::TState::Refused) {
        // Bytes past the reply's end are kept for the next exchange. A Refused reply returns -1
        // without setting broken_, because the stream is still in step.
        pending_ = data.substr(reader.End());
        data.resize(reader.End());
        reply = std::move(data);
        return state == TReplyReader::TState::Done ? 0 : -1;
      }
      if (state == TReplyReader::TState::Failed) return protocolFault(reader.Error(), data);
      if (data.size() > MaxReplyBytes)
        return protocolFault("ERROR: the server's reply is larger than " + std::to_string(MaxReplyBytes) + " bytes",
                             data);
    }
    const auto now = Clock::now();
    const long long quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastData).count();
    const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    // The total limit grows with the reply. With 3 MiB received (3072 KiB) and the default 60000
    // ms, the limit is 60000 + 3072000 = 3132000 ms.
    const long long allowed = ReplyTimeoutMs + static_cast<long long>(data.size() / 1024) * 1000;
    if (quiet > silenceMs) {
      // Silence before any byte leaves the stream in step (a reply that may
      // not come, like the late AUTH= line); silence inside a reply does not.
      if (data.empty()) {
        silent_ = true;
        return -1;
      }
      return breakOff("", data, TOutcomeKind::Timeout,
                      Where() + " の応答が " + Seconds(silenceMs) + " 秒以上途切れました");
    }
    if (elapsed > allowed)
      return breakOff("ERROR: the server's reply is too slow (" + std::to_string(data.size()) + " bytes in " +
                          std::to_string(elapsed) + " ms)",
                      data, TOutcomeKind::Timeout, Where() + " の応答が遅すぎます (" + Seconds(elapsed) + " 秒)");
    // A read waits no longer than whichever limit comes first. For example, with silenceMs 5000,
    // 1200 ms of quiet and 50 s of total time left, it waits 3800 ms. The wait is always at least
    // 1 ms.
    const long long wait = std::min<long long>(silenceMs - quiet, allowed - elapsed);
    const int n = conn_.Read(data, static_cast<int>(std::max<long long>(wait, 1)));
    if (n < 0)  // closed or failed: no point in waiting further
      return breakOff(data.empty() ? "" : "ERROR: the connection closed in the middle of a reply", data,
                      TOutcomeKind::NetworkError, lost);
    // Only a read that brought bytes resets the silence clock; a read that returns 0 just loops to
    // check the limits again.
    if (n > 0) lastData = Clock::now();
  }
}

int TMailThread::AwaitData(int timeoutMs) {
  if (broken_) return -1;
  if (!pending_.empty()) return 1;
  const int n = conn_.Read(pending_, timeoutMs);
  if (n < 0) {
    // A closed connection breaks the stream but records no failure here; the caller decides the
    // run's outcome.
    broken_ = true;
    return -1;
  }
  return pending_.empty() ? 0 : 1;
}

int TMailThread::SendAndReceive(const std::string& command, const std::string& terminator, std::string& reply) {
  TTerminatorReader reader(terminator);
  return Exchange(command, reader, reply, SilenceTimeoutMs);
}

void TMailThread::RefuseStartTls(const std::string& why, const std::string& reply) {
  std::string text = "ERROR: STARTTLS: " + why;
  ReportError(text);
  SetStatus(text);
  Fail(TOutcomeKind::TlsRefused, Where() + " と STARTTLS で安全に接続できません: " + why, reply);
}

bool TMailThread::SwitchToTls() {
  // Plain-text bytes after the server's answer could be an attacker's reply
  // waiting to be read as if it came through TLS.
  conn_.Read(pending_, 0);
  if (!pending_.empty()) {
    pending_.clear();
    RefuseStartTls("the server sent data before the TLS handshake");
    return false;
  }
  if (!SetUpTls()) return false;
  pending_.clear();
  return true;
}

void TMailThread::SafeRunProtocol() {
  // An exception from the dialogue becomes a ProtocolError outcome, and protocolOk_ then stays
  // false.
  try {
    protocolOk_ = RunProtocol();
  } catch (const std::exception& e) {
    ReportError(std::string("ERROR: ") + e.what());
    Fail(TOutcomeKind::ProtocolError, Where() + " とのやり取りに失敗しました: " + e.what());
  }
}

void TMailThread::Execute() {
  // Atomic writes on this thread during the run leave their folder's flush to
  // this batch, so a download flushes its folder once.
  TFolderSyncBatch folders;
  // The steps run in order and each failure skips the rest. The socket is closed only when it was
  // opened, and the session runs only on a connected socket.
  BeginRun();
  if (CheckInputs() && TlsLibraryReady()) {
    std::vector<TResolvedAddress> addresses;
    if (LookUpHost(addresses) && OpenSocket(addresses)) {
      if (ConnectSocket(addresses)) RunSession();
      CloseSocket();
    }
  }
  // Folders are flushed before EndRun, so a failed flush can still become the outcome before
  // OnTerminate fires.
  FilesFlushed = folders.Flush();
  EndRun();
}

void TMailThread::BeginRun() {
  // Resets the per-run fields so the worker can run again. terminated_ is left as it is, so a stop
  // requested before the run began still applies.
  Finished = false;
  protocolOk_ = false;
  FilesFlushed = true;
  {
    std::lock_guard<std::mutex> lock(outcomeMutex_);
    outcome_ = {};
    sealed_ = false;
  }
  endedEarly_ = false;
  silent_ = false;
  ErrorLog.clear();
  Log.clear();
  pending_.clear();
  broken_ = false;
  faulted_ = false;
}

bool TMailThread::TlsLibraryReady() {
  if (StartTls && !tls_) {  // never a silent plain-text session
    RefuseStartTls("a plain-text worker cannot switch to TLS");
    return false;
  }
  if (!tls_ || EnsureTlsLibrary()) return true;
  const std::string text = "ERROR: SSLライブラリがロードされていません";
  ReportError(text);
  SetStatus(text);
  Fail(TOutcomeKind::TlsRefused, "TLS のライブラリを読み込めないため、" + Where() + " に接続できません");
  return false;
}

bool TMailThread::LookUpHost(std::vector<TResolvedAddress>& addresses) {
  std::string why;
  if (!TConnection::Resolve(Host, Port, addresses, &why)) {
    ReportError("ERROR: name lookup: " + why);
    Fail(TOutcomeKind::NetworkError, Where() + " のサーバー名が見つかりません: " + why);
    return false;
  }
  AddLog("OK: name lookup");
  SetStatus("OK: name lookup");
  return true;
}

bool TMailThread::OpenSocket(const std::vector<TResolvedAddress>& addresses) {
  // The socket is opened for the address family of the first resolved address.
  if (!conn_.OpenSocket(addresses.front().family)) {
    ReportError("ERROR: socket: " + conn_.LastError());
    Fail(TOutcomeKind::NetworkError, Where() + " に接続できません: " + conn_.LastError());
    return false;
  }
  return true;
}

bool TMailThread::ConnectSocket(const std::vector<TResolvedAddress>& addresses) {
  if (!conn_.Connect(addresses, ConnectTimeoutMs, &terminated_)) {
    ReportError("ERROR: connect: " + conn_.LastError());
    // A failed connect after a Terminate request counts as Cancelled, whatever the socket error
    // was.
    if (terminated_)
      Fail(TOutcomeKind::Cancelled, "");
    else if (conn_.TimedOut())
      Fail(TOutcomeKind::Timeout,
           Where() + " から " + Seconds(ConnectTimeoutMs) + " 秒以内に応答がなく、接続できません");
    else
      Fail(TOutcomeKind::NetworkError, Where() + " に接続できません: " + conn_.LastError());
    return false;
  }
  AddLog("OK: connect");
  SetStatus("OK: connected");
  return true;
}

void TMailThread::RunSession() {
  // Plain workers and STARTTLS sessions begin their dialogue in plain text;
  // STARTTLS sets TLS up from inside it (SwitchToTls).
  if (!tls_ || StartTls) {
    SafeRunProtocol();
  } else if (Terminated()) {
    SetStatus("Terminated");
    Fail(TOutcomeKind::Cancelled, "");
    return;
  } else if (SetUpTls()) {
    SafeRunProtocol();
  }
  // Runs after the dialogue or a failed TLS setup, but not after the cancelled return above. It
  // does nothing when no TLS stage was reached.
  TearDownTls();
}

bool TMailThread::SetUpTls() {
  const std::string refused = Where() + " と TLS で安全に接続できません: ";
  if (!conn_.TlsCreateContext()) {
    ReportError("ERROR: TLS context");
    Fail(TOutcomeKind::TlsRefused, refused + "TLS を準備できません");
    return false;
  }
  // Each stage is recorded as it is reached, so TearDownTls frees exactly what exists.
  tlsStage_ = TTlsStage::Context;
  // A failure to set options is only logged, and the setup goes on.
  if (!conn_.TlsSetOptions()) AddLog("ERROR: TLS options");
  if (!conn_.TlsCreateSession(Host)) {
    ReportError("ERROR: TLS session");
    SetStatus("ERROR: TLS session");
    Fail(TOutcomeKind::TlsRefused, refused + "TLS を準備できません");
    return false;
  }
  tlsStage_ = TTlsStage::Session;
  SetStatus("TLS handshake");
  if (!conn_.TlsHandshake(ConnectTimeoutMs)) {
    ReportError("ERROR: TLS handshake: " + conn_.LastError());
    SetStatus("ERROR: TLS handshake");
    if (conn_.TimedOut())
      Fail(TOutcomeKind::Timeout, Where() + " から " + Seconds(ConnectTimeoutMs) + " 秒以内に TLS の応答がありません");
    else
      Fail(TOutcomeKind::TlsRefused, refused + conn_.LastError());
    return false;
  }
  AddLog("OK: TLS handshake");
  SetStatus("OK: TLS handshake");
  long verify = conn_.TlsVerifyResult();
  // Any nonzero verification result refuses the server; tlsVerified_ turns true only after this
  // check passes.
  if (verify != 0) {
    const std::string problem = TConnection::VerifyProblemText(verify);
    std::string text = "ERROR: certificate: " + problem;
    ReportError(text);
    SetStatus(text);
    Fail(TOutcomeKind::TlsRefused, Where() + " の証明書を受け入れられません: " + problem);
    return false;
  }
  SetStatus("OK: certificate");
  tlsVerified_ = true;
  std::string cipher = "Cipher = " + conn_.TlsCipherName();
  AddLog(cipher);
  SetStatus(cipher);
  return true;
}

void TMailThread::TearDownTls() {
  tlsVerified_ = false;
  if (tlsStage_ == TTlsStage::None) return;
  if (tlsStage_ == TTlsStage::Session) conn_.TlsShutdown();
  conn_.TlsFree();
  conn_.TlsFreeContext();
  AddLog("TLS closed");
  tlsStage_ = TTlsStage::None;
}

void TMailThread::CloseSocket() {
  AddLog("closed");
  conn_.CloseSocket();
}

void TMailThread::EndRun() {
  // The one place a run's outcome is settled: a failure recorded on the way
  // stays; a dialogue that did not complete without one was stopped, unless
  // it ended early on purpose; files that may not survive a crash fail it.
  if (!Failed() && !protocolOk_ && !endedEarly_) {
    // A dialogue that returned false with no recorded failure is Cancelled after a stop request
    // and a ProtocolError otherwise.
    if (terminated_)
      Fail(TOutcomeKind::Cancelled, "");
    else
      Fail(TOutcomeKind::ProtocolError, Where() + " とのやり取りが途中で終わりました");
  }
  if (!FilesFlushed) Fail(TOutcomeKind::StoreFailed, "受信したメールを保存したフォルダを確実に書き込めませんでした");
  Finished = true;
  // After this, Terminated() reports true for the finished run, and OnTerminate still fires last.
  Terminate();
  FireEvent(OnTerminate);
}

}  // namespace brevilo
