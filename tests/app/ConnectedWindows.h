// The main window on a folder of its own, with a reader and a search window
// connected to it as the program connects them.
#pragma once
#include <filesystem>
#include <memory>

#include "AppTestSupport.h"
#include "app/FindForm.h"
#include "app/MainForm.h"
#include "reader/ReadMailForm.h"

namespace brevilo::testing {

class TConnectedWindowsTest : public TWindowTest {
 public:  // tests and their case tables reach the windows
  void SetUp() override {
    TWindowTest::SetUp();
    folder_ = dataDir_ / "mail";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    find_.reset();
    reader_.reset();
    main_.reset();
    TWindowTest::TearDown();
  }
  // Makes and connects the windows, opens folder_ (write its messages first)
  // and loads every header. with: the services the windows ask through.
  void OpenWindows(TWindowServices* with = nullptr) {
    TWindowServices& s = with ? *with : services;
    main_ = std::make_unique<TMainForm>(s);
    reader_ = std::make_unique<TReadMailForm>(s);
    find_ = std::make_unique<TFindForm>(s, main_->Store());
    ConnectReader(*main_, *reader_);
    ConnectFindForm(*main_, *find_);
    ASSERT_TRUE(main_->LoadFolder(folder_.string()));
    while (main_->IdleArmed()) main_->IdleStep();
  }

  std::filesystem::path folder_;
  std::unique_ptr<TMainForm> main_;
  std::unique_ptr<TReadMailForm> reader_;
  std::unique_ptr<TFindForm> find_;
};

}  // namespace brevilo::testing
