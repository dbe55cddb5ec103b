// Shared set-up of the window tests: one QApplication on the offscreen
// platform (unless a display is given), a private data folder, scripted dialogs.
#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "accounts/DataFolder.h"
#include "ui/QtUserDialogs.h"
#include "ui/WindowServices.h"
#include "support/ScriptedDialogs.h"
#include "support/TempDir.h"

namespace brevilo::testing {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "brevilo-test";
  static char* argv[] = {name, nullptr};
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    QApplication::setApplicationName("Brevilo");
    return a;
  }();
  return *app;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Saves a picture of a window when BREVILO_SCREENSHOT_DIR is set (run under Xvfb to look at it).
inline void Screenshot(QWidget& w, const std::string& name) {
  const char* dir = std::getenv("BREVILO_SCREENSHOT_DIR");
  if (!dir) return;
  QApplication::processEvents();
  w.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png"));
}

// Keeps the windows on screen for BREVILO_SHOT_HOLD_MS milliseconds, so that
// a screenshot of the whole screen can be taken from outside (Xvfb + a window manager).
inline void HoldForScreenshot() {
  const char* ms = std::getenv("BREVILO_SHOT_HOLD_MS");
  if (!ms) return;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < std::atoi(ms)) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Every window test: app, data folder, scripted dialogs behind the services.
class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    dataDir_ = FreshDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    InitDataFolder((dataDir_ / "data").string());
  }
  void TearDown() override {
    std::filesystem::remove_all(dataDir_);
  }
  TScriptedDialogs dialogs;
  TWindowServices services{dialogs};  // what every window of the test is handed
  std::filesystem::path dataDir_;
};

}  // namespace brevilo::testing
