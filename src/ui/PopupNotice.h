// The pop-up notice of new mail: a small framed note with the application
// icon, centred on the screen, that closes on a click or after a while. When
// the program is not the active application the same text also goes to the
// desktop's notification service (freedesktop, over D-Bus); without one that
// part is skipped silently.
#pragma once
#include <QWidget>
#include <string>

class QLabel;
class QTimer;

namespace brevilo {

class TPopupNotice : public QWidget {
  Q_OBJECT
 public:
  explicit TPopupNotice(QWidget* parent = nullptr);

  // Shows text (lines separated by CR LF) centred on the screen.
  void ShowNotice(const std::string& text);
  QString Text() const;

  // How long the note stays (ms); 0 keeps it until clicked.
  int HideAfterMs = 60000;

 protected:
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QLabel* icon_;
  QLabel* text_;
  QTimer* hideTimer_;
};

// Sends a desktop notification through org.freedesktop.Notifications on the
// session bus. False (and nothing sent) when there is no bus or no service.
bool SendDesktopNotification(const QString& title, const QString& body);

}  // namespace brevilo
