// One running program per data folder: the first start holds a lock on the
// folder and listens on a local socket; a later start hands its arguments to
// it through the socket and ends.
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

// An exclusive lock on "<data folder>/brevilo.lock", held while the program
// runs and freed by the system when it ends in any way.
class TDataFolderLock {
 public:
  TDataFolderLock() = default;
  ~TDataFolderLock();
  TDataFolderLock(const TDataFolderLock&) = delete;
  TDataFolderLock& operator=(const TDataFolderLock&) = delete;
  // False when another program holds it (or the file cannot be opened: error says why).
  bool Acquire(const std::string& dataFolder, std::string* error = nullptr);
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Hands text to the program that holds the lock, retrying while it is still
// starting (its socket not yet listening); true when it took it.
bool HandToLockHolder(const QString& socketName, const QString& text, int totalMs = 10000);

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
