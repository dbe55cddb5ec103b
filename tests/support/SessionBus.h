// A private D-Bus session bus for one test program: its own dbus-daemon on a
// socket in a scratch folder, made the session bus of the process.
#pragma once
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "transport/TestServers.h"

namespace brevilo::testing {

class TPrivateSessionBus {
 public:
  explicit TPrivateSessionBus(const TTempDir& dir) : socket_(dir / "bus") {
    const std::string config = dir / "bus.conf";
    WriteFileText(config,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig><type>session</type><listen>unix:path=" + socket_ + "</listen>"
                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow send_destination=\"*\"/>"
                  "<allow receive_sender=\"*\"/>"
                  "<allow own=\"*\"/></policy></busconfig>\n");
    log_ = dir / "bus.log";
    daemon_.Start({"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + config}, log_);
    for (int i = 0; i < 500 && !fs::exists(socket_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    setenv("DBUS_SESSION_BUS_ADDRESS", Address().c_str(), 1);
  }
  std::string Address() const { return "unix:path=" + socket_; }
  std::string Log() const { return ReadFileText(log_); }

 private:
  std::string socket_;
  std::string log_;
  TChildProcess daemon_;
};

}  // namespace brevilo::testing
