// The large-message SMTP receiver of smtp_sink.py as a child process.
#pragma once
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "transport/TestServers.h"

namespace brevilo::testing {

// Runs smtp_sink.py as a child process and waits for it to write its port to a file. Each
// session's output is read back from out/session-N.
class TSmtpSink {
 public:
  TSmtpSink(const std::string& dir, const std::string& user, const std::string& password) : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/out");
    child_.Start({"/usr/bin/python3", std::string(BREVILO_SOURCE_DIR) + "/tests/compose/smtp_sink.py", "--port-file",
                  dir_ + "/port", "--out", dir_ + "/out", "--user", user, "--password", password},
                 dir_ + "/sink.log");
    // Polls every 10 ms for up to 1000 tries, about ten seconds in all.
    for (int i = 0; i < 1000 && !std::filesystem::exists(dir_ + "/port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // atoi gives 0 for a missing or empty port file, and the next line turns that into an
    // exception carrying the sink's log.
    port_ = std::atoi(ReadFileText(dir_ + "/port").c_str());
    if (port_ <= 0) throw std::runtime_error("smtp sink did not start: " + ReadFileText(dir_ + "/sink.log"));
  }
  int Port() const { return port_; }
  // n is the session number the sink used for its output folder.
  std::string SessionFile(int n, const std::string& name) const {
    return ReadFileText(dir_ + "/out/session-" + std::to_string(n) + "/" + name);
  }

 private:
  std::string dir_;
  TChildProcess child_;
  int port_ = 0;
};

}  // namespace brevilo::testing
