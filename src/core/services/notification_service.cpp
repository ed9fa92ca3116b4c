#include "services/notification_service.h"

#include "backend/backend.h"
#include "backend/backend_error.h"
#include "config/app_config.h"
#include "services/arrears_service.h"
#include "services/supabase_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <QUuid>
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
    QJsonObject row{
        {QStringLiteral("title"), title},
        {QStringLiteral("message"), message},
        {QStringLiteral("target_group"), notificationTargetGroupName(group)},
        {QStringLiteral("member_id"), textOrNull(memberId)},
        {QStringLiteral("member_name"), textOrNull(memberName)},
        {QStringLiteral("send_date"),
         sendDate ? QJsonValue(Format::isoUtcTimestamp(*sendDate)) : QJsonValue()},
        {QStringLiteral("is_sent"), false},
    };
    // Without one the database numbers the row where it writes it.
    if (!id.isEmpty())
        row.insert(QStringLiteral("id"), id);
    return row;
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

constexpr int kRecordAttempts = 3;

// Pushes that went out but could not be recorded as sent, kept beside the database
// file (in memory for an in-memory database) so that no run on this computer,
// in this process or another, sends them again.
class UnrecordedSends {
public:
    bool contains(const QString& id) { return load().contains(id); }
    QStringList ids() {
        const QSet<QString> set = load();
        return QStringList(set.begin(), set.end());
    }
    void add(const QString& id) {
        QSet<QString> set = load();
        set.insert(id);
        save(set);
    }
    void remove(const QString& id) {
        QSet<QString> set = load();
        if (set.remove(id))
            save(set);
    }

private:
    static QString path() {
        const QString db = AppConfig::current().database;
        if (db.isEmpty() || db == QLatin1String(":memory:"))
            return {};
        return QFileInfo(db).absolutePath() + QStringLiteral("/notifications-unrecorded.json");
    }
    QSet<QString> load() {
        const QString file = path();
        if (file.isEmpty())
            return m_inMemory;
        QFile f(file);
        QSet<QString> set;
        if (f.open(QIODevice::ReadOnly))
            for (const QJsonValue& v : QJsonDocument::fromJson(f.readAll()).array())
                set.insert(v.toString());
        return set;
    }
    void save(const QSet<QString>& set) {
        const QString file = path();
        if (file.isEmpty()) {
            m_inMemory = set;
            return;
        }
        if (set.isEmpty()) {
            QFile::remove(file);
            return;
        }
        QJsonArray array;
        for (const QString& id : set)
            array.append(id);
        QSaveFile f(file);
        if (f.open(QIODevice::WriteOnly)) {
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            f.write(QJsonDocument(array).toJson(QJsonDocument::Compact));
            f.commit();
        }
        if (!QFile::exists(file))
            consoleLog(QStringLiteral("Cannot write ") + file);
    }
    QSet<QString> m_inMemory;
};

UnrecordedSends& unrecordedSends() {
    static UnrecordedSends sends;
    return sends;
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
        notificationRow(QString(), title, message, targetGroup, memberId, memberName, sendDate);
    const QJsonObject stored = co_await m_client.from(kNotifications).insertReturning(row);
    co_return AppNotification::fromJson(stored);
}

bool NotificationService::isPushConfigured() {
    const AppConfig& config = AppConfig::current();
    return !config.onesignalAppId.isEmpty() && !config.onesignalRestApiKey.isEmpty() &&
           !config.onesignalApiHost.isEmpty();
}

QCoro::Task<bool> NotificationService::sendNotificationNow(QString title, QString message,
                                                           NotificationTargetGroup targetGroup,
                                                           std::optional<QString> memberId,
                                                           std::optional<QString> memberName) {
    if (!isPushConfigured()) {
        consoleLog(QStringLiteral("Notification not sent: the push service is not configured"));
        co_return false;
    }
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
            co_await recordSent(created.id, title);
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

QCoro::Task<NotificationTargets> NotificationService::resolveTargets(NotificationTargetGroup targetGroup,
                                                                     std::optional<QString> memberId) {
    NotificationTargets targets;
    if (targetGroup == NotificationTargetGroup::single && !memberId)
        co_return targets;
    // Resolved by the database: on a hosted project the accounts are readable by
    // administrators only, yet scheduled messages go out whoever is signed in.
    const QDate today = Clock::today();
    QJsonObject args;
    args.insert(QStringLiteral("p_group"), notificationTargetGroupName(targetGroup));
    args.insert(QStringLiteral("p_member_id"), memberId ? QJsonValue(*memberId) : QJsonValue());
    args.insert(QStringLiteral("p_year"), today.year());
    args.insert(QStringLiteral("p_month"), today.month());
    if (targetGroup == NotificationTargetGroup::late) {
        // The late group is whoever the arrears rule finds owing, as on every other page.
        const QStringList late = co_await ArrearsService(m_client).lateMemberIds();
        args.insert(QStringLiteral("p_member_ids"), QJsonArray::fromStringList(late));
    }
    const QJsonValue answer = co_await m_client.rpc(QStringLiteral("notification_targets"), args);
    const QJsonObject result = answer.toObject();
    for (const QJsonValue& id : result.value(QStringLiteral("player_ids")).toArray())
        if (!JsonValue::isNullish(id))
            targets.playerIds.append(JsonValue::toString(id));
    const QJsonValue unresolved = result.value(QStringLiteral("unresolved"));
    if (!JsonValue::isNullish(unresolved))
        targets.unresolved = JsonValue::toString(unresolved);
    co_return targets;
}

QCoro::Task<QStringList> NotificationService::_getTargetPlayerIds(NotificationTargetGroup targetGroup,
                                                                  std::optional<QString> memberId) {
    const NotificationTargets targets = co_await resolveTargets(targetGroup, memberId);
    if (targets.unresolved)
        throw BackendError(*targets.unresolved);
    co_return targets.playerIds;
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
    co_await finish(id, {}, QStringLiteral("sent"));
}

QCoro::Task<bool> NotificationService::finish(QString id, QString token, QString outcome, QString reason) {
    QJsonObject args;
    args.insert(QStringLiteral("p_id"), id);
    args.insert(QStringLiteral("p_token"), token);
    args.insert(QStringLiteral("p_outcome"), outcome);
    args.insert(QStringLiteral("p_reason"), reason);
    const QJsonValue updated = co_await m_client.rpc(QStringLiteral("finish_notification"), args);
    co_return updated.toBool();
}

QCoro::Task<bool> NotificationService::recordSent(QString id, QString title) {
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        try {
            co_await _markAsSent(id);
            unrecordedSends().remove(id);
            co_return true;
        } catch (...) {
            consoleLog(QStringLiteral("Error marking notification as sent: ") +
                       errorText(std::current_exception()));
        }
    }
    // The push went out: it must not go out again, whoever runs next.
    unrecordedSends().add(id);
    consoleLog(
        QStringLiteral("Notification delivered but not recorded as sent; it will not be sent again: ") +
        title);
    co_return false;
}

