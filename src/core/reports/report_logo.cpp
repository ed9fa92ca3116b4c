/*
 * Turns a logo address into a decoded image, from disk or over HTTP. An empty or unsupported
 * address, an unreadable file, a failed download or undecodable data gives a null QImage, so the
 * caller checks the image.
 */
#include "reports/report_logo.h"

#include "backend/request_deadline.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>
#include <algorithm>

namespace {

constexpr int kTimeoutMs = 15000;

// One manager for the whole program; a manager per download leaks connections.
QNetworkAccessManager& network() {
    // The application owns the manager. QPointer becomes null when the application is destroyed,
    // so a later call creates a new manager instead of using a dangling pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

} // namespace

QCoro::Task<QImage> ReportLogo::_loadLogo(QString address) {
    const QString trimmed = address.trimmed();
    if (trimmed.isEmpty())
        co_return QImage();
    const QUrl url(trimmed);
    if (url.isLocalFile()) {
        QFile file(url.toLocalFile());
        if (!file.open(QIODevice::ReadOnly))
            co_return QImage();
        co_return QImage::fromData(file.readAll());
    }
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        co_return QImage();

    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    QNetworkReply* reply = network().get(request);
    // The shorter limit wins: a configured 5 s gives 5 s, while 60 s gives 15 s.
    co_await RequestDeadline::finish(
        reply, std::min<std::chrono::milliseconds>(std::chrono::milliseconds(kTimeoutMs),
                                                   RequestDeadline::configured()));
    // Deletion waits for the event loop, so the reply stays readable below as long as nothing is
    // awaited in between.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200)
        co_return QImage();
    co_return QImage::fromData(reply->readAll());
}
