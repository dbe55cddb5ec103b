// Real servers for the transport tests, all on 127.0.0.1 and private to the
// test process: a throw-away certificate authority (openssl CLI), a private
// Dovecot instance (POP3, POP3S, IMAPS) over maildirs in a temporary folder,
// and the small SMTP server of smtp_test_server.py.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/Loopback.h"
#include "support/TempDir.h"

namespace brevilo::testing {

namespace fs = std::filesystem;

inline std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFileText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline int RunShell(const std::string& command) { return std::system(command.c_str()); }

// A private folder the mail processes (running as nobody) can enter.
class TTempDir {
 public:
  TTempDir() : dir_("transport"), path_(dir_.Path().string()) { chmod(path_.c_str(), 0755); }
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  TScratchDir dir_;
  std::string path_;
};

// A loopback port that was free a moment ago.
inline int FreePort() {
  int port = 0;
  close(ListenOnLoopback(port));
  return port;
}

inline bool PortAccepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Certificates made at test time: a trusted CA with a "localhost" server
// certificate, one for another host name, one from a CA nobody trusts and
// one signed by itself.
// SSL_CERT_FILE points the client at the trusted CA.
class TTestPki {
 public:
  explicit TTestPki(const std::string& dir) : dir_(dir) {
    fs::create_directories(dir_);
    MakeCa("ca");
    MakeCa("rogue-ca");
    MakeCert("server", "ca", "DNS:localhost,IP:127.0.0.1");
    MakeCert("wrong-host", "ca", "DNS:wrong.example");
    MakeCert("unknown-ca", "rogue-ca", "DNS:localhost,IP:127.0.0.1");
    Check("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
          "-addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " + dir_ + "/self-signed.key -out " + dir_ +
          "/self-signed.pem");
    setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);
    unsetenv("SSL_CERT_DIR");
  }
  std::string Cert(const std::string& name) const { return dir_ + "/" + name + ".pem"; }
  std::string Key(const std::string& name) const { return dir_ + "/" + name + ".key"; }

 private:
  void Check(const std::string& command) {
    if (RunShell(command + " >/dev/null 2>&1") != 0) throw std::runtime_error("openssl failed: " + command);
  }
  void MakeCa(const std::string& name) {
    Check("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=" + name + " -keyout " + dir_ + "/" +
          name + ".key -out " + dir_ + "/" + name + ".pem");
  }
  void MakeCert(const std::string& name, const std::string& ca, const std::string& san) {
    std::string base = dir_ + "/" + name;
    WriteFileText(base + ".ext", "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\n");
    Check("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=test-server -keyout " + base + ".key -out " + base +
          ".csr");
    Check("openssl x509 -req -in " + base + ".csr -CA " + dir_ + "/" + ca + ".pem -CAkey " + dir_ + "/" + ca +
          ".key -CAcreateserial -days 2 -extfile " + base + ".ext -out " + base + ".pem");
  }
  std::string dir_;
};

