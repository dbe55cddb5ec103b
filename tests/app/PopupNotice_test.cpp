// The new-mail notice: the note centred on the screen, and the desktop
// notification sent over a private session bus to a stand-in notification
// service (and skipped while no such service is there).
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>

#include "AppTestSupport.h"
#include "ui/PopupNotice.h"
#include "support/SessionBus.h"
#include "transport/TestServers.h"

namespace brevilo {
namespace {

using namespace brevilo::testing;

// Answers org.freedesktop.Notifications.Notify and keeps what it was sent.
class TFakeNotifier : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    if (message.member() != "Notify") return false;
    calls.push_back(message.arguments());
    connection.send(message.createReply(QVariantList{uint(1)}));
    return true;
  }
  std::vector<QVariantList> calls;
};

class PopupNoticeTest : public TWindowTest {
 protected:
  // One private bus for the whole program: the session bus connection is made once.
  static void SetUpTestSuite() {
    dir_ = new TTempDir();
    bus_ = new TPrivateSessionBus(*dir_);
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete dir_;
  }
  static inline TTempDir* dir_ = nullptr;
  static inline TPrivateSessionBus* bus_ = nullptr;
};

TEST_F(PopupNoticeTest, NoteIsCentredAndTheDesktopNotificationReachesTheService) {
  TPopupNotice notice;
  notice.ShowNotice("未ダウンロードのメールが\r\n3通 あります\r\n\r\n(checked at 09:05:07)");
  EXPECT_TRUE(notice.isVisible());
  EXPECT_EQ(notice.Text(), "未ダウンロードのメールが\n3通 あります\n\n(checked at 09:05:07)");
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((notice.frameGeometry().center() - area.center()).manhattanLength(), 4);

  ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << bus_->Log();
  // No notification service on the bus: nothing is sent, nothing fails.
  EXPECT_FALSE(SendDesktopNotification("Brevilo", "x"));

  QDBusConnection service = QDBusConnection::connectToBus(QString::fromStdString("unix:path=" + *dir_ / "bus"), "notifier");
  TFakeNotifier notifier;
  ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/Notifications", &notifier));
  ASSERT_TRUE(service.registerService("org.freedesktop.Notifications"));
  EXPECT_TRUE(SendDesktopNotification("Brevilo", "未ダウンロードのメールが\n20通以上 あります"));
  QElapsedTimer t;
  t.start();
  while (notifier.calls.empty() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(notifier.calls.size(), 1u);
  const QVariantList& args = notifier.calls[0];
  ASSERT_EQ(args.size(), 8);
  EXPECT_EQ(args[3].toString(), "Brevilo");                                    // summary
  EXPECT_EQ(args[4].toString(), "未ダウンロードのメールが\n20通以上 あります");  // body
  service.unregisterService("org.freedesktop.Notifications");
  QDBusConnection::disconnectFromBus("notifier");
}

}  // namespace
}  // namespace brevilo
