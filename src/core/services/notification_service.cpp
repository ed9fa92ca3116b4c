/*
 * Stores notifications, works out who receives them and posts them to the OneSignal API, either at
 * once or from a timer that looks for due ones. A sender first claims the row in the database
 * under a fresh token, then resolves the targets, renews the claim, pushes, and reports the
 * outcome under that same token. Pushes that went out but could not be recorded are remembered by
 * UnrecordedSends, which a scheduled run consults before it pushes. Scheduled runs share one
 * process-wide flag, so a run started while another is going returns at once.
 */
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
// 300 * 1000 is 300000 ms, five minutes between checks; the first check runs at the start without
// waiting for the timer.
constexpr int kCheckerIntervalMs = 300 * 1000;
int g_pushTimeoutMs = 30 * 1000;
// Well inside the server's five-minute claim lifetime.
int g_claimRenewalMs = 60 * 1000;
// Fixed namespace of the messages' idempotency keys.
const QUuid kKeyNamespace(QStringLiteral("6f1d5c3e-2b8a-4e57-9a0c-41d7be3f8a25"));

// One long-lived network manager for every push request, owned by the application.
QNetworkAccessManager* pushNetwork() {
    // The QPointer turns null when the application deletes the manager, so a later call makes a
    // new one instead of using a dangling pointer.
    static QPointer<QNetworkAccessManager> manager;
    if (!manager)
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    return manager;
}

// A JSON string literal with its quotes.
QByteArray jsonString(const QString& text) {
    // The text goes into a one-element array whose brackets are then cut off: a"b becomes
    // ["a\"b"], 8 bytes, and mid(1, 6) leaves "a\"b" with its quotes and escapes.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

QString listText(const QStringList& items) {
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// Decodes the body in the character set the answer declares.
QString decodeBody(const QByteArray& body, const QString& contentType) {
    // Takes the name with or without an opening quote and stops at a quote, a semicolon or a
    // space: charset="UTF-8" gives UTF-8, which is lower-cased below before it is compared.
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
    // A new row starts unsent, and its send date goes out in UTC so that it means the same instant
    // on every workstation. Absent fields are written as explicit nulls.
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

// The answer to `notification_targets`.
NotificationTargets targetsFrom(const QJsonValue& answer) {
    NotificationTargets targets;
    // An answer that is not an object reads as an empty one, which gives neither ids nor a reason.
    const QJsonObject result = answer.toObject();
    for (const QJsonValue& id : result.value(QStringLiteral("player_ids")).toArray())
        if (!JsonValue::isNullish(id))
            targets.playerIds.append(JsonValue::toString(id));
    // A reason is not the same as an empty list. deliverClaimed raises it and sendClaimed marks
    // the message as failed, whereas a message with no ids and no reason is recorded as sent.
    const QJsonValue unresolved = result.value(QStringLiteral("unresolved"));
    if (!JsonValue::isNullish(unresolved))
        targets.unresolved = JsonValue::toString(unresolved);
    return targets;
}

// Failures that happen before a request can reach the service.
bool neverReachedTheService(QNetworkReply::NetworkError error) {
    // With these errors no connection to the service was made, so the message cannot have gone out
    // and its claim may be released for another try. An error not listed leaves that open.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::SslHandshakeFailedError:
        return true;
    default:
        return false;
    }
}

// Holds the status and the decoded text so that the reply can be let go before the answer is
// judged.
struct PushAnswer {
    int status = 0;
    QString body;
};

// Process-wide: only one scheduled run at a time.
bool& scheduledRunGoing() {
    static bool going = false;
    return going;
}

// Tries made to record one delivered push before it is put in UnrecordedSends.
constexpr int kRecordAttempts = 3;

// Pushes that went out but could not be recorded as sent, with the claim they
// went out under, kept beside the database file (in memory for an in-memory
// database) so that no run on this computer, in this process or another, sends
// them again, and a later run records them with that claim.
class UnrecordedSends {
public:
    // Reads the file again at each call, as the other methods do, so that entries written by
    // another process are seen.
    bool contains(const QString& id) { return load().contains(id); }
    QMap<QString, QString> all() { return load(); }
    void add(const QString& id, const QString& token) {
        QMap<QString, QString> map = load();
        // A second add for the same id replaces its token, so the claim kept is the latest one.
        map.insert(id, token);
        save(map);
    }
    void remove(const QString& id) {
        QMap<QString, QString> map = load();
        // For an id that is not there nothing is removed and the file is left alone.
        if (map.remove(id))
            save(map);
    }

private:
    // An empty path means there is no database file to sit beside, and load and save then use
    // m_inMemory. A database at /data/app.db gives /data/notifications-unrecorded.json.
    static QString path() {
        const QString db = AppConfig::current().database;
        if (db.isEmpty() || db == QLatin1String(":memory:"))
            return {};
        return QFileInfo(db).absolutePath() + QStringLiteral("/notifications-unrecorded.json");
    }
    QMap<QString, QString> load() {
        const QString file = path();
        if (file.isEmpty())
            return m_inMemory;
        QFile f(file);
        QMap<QString, QString> map;
        // A file that cannot be opened reads as no entries. Its absence is the usual state, as
        // save deletes it once the map is empty.
        if (!f.open(QIODevice::ReadOnly))
            return map;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
        // An earlier form kept the ids alone.
        for (const QJsonValue& v : doc.array())
            map.insert(v.toString(), QString());
        const QJsonObject object = doc.object();
        // A document holds an array or an object, so at most one of the two loops finds anything.
        // Ids from the array form get an empty token, which recordEarlierSends passes over.
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), it.value().toString());
        return map;
    }
    void save(const QMap<QString, QString>& map) {
        const QString file = path();
        if (file.isEmpty()) {
            m_inMemory = map;
            return;
        }
        if (map.isEmpty()) {
            QFile::remove(file);
            return;
        }
        QJsonObject object;
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), it.value());
        // QSaveFile writes to a temporary file and replaces the old one at commit, so another
        // process reads either the old content or the new, not half of it.
        QSaveFile f(file);
        if (f.open(QIODevice::WriteOnly)) {
            // Limited to the owner before the content is written, as the file holds claim tokens.
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            f.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
            f.commit();
        }
        if (!QFile::exists(file))
            consoleLog(QStringLiteral("Cannot write ") + file);
    }
    // Used only when path() is empty; it is gone when the process ends.
    QMap<QString, QString> m_inMemory;
};

