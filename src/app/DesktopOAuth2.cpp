#include "app/DesktopOAuth2.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QUrl>

#include "accounts/KeyringPassword.h"
#include "oauth/AccountTokens.h"

namespace brevilo {
namespace {

class TDesktopBrowser : public IBrowser {
 public:
  bool Open(const std::string& url) override {
    QUrl page(QString::fromStdString(url), QUrl::StrictMode);
    if (!page.isValid() || !QCoreApplication::instance()) return false;
    // Queued, not blocking: the UI thread may be the one waiting for this worker.
    return QMetaObject::invokeMethod(QCoreApplication::instance(), [page] { QDesktopServices::openUrl(page); },
                                     Qt::QueuedConnection);
  }
};

}  // namespace

void InstallDesktopOAuth2() {
  InstallKeyring(DesktopKeyring());
  InstallOAuth2Services({std::make_shared<TDesktopBrowser>(),
                         "ブラウザを開けませんでした。既定のブラウザの設定を確かめてください。"});
}

}  // namespace brevilo
