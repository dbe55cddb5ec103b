/*
 * Keeps one running program per data folder. A start first tries TDataFolderLock, an exclusive
 * non-blocking flock on a file in the data folder. The holder listens with TInstanceServer on the
 * socket InstanceSocketName derives from the user id and the folder path. A start that cannot get
 * the lock passes its text to HandToLockHolder, which repeats HandToRunningInstance until the
 * holder's socket answers. The server collects each connection's bytes until the peer disconnects
 * and then hands the UTF-8 text to OnMessage.
 */
#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "accounts/DataFolder.h"

namespace brevilo {

namespace {
// 1 << 20 is 1,048,576 bytes; a connection that sends more is cut and its text dropped.
constexpr qint64 kMaxMessage = 1 << 20;  // a mailto link is far shorter
}

QString InstanceSocketName(const std::string& dataFolder) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(dataFolder), QCryptographicHash::Sha256).toHex().left(16);
  const QString name = QString("brevilo-%1-%2").arg(getuid()).arg(QString::fromLatin1(digest));
  // The runtime folder belongs to the user alone; without it Qt's socket folder is used.
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  return runtime.isEmpty() ? name : QDir(runtime).filePath(name);
}

bool HandToRunningInstance(const QString& socketName, const QString& text, int timeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(socketName);
  // Each wait is bounded by timeoutMs on its own, so one call can take up to three times that.
  if (!socket.waitForConnected(timeoutMs)) return false;
  socket.write(text.toUtf8());
  if (!socket.waitForBytesWritten(timeoutMs)) return false;
  socket.disconnectFromServer();
  // Waiting for the disconnect matters because the server only reads and delivers the text once
  // the connection closes.
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

TDataFolderLock::~TDataFolderLock() {
  // Closing the descriptor releases the flock.
  if (fd_ >= 0) ::close(fd_);
}

bool TDataFolderLock::Acquire(const std::string& dataFolder, std::string* error) {
  const std::string path = JoinPath(dataFolder, "brevilo.lock");
  // O_CLOEXEC keeps programs started by this one from inheriting the descriptor, and with it the
  // lock.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // An empty error marks the ordinary case of another holder; any other failure carries the path
    // and the system's message, so callers can tell the two apart.
    if (error) *error = errno == EWOULDBLOCK ? std::string() : path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

bool HandToLockHolder(const QString& socketName, const QString& text, int totalMs) {
  // Only the sleeps are counted: with the default 10000 ms there are 50 tries, and each try's
  // socket waits of up to 1000 ms add to the real time.
  for (int waited = 0; waited < totalMs; waited += 200) {
    if (HandToRunningInstance(socketName, text, 1000)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

TInstanceServer::TInstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  // Only the current user may connect to the socket.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      // Each connection gets its own heap buffer, freed in its disconnected handler.
      auto* buffer = new QByteArray();
      connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
        buffer->append(socket->readAll());
        // Past the limit the connection is cut; the disconnected handler delivers nothing for a
        // buffer over the limit.
        if (buffer->size() > kMaxMessage) socket->abort();
      });
      connect(socket, &QLocalSocket::disconnected, this, [this, socket, buffer] {
        // Bytes that arrived together with the close are picked up here before decoding.
        buffer->append(socket->readAll());
        const QString text = buffer->size() <= kMaxMessage ? QString::fromUtf8(*buffer) : QString();
        delete buffer;
        socket->deleteLater();
        // An empty text, or no OnMessage set, delivers nothing.
        if (!text.isEmpty() && OnMessage) OnMessage(text);
      });
    }
  });
}

bool TInstanceServer::Listen(const QString& socketName) {
  // Someone answers: that is the running instance. Nobody: at most a stale
  // socket file of a crashed run, replaced here.
  QLocalSocket probe;
  probe.connectToServer(socketName);
  // A server that accepts within 500 ms is a live instance, and this one does not listen.
  if (probe.waitForConnected(500)) return false;
  QLocalServer::removeServer(socketName);
  return server_->listen(socketName);
}

}  // namespace brevilo
