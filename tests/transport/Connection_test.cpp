// Connecting, certificate checks and the reply collection rules, against
// loopback peers made here.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "transport/MailThread.h"
#include "transport/TestServers.h"
#include "support/Loopback.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// RunProtocol is reached only after the connect, and the TLS handshake when TLS is on, succeeded;
// ran records whether that happened.
class TProbe : public TMailThread {
 public:
  explicit TProbe(bool tls) : TMailThread(tls) {}
  std::function<void(TProbe&)> body;
  bool ran = false;

 protected:
  bool RunProtocol() override {
    ran = true;
    if (body) body(*this);
    return true;
  }
};

// Accepts one connection and plays a script of chunks with pauses.
class TScriptedPeer {
 public:
  struct Step {
    std::string send;
    int pauseMs = 0;
  };
  // The thread accepts one connection and sends each step after its pause. When closeAtEnd is
  // false it holds the connection for holdMs before closing, so that silence can be told apart
  // from a close.
  TScriptedPeer(std::vector<Step> steps, bool closeAtEnd, int holdMs = 0) {
    listen_ = ListenOnLoopback(port_);
    thread_ = std::thread([=, this] {
      int fd = accept(listen_, nullptr, nullptr);
      for (const auto& s : steps) {
        if (s.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(s.pauseMs));
        (void)send(fd, s.send.data(), s.send.size(), MSG_NOSIGNAL);
      }
      if (!closeAtEnd) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
      close(fd);
    });
  }
  // join waits for the thread, which blocks in accept until something connects, so every peer must
  // be connected to.
  ~TScriptedPeer() {
    thread_.join();
    close(listen_);
  }
  uint16_t Port() const { return static_cast<uint16_t>(port_); }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::thread thread_;
};

struct ExchangeResult {
  int code = 0;
  std::string reply;
  double seconds = 0;
};

// Sends nothing and collects the reply until the terminator, recording the code, the reply text
// and the time taken.
ExchangeResult RunExchange(TScriptedPeer& peer, const std::string& terminator, int silenceMs = 5000) {
  ExchangeResult r;
  TProbe p(false);
  p.Host = "127.0.0.1";
  p.Port = peer.Port();
  p.SilenceTimeoutMs = silenceMs;
  p.body = [&](TProbe& self) {
    auto start = std::chrono::steady_clock::now();
    r.code = self.SendAndReceive("", terminator, r.reply);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  p.Execute();
  EXPECT_TRUE(p.ran) << p.Log;
  return r;
}

TEST(SendAndReceive, EndsOnlyWhenTheWholeTerminatorArrived) {
  // The terminator is split across two sends 200 ms apart, and the peer stays open 500 ms, so
  // success cannot come from the close.
  TScriptedPeer peer({{"+OK\r\nline\r\n."}, {"\r\n", 200}}, false, 500);
  auto r = RunExchange(peer, "\r\n.\r\n");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.reply, "+OK\r\nline\r\n.\r\n");
}

// "def" arrives 300 ms later and is not part of the reply.
TEST(SendAndReceive, EmptyTerminatorReturnsAfterTheFirstRead) {
  TScriptedPeer peer({{"abc"}, {"def", 300}}, true);
  auto r = RunExchange(peer, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.reply, "abc");
}

TEST(SendAndReceive, ClosedOrSilentPeerFailsWithThePartialReply) {
  {
    // A closed peer fails at once with -1 and keeps what arrived.
    TScriptedPeer peer({{"+OK partial"}}, true);
    auto r = RunExchange(peer, "\r\n");
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reply, "+OK partial");
    EXPECT_LT(r.seconds, 1.0);
  }
  {
    // The peer stays open for 1200 ms, so only the 300 ms silence limit can end the wait.
    TScriptedPeer peer({{"+OK partial"}}, false, 1200);
    auto r = RunExchange(peer, "\r\n", 300);
    EXPECT_EQ(r.code, -1);
    EXPECT_EQ(r.reply, "+OK partial");
    EXPECT_GE(r.seconds, 0.25);
    EXPECT_LT(r.seconds, 1.0);
  }
}

TEST(ConnectSequence, UnresolvableHostAndRefusedConnection) {
  TProbe p(true);
  // A .invalid name never resolves.
  p.Host = "no-such-host.invalid";
  p.Port = 1;
  p.Execute();
  EXPECT_EQ(p.Outcome().kind, TOutcomeKind::NetworkError);
  EXPECT_EQ(p.Outcome().text.rfind("no-such-host.invalid:1 のサーバー名が見つかりません: ", 0), 0u) << p.Outcome().text;
  EXPECT_TRUE(p.Finished);

  TProbe q(false);
  q.Host = "127.0.0.1";
  // FreePort gives a port with no listener, so the connection is refused.
  q.Port = static_cast<uint16_t>(FreePort());
  q.Execute();
  EXPECT_EQ(q.Outcome().kind, TOutcomeKind::NetworkError);
  EXPECT_EQ(q.Outcome().text, "127.0.0.1:" + std::to_string(q.Port) + " に接続できません: Connection refused");
  // The user message adds a hint about the port number.
  EXPECT_NE(q.Outcome().Message().find("ポート番号"), std::string::npos);
  EXPECT_FALSE(q.ran);
  // No platform's API names in what the user may read.
  for (const std::string& text : {p.Log, q.Log, p.Outcome().Message(), q.Outcome().Message()})
    for (const char* api : {"WinSock", "gethostbyname", "WSA", "SSL_", "closesocket"})
      EXPECT_EQ(text.find(api), std::string::npos) << api << " in " << text;
}

