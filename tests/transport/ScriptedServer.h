// A mail server that plays a script, for conversations a real server never
// has: a misbehaving or hostile peer. One connection on 127.0.0.1; every line
// the client sends is recorded, so a test can check what left the client.
//
// Rows:
//   "S: text"   send text + CR LF ("\r\n" inside text sends a line break)
//   "S< text"   send text as it is (escapes as above, no final CR LF)
//   "C: word"   read one client line; the script stops when it lacks word
//   "tls"       TLS handshake as the server, with the certificate given
//   "drip text" send text one byte per DripMs
//   "flood n"   send n bytes of "x" without a line break
//   "wait ms"   pause
//   "drop"      close the connection at once
// "$tag" in a sent text stands for the first word of the last client line.
// After the last row the server keeps reading (and recording) until the
// client closes the connection.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/Loopback.h"

namespace brevilo::testing {

class TScriptedServer {
 public:
  // cert and key: PEM files for the "tls" row (may be empty when no row needs them).
  TScriptedServer(std::vector<std::string> rows, std::string cert = "", std::string key = "", int dripMs = 1000)
      : rows_(std::move(rows)), cert_(std::move(cert)), key_(std::move(key)), dripMs_(dripMs) {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TScriptedServer() {
    Join();
    close(listen_);
  }
  uint16_t Port() const { return static_cast<uint16_t>(port_); }
  // Waits until the conversation is over.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Every line the client sent, in order (call after the client finished).
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }
  std::string ReceivedText() {
    std::string out;
    for (const auto& l : Received()) out += l + "\n";
    return out;
  }
  // The row at which the script stopped early ("" when it ran to its end).
  std::string StoppedAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stoppedAt_;
  }

 private:
  static std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
        out += text[i + 1] == 'r' ? '\r' : '\n';
        ++i;
      } else {
        out += text[i];
      }
    }
    return out;
  }
  std::string WithTag(std::string text) const {
    size_t at = text.find("$tag");
    if (at != std::string::npos) text.replace(at, 4, lastTag_);
    return text;
  }
  bool Send(const std::string& bytes) {
    if (ssl_) return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One line without its CR LF; false when the client closed or went quiet for 20 s.
  bool ReadLine(std::string& line) {
    for (;;) {
      size_t eol = buffer_.find('\n');
      if (eol != std::string::npos) {
        line = buffer_.substr(0, eol);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        buffer_.erase(0, eol + 1);
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(line);
        return true;
      }
      char buf[4096];
      int n = ssl_ ? SSL_read(ssl_, buf, sizeof buf) : static_cast<int>(recv(fd_, buf, sizeof buf, 0));
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  bool StartTls() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, cert_.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, key_.c_str(), SSL_FILETYPE_PEM) != 1)
      return false;
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }
  bool Play(const std::string& row) {
    auto arg = [&row](size_t n) { return row.size() > n ? row.substr(n) : std::string(); };
    if (row.rfind("S: ", 0) == 0) return Send(Unescape(WithTag(arg(3))) + "\r\n");
    if (row.rfind("S< ", 0) == 0) return Send(Unescape(WithTag(arg(3))));
    if (row.rfind("C: ", 0) == 0) {
      std::string line;
      if (!ReadLine(line) || line.find(arg(3)) == std::string::npos) return false;
      lastTag_ = line.substr(0, line.find(' '));
      return true;
    }
    if (row == "tls") return StartTls();
    if (row.rfind("drip ", 0) == 0) {
      for (char c : Unescape(arg(5))) {
        if (!Send(std::string(1, c))) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(dripMs_));
      }
      return true;
    }
    if (row.rfind("flood ", 0) == 0) {
      size_t left = std::stoul(arg(6));
      const std::string chunk(65536, 'x');
      while (left) {
        size_t n = std::min(left, chunk.size());
        if (!Send(chunk.substr(0, n))) return false;
        left -= n;
      }
      return true;
    }
    if (row.rfind("wait ", 0) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(arg(5))));
      return true;
    }
    if (row == "drop") return false;
    return false;
  }
  void Serve() {
    pollfd p{listen_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return;  // the client never came
    fd_ = accept(listen_, nullptr, nullptr);
    if (fd_ < 0) return;
    timeval tv{20, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool ranToEnd = true;
    for (const auto& row : rows_) {
      if (!Play(row)) {
        std::lock_guard<std::mutex> lock(mutex_);
        stoppedAt_ = row;
        ranToEnd = false;
        break;
      }
    }
    if (ranToEnd) {
      std::string line;
      while (ReadLine(line)) {
      }
    }
    if (ssl_) SSL_free(ssl_);
    if (ctx_) SSL_CTX_free(ctx_);
    close(fd_);
  }

  std::vector<std::string> rows_;
  std::string cert_, key_;
  int dripMs_;
  int listen_ = -1;
  int port_ = 0;
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  std::string lastTag_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  std::string stoppedAt_;
  std::thread thread_;
};

}  // namespace brevilo::testing
