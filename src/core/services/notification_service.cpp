#include "services/notification_service.h"

#include "backend/backend.h"
#include "config/app_config.h"
#include "services/supabase_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/ids.h"
#include "utils/json_value.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace {

const QString kNotifications = QStringLiteral("notifications");
const QString kAccounts = QStringLiteral("member_accounts");
constexpr int kCheckerIntervalMs = 300 * 1000;
constexpr int kPushTimeoutMs = 30 * 1000;

// One long-lived network manager for every push request, owned by the application.
QNetworkAccessManager* pushNetwork() {
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

// A JSON string literal with its quotes.
QByteArray jsonString(const QString& text) {
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QString listText(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Decodes the body in the character set the answer declares.
QString decodeBody(const QByteArray& body, const QString& contentType) {
    static const QRegularExpression charsetRe(QStringLiteral(R"(charset\s*=\s*"?([^";\s]+))"),
                                              QRegularExpression::CaseInsensitiveOption);
    const auto m = charsetRe.match(contentType);
    const QString charset = m.hasMatch() ? m.captured(1).toLower() : QString();
    if (charset == QLatin1String("utf-8") || charset == QLatin1String("utf8"))
        return QString::fromUtf8(body);
    if (!charset.isEmpty())
        return QString::fromLatin1(body); // latin-1 and ascii
    // Nothing declared: JSON is UTF-8 by definition, anything else Latin-1.
    return contentType.contains(QLatin1String("json"), Qt::CaseInsensitive) ? QString::fromUtf8(body)
                                                                            : QString::fromLatin1(body);
}

QJsonObject notificationRow(const QString& id, const QString& title, const QString& message,
                            NotificationTargetGroup group, const std::optional<QString>& memberId,
                            const std::optional<QString>& memberName,
                            const std::optional<QDateTime>& sendDate) {
    auto textOrNull = [](const std::optional<QString>& s) { return s ? QJsonValue(*s) : QJsonValue(); };
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("title"), title},
        {QStringLiteral("message"), message},
        {QStringLiteral("target_group"), notificationTargetGroupName(group)},
        {QStringLiteral("member_id"), textOrNull(memberId)},
        {QStringLiteral("member_name"), textOrNull(memberName)},
        {QStringLiteral("send_date"),
         sendDate ? QJsonValue(Format::isoUtcTimestamp(*sendDate)) : QJsonValue()},
        {QStringLiteral("is_sent"), false},
    };
}

struct PushAnswer {
    int status = 0;
    QString body;
};

// Process-wide: only one scheduled run at a time.
bool& scheduledRunGoing() {
    static bool going = false;
    return going;
}

struct CheckerState {
    std::shared_ptr<NotificationService> service;
    QPointer<QTimer> timer;
};

CheckerState& checker() {
    static CheckerState state;
    return state;
}

// Keeps the service alive for the whole run, even when the checker is restarted meanwhile.
QCoro::Task<void> runHolding(std::shared_ptr<NotificationService> service) {
    co_await service->processScheduledNotifications();
}

} // namespace

NotificationService::NotificationService(Backend& client) : m_client(client) {}

QCoro::Task<AppNotification> NotificationService::createNotification(QString title, QString message,
                                                                     NotificationTargetGroup targetGroup,
                                                                     std::optional<QString> memberId,
                                                                     std::optional<QString> memberName,
                                                                     std::optional<QDateTime> sendDate) {
    const QJsonObject row =
        notificationRow(Ids::next(), title, message, targetGroup, memberId, memberName, sendDate);
    const QJsonObject stored = co_await m_client.from(kNotifications).insertReturning(row);
    co_return AppNotification::fromJson(stored);
}

QCoro::Task<bool> NotificationService::sendNotificationNow(QString title, QString message,
                                                           NotificationTargetGroup targetGroup,
                                                           std::optional<QString> memberId,
                                                           std::optional<QString> memberName) {
    try {
        const AppNotification created =
            co_await createNotification(title, message, targetGroup, memberId, memberName);
        const QStringList targets = co_await _getTargetPlayerIds(targetGroup, memberId);
        if (targets.isEmpty()) {
            consoleLog(QStringLiteral("No player IDs found for target group"));
            co_await _markAsSent(created.id);
            co_return true;
        }
        const bool ok = co_await _sendViaOneSignalApi(message, targets, title);
        if (ok)
            co_await _markAsSent(created.id);
        co_return ok;
    } catch (...) {
        consoleLog(QStringLiteral("Error sending notification: ") + errorText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<bool> NotificationService::scheduleNotification(QString title, QString message,
                                                            QDateTime sendDate,
                                                            NotificationTargetGroup targetGroup,
                                                            std::optional<QString> memberId,
                                                            std::optional<QString> memberName) {
    try {
        co_await createNotification(title, message, targetGroup, memberId, memberName, sendDate);
        co_return true;
    } catch (...) {
        consoleLog(QStringLiteral("Error scheduling notification: ") + errorText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<QList<AppNotification>> NotificationService::getAllNotifications() {
    const auto rows =
        co_await m_client.from(kNotifications).select().orderDesc(QStringLiteral("created_at")).rows();
    QList<AppNotification> list;
    list.reserve(rows.size());
    for (const auto& row : rows)
        list.append(AppNotification::fromJson(row));
    co_return list;
}

QCoro::Task<void> NotificationService::deleteNotification(QString id) {
    co_await m_client.from(kNotifications).eq(QStringLiteral("id"), id).remove();
}

QCoro::Task<QStringList> NotificationService::_getTargetPlayerIds(NotificationTargetGroup targetGroup,
                                                                  std::optional<QString> memberId) {
    QStringList ids;
    switch (targetGroup) {
    case NotificationTargetGroup::all: {
        const auto rows = co_await m_client.from(kAccounts)
                              .select(QStringLiteral("onesignal_player_id"))
                              .eq(QStringLiteral("is_active"), true)
                              .notNull(QStringLiteral("onesignal_player_id"))
                              .rows();
        for (const auto& row : rows)
            ids.append(JsonValue::toString(row.value(QStringLiteral("onesignal_player_id"))));
        break;
    }
    case NotificationTargetGroup::single: {
        if (!memberId)
            break;
        const auto row = co_await m_client.from(kAccounts)
                             .select(QStringLiteral("onesignal_player_id"))
                             .eq(QStringLiteral("member_id"), *memberId)
                             .eq(QStringLiteral("is_active"), true)
                             .maybeSingle();
        if (row && !JsonValue::isNullish(row->value(QStringLiteral("onesignal_player_id"))))
            ids.append(JsonValue::toString(row->value(QStringLiteral("onesignal_player_id"))));
        break;
    }
    case NotificationTargetGroup::late: {
        const QDate today = Clock::today();
        const auto paidRows = co_await m_client.from(QStringLiteral("payments"))
                                  .select(QStringLiteral("member_id"))
                                  .eq(QStringLiteral("year"), today.year())
                                  .eq(QStringLiteral("month"), today.month())
                                  .rows();
        QSet<QString> paid;
        for (const auto& row : paidRows)
            paid.insert(JsonValue::toString(row.value(QStringLiteral("member_id"))));
        const auto rows = co_await m_client.from(kAccounts)
                              .select(QStringLiteral("member_id,onesignal_player_id"))
                              .eq(QStringLiteral("is_active"), true)
                              .notNull(QStringLiteral("onesignal_player_id"))
                              .rows();
        for (const auto& row : rows)
            if (!paid.contains(JsonValue::toString(row.value(QStringLiteral("member_id")))))
                ids.append(JsonValue::toString(row.value(QStringLiteral("onesignal_player_id"))));
        break;
    }
    }
    co_return ids;
}

QByteArray NotificationService::_pushRequestBody(const QString& appId, const QStringList& playerIds,
                                                 const QString& title, const QString& message) {
    QByteArray ids;
    for (const QString& id : playerIds) {
        if (!ids.isEmpty())
            ids += ',';
        ids += jsonString(id);
    }
    QByteArray body;
    body += "{\"app_id\":" + jsonString(appId);
    body += ",\"include_subscription_ids\":[" + ids + ']';
    body += ",\"headings\":{\"ar\":" + jsonString(title) + ",\"en\":" + jsonString(title) + '}';
    body += ",\"contents\":{\"ar\":" + jsonString(message) + ",\"en\":" + jsonString(message) + '}';
    body += ",\"priority\":10";
    body += ",\"android_sound\":\"default\"";
    body += ",\"ios_sound\":\"default\"";
    body += ",\"small_icon\":\"ic_stat_onesignal_default\"}";
    return body;
}

QCoro::Task<bool> NotificationService::_sendViaOneSignalApi(QString message, QStringList playerIds,
                                                            QString title) {
    try {
        consoleLog(QStringLiteral("Sending notification to player IDs: ") + listText(playerIds));
        const AppConfig& config = AppConfig::current();
        const QByteArray body = _pushRequestBody(config.onesignalAppId, playerIds, title, message);
        consoleLog(QStringLiteral("Request body: ") + QString::fromUtf8(body));
        if (config.onesignalAppId.isEmpty() || config.onesignalRestApiKey.isEmpty() ||
            config.onesignalApiHost.isEmpty())
            throw std::runtime_error("the push service is not configured");

        QString host = config.onesignalApiHost;
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        QNetworkRequest request(QUrl(host + QStringLiteral("/notifications")));
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        request.setRawHeader("Authorization", "Basic " + config.onesignalRestApiKey.toUtf8());
        request.setTransferTimeout(kPushTimeoutMs);

        PushAnswer answer;
        {
            std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
                pushNetwork()->post(request, body), [](QNetworkReply* r) { r->deleteLater(); });
            co_await qCoro(reply.get()).waitForFinished();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            if (!status.isValid())
                throw std::runtime_error(reply->errorString().toStdString());
            answer.status = status.toInt();
            answer.body =
                decodeBody(reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toString());
        }

        consoleLog(QStringLiteral("Response status: ") + QString::number(answer.status));
        consoleLog(QStringLiteral("Response body: ") + answer.body);
        if (answer.status == 200) {
            consoleLog(QStringLiteral("Notification sent successfully"));
            co_return true;
        }
        consoleLog(QStringLiteral("Failed to send notification: ") + answer.body);
        co_return false;
    } catch (...) {
        consoleLog(QStringLiteral("Error calling OneSignal API: ") + errorText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<void> NotificationService::_markAsSent(QString id) {
    const QJsonObject values{{QStringLiteral("is_sent"), true}};
    co_await m_client.from(kNotifications).eq(QStringLiteral("id"), id).update(values);
}

QCoro::Task<void> NotificationService::processScheduledNotifications() {
    if (scheduledRunGoing()) {
        consoleLog(
            QStringLiteral("Scheduled notifications are already being processed; this check is skipped"));
        co_return;
    }
    scheduledRunGoing() = true;
    struct Release {
        ~Release() { scheduledRunGoing() = false; }
    } release;
    try {
        co_await runScheduled();
    } catch (...) {
        consoleLog(QStringLiteral("Error processing scheduled notifications: ") +
                   errorText(std::current_exception()));
    }
}

QCoro::Task<void> NotificationService::runScheduled() {
    const QDateTime now = Clock::now();
    const QString nowText = Format::isoLocalTimestamp(now);
    consoleLog(QStringLiteral("Checking scheduled notifications at: ") + nowText);

    const auto rows = co_await m_client.from(kNotifications)
                          .select()
                          .eq(QStringLiteral("is_sent"), false)
                          .notNull(QStringLiteral("send_date"))
                          .rows();
    QList<AppNotification> scheduled;
    scheduled.reserve(rows.size());
    for (const auto& row : rows)
        scheduled.append(AppNotification::fromJson(row));
    consoleLog(QStringLiteral("Total scheduled notifications: ") + QString::number(scheduled.size()));

    QList<AppNotification> due;
    for (const auto& n : scheduled) {
        // Compared as instants; local time is only for the line below.
        const bool isPast = n.sendDate->toMSecsSinceEpoch() <= now.toMSecsSinceEpoch();
        consoleLog(QStringLiteral("Notification \"") + n.title + QStringLiteral("\" scheduled for ") +
                   Format::isoLocalTimestamp(*n.sendDate) + QStringLiteral(" (local), now: ") + nowText +
                   QStringLiteral(", isPast: ") +
                   (isPast ? QStringLiteral("true") : QStringLiteral("false")));
        if (isPast)
            due.append(n);
    }
    consoleLog(QStringLiteral("Notifications ready to send: ") + QString::number(due.size()));

    for (const auto& n : due) {
        consoleLog(QStringLiteral("Processing notification: ") + n.title);
        const QStringList targets = co_await _getTargetPlayerIds(n.targetGroup, n.memberId);
        consoleLog(QStringLiteral("Found ") + QString::number(targets.size()) +
                   QStringLiteral(" player IDs for notification"));
        if (targets.isEmpty()) {
            co_await _markAsSent(n.id);
            consoleLog(QStringLiteral("No targets for notification, marked as sent: ") + n.title);
            continue;
        }
        if (co_await _sendViaOneSignalApi(n.message, targets, n.title)) {
            co_await _markAsSent(n.id);
            consoleLog(QStringLiteral("Scheduled notification sent successfully: ") + n.title);
        } else {
            consoleLog(QStringLiteral("Failed to send scheduled notification: ") + n.title);
        }
    }
}

void _startScheduledNotificationsChecker() {
    CheckerState& state = checker();
    state.service = std::make_shared<NotificationService>(SupabaseService::sharedInstance());
    runHolding(state.service);
    if (state.timer)
        delete state.timer.data();
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kCheckerIntervalMs);
    std::shared_ptr<NotificationService> service = state.service;
    QObject::connect(timer, &QTimer::timeout, timer, [service] { runHolding(service); });
    timer->start();
    state.timer = timer;
}

void _stopScheduledNotificationsChecker() {
    CheckerState& state = checker();
    if (state.timer)
        delete state.timer.data();
    state.service.reset();
}

QTimer* _scheduledNotificationsCheckerTimer() {
    return checker().timer.data();
}
