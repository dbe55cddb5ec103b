/*
 * Shows a new-mail note as an always-on-top tool window, hidden by a single-shot timer or a click.
 * When the application is not active, the text also goes to the freedesktop notification service
 * over the session bus. Each ShowNotice call refills the icon and text, resizes, centres and
 * restarts the timer.
 */
#include "ui/PopupNotice.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVariantMap>

#include "ui/QtUserDialogs.h"

namespace brevilo {

namespace {
const char* const kNotifyService = "org.freedesktop.Notifications";
}

TPopupNotice::TPopupNotice(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint) {
  setObjectName("PopupNotifier1");
  setWindowTitle(QApplication::applicationName().isEmpty() ? "Brevilo" : QApplication::applicationName());
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 16, 24, 16);
  layout->setSpacing(16);
  icon_ = new QLabel(this);
  icon_->setObjectName("Icon");
  text_ = new QLabel(this);
  text_->setObjectName("Text");
  text_->setAccessibleName("通知");
  QFont f = text_->font();
  f.setPointSizeF(f.pointSizeF() * 1.2);
  text_->setFont(f);
  layout->addWidget(icon_, 0, Qt::AlignTop);
  layout->addWidget(text_, 1);
  hideTimer_ = new QTimer(this);
  hideTimer_->setSingleShot(true);
  connect(hideTimer_, &QTimer::timeout, this, &QWidget::hide);
}

void TPopupNotice::ShowNotice(const std::string& text) {
  QIcon appIcon = QApplication::windowIcon();
  if (appIcon.isNull()) appIcon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
  icon_->setPixmap(appIcon.pixmap(48, 48));
  const QString shown = Q(text).replace("\r\n", "\n");
  text_->setText(shown);
  // Resized before centring, so rect() has the size for the new text.
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - rect().center());
  }
  show();
  raise();
  // start restarts a running timer, so a second notice gets the full time again.
  if (HideAfterMs > 0) hideTimer_->start(HideAfterMs);
  // A user working in another program does not see the note behind it.
  if (QGuiApplication::applicationState() != Qt::ApplicationActive) SendDesktopNotification(windowTitle(), shown);
}

QString TPopupNotice::Text() const { return text_->text(); }

void TPopupNotice::mousePressEvent(QMouseEvent*) { hide(); }

bool SendDesktopNotification(const QString& title, const QString& body) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface()) return false;
  // Checked first so that no call goes out when no notification daemon is on the bus.
  if (!bus.interface()->isServiceRegistered(kNotifyService).value()) return false;
  QDBusMessage call = QDBusMessage::createMethodCall(kNotifyService, "/org/freedesktop/Notifications",
                                                     kNotifyService, "Notify");
  // Notify's arguments in order: application name, replaces id 0 for a new notification, icon
  // name, summary, body, no actions, no hints, and expiry -1 for the server's default.
  call << QApplication::applicationName() << uint(0) << QString("mail-unread") << title << body << QStringList()
       << QVariantMap() << int(-1);
  // Fire and forget: a slow notification daemon must not hold up the window.
  return bus.send(call);
}

}  // namespace brevilo