// A worker built without TLS refuses StartTls before connecting, as the missing "OK: connect"
// shows.
TEST(ConnectSequence, PlainWorkerAskedForStartTlsRefusesToRun) {
  TProbe p(false);
  p.Host = "127.0.0.1";
  p.Port = static_cast<uint16_t>(FreePort());
  p.StartTls = true;
  p.Execute();
  EXPECT_FALSE(p.ran);
  EXPECT_EQ(p.ErrorLog, "ERROR: STARTTLS: a plain-text worker cannot switch to TLS");
  EXPECT_EQ(p.Outcome().kind, TOutcomeKind::TlsRefused);
  EXPECT_EQ(p.Log.find("OK: connect"), std::string::npos);
}

class TlsVerification : public TServerSuite<> {
 protected:
  // The PKI is set up once for all tests of the suite, and each test uses pki_ and dir_.
  static void SetUpTestSuite() {
    StartPki();
  }
};

TEST_F(TlsVerification, OnlyATrustedCertificateForTheHostReachesTheProtocol) {
  struct Case {
    std::string cert, host, error;
  } cases[] = {
      {"server", "localhost", ""},
      {"server", "127.0.0.1", ""},
      {"wrong-host", "localhost", "証明書がこのサーバー名のものではありません (hostname mismatch)"},
      {"unknown-ca", "localhost", "証明書の発行者を確認できません (unable to get local issuer certificate)"},
      {"self-signed", "localhost",
       "自己署名の証明書で、信頼できる認証局の署名がありません (self-signed certificate)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert + " as " + c.host);
    TSmtpServerOptions o;
    o.tls = true;
    o.certName = c.cert;
    // Each server gets its own subfolder, s1 to s5.
    TSmtpTestServer server(*pki_, *dir_ / ("s" + std::to_string(++n)), o);
    TProbe p(true);
    p.Host = c.host;
    p.Port = static_cast<uint16_t>(server.Port());
    std::string greeting;
    p.body = [&](TProbe& self) { self.SendAndReceive("", "\r\n", greeting); };
    p.Execute();
    if (c.error.empty()) {
      EXPECT_TRUE(p.ran);
      EXPECT_EQ(p.ErrorLog, "");
      EXPECT_EQ(greeting.rfind("220 ", 0), 0u);
      EXPECT_NE(p.Log.find("Cipher = "), std::string::npos);
    } else {
      EXPECT_FALSE(p.ran) << "protocol ran although the certificate did not verify";
      EXPECT_EQ(p.Outcome().kind, TOutcomeKind::TlsRefused);
      EXPECT_EQ(p.Outcome().text, c.host + ":" + std::to_string(p.Port) + " の証明書を受け入れられません: " + c.error);
      // After a rejected certificate the log shows the TLS layer closing, then the socket.
      EXPECT_NE(p.Log.find("TLS closed\r\nclosed"), std::string::npos) << p.Log;
    }
  }
}

TEST_F(TlsVerification, StopRequestBeforeTheHandshakeSkipsIt) {
  TSmtpServerOptions o;
  o.tls = true;
  TSmtpTestServer server(*pki_, *dir_ / "stop", o);
  TProbe p(true);
  p.Host = "localhost";
  p.Port = static_cast<uint16_t>(server.Port());
  std::vector<std::string> statuses;
  p.OnStatus = [&] { statuses.push_back(p.Status); };
  // Terminate before Execute means the stop is already pending when the connect ends, so the
  // outcome is Cancelled with no handshake.
  p.Terminate();
  p.Execute();
  EXPECT_FALSE(p.ran);
  EXPECT_EQ(p.Log.find("TLS handshake"), std::string::npos);
  EXPECT_EQ(p.Outcome().kind, TOutcomeKind::Cancelled);
  EXPECT_TRUE(p.Finished);
}

TEST(WorkerThread, StartedWorkerFinishesAndAnAbandonedOneFreesItself) {
  TScriptedPeer peer({{"hello\r\n"}}, false, 600);
  auto* p = new TProbe(false);
  p->Host = "127.0.0.1";
  p->Port = peer.Port();
  p->SilenceTimeoutMs = 400;
  std::atomic<bool> began{false};
  std::atomic<bool> reached{false};
  p->body = [&](TProbe& self) {
    began = true;
    std::string r;
    self.SendAndReceive("", "\r\n", r);
    self.SendAndReceive("", "\r\n", r);  // waits for the silence limit
    reached = true;
  };
  p->Start();
  // Abandoned before it connected, a worker rightly gives up the connect; wait until it talks.
  for (int i = 0; i < 500 && !began; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(began);
  EXPECT_FALSE(p->Finished);
  // After Abandon the worker owns itself and frees itself when its body ends.
  TMailThread::Abandon(p);  // must not block, must not leak (checked by the sanitizer build)
  for (int i = 0; i < 200 && !reached; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(reached);
  // Gives the worker time to free itself before the test returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace brevilo
