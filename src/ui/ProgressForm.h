// The modal progress window: long local work and network workers run inside
// its modal loop; the user may cancel ("中止?") between steps.
#pragma once
#include <QDialog>
#include <functional>
#include <string>

#include "mail/UserDialogs.h"

class QLabel;
class QPushButton;

namespace brevilo {

class TProgressForm : public QDialog {
  Q_OBJECT
 public:
  enum TResult { ResultNone = 0, ResultOk = 1, ResultCancel = 2, ResultError = 3 };

  // dialogs: where the "中止?" question is asked.
  explicit TProgressForm(IUserDialogs& dialogs, QWidget* parent = nullptr);

  void ProgressAddLine(const std::string& text);
  void ProgressSetStatus(const std::string& text);
  // Replaces the whole message area (per-item progress of local work).
  void ProgressSetText(const std::string& text);

  // Shows the window modally and runs work inside its loop (queued, so the
  // window is on screen first). work returns the result that closes the window.
  int RunModal(const std::function<int(TProgressForm&)>& work);
  // For work that ends later (a worker thread's end event): set the result to close.
  void SetResult(int result);
  int Result() const { return result_; }
  // Lets the window repaint and react to Cancel; true when the user cancelled.
  bool StepAndCheckCancel();
  bool Cancelled() const { return result_ == ResultCancel; }

  QString MessageText() const;
  QString StatusText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void reject() override;  // Esc and the close box ask like Cancel

 private:
  void CancelClicked();

  IUserDialogs& dialogs_;
  QLabel* message_;
  QLabel* status_;
  QPushButton* cancel_;
  QStringList lines_;
  int result_ = ResultNone;
};

}  // namespace brevilo
