// One running program per user and data folder: a second start hands its
// "mailto:" link to the running one through a local socket and ends.
#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <string>

class QLocalServer;

namespace brevilo {

// The socket's path: in the user's private runtime folder when there is one,
// named after the user and a digest of the data folder.
QString InstanceSocketName(const std::string& dataFolder);

// Hands text to a running instance; true when it took it.
bool HandToRunningInstance(const QString& socketName, const QString& text, int timeoutMs = 2000);

class TInstanceServer : public QObject {
  Q_OBJECT
 public:
  explicit TInstanceServer(QObject* parent = nullptr);
  // Starts listening (a stale socket left by a crashed run is replaced); false
  // when another instance listens already or the socket cannot be made.
  bool Listen(const QString& socketName);
  // Called on the UI thread with each text a later start handed over.
  std::function<void(const QString& text)> OnMessage;

 private:
  QLocalServer* server_;
};

}  // namespace brevilo
