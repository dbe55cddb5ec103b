// One TCP connection to a mail server, plain or with TLS on top. All waiting
// is done with poll() and a time limit; the socket is non-blocking throughout.
#pragma once
#include <atomic>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace brevilo {

// Loads and initialises OpenSSL once per process (further calls do nothing).
// Also makes writes to a closed peer fail with EPIPE instead of a signal.
bool EnsureTlsLibrary();
bool TlsLibraryLoaded();

struct TResolvedAddress {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
};

class TConnection {
 public:
  TConnection() = default;
  ~TConnection();
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Name lookup through getaddrinfo: IPv4 addresses first, then IPv6. False
  // when none; why then holds the system's reason.
  static bool Resolve(const std::string& host, unsigned short port, std::vector<TResolvedAddress>& out,
                      std::string* why = nullptr);
  // Creates a socket for the first address family; false on failure.
  bool OpenSocket(int family);
  // Connects to the addresses in order (a new socket per further family),
  // waiting at most timeoutMs per address; gives up early when *stop turns true.
  bool Connect(const std::vector<TResolvedAddress>& addresses, int timeoutMs, const std::atomic<bool>* stop);
  // Why the last OpenSocket, Connect or TlsHandshake failed, in the system's
  // words ("Connection refused"); TimedOut tells a time limit from a refusal.
  const std::string& LastError() const { return lastError_; }
  bool TimedOut() const { return timedOut_; }

  // TLS steps, in the order the worker runs them.
  bool TlsCreateContext();   // context with the system's default trusted roots
  bool TlsSetOptions();      // no SSL 2.0/3.0
  bool TlsCreateSession(const std::string& host);  // session on the socket, server name sent, host checked
  bool TlsHandshake(int timeoutMs);
  // 0 when the peer's certificate chain and host name verified; else the X509_V_ERR code.
  long TlsVerifyResult() const;
  // A verification failure in words: what it means in Japanese, then OpenSSL's own text.
  static std::string VerifyProblemText(long code);
  std::string TlsCipherName() const;
  void TlsShutdown();
  void TlsFree();
  void TlsFreeContext();
  void CloseSocket();

  bool IsOpen() const { return fd_ >= 0; }
  bool IsTls() const { return ssl_ != nullptr; }

  // Writes all bytes; false on failure or when the peer does not take them within timeoutMs.
  bool Write(std::string_view data, int timeoutMs = 30000);
  // Appends what arrives within timeoutMs. >0: bytes appended; 0: nothing arrived in time;
  // -1: the peer closed the connection or the read failed.
  int Read(std::string& into, int timeoutMs);

 private:
  bool WaitFor(short events, int timeoutMs);
  void NoteError(int err);
  std::string lastError_;
  bool timedOut_ = false;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
};

}  // namespace brevilo
