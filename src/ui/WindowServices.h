// What the windows ask and report through. The program (or a test) makes one
// at start-up and hands it to each window, which hands it on to the windows
// it opens; nothing is installed globally.
#pragma once
#include <memory>

#include "mail/UserDialogs.h"

namespace brevilo {

class TProgressForm;

class TWindowServices {
 public:
  explicit TWindowServices(IUserDialogs& dialogs);
  ~TWindowServices();
  TWindowServices(const TWindowServices&) = delete;
  TWindowServices& operator=(const TWindowServices&) = delete;

  IUserDialogs& Dialogs() const { return dialogs_; }
  // The one modal progress window, made on first use.
  TProgressForm& Progress();

 private:
  IUserDialogs& dialogs_;
  std::unique_ptr<TProgressForm> progress_;
};

}  // namespace brevilo
