// The OAuth2 peers of the tests: oauth_provider.py playing the provider, a
// browser that follows the sign-in page's redirect without a window, a keyring
// in memory, and a Dovecot whose oauth2 passdb asks the provider about each
// token, with IMAPS, POP3S and a submission service that relays to the test
// SMTP server.
#pragma once
#include <curl/curl.h>

#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "accounts/Keyring.h"
#include "oauth/OAuth2Client.h"
#include "transport/TestServers.h"

namespace brevilo::testing {

class TOAuthProvider {
 public:
  // Starts the provider script as a child process, with its output in `provider.log`. `expiresIn`
  // is passed as the access-token lifetime, in the unit the script takes for `--expires`.
  TOAuthProvider(const std::string& dir, int expiresIn = 3600) : dir_(dir) {
    fs::create_directories(dir_);
    child_.Start({"/usr/bin/python3", std::string(BREVILO_SOURCE_DIR) + "/tests/transport/oauth_provider.py",
                  "--port-file", dir_ + "/port", "--expires", std::to_string(expiresIn)},
                 dir_ + "/provider.log");
    // Waits up to about 10 s (1000 × 10 ms) for the script to write its port file. If the file
    // stays empty or missing, `atoi` yields 0 and the constructor throws with the provider's log.
    for (int i = 0; i < 1000 && !fs::exists(dir_ + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    port_ = std::atoi(ReadFileText(dir_ + "/port").c_str());
    if (port_ <= 0) throw std::runtime_error("oauth provider did not start: " + ReadFileText(dir_ + "/provider.log"));
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // GET of a control path ("/control/expire"); the body.
  std::string Get(const std::string& path) const { return HttpGet(Url(path), false); }
  // Scans the stats body for `"what": ` and parses the number after it. The offset `what.size() +
  // 4` skips the two quotes, the colon and the space. For example, with `{"refresh": 2}` and
  // `what` = "refresh", the parse starts 11 characters on, at "2}", and returns 2. It returns -1
  // when the key is absent.
  int Count(const std::string& what) const {
    std::string stats = Get("/control/stats");
    size_t at = stats.find("\"" + what + "\": ");
    return at == std::string::npos ? -1 : std::atoi(stats.c_str() + at + what.size() + 4);
  }
  // GET with libcurl, following redirects when asked.
  static std::string HttpGet(const std::string& url, bool follow) {
    CURL* curl = curl_easy_init();
    std::string body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    // The unary `+` turns the captureless lambda into a plain function pointer, which is what
    // curl's variadic `setopt` can take. Returning `s * n` tells curl that every byte was
    // consumed.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* t) {
      static_cast<std::string*>(t)->append(d, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    return body;
  }

 private:
  std::string dir_;
  TChildProcess child_;
  int port_ = 0;
};

// Opens the page the way a browser would: follows the redirect to the loopback listener.
class TRedirectingBrowser : public IBrowser {
 public:
  // Joins every fetch started by `Open`, so none outlives the browser object.
  ~TRedirectingBrowser() override {
    for (auto& t : threads_) t.join();
  }
  // Records the call, then fetches the URL on its own thread, following redirects so the
  // provider's authorize response reaches the client's loopback listener. It returns at once,
  // leaving the caller free to wait on that listener.
  bool Open(const std::string& url) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++opened;
    lastUrl = url;
    threads_.emplace_back([url] { TOAuthProvider::HttpGet(url, true); });
    return true;
  }
  int opened = 0;
  std::string lastUrl;

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Secrets live in a map keyed by (account, kind). `Store` overwrites any earlier value and ignores
// its third argument, and `Remove` of a missing key does nothing.
class TMemoryKeyring : public ISecretStore {
 public:
  bool Load(const std::string& account, TSecretKind kind, std::string& secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items.find({account, kind});
    if (it == items.end()) return false;
    secret = it->second;
    return true;
  }
  bool Store(const std::string& account, TSecretKind kind, const std::string&, const std::string& secret) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items[{account, kind}] = secret;
    return true;
  }
  void Remove(const std::string& account, TSecretKind kind) override {
    std::lock_guard<std::mutex> lock(mutex_);
    items.erase({account, kind});
  }
  std::map<std::pair<std::string, TSecretKind>, std::string> items;

 private:
  std::mutex mutex_;
};

// Dovecot with only the oauth2 mechanisms, checked by the provider's introspection.
class TOAuthDovecot {
 public:
  // Reserves three free ports, builds the run, state and Maildir trees, and hands the home tree to
  // uid/gid 65534. It then writes the oauth2 passdb settings and dovecot.conf, starts Dovecot in
  // the foreground and waits for all three ports.
  TOAuthDovecot(const TTestPki& pki, const std::string& dir, const TOAuthProvider& provider, int relayPort)
      : dir_(dir) {
    imaps_ = FreePort();
    pop3s_ = FreePort();
    submission_ = FreePort();
    fs::create_directories(dir_ + "/run");
    fs::create_directories(dir_ + "/state");
    for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(dir_ + "/home/user/Maildir/" + std::string(sub));
    RunShell("chown -R 65534:65534 '" + dir_ + "/home'");
    // The passdb POSTs each token to the provider's `/introspect`. It takes the user name from the
    // `username` field and accepts the token only when `active` is true.
    WriteFileText(dir_ + "/oauth2.conf.ext", "introspection_mode = post\nintrospection_url = " +
                                                 provider.Url("/introspect") +
                                                 "\nusername_attribute = username\nactive_attribute = active\n"
                                                 "active_value = true\nusername_format = %u\n");
    std::ostringstream c;
    // The plain imap and pop3 listeners get port 0, so only IMAPS and POP3S are configured with
    // real ports. The submission listener has no `ssl = yes`, so clients reach TLS through
    // STARTTLS. `auth_failure_delay = 0` keeps refused logins from slowing the tests.
    c << "base_dir = " << dir_ << "/run\nstate_dir = " << dir_ << "/state\nlog_path = " << dir_ << "/dovecot.log\n"
      << "protocols = pop3 imap submission\nlisten = 127.0.0.1\nssl = yes\n"
      << "ssl_cert = <" << pki.Cert("server") << "\nssl_key = <" << pki.Key("server") << "\n"
      << "auth_mechanisms = xoauth2 oauthbearer\nauth_failure_delay = 0\n"
      << "default_internal_user = root\ndefault_internal_group = root\ndefault_login_user = dovenull\n"
      << "hostname = localhost\n"
      << "passdb {\n  driver = oauth2\n  mechanisms = xoauth2 oauthbearer\n  args = " << dir_ << "/oauth2.conf.ext\n}\n"
      << "userdb {\n  driver = static\n  args = uid=65534 gid=65534 home=" << dir_ << "/home/%u\n}\n"
      << "mail_location = maildir:~/Maildir\n"
      << "submission_relay_host = 127.0.0.1\nsubmission_relay_port = " << relayPort << "\n"
      << "submission_relay_trusted = yes\n"
      << "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n    port = " << imaps_
      << "\n    ssl = yes\n  }\n}\n"
      << "service pop3-login {\n  inet_listener pop3 {\n    port = 0\n  }\n  inet_listener pop3s {\n    port = " << pop3s_
      << "\n    ssl = yes\n  }\n}\n"
      << "service submission-login {\n  inet_listener submission {\n    port = " << submission_ << "\n  }\n}\n";
    WriteFileText(dir_ + "/dovecot.conf", c.str());
    child_.Start({"/usr/sbin/dovecot", "-F", "-c", dir_ + "/dovecot.conf"}, dir_ + "/dovecot.out");
    // Waits up to about 5 s for all three ports, but only IMAPS is checked before throwing.
    for (int i = 0; i < 500 && !(PortAccepts(imaps_) && PortAccepts(pop3s_) && PortAccepts(submission_)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!PortAccepts(imaps_)) throw std::runtime_error("dovecot did not start: " + ReadFileText(dir_ + "/dovecot.out"));
  }
  ~TOAuthDovecot() { child_.Stop(); }
  int ImapsPort() const { return imaps_; }
  int Pop3sPort() const { return pop3s_; }
  int SubmissionPort() const { return submission_; }
  std::string Log() const { return ReadFileText(dir_ + "/dovecot.log"); }
  // `serial` is static, so it is shared by every instance and keeps file names unique within the
  // process. The chown is repeated because the test process writes the file.
  void AddMessage(const std::string& text) {
    static int serial = 0;
    ++serial;
    WriteFileText(dir_ + "/home/user/Maildir/new/" + std::to_string(2000000 + serial) + ".M1P1.oauth", text);
    RunShell("chown -R 65534:65534 '" + dir_ + "/home'");
  }

 private:
  std::string dir_;
  int imaps_ = 0, pop3s_ = 0, submission_ = 0;
  TChildProcess child_;
};

}  // namespace brevilo::testing
