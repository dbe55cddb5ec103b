/*
 * Receives the single browser redirect of an OAuth2 sign-in on a loopback TCP port that the system
 * picks. The constructor binds and listens, and RedirectUri gives the address to hand to the
 * provider. Wait polls for one connection, reads its request head and parses the query of the GET
 * line. It maps state, error or code to a TRedirectResult and answers the browser with a small
 * HTML page. Wait closes the listening socket on every path, so a listener serves at most one
 * request.
 */
#include "oauth/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>

#include "oauth/Pkce.h"

namespace brevilo {
namespace {

using TClock = std::chrono::steady_clock;

// The query of "GET /path?query HTTP/1.1" as name -> value.
std::map<std::string, std::string> RequestQuery(const std::string& request) {
  std::map<std::string, std::string> values;
  size_t lineEnd = request.find("\r\n");
  std::string line = request.substr(0, lineEnd);
  // Only a GET request line is parsed; anything else yields an empty map, which Wait then refuses
  // for lacking state.
  if (line.compare(0, 4, "GET ") != 0) return values;
  size_t targetEnd = line.find(' ', 4);
  std::string target = line.substr(4, targetEnd == std::string::npos ? std::string::npos : targetEnd - 4);
  size_t q = target.find('?');
  if (q == std::string::npos) return values;
  std::string query = target.substr(q + 1);
  size_t start = 0;
  // Using <= lets an empty last pair after a trailing '&' be visited and skipped. For example,
  // "code=a&state=b" gives {code: a, state: b}; a pair without '=' is dropped, and a repeated name
  // keeps its first value.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string::npos) amp = query.size();
    std::string pair = query.substr(start, amp - start);
    size_t eq = pair.find('=');
    if (eq != std::string::npos) values.emplace(QueryDecode(pair.substr(0, eq)), QueryDecode(pair.substr(eq + 1)));
    start = amp + 1;
  }
  return values;
}

void Answer(int fd, bool ok, const std::string& text) {
  std::string body = "<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\"><title>Brevilo</title></head><body><p>" +
                     text + "</p></body></html>";
  // Content-Length is the byte size of the UTF-8 body, so the browser knows where the page ends on
  // a connection that closes.
  std::string response = std::string(ok ? "HTTP/1.1 200 OK" : "HTTP/1.1 400 Bad Request") +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\nCache-Control: no-store\r\n"
                         "Content-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t sent = 0;
  while (sent < response.size()) {
    // MSG_NOSIGNAL stops a browser that already hung up from raising SIGPIPE; short writes are
    // continued, and any error stops sending.
    ssize_t n = send(fd, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
}

// Reads the request head (up to the empty line), at most 16 KiB within 10 s.
std::string ReadRequestHead(int fd) {
  std::string data;
  const auto end = TClock::now() + std::chrono::seconds(10);
  char buf[2048];
  while (data.find("\r\n\r\n") == std::string::npos && data.size() < 16384 && TClock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    // A 200 ms poll lets the loop recheck the deadline even when the browser sends nothing.
    if (poll(&p, 1, 200) != 1) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

}  // namespace

TLoopbackListener::TLoopbackListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The zeroed address leaves port 0, so the system chooses a free port, which getsockname then
  // reads back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
      getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // On any failure the socket is closed and port_ stays 0, which callers see through Port().
    Close();
    return;
  }
  port_ = ntohs(a.sin_port);
}

TLoopbackListener::~TLoopbackListener() { Close(); }

void TLoopbackListener::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

std::string TLoopbackListener::RedirectUri() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

TRedirectResult TLoopbackListener::Wait(const std::string& expectedState, int timeoutMs,
                                        const std::function<bool()>& cancelled) {
  if (fd_ < 0)
    return {TRedirectKind::Failed, "", "ブラウザからの戻り先 (127.0.0.1) を開けませんでした。"};
  const auto end = TClock::now() + std::chrono::milliseconds(timeoutMs);
  int client = -1;
  // Polling in 200 ms slices checks cancellation and the deadline about five times a second; a
  // failed accept leaves client negative and keeps the loop waiting.
  while (client < 0) {
    if (cancelled && cancelled()) {
      Close();
      return {TRedirectKind::Cancelled, "", "サインインを中止しました。"};
    }
    if (TClock::now() >= end) {
      Close();
      return {TRedirectKind::TimedOut, "",
              "ブラウザでのサインインが時間内に終わりませんでした。もう一度やり直してください。"};
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 200) == 1) client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // Closing before reading means any second connection is refused at once.
  Close();  // one request only
  std::map<std::string, std::string> query = RequestQuery(ReadRequestHead(client));
  TRedirectResult result;
  auto state = query.find("state");
  // State is checked first, so an error or code from a foreign request is never reported; an empty
  // expected state refuses every request.
  if (state == query.end() || expectedState.empty() || state->second != expectedState) {
    result = {TRedirectKind::Refused, "",
              "ブラウザからの戻りがこのサインインのものではありませんでした (state が違います)。もう一度やり直してください。"};
    Answer(client, false, "このサインインの要求ではありません。Brevilo からやり直してください。");
  } else if (auto error = query.find("error"); error != query.end()) {
    // The provider's error code is a fixed word (RFC 6749 4.1.2.1); anything else is dropped.
    std::string word;
    // Only lowercase letters and underscores from the first 64 characters reach the user's
    // message.
    for (char c : error->second.substr(0, 64))
      if ((c >= 'a' && c <= 'z') || c == '_') word += c;
    result = {TRedirectKind::Denied, "", "サインインが断られました (" + word + ")。"};
    Answer(client, false, "サインインできませんでした。Brevilo に戻ってください。");
  } else if (auto code = query.find("code"); code != query.end() && !code->second.empty()) {
    result = {TRedirectKind::Code, code->second, ""};
    Answer(client, true, "サインインしました。このページを閉じて Brevilo に戻ってください。");
  } else {
    result = {TRedirectKind::Refused, "", "ブラウザからの戻りに認可コードがありませんでした。"};
    Answer(client, false, "認可コードがありません。Brevilo からやり直してください。");
  }
  close(client);
  return result;
}

}  // namespace brevilo
