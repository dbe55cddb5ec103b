/*
 * Holds the dialogs reference that windows are given, and creates the single progress window on
 * first request; that window lives as long as this object.
 */
#include "ui/WindowServices.h"

#include "ui/ProgressForm.h"

namespace brevilo {

TWindowServices::TWindowServices(IUserDialogs& dialogs) : dialogs_(dialogs) {}

TWindowServices::~TWindowServices() = default;

TProgressForm& TWindowServices::Progress() {
  // The progress window is made without a parent widget.
  if (!progress_) progress_ = std::make_unique<TProgressForm>(dialogs_);
  return *progress_;
}

}  // namespace brevilo
