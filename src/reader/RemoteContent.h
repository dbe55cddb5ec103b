// Fetches the remote resources of one message, only when the user asked for
// them: http and https, a bounded number, size and time.
#pragma once
#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QUrl>
#include <string>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace brevilo {

class TRemoteContent : public QObject {
  Q_OBJECT
 public:
  static constexpr int kMaxResources = 64;
  static constexpr qint64 kMaxResourceBytes = 5 << 20;
  static constexpr qint64 kMaxTotalBytes = 20 << 20;
  static constexpr int kTimeoutMs = 15000;

  explicit TRemoteContent(QObject* parent = nullptr);

  // Starts fetching urls (earlier fetches are dropped); Finished follows when
  // every one has ended, fetched or not.
  void Fetch(const std::vector<std::string>& urls);
  // Drops what was fetched and stops what is under way.
  void Clear();
  // A fetched resource, or an empty array.
  QByteArray Resource(const QUrl& url) const { return fetched_.value(url.adjusted(QUrl::NormalizePathSegments)); }
  bool Busy() const { return pending_ > 0; }
  int FailedCount() const { return failed_; }

 signals:
  void Finished();

 private:
  void Done(QNetworkReply* reply, QUrl url);

  QNetworkAccessManager* network_;
  QHash<QUrl, QByteArray> fetched_;
  int pending_ = 0;
  int failed_ = 0;
  qint64 total_ = 0;
  quint64 generation_ = 0;
};

}  // namespace brevilo
