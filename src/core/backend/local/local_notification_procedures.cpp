// The embedded counterparts of the hosted project's functions that hand scheduled
// notifications out to exactly one sender (see supabase/migrations, claims).
#include "backend/local/local_backend.h"
#include "backend/local/sqlite_connection.h"
#include "utils/formatting.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <QTimeZone>

using namespace localdb;

namespace {

// A claim older than this is taken to belong to a sender that died.
constexpr qint64 kClaimLifetimeMs = 5 * 60 * 1000;

QDateTime instantArg(const QJsonObject& args, const QString& key) {
    QDateTime at = QDateTime::fromString(args.value(key).toString(), Qt::ISODateWithMs);
    if (!at.isValid())
        throw BackendError(QStringLiteral("invalid input syntax for type timestamp with time zone"),
                           QStringLiteral("22007"), 400);
    return at;
}

QString requiredText(const QJsonObject& args, const QString& key) {
    const QString value = args.value(key).toString();
    if (value.isEmpty())
        throw BackendError(QStringLiteral("%1 is required").arg(key), QStringLiteral("22023"), 400);
    return value;
}

} // namespace

std::optional<QJsonValue> LocalBackend::runNotificationProcedure(const QString& name,
                                                                 const QJsonObject& args) {
    if (name == QLatin1String("claim_due_notifications"))
        return claimDueNotifications(requiredText(args, QStringLiteral("p_token")),
                                     instantArg(args, QStringLiteral("p_now")));
    if (name == QLatin1String("finish_notification"))
        return finishNotification(requiredText(args, QStringLiteral("p_id")),
                                  args.value(QStringLiteral("p_token")).toString(),
                                  requiredText(args, QStringLiteral("p_outcome")),
                                  args.value(QStringLiteral("p_reason")).toString());
    if (name == QLatin1String("notification_targets"))
        return notificationTargets(requiredText(args, QStringLiteral("p_group")),
                                   args.value(QStringLiteral("p_member_id")).toString(),
                                   args.value(QStringLiteral("p_year")).toInt(),
                                   args.value(QStringLiteral("p_month")).toInt(),
                                   args.value(QStringLiteral("p_member_ids")));
    return std::nullopt;
}

// Every unsent dated row whose moment has come, not failed and not held by a live
// claim, becomes this token's. Each row's update is conditional, so of several
// processes claiming at once exactly one gets it.
QJsonValue LocalBackend::claimDueNotifications(const QString& token, const QDateTime& now) {
    const QString claimedAt = Format::isoUtcTimestamp(now);
    const QString staleBefore = Format::isoUtcTimestamp(now.addMSecs(-kClaimLifetimeMs));
    QStringList candidates;
    try {
        auto select = m_db->prepare(QStringLiteral(
            "SELECT \"id\", \"send_date\" FROM \"notifications\" WHERE COALESCE(\"is_sent\", 0) = 0 "
            "AND \"send_date\" IS NOT NULL AND \"failed_reason\" IS NULL "
            "AND (\"claim_token\" IS NULL OR \"claimed_at\" < ?) ORDER BY \"send_date\", \"id\""));
        select.bindText(1, staleBefore);
        while (select.step()) {
            // Stored texts may carry any offset; compared as instants.
            // An unreadable one is claimed too: the sender marks it failed.
            const QDateTime sendDate = QDateTime::fromString(select.text(1), Qt::ISODateWithMs);
            if (!sendDate.isValid() || sendDate.toMSecsSinceEpoch() <= now.toMSecsSinceEpoch())
                candidates << select.text(0);
        }
        begin();
        try {
            auto claim = m_db->prepare(QStringLiteral(
                "UPDATE \"notifications\" SET \"claim_token\" = ?, \"claimed_at\" = ? WHERE \"id\" = ? "
                "AND COALESCE(\"is_sent\", 0) = 0 AND \"failed_reason\" IS NULL "
                "AND (\"claim_token\" IS NULL OR \"claimed_at\" < ?)"));
            for (const QString& id : std::as_const(candidates)) {
                claim.bindText(1, token);
                claim.bindText(2, claimedAt);
                claim.bindText(3, id);
                claim.bindText(4, staleBefore);
                claim.run();
                claim.reset();
            }
            commit();
        } catch (...) {
            rollback();
            throw;
        }
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("notifications"));
    }
    QueryRequest mine;
    mine.table = QStringLiteral("notifications");
    mine.filters.append(Filter{QStringLiteral("claim_token"), FilterOp::Eq, token});
    QJsonArray rows;
    for (const QJsonObject& row : run(mine))
        if (!row.value(QStringLiteral("is_sent")).toBool())
            rows.append(row);
    return rows;
}