// One token stands for one claim, or for all the rows of one scheduled run. Renewing and finishing
// must present the token the claim was made with.
QString newClaimToken() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// Renews a run's claims on a timer while the run works, so that no other sender
// takes them however slow the push service is. Stop it (and wait) before the
// run ends.
class ClaimKeeper {
public:
    ClaimKeeper(Backend& client, QString token) : m_client(client), m_token(std::move(token)) {
        // The interval is read once, here, so setClaimRenewalInterval changes only keepers made
        // afterwards.
        m_timer.setInterval(g_claimRenewalMs);
        // A tick is skipped while the last renewal is still under way. This also keeps emplace
        // from replacing an unfinished task: the task sets the flag as it starts and clears it at
        // its end.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (!*m_renewing)
                m_inFlight.emplace(renewQuietly(m_client, m_token, m_renewing));
        });
        m_timer.start();
    }
    QCoro::Task<void> stop() {
        // The timer stops first, so no new renewal can begin while the one in flight is awaited.
        m_timer.stop();
        if (m_inFlight)
            co_await std::move(*m_inFlight);
        m_inFlight.reset();
    }

private:
    // Static, with its own copies of the token and the flag, so that it does not touch the keeper
    // after it has been suspended. An error is only logged: a missed renewal does not end the run,
    // and pushClaimed renews again before each push.
    static QCoro::Task<void> renewQuietly(Backend& client, QString token, std::shared_ptr<bool> renewing) {
        *renewing = true;
        QJsonObject args;
        args.insert(QStringLiteral("p_token"), token);
        try {
            co_await client.rpc(QStringLiteral("renew_notification_claims"), args);
        } catch (...) {
            consoleLog(QStringLiteral("Error renewing the claims of notifications: ") +
                       errorText(std::current_exception()));
        }
        *renewing = false;
    }

    Backend& m_client;
    QString m_token;
    QTimer m_timer;
    // Shared with the running task, which can then clear it even if the keeper is already gone.
    std::shared_ptr<bool> m_renewing = std::make_shared<bool>(false);
    std::optional<QCoro::Task<void>> m_inFlight;
};

// One store for the whole process, so a push left unrecorded through one service is known to the
// others.
UnrecordedSends& unrecordedSends() {
    static UnrecordedSends sends;
    return sends;
}

