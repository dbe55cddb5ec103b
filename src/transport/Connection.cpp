/*
 * Opens TCP connections over non-blocking sockets, optionally with TLS, bounding each step by a
 * deadline. A TConnection owns one socket descriptor and an optional TLS context and session,
 * freed in reverse order on destruction. Callers resolve addresses, connect, then for TLS create
 * the context, set options, create the session for the host and handshake. The context does not
 * verify during the handshake, so TlsVerifyResult reports the certificate check afterwards. Read
 * and Write go through the TLS session when one exists, else straight to the socket; failures
 * leave text in lastError_ and a flag in timedOut_.
 */
#include "transport/Connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace brevilo {
namespace {

// gTlsOnce runs the library setup once per process; gTlsLoaded keeps its result for
// TlsLibraryLoaded.
std::once_flag gTlsOnce;
bool gTlsLoaded = false;

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped at 0 so poll never receives a negative, that is
// infinite, timeout.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Whether the host is an IPv4 or IPv6 literal decides between an IP check and a host-name
// certificate check.
bool IsIpLiteral(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

// The SIGPIPE handler is replaced only while it is still the default, so a handler the program
// installed stays. Every call returns whether OpenSSL initialised on the first one.
bool EnsureTlsLibrary() {
  std::call_once(gTlsOnce, [] {
    // A peer that closes while we write must not kill the program.
    struct sigaction old {};
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
    gTlsLoaded = OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) == 1;
  });
  return gTlsLoaded;
}

bool TlsLibraryLoaded() { return gTlsLoaded; }

TConnection::~TConnection() {
  TlsFree();
  TlsFreeContext();
  CloseSocket();
}

// IPv4 addresses come first, then IPv6, each in resolver order; entries larger than
// sockaddr_storage are skipped. An empty host fails before getaddrinfo, and EAI_SYSTEM is reported
// through errno.
bool TConnection::Resolve(const std::string& host, unsigned short port, std::vector<TResolvedAddress>& out,
                          std::string* why) {
  out.clear();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  std::string service = std::to_string(port);
  if (host.empty()) {
    if (why) *why = "no host name";
    return false;
  }
  if (int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &list); r != 0) {
    if (why) *why = r == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(r);
    return false;
  }
  for (int pass = 0; pass < 2; ++pass) {
    int family = pass == 0 ? AF_INET : AF_INET6;
    for (addrinfo* a = list; a; a = a->ai_next) {
      if (a->ai_family != family || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
      TResolvedAddress r;
      std::memcpy(&r.addr, a->ai_addr, a->ai_addrlen);
      r.len = a->ai_addrlen;
      r.family = family;
      out.push_back(r);
    }
  }
  freeaddrinfo(list);
  if (out.empty() && why) *why = "no address";
  return !out.empty();
}

// Closes any previous socket first. The new one is non-blocking so connect and I/O can be bounded
// by poll, and it is close-on-exec. Nagle is off so short command lines go out at once.
bool TConnection::OpenSocket(int family) {
  CloseSocket();
  fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) {
    NoteError(errno);
    return false;
  }
  int one = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

// Tries the addresses in order, each with its own timeoutMs. The first one reuses a socket already
// open; later ones get a fresh socket of their family. Returns true on the first that connects;
// lastError_ and timedOut_ describe the last failure.
bool TConnection::Connect(const std::vector<TResolvedAddress>& addresses, int timeoutMs,
                          const std::atomic<bool>* stop) {
  lastError_ = "no address";
  timedOut_ = false;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const auto& a = addresses[i];
    if (i > 0 || fd_ < 0) {
      if (!OpenSocket(a.family)) continue;
    }
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0) return true;
    if (errno != EINPROGRESS) {
      NoteError(errno);
      continue;
    }
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    while (!done) {
      if (stop && stop->load()) {
        lastError_ = "cancelled";
        return false;
      }
      // Polling in slices of at most 100 ms lets stop cancel a pending connect within about that
      // time.
      int slice = std::min(RemainingMs(deadline), 100);
      pollfd p{fd_, POLLOUT, 0};
      int r = poll(&p, 1, slice);
      if (r < 0 && errno == EINTR) continue;
      if (r > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        // Writability alone is not success; SO_ERROR holds the outcome of the non-blocking
        // connect.
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) return true;
        NoteError(err);
        done = true;
      } else if (RemainingMs(deadline) == 0) {
        lastError_ = "timed out";
        timedOut_ = true;
        done = true;
      }
    }
  }
  return false;
}

// Loads the system trust roots for the later check but does not fail the handshake on a bad chain;
// TlsVerifyResult reports that afterwards.
bool TConnection::TlsCreateContext() {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) return false;
  // System roots; SSL_CERT_FILE / SSL_CERT_DIR override them.
  SSL_CTX_set_default_verify_paths(ctx_);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_NONE, nullptr);  // checked explicitly before any protocol text
  return true;
}

bool TConnection::TlsSetOptions() {
  if (!ctx_) return false;
  // SSLv2 and SSLv3 are off and TLS 1.0 is the lowest version accepted; false when the minimum
  // cannot be set.
  SSL_CTX_set_options(ctx_, SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3);
  return SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION) == 1;
}

// Needs a context and a socket. An IP literal gets an IP-address check and no SNI; a host name is
// sent as SNI and matched against the certificate, with wildcards only as whole labels.
bool TConnection::TlsCreateSession(const std::string& host) {
  if (!ctx_ || fd_ < 0) return false;
  ssl_ = SSL_new(ctx_);
  if (!ssl_) return false;
  SSL_set_mode(ssl_, SSL_MODE_AUTO_RETRY);
  if (IsIpLiteral(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl_, host.c_str());
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl_, host.c_str()) != 1) return false;
  }
  return SSL_set_fd(ssl_, fd_) == 1;
}

