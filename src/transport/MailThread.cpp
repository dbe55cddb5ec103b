#include "transport/MailThread.h"

#include <chrono>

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

std::vector<std::string> SplitReplyLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
    ++i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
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

int TMailThread::Exchange(const std::string& command, const TReplyEnd& complete, std::string& reply,
                          int silenceMs) {
  reply.clear();
  if (!command.empty() && !conn_.Write(command + "\r\n")) return -1;
  std::this_thread::yield();
  auto lastData = Clock::now();
  for (;;) {
    auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastData).count();
    if (quiet > silenceMs) return -1;
    int n = conn_.Read(reply, static_cast<int>(silenceMs - quiet));
    if (n < 0) return -1;  // closed or failed: no point in waiting further
    if (n == 0) return -1;  // silence limit reached
    lastData = Clock::now();
    int r = complete(reply);
    if (r > 0) return 0;
    if (r < 0) return -1;
  }
}

int TMailThread::SendAndReceive(const std::string& command, const std::string& terminator, std::string& reply) {
  return Exchange(
      command,
      [&terminator](const std::string& text) {
        if (terminator.empty()) return 1;
        return text.size() >= terminator.size() &&
                       text.compare(text.size() - terminator.size(), terminator.size(), terminator) == 0
                   ? 1
                   : 0;
      },
      reply, SilenceTimeoutMs);
}

void TMailThread::SafeRunProtocol() {
  try {
    ProtocolOk = RunProtocol();
  } catch (const std::exception& e) {
    std::string text = std::string("ERROR: ") + e.what();
    AddLog(text);
    AddError(text);
  }
}

void TMailThread::Execute() {
  Finished = false;
  ProtocolOk = false;
  PasswordRefused = false;
  ErrorLog.clear();
  Log.clear();

  auto finish = [this] {
    Finished = true;
    Terminate();
    FireEvent(OnTerminate);
  };

  if (!CheckInputs()) {
    finish();
    return;
  }

  if (tls_ && !EnsureTlsLibrary()) {
    const std::string text = "ERROR: SSLライブラリがロードされていません";
    AddLog(text);
    std::string detail = text + ", IsSSLloaded: FALSE, IsLibealoaded: FALSE";
    AddError(detail);
    SetStatus(detail);
    finish();
    return;
  }

  // Socket layer start-up needs no call here; the text keeps the log's shape.
  std::vector<TResolvedAddress> addresses;
  if (!TConnection::Resolve(Host, Port, addresses)) {
    AddError("ERROR: WinSock2.gethostbyname");
  } else {
    AddLog("OK: gethostbyname");
    SetStatus("OK: gethostbyname");
    if (!conn_.OpenSocket(addresses.front().family)) {
      AddError("ERROR: WinSock2.sockt");
    } else {
      AddLog("OK: socket");
      SetStatus("OK: socket");
      if (!conn_.Connect(addresses, ConnectTimeoutMs, &terminated_)) {
        AddLog("ERROR: WinSock2.connect");
        AddError("ERROR: WinSock2.connect");
      } else {
        AddLog("OK: connect");
        SetStatus("OK: connected");
        if (!tls_) {
          SafeRunProtocol();
        } else if (Terminated()) {
          SetStatus("Terminated");
        } else {
          bool haveCtx = conn_.TlsCreateContext();
          AddLog("SSL_ctx_new");
          if (haveCtx) {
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
            } else {
              AddLog("Success: SSL_set_fd");
              SetStatus("Success: SSL_set_fd");
              if (!conn_.TlsHandshake(ConnectTimeoutMs)) {
                AddLog("ERROR: SSL_connect");
                AddError("ERROR: SSL_connect");
                SetStatus("ERROR: SSL_connect");
              } else {
                AddLog("Success: SSL_connect");
                SetStatus("Success: SSL_connect");
                long verify = conn_.TlsVerifyResult();
                if (verify != 0) {
                  std::string text = "ERROR: SSLGetVerifyResult (" + std::to_string(verify) + ")";
                  AddLog(text);
                  AddError(text);
                  SetStatus(text);
                } else {
                  SetStatus("Success: SSLGetVerifyResult");
                  std::string cipher = "Cipher = " + conn_.TlsCipherName();
                  AddLog(cipher);
                  SetStatus(cipher);
                  SafeRunProtocol();
                }
              }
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
          } else {
            AddLog("ERROR: SSL_ctx_new");
            AddError("ERROR: SSL_ctx_new");
          }
        }
      }
      AddLog("WinSock2.closesocket");
      conn_.CloseSocket();
    }
  }
  AddLog("WSACleanup");
  finish();
}

}  // namespace brevilo
