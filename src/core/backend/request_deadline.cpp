/*
 * Races a network reply against a timer and words the error for a lost race. finish() reports the
 * outcome only as true or false. error() then puts the deadline and the server's name from
 * serverOf() into its texts.
 */
#include "backend/request_deadline.h"

#include "backend/backend_error.h"
#include "config/app_config.h"
#include "utils/bidi.h"

#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <memory>
#include <qcoro/qcoronetworkreply.h>

namespace RequestDeadline {

std::chrono::milliseconds configured() {
    return AppConfig::current().requestDeadlineTime();
}

QCoro::Task<bool> finish(QNetworkReply* reply, std::chrono::milliseconds deadline) {
    if (reply->isFinished())
        co_return true;
    // Shared because the timer's lambda stays with the reply and can outlive this coroutine's
    // frame.
    auto passed = std::make_shared<bool>(false);
    // The timer belongs to the reply: a reply deleted early takes it along.
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, passed] {
        if (reply->isFinished())
            return;
        *passed = true;
        // abort() makes the reply finish, which can resume the waiting coroutine, so the flag has
        // to be set before it.
        reply->abort();
    });
    timer->start(deadline);
    co_await qCoro(reply).waitForFinished();
    timer->stop();
    co_return !*passed;
}

QString serverOf(const QUrl& url) {
    if (url.host().isEmpty())
        return url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    // port() is -1 when the URL names none, so a port shows only when it was given.
    return url.port() > 0 ? QStringLiteral("%1:%2").arg(url.host()).arg(url.port()) : url.host();
}

BackendError error(const QByteArray& method, const QUrl& url, std::chrono::milliseconds deadline) {
    // Up to four significant digits: 2500 ms gives "2.5" and 30000 ms gives "30".
    const QString seconds = QString::number(double(deadline.count()) / 1000.0, 'g', 4);
    // The path only: query strings carry filter values such as names.
    return BackendError(
        QStringLiteral("لم يكمل الخادم %1 الرد خلال %2 ثانية. تحقق من الاتصال ثم أعد المحاولة.")
            .arg(Bidi::leftToRight(serverOf(url)), seconds),
        QStringLiteral("deadline"), 0,
        QStringLiteral("no complete answer from %1 within %2 s (%3 %4)")
            .arg(serverOf(url), seconds, QString::fromLatin1(method), url.path()));
}

} // namespace RequestDeadline
