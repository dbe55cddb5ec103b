// The option window: check boxes bound to the main window's option actions.
#pragma once
#include <QDialog>
#include <vector>

class QAction;
class QCheckBox;

namespace brevilo {

class TMainForm;

class TOptionForm : public QDialog {
  Q_OBJECT
 public:
  explicit TOptionForm(TMainForm& main);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Bind(QCheckBox* box, QAction* action);
  std::vector<std::pair<QCheckBox*, QAction*>> bound_;
};

}  // namespace brevilo
