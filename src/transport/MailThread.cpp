#include "transport/MailThread.h"

#include <algorithm>
#include <chrono>

#include "mail/AtomicFile.h"

namespace brevilo {
namespace {

class TInlineSynchronizer : public ISynchronizer {
 public:
  void Synchronize(const std::function<void()>& handler) override { handler(); }
};

using Clock = std::chrono::steady_clock;

}  // namespace

std::shared_ptr<ISynchronizer> InlineSynchronizer() {
  static TInlineSynchronizer inlineSync;
  return std::shared_ptr<ISynchronizer>(std::shared_ptr<ISynchronizer>(), &inlineSync);
}

TMailThread::TMailThread(bool tls) : tls_(tls) {
  if (tls_) EnsureTlsLibrary();
}

TMailThread::~TMailThread() {
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
}

void TMailThread::Start() {
  thread_ = std::thread([this] { Body(); });
}

void TMailThread::Body() {
  Execute();
  bool freeSelf;
  {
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
    deleteNow = worker->bodyDone_ || !worker->thread_.joinable();
    if (!deleteNow) {
      worker->freeWhenDone_ = true;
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
  OnPasswordError = nullptr;
  OnTerminate = nullptr;
  Synchronizer = InlineSynchronizer();
}

void TMailThread::FireEvent(const TThreadEvent& event) {
  TThreadEvent copy;
  std::shared_ptr<ISynchronizer> sync;
  {
    std::lock_guard<std::mutex> lock(lifeMutex_);
    copy = event;
    sync = Synchronizer;
  }
  if (copy) sync->Synchronize(copy);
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

void TMailThread::FirePasswordError() {
  // After a protocol fault (bytes out of step, a limit) nothing more was sent,
  // the login included: the run failed with that error, which is already in
  // the logs, and the server never judged the password.
  if (faulted_) return;
  PasswordRefused = true;
  FireEvent(OnPasswordError);
}

bool TMailThread::CheckArgument(const std::string& what, std::string_view value) {
  if (value.find_first_of("\r\n") == std::string_view::npos) return true;
  std::string text = "ERROR: " + what + " contains a line break";
  AddLog(text);
  AddError(text);
  SetStatus(text);
  return false;
}

void TMailThread::ReportError(const std::string& text) {
  AddLog(text);
  AddError(text);
}

int TMailThread::Exchange(const std::string& command, TReplyReader& reader, std::string& reply, int silenceMs) {
  reply.clear();
  // After a broken exchange the stream is out of step with the server: a
  // further reply could belong to an earlier command. Nothing more is sent.
  if (broken_) return -1;
  auto breakOff = [&](const std::string& text, std::string& data) {
    if (!text.empty()) {
      ReportError(text);
      faulted_ = true;
    }
    broken_ = true;
    reply = std::move(data);
    return -1;
  };
  reader.MaxLineBytes = MaxLineBytes;
  reader.MaxReplyBytes = MaxReplyBytes;
  if (!command.empty()) {
    conn_.Read(pending_, 0);  // what the server sent unasked; a closed connection shows at the read below
    if (!reader.MayPrecedeCommand(pending_)) return breakOff("ERROR: the server sent data before the command", pending_);
    if (!conn_.Write(command + "\r\n")) {
      std::string none;
      return breakOff("", none);
    }
  }
  std::string data;
  data.swap(pending_);
  const auto start = Clock::now();
  auto lastData = start;
  for (;;) {
    if (!data.empty()) {
      TReplyReader::TState state = reader.Scan(data);
      if (state == TReplyReader::TState::Done || state == TReplyReader::TState::Refused) {
        pending_ = data.substr(reader.End());
        data.resize(reader.End());
        reply = std::move(data);
        return state == TReplyReader::TState::Done ? 0 : -1;
      }
      if (state == TReplyReader::TState::Failed) return breakOff(reader.Error(), data);
      if (data.size() > MaxReplyBytes)
        return breakOff("ERROR: the server's reply is larger than " + std::to_string(MaxReplyBytes) + " bytes", data);
    }
    const auto now = Clock::now();
    const long long quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastData).count();
    const long long elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    const long long allowed = ReplyTimeoutMs + static_cast<long long>(data.size() / 1024) * 1000;
    if (quiet > silenceMs) {
      // Silence before any byte leaves the stream in step (a reply that may
      // not come, like the late AUTH= line); silence inside a reply does not.
      if (data.empty()) return -1;
      return breakOff("", data);
    }
    if (elapsed > allowed)
      return breakOff("ERROR: the server's reply is too slow (" + std::to_string(data.size()) + " bytes in " +
                          std::to_string(elapsed) + " ms)",
                      data);
    const long long wait = std::min<long long>(silenceMs - quiet, allowed - elapsed);
    const int n = conn_.Read(data, static_cast<int>(std::max<long long>(wait, 1)));
    if (n < 0)  // closed or failed: no point in waiting further
      return breakOff(data.empty() ? "" : "ERROR: the connection closed in the middle of a reply", data);
    if (n > 0) lastData = Clock::now();
  }
}

int TMailThread::SendAndReceive(const std::string& command, const std::string& terminator, std::string& reply) {
  TTerminatorReader reader(terminator);
  return Exchange(command, reader, reply, SilenceTimeoutMs);
}

void TMailThread::RefuseStartTls(const std::string& why) {
  std::string text = "ERROR: STARTTLS: " + why;
  ReportError(text);
  SetStatus(text);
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
  try {
    ProtocolOk = RunProtocol();
  } catch (const std::exception& e) {
    ReportError(std::string("ERROR: ") + e.what());
  }
}

void TMailThread::Execute() {
  // Atomic writes on this thread during the run leave their folder's flush to
  // this batch, so a download flushes its folder once.
  TFolderSyncBatch folders;
  BeginRun();
  if (CheckInputs() && TlsLibraryReady()) {
    std::vector<TResolvedAddress> addresses;
    if (LookUpHost(addresses) && OpenSocket(addresses)) {
      if (ConnectSocket(addresses)) RunSession();
      CloseSocket();
    }
    AddLog("WSACleanup");  // the socket layer needs no clean-up here; the text keeps the log's shape
  }
  FilesFlushed = folders.Flush();
  EndRun();
}

void TMailThread::BeginRun() {
  Finished = false;
  ProtocolOk = false;
  PasswordRefused = false;
  FilesFlushed = true;
  ErrorLog.clear();
  Log.clear();
  pending_.clear();
  broken_ = false;
  faulted_ = false;
}

bool TMailThread::TlsLibraryReady() {
  if (StartTls && !tls_) {  // never a silent plain-text session
    ReportError("ERROR: STARTTLS: a plain-text worker cannot switch to TLS");
    return false;
  }
  if (!tls_ || EnsureTlsLibrary()) return true;
  const std::string text = "ERROR: SSLライブラリがロードされていません";
  AddLog(text);
  std::string detail = text + ", IsSSLloaded: FALSE, IsLibealoaded: FALSE";
  AddError(detail);
  SetStatus(detail);
  return false;
}

bool TMailThread::LookUpHost(std::vector<TResolvedAddress>& addresses) {
  if (!TConnection::Resolve(Host, Port, addresses)) {
    AddError("ERROR: WinSock2.gethostbyname");
    return false;
  }
  AddLog("OK: gethostbyname");
  SetStatus("OK: gethostbyname");
  return true;
}

bool TMailThread::OpenSocket(const std::vector<TResolvedAddress>& addresses) {
  if (!conn_.OpenSocket(addresses.front().family)) {
    AddError("ERROR: WinSock2.sockt");
    return false;
  }
  AddLog("OK: socket");
  SetStatus("OK: socket");
  return true;
}

bool TMailThread::ConnectSocket(const std::vector<TResolvedAddress>& addresses) {
  if (!conn_.Connect(addresses, ConnectTimeoutMs, &terminated_)) {
    ReportError("ERROR: WinSock2.connect");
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
    return;
  } else if (SetUpTls()) {
    SafeRunProtocol();
  }
  TearDownTls();
}

bool TMailThread::SetUpTls() {
  bool haveCtx = conn_.TlsCreateContext();
  AddLog("SSL_ctx_new");
  if (!haveCtx) {
    ReportError("ERROR: SSL_ctx_new");
    return false;
  }
  tlsStage_ = TTlsStage::Context;
  if (conn_.TlsSetOptions()) {
    AddLog("Success: SSL_ctx_ctrl");
    SetStatus("Success: SSL_ctx_ctrl");
  } else {
    AddLog("ERROR: SSL_ctx_ctrl");
    SetStatus("ERROR: SSL_ctx_ctrl");
  }
  AddLog("SSL_new");
  if (!conn_.TlsCreateSession(Host)) {
    AddLog("ERROR: SSL_set_fd");
    SetStatus("ERROR: SSL_set_fd");
    return false;
  }
  tlsStage_ = TTlsStage::Session;
  AddLog("Success: SSL_set_fd");
  SetStatus("Success: SSL_set_fd");
  if (!conn_.TlsHandshake(ConnectTimeoutMs)) {
    ReportError("ERROR: SSL_connect");
    SetStatus("ERROR: SSL_connect");
    return false;
  }
  AddLog("Success: SSL_connect");
  SetStatus("Success: SSL_connect");
  long verify = conn_.TlsVerifyResult();
  if (verify != 0) {
    std::string text = "ERROR: SSLGetVerifyResult (" + std::to_string(verify) + ")";
    ReportError(text);
    SetStatus(text);
    return false;
  }
  SetStatus("Success: SSLGetVerifyResult");
  tlsVerified_ = true;
  std::string cipher = "Cipher = " + conn_.TlsCipherName();
  AddLog(cipher);
  SetStatus(cipher);
  return true;
}

void TMailThread::TearDownTls() {
  tlsVerified_ = false;
  if (tlsStage_ == TTlsStage::None) return;
  if (tlsStage_ == TTlsStage::Session) {
    conn_.TlsShutdown();
    AddLog("SSL_shutdown");
    SetStatus("SSL_shutdown");
  }
  conn_.TlsFree();
  AddLog("SSL_free");
  SetStatus("SSL_free");
  conn_.TlsFreeContext();
  AddLog("SSL_ctx_free");
  SetStatus("SSL_ctx_free");
  tlsStage_ = TTlsStage::None;
}

void TMailThread::CloseSocket() {
  AddLog("WinSock2.closesocket");
  conn_.CloseSocket();
}

void TMailThread::EndRun() {
  Finished = true;
  Terminate();
  FireEvent(OnTerminate);
}

}  // namespace brevilo
