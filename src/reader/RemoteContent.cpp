/*
 * Fetches the remote resources of one message and holds them in memory, keyed by their normalized
 * URL. Fetch first calls Clear, then starts one GET per accepted URL. Done stores each body or
 * counts a failure, and emits Finished when the pending count reaches zero. Clear bumps a
 * generation counter, so replies from an earlier Fetch still run their finished handler but no
 * longer touch the counters or the stored data.
 */
#include "reader/RemoteContent.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include "mail/HtmlSanitize.h"

namespace brevilo {

TRemoteContent::TRemoteContent(QObject* parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {
  // No cookies go out with a message's pictures, and none come back.
  network_->setCookieJar(nullptr);
  // With this policy, redirects from https to http are refused.
  network_->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

void TRemoteContent::Clear() {
  // Replies still in flight see a different generation and skip Done.
  ++generation_;
  for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) reply->abort();
  fetched_.clear();
  pending_ = failed_ = 0;
  total_ = 0;
}

void TRemoteContent::Fetch(const std::vector<std::string>& urls) {
  Clear();
  const quint64 generation = generation_;
  for (const std::string& text : urls) {
    // Only requests actually started count toward the limit. URLs after the 64th accepted one are
    // ignored, while rejected ones do not use up a slot.
    if (pending_ >= kMaxResources) break;
    const QUrl url = QUrl(QString::fromStdString(text)).adjusted(QUrl::NormalizePathSegments);
    if (!IsRemoteUrl(text) || !url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) continue;
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    request.setMaximumRedirectsAllowed(5);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    QNetworkReply* reply = network_->get(request);
    ++pending_;
    connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply](qint64 received, qint64) {
      // Limits are checked as data arrives. One resource may reach at most 5 MiB. total_ holds
      // only completed bodies, so with 18 MiB already stored, a reply aborts once it passes 2 MiB.
      // An abort ends as an error, and Done counts it as failed.
      if (received > kMaxResourceBytes || total_ + received > kMaxTotalBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url, generation] {
      reply->deleteLater();
      if (generation == generation_) Done(reply, url);
    });
  }
  // When no URL was accepted, Finished is still emitted, straight away.
  if (pending_ == 0) emit Finished();
}

void TRemoteContent::Done(QNetworkReply* reply, QUrl url) {
  if (reply->error() == QNetworkReply::NoError) {
    const QByteArray data = reply->readAll();
    total_ += data.size();
    fetched_.insert(url, data);
  } else {
    ++failed_;
  }
  if (--pending_ == 0) emit Finished();
}

}  // namespace brevilo