bool TConnection::TlsHandshake(int timeoutMs) {
  lastError_.clear();
  timedOut_ = false;
  if (!ssl_) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Clearing the queue first makes the error read after a failure belong to this SSL_connect
    // call.
    ERR_clear_error();
    int r = SSL_connect(ssl_);
    if (r == 1) return true;
    int err = SSL_get_error(ssl_, r);
    // Only WANT_READ and WANT_WRITE mean wait and retry; any other error ends the handshake with
    // OpenSSL's reason, or a closed-connection text when none is queued.
    short events = err == SSL_ERROR_WANT_READ ? POLLIN : err == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (!events) {
      const unsigned long code = ERR_peek_last_error();
      const char* reason = code ? ERR_reason_error_string(code) : nullptr;
      lastError_ = reason ? reason : "the server closed the connection";
      return false;
    }
    int left = RemainingMs(deadline);
    if (left == 0 || !WaitFor(events, left)) {
      lastError_ = "timed out";
      timedOut_ = true;
      return false;
    }
  }
}

// A Japanese explanation for the common verification codes, followed by OpenSSL's own text in
// parentheses; other codes get a general phrase.
std::string TConnection::VerifyProblemText(long code) {
  const char* meaning;
  switch (code) {
    case X509_V_ERR_HOSTNAME_MISMATCH: meaning = "証明書がこのサーバー名のものではありません"; break;
    case X509_V_ERR_IP_ADDRESS_MISMATCH: meaning = "証明書がこの IP アドレスのものではありません"; break;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: meaning = "自己署名の証明書で、信頼できる認証局の署名がありません"; break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: meaning = "証明書の発行者を確認できません"; break;
    case X509_V_ERR_CERT_HAS_EXPIRED: meaning = "証明書の有効期限が切れています"; break;
    case X509_V_ERR_CERT_NOT_YET_VALID: meaning = "証明書の有効期間がまだ始まっていません"; break;
    case X509_V_ERR_CERT_REVOKED: meaning = "証明書は失効しています"; break;
    default: meaning = "証明書を確認できません"; break;
  }
  return std::string(meaning) + " (" + X509_verify_cert_error_string(code) + ")";
}

// With no session or no peer certificate the result is X509_V_ERR_UNSPECIFIED, since
// SSL_get_verify_result alone reports success when the server sent no certificate.
long TConnection::TlsVerifyResult() const {
  if (!ssl_) return X509_V_ERR_UNSPECIFIED;
  if (!SSL_get0_peer_certificate(ssl_)) return X509_V_ERR_UNSPECIFIED;
  return SSL_get_verify_result(ssl_);
}

std::string TConnection::TlsCipherName() const {
  const char* name = ssl_ ? SSL_CIPHER_get_name(SSL_get_current_cipher(ssl_)) : nullptr;
  return name ? name : "(NONE)";
}

void TConnection::TlsShutdown() {
  if (ssl_) SSL_shutdown(ssl_);
}

void TConnection::TlsFree() {
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  // Leaves the thread's OpenSSL error queue empty for the next TLS call.
  ERR_clear_error();
}

void TConnection::TlsFreeContext() {
  if (ctx_) SSL_CTX_free(ctx_);
  ctx_ = nullptr;
}

void TConnection::CloseSocket() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

// Only ETIMEDOUT counts as a timeout.
void TConnection::NoteError(int err) {
  lastError_ = std::strerror(err);
  timedOut_ = err == ETIMEDOUT;
}

// Waits up to timeoutMs, restarting after EINTR with the time left; false on timeout or a poll
// error.
bool TConnection::WaitFor(short events, int timeoutMs) {
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd_, events, 0};
    int r = poll(&p, 1, RemainingMs(deadline));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Sends all of data before the deadline or fails. A TLS write can need input first, so WANT_READ
// waits for POLLIN. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on the plain path.
bool TConnection::Write(std::string_view data, int timeoutMs) {
  if (fd_ < 0) return false;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < data.size()) {
    short waitEvents = 0;
    if (ssl_) {
      int n = SSL_write(ssl_, data.data() + done, static_cast<int>(data.size() - done));
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_WRITE) waitEvents = POLLOUT;
      else if (err == SSL_ERROR_WANT_READ) waitEvents = POLLIN;
      else return false;
    } else {
      ssize_t n = send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) waitEvents = POLLOUT;
      else return false;
    }
    int left = RemainingMs(deadline);
    if (left == 0 || !WaitFor(waitEvents, left)) return false;
  }
  return true;
}

// Appends one chunk of up to 64 KiB and returns its size. 0 means the deadline passed with nothing
// read; -1 means closed, failed or no socket. Callers reassemble lines across calls.
int TConnection::Read(std::string& into, int timeoutMs) {
  if (fd_ < 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  char buf[65536];
  for (;;) {
    short waitEvents = POLLIN;
    if (ssl_) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        return n;
      }
      int err = SSL_get_error(ssl_, n);
      if (err == SSL_ERROR_WANT_WRITE) waitEvents = POLLOUT;
      else if (err != SSL_ERROR_WANT_READ) return -1;  // closed (clean or not) or failed
    } else {
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        return static_cast<int>(n);
      }
      if (n == 0) return -1;
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
    int left = RemainingMs(deadline);
    if (left == 0) return 0;
    pollfd p{fd_, waitEvents, 0};
    int r = poll(&p, 1, left);
    // After readiness or EINTR the loop reads again against the same deadline.
    if (r == 0) return 0;
    if (r < 0 && errno != EINTR) return -1;
  }
}

}  // namespace brevilo