// A child process we started ourselves and stop by its own id.
class TChildProcess {
 public:
  ~TChildProcess() { Stop(); }
  void Start(const std::vector<std::string>& argv, const std::string& outputFile) {
    pid_ = fork();
    if (pid_ == 0) {
      FILE* out = std::fopen(outputFile.c_str(), "w");
      if (out) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
      }
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

struct TSmtpServerOptions {
  bool tls = false;
  std::string certName = "server";
  std::string mechs;  // "CRAM-MD5,LOGIN"
  bool oldAuthLine = false;
  std::string user = "user";
  std::string password = "secret";
  std::string rejectRecipient;
  std::string closeAt;
  bool requireAuth = false;
  bool starttls = false;     // TLS through STARTTLS on the plain port (needs the PKI)
  bool requireTls = false;   // AUTH and MAIL refused before STARTTLS
  std::string preTlsMechs;   // offered before STARTTLS when set
};

// Plain SMTP offering CRAM-MD5, PLAIN and LOGIN to one user, mail only after AUTH.
inline TSmtpServerOptions AuthOnlyOptions(const std::string& user, const std::string& password) {
  TSmtpServerOptions o;
  o.mechs = "CRAM-MD5,PLAIN,LOGIN";
  o.user = user;
  o.password = password;
  o.requireAuth = true;
  return o;
}

class TSmtpTestServer {
 public:
  TSmtpTestServer(const TTestPki& pki, const std::string& dir, const TSmtpServerOptions& o) : dir_(dir) {
    Start(&pki, o);
  }
  // Without TLS no certificates are needed.
  TSmtpTestServer(const std::string& dir, const TSmtpServerOptions& o) : dir_(dir) {
    if (o.tls || o.starttls) throw std::runtime_error("a TLS SMTP test server needs the test PKI");
    Start(nullptr, o);
  }
  int Port() const { return port_; }
  // Files of the n-th session (1-based): "commands.txt", "data.raw", "auth.txt".
  std::string SessionFile(int n, const std::string& name) const {
    return ReadFileText(dir_ + "/out/session-" + std::to_string(n) + "/" + name);
  }
  void Stop() { child_.Stop(); }

 private:
  void Start(const TTestPki* pki, const TSmtpServerOptions& o) {
    fs::create_directories(dir_ + "/out");
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(BREVILO_SOURCE_DIR) + "/tests/transport/smtp_test_server.py",
                                     "--port-file", dir_ + "/port", "--out", dir_ + "/out", "--mechs", o.mechs,
                                     "--user", o.user, "--password", o.password};
    if (o.tls || o.starttls) argv.insert(argv.end(), {"--cert", pki->Cert(o.certName), "--key", pki->Key(o.certName)});
    if (o.starttls) argv.push_back("--starttls");
    if (o.requireTls) argv.push_back("--require-tls");
    if (!o.preTlsMechs.empty()) argv.insert(argv.end(), {"--pre-tls-mechs", o.preTlsMechs});
    if (o.oldAuthLine) argv.push_back("--old-auth");
    if (!o.rejectRecipient.empty()) argv.insert(argv.end(), {"--reject-rcpt", o.rejectRecipient});
    if (!o.closeAt.empty()) argv.insert(argv.end(), {"--close-at", o.closeAt});
    if (o.requireAuth) argv.push_back("--require-auth");
    child_.Start(argv, dir_ + "/server.log");
    for (int i = 0; i < 1000 && !fs::exists(dir_ + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port_ = std::atoi(ReadFileText(dir_ + "/port").c_str());
    if (port_ <= 0) throw std::runtime_error("smtp test server did not start: " + ReadFileText(dir_ + "/server.log"));
  }
  std::string dir_;
  TChildProcess child_;
  int port_ = 0;
};

// A private Dovecot: POP3 and IMAP4 (plain, with STARTTLS offered), POP3S and
// IMAPS on loopback, one user whose plaintext password lets APOP, CRAM-MD5 and
// DIGEST-MD5 work too.
class TDovecot {
 public:
  TDovecot(const TTestPki& pki, const std::string& dir, const std::string& user = "user",
           const std::string& password = "secret", const std::string& certName = "server",
           const std::string& mechanisms = "plain login cram-md5 digest-md5 apop")
      : dir_(dir), user_(user) {
    pop3_ = FreePort();
    pop3s_ = FreePort();
    imap_ = FreePort();
    imaps_ = FreePort();
    fs::create_directories(dir_ + "/run");
    fs::create_directories(dir_ + "/state");
    CreateMaildir("");
    // A password given with its scheme ("{SHA256}...") is stored as it is.
    std::string stored = !password.empty() && password[0] == '{' ? password : "{PLAIN}" + password;
    WriteFileText(dir_ + "/users", user + ":" + stored + "::::::\n");
    std::ostringstream c;
    c << "base_dir = " << dir_ << "/run\n"
      << "state_dir = " << dir_ << "/state\n"
      << "log_path = " << dir_ << "/dovecot.log\n"
      << "protocols = pop3 imap\n"
      << "listen = 127.0.0.1\n"
      << "ssl = yes\n"
      << "ssl_cert = <" << pki.Cert(certName) << "\n"
      << "ssl_key = <" << pki.Key(certName) << "\n"
      << "disable_plaintext_auth = no\n"
      << "auth_mechanisms = " << mechanisms << "\n"
      << "auth_failure_delay = 0\n"
      << "login_trusted_networks = 127.0.0.0/8\n"
      << "default_internal_user = root\ndefault_internal_group = root\n"
      << "default_login_user = dovenull\n"
      << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir_ << "/users\n}\n"
      << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << dir_ << "/home/%u\n}\n"
      << "mail_location = maildir:~/Maildir\n"
      << "pop3_uidl_format = %08Xu%08Xv\n"
      << "service imap-login {\n  inet_listener imap {\n    port = " << imap_ << "\n  }\n  inet_listener imaps {\n    port = "
      << imaps_ << "\n    ssl = yes\n  }\n}\n"
      << "service pop3-login {\n  inet_listener pop3 {\n    port = " << pop3_
      << "\n  }\n  inet_listener pop3s {\n    port = " << pop3s_ << "\n    ssl = yes\n  }\n}\n";
    WriteFileText(dir_ + "/dovecot.conf", c.str());
    child_.Start({"/usr/sbin/dovecot", "-F", "-c", dir_ + "/dovecot.conf"}, dir_ + "/dovecot.out");
    for (int i = 0; i < 500 && !(PortAccepts(pop3_) && PortAccepts(imap_) && PortAccepts(imaps_) && PortAccepts(pop3s_)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!PortAccepts(pop3_)) throw std::runtime_error("dovecot did not start: " + ReadFileText(dir_ + "/dovecot.out"));
    WaitForAuthProcess();
  }
  ~TDovecot() { child_.Stop(); }

  int Pop3Port() const { return pop3_; }
  int Pop3sPort() const { return pop3s_; }
  int ImapPort() const { return imap_; }
  int ImapsPort() const { return imaps_; }
  std::string Log() const { return ReadFileText(dir_ + "/dovecot.log"); }

  // Maildir of a folder ("" = INBOX; otherwise its name as on the server, e.g. "&U,BTFw-").
  std::string MaildirPath(const std::string& folder) const {
    std::string base = dir_ + "/home/" + user_ + "/Maildir";
    return folder.empty() ? base : base + "/." + folder;
  }
  void CreateMaildir(const std::string& folder) {
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(MaildirPath(folder) + "/" + sub);
    Own();
  }
  // Puts one message into a folder (CR LF line ends as given).
  void AddMessage(const std::string& folder, const std::string& text) {
    static int serial = 0;
    ++serial;
    std::string name = std::to_string(1000000 + serial) + ".M" + std::to_string(serial) + "P1.test";
    WriteFileText(MaildirPath(folder) + "/new/" + name, text);
    Own();
  }
  // Number of messages left in a folder.
  size_t MessageCount(const std::string& folder) const {
    size_t n = 0;
    for (const char* sub : {"cur", "new"})
      for (const auto& e : fs::directory_iterator(MaildirPath(folder) + "/" + sub)) n += e.is_regular_file();
    return n;
  }

 private:
  void Own() { RunShell("chown -R 65534:65534 '" + dir_ + "/home'"); }
  // The auth process starts lazily; the first greeting may say "Waiting for
  // authentication process". Wait until a plain POP3 greeting comes at once.
  void WaitForAuthProcess() {
    for (int i = 0; i < 100; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<uint16_t>(pop3_));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char buf[512] = {};
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        timeval tv{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ssize_t n = recv(fd, buf, sizeof buf - 1, 0);
        (void)send(fd, "QUIT\r\n", 6, MSG_NOSIGNAL);
        close(fd);
        std::string greeting = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
        if (greeting.rfind("+OK", 0) == 0 && greeting.find("Waiting") == std::string::npos) return;
      } else {
        close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  std::string dir_;
  std::string user_;
  int pop3_ = 0, pop3s_ = 0, imap_ = 0, imaps_ = 0;
  TChildProcess child_;
};

// Base of a test suite whose tests share one temporary folder with a test PKI
// (StartPki) and, with StartDovecot, one private Dovecot: made in the suite's
// SetUpTestSuite, removed after its last test.
template <class TBase = ::testing::Test>
class TServerSuite : public TBase {
 public:
  static void TearDownTestSuite() {
    delete dovecot_;
    delete pki_;
    delete dir_;
    dovecot_ = nullptr;
    pki_ = nullptr;
    dir_ = nullptr;
  }

 protected:
  static void StartPki() {
    dir_ = new TTempDir();
    pki_ = new TTestPki(*dir_ / "pki");
  }
  static void StartDovecot(const std::string& user, const std::string& password) {
    StartPki();
    dovecot_ = new TDovecot(*pki_, *dir_ / "dovecot", user, password);
  }
  static inline TTempDir* dir_ = nullptr;
  static inline TTestPki* pki_ = nullptr;
  static inline TDovecot* dovecot_ = nullptr;
};

}  // namespace brevilo::testing