// outcome "sent": the row is sent whoever holds it (the push went out).
// "failed": the row will not be tried again; `reason` says why.
// "release": the claim ends and a later run tries again.
// True when the row was updated.
QJsonValue LocalBackend::finishNotification(const QString& id, const QString& token, const QString& outcome,
                                            const QString& reason) {
    QString sql;
    if (outcome == QLatin1String("sent"))
        sql = QStringLiteral("UPDATE \"notifications\" SET \"is_sent\" = 1, \"claim_token\" = NULL, "
                             "\"claimed_at\" = NULL WHERE \"id\" = ?1");
    else if (outcome == QLatin1String("failed"))
        sql = QStringLiteral("UPDATE \"notifications\" SET \"failed_reason\" = ?3, \"claim_token\" = NULL, "
                             "\"claimed_at\" = NULL WHERE \"id\" = ?1 AND \"claim_token\" = ?2");
    else if (outcome == QLatin1String("release"))
        sql = QStringLiteral("UPDATE \"notifications\" SET \"claim_token\" = NULL, \"claimed_at\" = NULL "
                             "WHERE \"id\" = ?1 AND \"claim_token\" = ?2");
    else
        throw BackendError(QStringLiteral("unknown outcome %1").arg(outcome), QStringLiteral("22023"), 400);
    try {
        auto update = m_db->prepare(sql);
        update.bindText(1, id);
        if (outcome != QLatin1String("sent"))
            update.bindText(2, token);
        if (outcome == QLatin1String("failed"))
            update.bindText(3, reason.isEmpty() ? QStringLiteral("-") : reason);
        update.run();
        return m_db->changes() > 0;
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("notifications"));
    }
}

// The push subscription ids a message goes to; `unresolved` names why a message
// can never be delivered as stored (it is then marked failed, not retried).
QJsonValue LocalBackend::notificationTargets(const QString& group, const QString& memberId, int year,
                                             int month, const QJsonValue& lateMemberIds) {
    QJsonArray ids;
    QString unresolved;
    try {
        if (group == QLatin1String("single")) {
            if (!memberId.isEmpty()) {
                auto select = m_db->prepare(QStringLiteral(
                    "SELECT \"onesignal_player_id\" FROM \"member_accounts\" WHERE \"member_id\" = ? "
                    "AND \"is_active\" = 1"));
                select.bindText(1, memberId);
                int accounts = 0;
                QString playerId;
                while (select.step()) {
                    ++accounts;
                    playerId = select.isNull(0) ? QString() : select.text(0);
                }
                if (accounts > 1)
                    unresolved = QStringLiteral("للعضو أكثر من حساب مفعل");
                else if (!playerId.isEmpty())
                    ids.append(playerId);
            }
        } else if (group == QLatin1String("late") && lateMemberIds.isArray()) {
            // The program worked out who is late; only their accounts are wanted.
            QSet<QString> late;
            for (const QJsonValue& id : lateMemberIds.toArray())
                late.insert(id.toString());
            auto select = m_db->prepare(
                QStringLiteral("SELECT a.\"member_id\", a.\"onesignal_player_id\" FROM \"member_accounts\" a "
                               "WHERE a.\"is_active\" = 1 AND a.\"onesignal_player_id\" IS NOT NULL"));
            while (select.step())
                if (late.contains(select.text(0)))
                    ids.append(select.text(1));
        } else {
            QString sql = QStringLiteral(
                "SELECT a.\"onesignal_player_id\" FROM \"member_accounts\" a WHERE a.\"is_active\" = 1 "
                "AND a.\"onesignal_player_id\" IS NOT NULL");
            if (group == QLatin1String("late"))
                sql += QStringLiteral(" AND NOT EXISTS (SELECT 1 FROM \"payments\" p WHERE p.\"member_id\" = "
                                      "a.\"member_id\" AND p.\"year\" = ? AND p.\"month\" = ?)");
            auto select = m_db->prepare(sql);
            if (group == QLatin1String("late")) {
                select.bindInt(1, year);
                select.bindInt(2, month);
            }
            while (select.step())
                ids.append(select.text(0));
        }
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("member_accounts"));
    }
    return QJsonObject{
        {QStringLiteral("player_ids"), ids},
        {QStringLiteral("unresolved"), unresolved.isEmpty() ? QJsonValue() : QJsonValue(unresolved)}};
}
