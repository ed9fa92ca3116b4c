/*
 * Writes entries to the activity log and reads the newest ones back, either once as a list or as a
 * live feed. An entry takes one of two routes: a backend with server functions gets a call to
 * log_activity, and any other gets a plain insert into the table. The list and the feed turn JSON
 * rows into ActivityLog values through the same helper. Logging and the one-off reads send a
 * std::exception to the console and carry on, while the feed hands its errors to the caller. The
 * service holds only a pointer, so the backend must outlive it and its pending coroutines.
 */
#include "services/activity_service.h"

#include "backend/backend.h"
#include "utils/console_log.h"
#include "utils/formatting.h"

namespace {
// GCC 12 rejects QStringLiteral inside coroutine bodies, so names live here.
const QString kTable = QStringLiteral("activity_logs");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kUsers = QStringLiteral("users");
const QString kFullName = QStringLiteral("full_name");
const QString kId = QStringLiteral("id");
const QString kLogActivity = QStringLiteral("log_activity");

// An absent value and a null QString both become JSON null. Without the isNull test a null QString
// would be stored as an empty string.
QJsonValue textOrNull(const std::optional<QString>& s) {
    return s && !s->isNull() ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

// Used where there are no server functions, so the user is whoever the caller names. Only an
// absent amount becomes null; an amount of zero still goes through toJson.
QJsonObject newRow(const QString& actionType, const QString& description,
                   const std::optional<QString>& userName, std::optional<Money> amount,
                   const std::optional<QString>& userId) {
    // The id is the database's, taken where the row is written.
    return QJsonObject{
        {QStringLiteral("action_type"), actionType},
        {QStringLiteral("description"), description},
        {QStringLiteral("amount"), amount ? amount->toJson() : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("user_id"), textOrNull(userId)},
        {QStringLiteral("user_name"), textOrNull(userName)},
        {QStringLiteral("created_at"), Format::nowLocalTimestamp()},
    };
}

// The time comes from the same clock call as in newRow, so both routes stamp an entry alike.
QJsonObject serverArgs(const QString& actionType, const QString& description, std::optional<Money> amount) {
    return QJsonObject{
        {QStringLiteral("p_action_type"), actionType},
        {QStringLiteral("p_description"), description},
        {QStringLiteral("p_amount"), amount ? amount->toJson() : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("p_created_at"), Format::nowLocalTimestamp()},
    };
}

void logError(const char* what, const QString& error) {
    consoleLog(QLatin1String(what) + error);
}

// An exception from one row abandons the whole conversion, so a caller gets every row or none.
QList<ActivityLog> toLogs(const QList<QJsonObject>& rows) {
    QList<ActivityLog> logs;
    logs.reserve(rows.size());
    for (const auto& row : rows)
        logs.append(ActivityLog::fromJson(row));
    return logs;
}
} // namespace

ActivityService::ActivityService(Backend& client) : m_client(&client) {}

// The arguments are taken by value because the coroutine can suspend, and references to a caller's
// temporaries could dangle by the time it resumes.
QCoro::Task<void> ActivityService::logActivity(QString actionType, QString description,
                                               std::optional<QString> userName, std::optional<Money> amount,
                                               std::optional<QString> userId) {
    try {
        if (m_client->hasServerFunctions()) {
            // A hosted project takes who did it from the session, never from the request.
            co_await m_client->rpc(kLogActivity, serverArgs(actionType, description, amount));
        } else {
            co_await m_client->from(kTable).insert(newRow(actionType, description, userName, amount, userId));
        }
    } catch (const std::exception& e) {
        logError("Error logging activity: ", errorText(e));
    } catch (...) {
        // Stops exceptions that do not derive from std::exception, so nothing thrown by the write
        // reaches the code that awaits the log entry.
        logError("Error logging activity: ", QLatin1String("unknown error"));
    }
}

QCoro::Task<StaffMember> ActivityService::currentStaff() {
    StaffMember staff;
    const auto user = m_client->currentUser();
    if (!user)
        co_return staff;
    // Set before the profile is read, so a failed read still returns the id, just without a name.
    staff.userId = user->id;
    try {
        const auto profile =
            co_await m_client->from(kUsers).select(kFullName).eq(kId, user->id).maybeSingle();
        // A name stored as JSON null leaves userName absent instead of turning it into an empty
        // string.
        if (profile && profile->value(kFullName).isString())
            staff.userName = profile->value(kFullName).toString();
    } catch (const std::exception& e) {
        logError("Error reading the signed-in profile: ", errorText(e));
    }
    co_return staff;
}

QCoro::Task<QList<ActivityLog>> ActivityService::getRecentActivities() {
    try {
        const auto rows =
            co_await m_client->from(kTable).select().orderDesc(kCreatedAt).limit(recentLimit).rows();
        co_return toLogs(rows);
    } catch (const std::exception& e) {
        logError("Error fetching recent activities: ", errorText(e));
    }
    // After an error the caller gets the same empty list as from an empty table; only the console
    // tells them apart.
    co_return QList<ActivityLog>{};
}

std::unique_ptr<Subscription>
ActivityService::getActivitiesStream(std::function<void(const QList<ActivityLog>&)> onData,
                                     std::function<void(const QString&)> onError) {
    StreamRequest req;
    req.table = kTable;
    req.primaryKey = QStringLiteral("id");
    req.orderColumn = QStringLiteral("created_at");
    req.limit = streamLimit;
    return m_client->stream(
        req,
        [onData, onError](const QList<QJsonObject>& rows) {
            // Declared outside the try so that onData runs after it. An exception thrown by the
            // receiver is then not taken for an unreadable row and passed to onError.
            QList<ActivityLog> logs;
            try {
                logs = toLogs(rows);
            } catch (const std::exception& e) {
                if (onError)
                    onError(errorText(e));
                return;
            }
            if (onData)
                onData(logs);
        },
        [onError](const QString& error) {
            if (onError)
                onError(error);
        });
}
