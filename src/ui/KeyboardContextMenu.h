// Shift+F10 opens the context menu of the focused control, as the Menu key
// does, in every window of the program.
#pragma once
#include <QObject>

class QWidget;

namespace brevilo {

class TKeyboardContextMenu : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // Installs one filter on the application.
  static void Install();
  // Sends target a keyboard context-menu event at its current item or caret; true when it took it.
  static bool OpenFor(QWidget* target);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace brevilo