// The application owns the timer and may delete it first; the QPointer then reads as null.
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
    // The empty id makes notificationRow leave the column out. The record returned is read from
    // the stored row and so carries the id the database gave it.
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
    // Checked before anything is stored, so that without a push service no row is left behind.
    if (!isPushConfigured()) {
        consoleLog(QStringLiteral("Notification not sent: the push service is not configured"));
        co_return false;
    }
    try {
        const AppNotification created =
            co_await createNotification(title, message, targetGroup, memberId, memberName);
        // Even a row made a moment ago is claimed, because renewing and finishing both go by the
        // claim's token. If the claim is not given, the error ends in false below, and the row
        // stays stored.
        const QString token = newClaimToken();
        const std::optional<AppNotification> claimed = co_await claimOne(created.id, token);
        if (!claimed)
            throw BackendError(QStringLiteral("the new notification is held by another sender"));
        // Only a delivered outcome gives true; refused and unknown both give false.
        co_return co_await deliverClaimed(*claimed, token) == PushOutcome::delivered;
    } catch (...) {
        consoleLog(QStringLiteral("Error sending notification: ") + errorText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<PushOutcome> NotificationService::resendNotification(QString id) {
    try {
        // Takes a claim as a first send does, so a row that is sent or in another sender's hands
        // is not pushed. The idempotency key comes from the id alone, so this push carries the
        // same key as the earlier one.
        const QString token = newClaimToken();
        const std::optional<AppNotification> claimed = co_await claimOne(id, token);
        if (!claimed)
            throw BackendError(QStringLiteral("the notification is sent, gone or held by another sender"));
        co_return co_await deliverClaimed(*claimed, token);
    } catch (...) {
        consoleLog(QStringLiteral("Error sending notification: ") + errorText(std::current_exception()));
        // The caller sees an error of any kind as a refusal; the cause is in the log.
        co_return PushOutcome::refused;
    }
}

QCoro::Task<bool> NotificationService::markNotificationSent(QString id) {
    try {
        const QString token = newClaimToken();
        // The claim is taken only so that the outcome can be recorded under its token; nothing is
        // pushed.
        if (!co_await claimOne(id, token))
            throw BackendError(QStringLiteral("the notification is sent, gone or held by another sender"));
        co_return co_await finish(id, token, QStringLiteral("sent"));
    } catch (...) {
        consoleLog(QStringLiteral("Error marking notification as sent: ") +
                   errorText(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<std::optional<AppNotification>> NotificationService::claimOne(QString id, QString token) {
    QJsonObject args;
    args.insert(QStringLiteral("p_id"), id);
    args.insert(QStringLiteral("p_token"), token);
    const QJsonValue answer = co_await m_client.rpc(QStringLiteral("claim_notification"), args);
    const QJsonArray rows = answer.toArray();
    // No row in the answer means that the claim was not given, which the callers report as sent,
    // gone or held by another sender.
    if (rows.isEmpty())
        co_return std::nullopt;
    co_return AppNotification::fromJson(rows.first().toObject());
}

// A message sent at once or again by a person: an error raises and releases the claim.
QCoro::Task<PushOutcome> NotificationService::deliverClaimed(AppNotification n, QString token) {
    NotificationTargets targets;
    // C++ does not allow co_await inside a catch block. The exception is therefore kept here, the
    // claim is released after the handler, and the exception is thrown again at the end.
    std::exception_ptr error;
    try {
        targets = co_await resolveTargets(n, token);
        // Turned into an error so that it takes the same path as a failed look-up: release, then
        // raise.
        if (targets.unresolved)
            throw BackendError(*targets.unresolved);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        try {
            co_await finish(n.id, token, QStringLiteral("release"));
        } catch (...) {
            // The claim runs out by itself.
        }
        std::rethrow_exception(error);
    }
    // Having nobody to push to counts as done: the row is recorded as sent and the outcome is
    // delivered, although no request was posted.
    if (targets.playerIds.isEmpty()) {
        consoleLog(QStringLiteral("No player IDs found for target group"));
        co_await _markAsSent(n.id, token);
        co_return PushOutcome::delivered;
    }
    // pushClaimed gives no outcome when the claim has passed to another sender; that is reported
    // here as refused.
    co_return (co_await pushClaimed(n, token, targets.playerIds)).value_or(PushOutcome::refused);
}

QCoro::Task<bool> NotificationService::scheduleNotification(QString title, QString message,
                                                            QDateTime sendDate,
                                                            NotificationTargetGroup targetGroup,
                                                            std::optional<QString> memberId,
                                                            std::optional<QString> memberName) {
    try {
        // Only stores the row with its send date. The push is left to a scheduled run that finds
        // it due.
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

QCoro::Task<NotificationTargets> NotificationService::resolveTargets(AppNotification notification,
                                                                     QString token) {
    NotificationTargets targets;
    // A message for a single member that names none has no targets, so the database is not asked.
    if (notification.targetGroup == NotificationTargetGroup::single && !notification.memberId)
        co_return targets;
    // Resolved by the database for the holder of the message's claim: on a hosted
    // project the accounts are readable by administrators only, yet scheduled
    // messages go out whoever is signed in.
    const QDate today = Clock::today();
    QJsonObject args;
    args.insert(QStringLiteral("p_id"), notification.id);
    args.insert(QStringLiteral("p_token"), token);
    args.insert(QStringLiteral("p_year"), today.year());
    args.insert(QStringLiteral("p_month"), today.month());
    if (notification.targetGroup == NotificationTargetGroup::late) {
        // The late group is whoever the arrears rule finds owing, as on every other page.
        const QStringList late = co_await ArrearsService(m_client).lateMemberIds();
        args.insert(QStringLiteral("p_member_ids"), QJsonArray::fromStringList(late));
    }
    co_return targetsFrom(co_await m_client.rpc(QStringLiteral("notification_targets"), args));
}

// Without a message: the embedded database resolves a group by name (a hosted
// project gives targets only to the holder of a message's claim).
QCoro::Task<QStringList> NotificationService::_getTargetPlayerIds(NotificationTargetGroup targetGroup,
                                                                  std::optional<QString> memberId) {
    if (targetGroup == NotificationTargetGroup::single && !memberId)
        co_return QStringList();
    // The same question as in resolveTargets, with the group and the member in place of the
    // message's id and token.
    const QDate today = Clock::today();
    QJsonObject args;
    args.insert(QStringLiteral("p_group"), notificationTargetGroupName(targetGroup));
    args.insert(QStringLiteral("p_member_id"), memberId ? QJsonValue(*memberId) : QJsonValue());
    args.insert(QStringLiteral("p_year"), today.year());
    args.insert(QStringLiteral("p_month"), today.month());
    if (targetGroup == NotificationTargetGroup::late) {
        const QStringList late = co_await ArrearsService(m_client).lateMemberIds();
        args.insert(QStringLiteral("p_member_ids"), QJsonArray::fromStringList(late));
    }
    const NotificationTargets targets =
        targetsFrom(co_await m_client.rpc(QStringLiteral("notification_targets"), args));
    // The return type has room for ids only, so a reason has to be raised; returned as an empty
    // list it would look like a group without devices.
    if (targets.unresolved)
        throw BackendError(*targets.unresolved);
    co_return targets.playerIds;
}

QString NotificationService::idempotencyKey(const QString& notificationId) {
    // A version 5 UUID is computed from the namespace and the name, so one notification id gives
    // the same key in every process and on every workstation. This lets the service recognise a
    // second push of a message whose first outcome is unknown. Changing the namespace would give
    // such waiting messages a new key.
    return QUuid::createUuidV5(kKeyNamespace, notificationId).toString(QUuid::WithoutBraces);
}

void NotificationService::setPushTimeout(int milliseconds) {
    // Read when a request is built, so a change counts from the next push on.
    g_pushTimeoutMs = milliseconds;
}

void NotificationService::setClaimRenewalInterval(int milliseconds) {
    g_claimRenewalMs = milliseconds;
}

QByteArray NotificationService::_pushRequestBody(const QString& appId, const QStringList& playerIds,
                                                 const QString& title, const QString& message,
                                                 const QString& idempotencyKey) {
    QByteArray ids;
    for (const QString& id : playerIds) {
        // The comma goes in front of every id but the first, so two ids a and b give "a","b".
        if (!ids.isEmpty())
            ids += ',';
        ids += jsonString(id);
    }
    QByteArray body;
    // The JSON is put together by hand, so each variable text must pass through jsonString; a
    // quote or a line break in a title would otherwise break the body. The Arabic and the English
    // entries carry the same text.
    body += "{\"app_id\":" + jsonString(appId);
    body += ",\"include_subscription_ids\":[" + ids + ']';
    body += ",\"headings\":{\"ar\":" + jsonString(title) + ",\"en\":" + jsonString(title) + '}';
    body += ",\"contents\":{\"ar\":" + jsonString(message) + ",\"en\":" + jsonString(message) + '}';
    body += ",\"priority\":10";
    body += ",\"android_sound\":\"default\"";
    body += ",\"ios_sound\":\"default\"";
    body += ",\"small_icon\":\"ic_stat_onesignal_default\"";
    // _sendViaOneSignalApi has no stored message behind it and passes no key; the field is then
    // left out.
    if (!idempotencyKey.isEmpty())
        body += ",\"idempotency_key\":" + jsonString(idempotencyKey);
    body += '}';
    return body;
}

QCoro::Task<bool> NotificationService::_sendViaOneSignalApi(QString message, QStringList playerIds,
                                                            QString title) {
    co_return co_await push(message, playerIds, title, QString()) == PushOutcome::delivered;
}

QCoro::Task<PushOutcome> NotificationService::push(QString message, QStringList playerIds, QString title,
                                                   QString key) {
    try {
        consoleLog(QStringLiteral("Sending notification to player IDs: ") + listText(playerIds));
        const AppConfig& config = AppConfig::current();
        const QByteArray body = _pushRequestBody(config.onesignalAppId, playerIds, title, message, key);
        consoleLog(QStringLiteral("Request body: ") + QString::fromUtf8(body));
        if (config.onesignalAppId.isEmpty() || config.onesignalRestApiKey.isEmpty() ||
            config.onesignalApiHost.isEmpty())
            throw std::runtime_error("the push service is not configured");

        QString host = config.onesignalApiHost;
        // Dropping the trailing slashes keeps the path from getting a double one: a host ending in
        // /v1// is cut to /v1 and the request goes to /v1/notifications.
        while (host.endsWith(QLatin1Char('/')))
            host.chop(1);
        QNetworkRequest request(QUrl(host + QStringLiteral("/notifications")));
        request.setRawHeader("Content-Type", "application/json; charset=utf-8");
        request.setRawHeader("Authorization", "Basic " + config.onesignalRestApiKey.toUtf8());
        // A transfer that stalls for longer than this is aborted, so a silent service cannot hold
        // up the run for good.
        request.setTransferTimeout(g_pushTimeoutMs);

        PushAnswer answer;
        {
            // Released with deleteLater because Qt warns against deleting a reply directly in a
            // slot of its finished signal, and this coroutine may be resumed from there.
            std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
                pushNetwork()->post(request, body), [](QNetworkReply* r) { r->deleteLater(); });
            co_await qCoro(reply.get()).waitForFinished();
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // No status means that no HTTP answer came. The outcome is refused only if the error
            // shows that the request never arrived; otherwise it is unknown, since calling it
            // refused would invite a second push.
            if (!status.isValid()) {
                consoleLog(QStringLiteral("Error calling OneSignal API: ") + reply->errorString());
                if (neverReachedTheService(reply->error()))
                    co_return PushOutcome::refused;
                consoleLog(
                    QStringLiteral("No answer from the push service: the notification may have gone out"));
                co_return PushOutcome::unknown;
            }
            answer.status = status.toInt();
            answer.body =
                decodeBody(reply->readAll(), reply->header(QNetworkRequest::ContentTypeHeader).toString());
        }

        consoleLog(QStringLiteral("Response status: ") + QString::number(answer.status));
        consoleLog(QStringLiteral("Response body: ") + answer.body);
        if (answer.status == 200) {
            consoleLog(QStringLiteral("Notification sent successfully"));
            co_return PushOutcome::delivered;
        }
        // A 400, for example, is a refusal and frees the message for another try, while a 504
        // leaves its outcome unknown.
        consoleLog(QStringLiteral("Failed to send notification: ") + answer.body);
        // A gateway that timed out or failed may have handed the request on.
        co_return answer.status == 502 || answer.status == 504 ? PushOutcome::unknown : PushOutcome::refused;
    } catch (...) {
        consoleLog(QStringLiteral("Error calling OneSignal API: ") + errorText(std::current_exception()));
        co_return PushOutcome::refused;
    }
}

// Pushes a message whose claim this sender holds, if it still does, and records
// the outcome. Nothing when the claim went to another sender.
QCoro::Task<std::optional<PushOutcome>> NotificationService::pushClaimed(AppNotification n, QString token,
                                                                         QStringList playerIds) {
    // The last check before the push: resolving the targets, or the rows handled earlier in the
    // run, may have taken so long that the claim has passed to someone else.
    if (!co_await renew(token, n.id)) {
        consoleLog(QStringLiteral("Notification held by another sender now, not sent here: ") + n.title);
        co_return std::nullopt;
    }
    const PushOutcome outcome = co_await push(n.message, playerIds, n.title, idempotencyKey(n.id));
    switch (outcome) {
    case PushOutcome::delivered:
        // The result is not needed here: the outcome stays delivered whether or not it could be
        // recorded, and recordSent itself remembers a push it could not record.
        co_await recordSent(n.id, token, n.title);
        break;
    case PushOutcome::refused:
        // Gives the claim back so that the message can be claimed and tried again.
        co_await finish(n.id, token, QStringLiteral("release"));
        break;
    case PushOutcome::unknown:
        // Not released: sent again only with its idempotency key, for a day.
        co_await finish(n.id, token, QStringLiteral("unknown"));
        break;
    }
    co_return outcome;
}

QCoro::Task<void> NotificationService::_markAsSent(QString id, QString token) {
    co_await finish(id, token, QStringLiteral("sent"));
}

// Closes a claim with one of the outcomes used in this code: sent, failed, release or unknown. The
// reason goes with failed. True when the server answers that it updated the row; an answer that is
// not a boolean reads as false.
QCoro::Task<bool> NotificationService::finish(QString id, QString token, QString outcome, QString reason) {
    QJsonObject args;
    args.insert(QStringLiteral("p_id"), id);
    args.insert(QStringLiteral("p_token"), token);
    args.insert(QStringLiteral("p_outcome"), outcome);
    args.insert(QStringLiteral("p_reason"), reason);
    const QJsonValue updated = co_await m_client.rpc(QStringLiteral("finish_notification"), args);
    co_return updated.toBool();
}

QCoro::Task<bool> NotificationService::renew(QString token, QString id) {
    QJsonObject args;
    args.insert(QStringLiteral("p_token"), token);
    // With an id the request is about that one message; without one the argument is left out and
    // the token alone decides, as in ClaimKeeper.
    if (!id.isEmpty())
        args.insert(QStringLiteral("p_id"), id);
    const QJsonValue renewed = co_await m_client.rpc(QStringLiteral("renew_notification_claims"), args);
    co_return renewed.toBool();
}

QCoro::Task<bool> NotificationService::recordSent(QString id, QString token, QString title) {
    // Up to three tries, one straight after the other. An error is logged and does not leave this
    // method, so a delivered push is not taken for a failed one.
    for (int attempt = 0; attempt < kRecordAttempts; ++attempt) {
        try {
            co_await _markAsSent(id, token);
            // Drops an entry left by an earlier run; for an id that has none this changes nothing.
            unrecordedSends().remove(id);
            co_return true;
        } catch (...) {
            consoleLog(QStringLiteral("Error marking notification as sent: ") +
                       errorText(std::current_exception()));
        }
    }
    // The push went out: it must not go out again, whoever runs next.
    unrecordedSends().add(id, token);
    consoleLog(
        QStringLiteral("Notification delivered but not recorded as sent; it will not be sent again: ") +
        title);
    co_return false;
}

QCoro::Task<void> NotificationService::recordEarlierSends() {
    // A copy, so removing entries inside the loop does not disturb the iteration.
    const QMap<QString, QString> earlier = unrecordedSends().all();
    for (auto it = earlier.begin(); it != earlier.end(); ++it) {
        if (it.value().isEmpty())
            continue; // recorded when a run claims it again
        try {
            // Reported under the token the push went out with. If the server answers false the
            // entry stays, and sendClaimed still finds it there before any new push.
            if (co_await finish(it.key(), it.value(), QStringLiteral("sent"))) {
                unrecordedSends().remove(it.key());
                consoleLog(QStringLiteral("Recorded as sent at last: ") + it.key());
            }
        } catch (...) {
            consoleLog(QStringLiteral("Error marking notification as sent: ") +
                       errorText(std::current_exception()));
        }
    }
}

QCoro::Task<void> NotificationService::processScheduledNotifications() {
    co_await runDueNotifications();
}

QCoro::Task<NotificationRunReport> NotificationService::runDueNotifications() {
    // A skipped check is no failure, so its report is marked as completed, with nothing counted in
    // this call.
    if (scheduledRunGoing()) {
        consoleLog(
            QStringLiteral("Scheduled notifications are already being processed; this check is skipped"));
        NotificationRunReport skipped;
        skipped.completed = true;
        co_return skipped;
    }
    // Set before the first co_await, so that a run started on this thread while this one is
    // suspended already finds it set.
    scheduledRunGoing() = true;
    // Clears the flag when the coroutine ends, by a return or by an exception. Left set, it would
    // make every later check skip.
    struct Release {
        ~Release() { scheduledRunGoing() = false; }
    } release;
    try {
        co_return co_await runScheduled();
    } catch (...) {
        consoleLog(QStringLiteral("Error processing scheduled notifications: ") +
                   errorText(std::current_exception()));
    }
    co_return NotificationRunReport{};
}

QCoro::Task<NotificationRunReport> NotificationService::runScheduled() {
    const QDateTime now = Clock::now();
    consoleLog(QStringLiteral("Checking scheduled notifications at: ") + Format::isoLocalTimestamp(now));
    // Comes before the claiming, so that pushes already made are recorded first and need not come
    // up again among the due rows.
    co_await recordEarlierSends();

    // Due rows are claimed in the database before anything is sent: of any number
    // of windows, workstations and timers running at once, one gets each row. The
    // due rule is the database's clock.
    const QString token = newClaimToken();
    QJsonObject args;
    args.insert(QStringLiteral("p_token"), token);
    const QJsonValue claimed = co_await m_client.rpc(QStringLiteral("claim_due_notifications"), args);
    // An empty array is an ordinary run with nothing due. Any other type raises, so that it is not
    // mistaken for one.
    if (!claimed.isArray())
        throw BackendError(QStringLiteral("unexpected answer of claim_due_notifications"));
    const QJsonArray rows = claimed.toArray();
    consoleLog(QStringLiteral("Notifications ready to send: ") + QString::number(rows.size()));
    NotificationRunReport report;
    report.claimed = int(rows.size());
    // One token covers every row of the run, and the rows are sent one after another, so the last
    // may wait for long; the keeper renews the claims meanwhile.
    ClaimKeeper keeper(m_client, token);
    for (const QJsonValue& row : rows)
        co_await sendClaimed(row.toObject(), token, now, report);
    // Reached even when rows have failed, as sendClaimed keeps their errors to itself. The wait
    // ensures that no renewal is still under way when the run reports.
    co_await keeper.stop();
    report.completed = true;
    co_return report;
}

// One claimed row; whatever happens to it, the run goes on with the next.
QCoro::Task<void> NotificationService::sendClaimed(QJsonObject row, QString token, QDateTime now,
                                                   NotificationRunReport& report) {
    // Taken from the raw row before the conversion, so that a row that cannot be read can still be
    // logged and closed.
    const QString id = JsonValue::toString(row.value(QStringLiteral("id")));
    try {
        AppNotification n;
        // The handler cannot co_await, so it only sets this flag and the claim is closed after it;
        // `resolved` below does the same.
        bool readable = true;
        try {
            n = AppNotification::fromJson(row);
        } catch (const std::exception& e) {
            consoleLog(QStringLiteral("Unreadable scheduled notification ") + id + QStringLiteral(": ") +
                       QString::fromUtf8(e.what()));
            readable = false;
        }
        // Marked as failed, not released: the same data would be just as unreadable on the next
        // run. The reason stored says that the notification's data is incomplete.
        if (!readable) {
            ++report.failed;
            co_await finish(id, token, QStringLiteral("failed"), QStringLiteral("بيانات الإشعار غير مكتملة"));
            co_return;
        }
        if (n.sendDate)
            consoleLog(QStringLiteral("Notification \"") + n.title + QStringLiteral("\" scheduled for ") +
                       Format::isoLocalTimestamp(*n.sendDate) + QStringLiteral(" (local), now: ") +
                       Format::isoLocalTimestamp(now) + QStringLiteral(", isPast: true"));
        if (unrecordedSends().contains(id)) {
            // Delivered by an earlier run that could not record it: recorded now.
            consoleLog(QStringLiteral("Already delivered, recorded as sent now: ") + n.title);
            // Recorded under this run's token, as the row has just been claimed again. If that
            // fails too, the entry is saved anew with this token.
            if (co_await recordSent(id, token, n.title))
                ++report.sent;
            else
                ++report.failed;
            co_return;
        }
        // This only logs. The push below is the same for a first and a repeated try, because
        // pushClaimed derives the key from the id.
        if (n.unknownSince)
            consoleLog(QStringLiteral("Sending again with the same idempotency key (no answer last time): ") +
                       n.title);
        consoleLog(QStringLiteral("Processing notification: ") + n.title);
        NotificationTargets targets;
        bool resolved = true;
        try {
            targets = co_await resolveTargets(n, token);
        } catch (...) {
            consoleLog(QStringLiteral("Error finding the targets of notification ") + n.title +
                       QStringLiteral(": ") + errorText(std::current_exception()));
            resolved = false;
        }
        // A look-up that raised may work next time, so the claim is released. A reason given by
        // the database, handled next, closes the message as failed instead.
        if (!resolved) {
            ++report.failed;
            co_await finish(id, token, QStringLiteral("release"));
            co_return;
        }
        if (targets.unresolved) {
            consoleLog(QStringLiteral("Notification cannot be delivered, marked as failed: ") + n.title +
                       QStringLiteral(" (") + *targets.unresolved + QLatin1Char(')'));
            ++report.failed;
            co_await finish(id, token, QStringLiteral("failed"), *targets.unresolved);
            co_return;
        }
        consoleLog(QStringLiteral("Found ") + QString::number(targets.playerIds.size()) +
                   QStringLiteral(" player IDs for notification"));
        // No targets and no reason: the row is closed as sent, so that it does not come up again
        // on each check.
        if (targets.playerIds.isEmpty()) {
            co_await _markAsSent(id, token);
            ++report.sent;
            consoleLog(QStringLiteral("No targets for notification, marked as sent: ") + n.title);
            co_return;
        }
        const std::optional<PushOutcome> outcome = co_await pushClaimed(n, token, targets.playerIds);
        // Another sender holds the message now, so this run leaves its counts as they are.
        if (!outcome)
            co_return;
        // pushClaimed has already dealt with the claim; what remains is to count and log the
        // outcome.
        switch (*outcome) {
        case PushOutcome::delivered:
            ++report.sent;
            consoleLog(QStringLiteral("Scheduled notification sent successfully: ") + n.title);
            break;
        case PushOutcome::refused:
            ++report.failed;
            consoleLog(QStringLiteral("Failed to send scheduled notification: ") + n.title);
            break;
        case PushOutcome::unknown:
            ++report.unknown;
            consoleLog(QStringLiteral("Failed to send scheduled notification: ") + n.title +
                       QStringLiteral(" (no answer; its outcome is unknown)"));
            break;
        }
    } catch (...) {
        // The claim runs out and a later run tries again.
        ++report.failed;
        consoleLog(QStringLiteral("Error processing scheduled notification ") + id + QStringLiteral(": ") +
                   errorText(std::current_exception()));
    }
}

void _startScheduledNotificationsChecker() {
    CheckerState& state = checker();
    // A restart makes a new service. A run still going keeps the old one alive through runHolding.
    state.service = std::make_shared<NotificationService>(SupabaseService::sharedInstance());
    // The first check starts now and is not awaited; it goes on by itself as the event loop runs.
    // If an earlier run is still going, the process-wide flag makes this check skip.
    runHolding(state.service);
    // Deleting the old timer also drops its connection and its hold on the old service, so that
    // only one checker is left ticking.
    if (state.timer)
        delete state.timer.data();
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setInterval(kCheckerIntervalMs);
    std::shared_ptr<NotificationService> service = state.service;
    // The lambda holds the service by value, so the service lives at least as long as the timer's
    // connection.
    QObject::connect(timer, &QTimer::timeout, timer, [service] { runHolding(service); });
    timer->start();
    state.timer = timer;
}

// Ends further checks only: a run already under way has its own hold on the service and works on
// to its end.
void _stopScheduledNotificationsChecker() {
    CheckerState& state = checker();
    if (state.timer)
        delete state.timer.data();
    state.service.reset();
}

// Null before the first start, after a stop, and once the application has deleted the timer.
QTimer* _scheduledNotificationsCheckerTimer() {
    return checker().timer.data();
}