QCoro::Task<void> NotificationService::recordEarlierSends() {
    for (const QString& id : unrecordedSends().ids()) {
        try {
            co_await _markAsSent(id);
            unrecordedSends().remove(id);
            consoleLog(QStringLiteral("Recorded as sent at last: ") + id);
        } catch (...) {
            consoleLog(QStringLiteral("Error marking notification as sent: ") +
                       errorText(std::current_exception()));
        }
    }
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
    consoleLog(QStringLiteral("Checking scheduled notifications at: ") + Format::isoLocalTimestamp(now));
    co_await recordEarlierSends();

    // Due rows are claimed in the database before anything is sent: of any number
    // of windows, workstations and timers running at once, one gets each row.
    const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject args;
    args.insert(QStringLiteral("p_token"), token);
    args.insert(QStringLiteral("p_now"), Format::isoUtcTimestamp(now));
    const QJsonValue claimed = co_await m_client.rpc(QStringLiteral("claim_due_notifications"), args);
    const QJsonArray rows = claimed.toArray();
    consoleLog(QStringLiteral("Notifications ready to send: ") + QString::number(rows.size()));
    for (const QJsonValue& row : rows)
        co_await sendClaimed(row.toObject(), token, now);
}

// One claimed row; whatever happens to it, the run goes on with the next.
QCoro::Task<void> NotificationService::sendClaimed(QJsonObject row, QString token, QDateTime now) {
    const QString id = JsonValue::toString(row.value(QStringLiteral("id")));
    try {
        AppNotification n;
        bool readable = true;
        try {
            n = AppNotification::fromJson(row);
        } catch (const std::exception& e) {
            consoleLog(QStringLiteral("Unreadable scheduled notification ") + id + QStringLiteral(": ") +
                       QString::fromUtf8(e.what()));
            readable = false;
        }
        if (!readable) {
            co_await finish(id, token, QStringLiteral("failed"), QStringLiteral("بيانات الإشعار غير مكتملة"));
            co_return;
        }
        consoleLog(QStringLiteral("Notification \"") + n.title + QStringLiteral("\" scheduled for ") +
                   Format::isoLocalTimestamp(*n.sendDate) + QStringLiteral(" (local), now: ") +
                   Format::isoLocalTimestamp(now) + QStringLiteral(", isPast: true"));
        if (unrecordedSends().contains(id)) {
            consoleLog(QStringLiteral("Already delivered, waiting to be recorded: ") + n.title);
            co_return;
        }
        consoleLog(QStringLiteral("Processing notification: ") + n.title);
        NotificationTargets targets;
        bool resolved = true;
        try {
            targets = co_await resolveTargets(n.targetGroup, n.memberId);
        } catch (...) {
            consoleLog(QStringLiteral("Error finding the targets of notification ") + n.title +
                       QStringLiteral(": ") + errorText(std::current_exception()));
            resolved = false;
        }
        if (!resolved) {
            co_await finish(id, token, QStringLiteral("release"));
            co_return;
        }
        if (targets.unresolved) {
            consoleLog(QStringLiteral("Notification cannot be delivered, marked as failed: ") + n.title +
                       QStringLiteral(" (") + *targets.unresolved + QLatin1Char(')'));
            co_await finish(id, token, QStringLiteral("failed"), *targets.unresolved);
            co_return;
        }
        consoleLog(QStringLiteral("Found ") + QString::number(targets.playerIds.size()) +
                   QStringLiteral(" player IDs for notification"));
        if (targets.playerIds.isEmpty()) {
            co_await _markAsSent(id);
            consoleLog(QStringLiteral("No targets for notification, marked as sent: ") + n.title);
            co_return;
        }
        if (co_await _sendViaOneSignalApi(n.message, targets.playerIds, n.title)) {
            if (co_await recordSent(id, n.title))
                consoleLog(QStringLiteral("Scheduled notification sent successfully: ") + n.title);
        } else {
            consoleLog(QStringLiteral("Failed to send scheduled notification: ") + n.title);
            co_await finish(id, token, QStringLiteral("release"));
        }
    } catch (...) {
        // The claim runs out and a later run tries again.
        consoleLog(QStringLiteral("Error processing scheduled notification ") + id + QStringLiteral(": ") +
                   errorText(std::current_exception()));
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
