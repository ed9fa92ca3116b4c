// The embedded counterparts of the hosted project's functions that hand
// notifications out to exactly one sender and push each at most once.
#include "backend/local/local_backend.h"
#include "backend/local/sqlite_connection.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QDateTime>
#include <QJsonArray>
#include <QSet>
#include <QTimeZone>

using namespace localdb;

namespace {

// A claim not renewed for this long belongs to a sender that is gone.
constexpr qint64 kClaimLifetimeMs = 5 * 60 * 1000;
// A push of unknown outcome is retried with its idempotency key for this long.
constexpr qint64 kUnknownRetryMs = 24 * 60 * 60 * 1000;

QString requiredText(const QJsonObject& args, const QString& key) {
    const QString value = args.value(key).toString();
    if (value.isEmpty())
        throw BackendError(QStringLiteral("%1 is required").arg(key), QStringLiteral("22023"), 400);
    return value;
}

bool atOrBefore(const QString& stored, qint64 nowMs) {
    const QDateTime at = QDateTime::fromString(stored, Qt::ISODateWithMs);
    return !at.isValid() || at.toMSecsSinceEpoch() <= nowMs;
}

} // namespace

std::optional<QJsonValue> LocalBackend::runNotificationProcedure(const QString& name,
                                                                 const QJsonObject& args) {
    if (name == QLatin1String("claim_due_notifications"))
        return claimNotifications(requiredText(args, QStringLiteral("p_token")), {});
    if (name == QLatin1String("claim_notification"))
        return claimNotifications(requiredText(args, QStringLiteral("p_token")),
                                  requiredText(args, QStringLiteral("p_id")));
    if (name == QLatin1String("renew_notification_claims"))
        return renewNotificationClaims(requiredText(args, QStringLiteral("p_token")),
                                       args.value(QStringLiteral("p_id")).toString());
    if (name == QLatin1String("finish_notification"))
        return finishNotification(requiredText(args, QStringLiteral("p_id")),
                                  args.value(QStringLiteral("p_token")).toString(),
                                  requiredText(args, QStringLiteral("p_outcome")),
                                  args.value(QStringLiteral("p_reason")).toString());
    if (name == QLatin1String("notification_targets")) {
        QString group = args.value(QStringLiteral("p_group")).toString();
        QString memberId = args.value(QStringLiteral("p_member_id")).toString();
        // A message's targets go to the holder of its claim. (A group asked for
        // by name is resolved too: the embedded file's user reads the accounts anyway.)
        if (args.contains(QStringLiteral("p_id")))
            claimedTarget(requiredText(args, QStringLiteral("p_id")),
                          requiredText(args, QStringLiteral("p_token")), group, memberId);
        else if (group.isEmpty())
            throw BackendError(QStringLiteral("p_id is required"), QStringLiteral("22023"), 400);
        return notificationTargets(group, memberId, args.value(QStringLiteral("p_year")).toInt(),
                                   args.value(QStringLiteral("p_month")).toInt(),
                                   args.value(QStringLiteral("p_member_ids")));
    }
    return std::nullopt;
}

// The group and member of a message held by `token`; raises for anyone else.
void LocalBackend::claimedTarget(const QString& id, const QString& token, QString& group, QString& memberId) {
    try {
        auto row = m_db->prepare(
            QStringLiteral("SELECT \"target_group\", \"member_id\" FROM \"notifications\" WHERE \"id\" = ? "
                           "AND \"claim_token\" = ? AND COALESCE(\"is_sent\", 0) = 0"));
        row.bindText(1, id);
        row.bindText(2, token);
        if (!row.step())
            throw BackendError(QStringLiteral("the notification is not claimed by this sender"),
                               QStringLiteral("42501"), 403);
        group = row.text(0);
        memberId = row.isNull(1) ? QString() : row.text(1);
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("notifications"));
    }
}

// Without `onlyId`: every unsent dated row whose moment has come (or a push of
// unknown outcome within its retry day), not failed and not held by a live
// claim, becomes this token's. With it: that one row, whatever its date. Each
// row's update is conditional and the whole is one write transaction, so of
// several processes claiming at once exactly one gets a row. The clock is this
// program's, never a time the caller passes.
QJsonValue LocalBackend::claimNotifications(const QString& token, const QString& onlyId) {
    const qint64 nowMs = Clock::currentMSecsSinceEpoch();
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC);
    const QString claimedAt = Format::isoUtcTimestamp(now);
    const QString staleBefore = Format::isoUtcTimestamp(now.addMSecs(-kClaimLifetimeMs));
    QStringList claimed;
    try {
        begin();
        try {
            auto select = m_db->prepare(QStringLiteral(
                "SELECT \"id\", \"send_date\", \"unknown_since\" FROM \"notifications\" "
                "WHERE COALESCE(\"is_sent\", 0) = 0 AND \"failed_reason\" IS NULL "
                "AND (\"claim_token\" IS NULL OR \"claimed_at\" < ?) AND (?2 = '' OR \"id\" = ?2) "
                "ORDER BY \"send_date\" IS NOT NULL, \"send_date\", \"id\""));
            select.bindText(1, staleBefore);
            select.bindText(2, onlyId);
            QStringList candidates;
            while (select.step()) {
                if (!onlyId.isEmpty())
                    candidates << select.text(0);
                else if (!select.isNull(2)) {
                    if (!atOrBefore(select.text(2), nowMs - kUnknownRetryMs))
                        candidates << select.text(0);
                } else if (!select.isNull(1) && atOrBefore(select.text(1), nowMs))
                    // Stored texts may carry any offset; compared as instants. An
                    // unreadable one is claimed too: the sender marks it failed.
                    candidates << select.text(0);
            }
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
                if (m_db->changes() > 0)
                    claimed << id;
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
        if (!row.value(QStringLiteral("is_sent")).toBool() &&
            claimed.contains(row.value(QStringLiteral("id")).toString()))
            rows.append(row);
    return rows;
}

// The holder keeps its claims alive; with `id`, true when that row is still its own.
QJsonValue LocalBackend::renewNotificationClaims(const QString& token, const QString& id) {
    try {
        auto update = m_db->prepare(
            QStringLiteral("UPDATE \"notifications\" SET \"claimed_at\" = ?1 WHERE \"claim_token\" = ?2 "
                           "AND COALESCE(\"is_sent\", 0) = 0 AND (?3 = '' OR \"id\" = ?3)"));
        update.bindText(1, Format::isoUtcTimestamp(Clock::now()));
        update.bindText(2, token);
        update.bindText(3, id);
        update.run();
        return m_db->changes() > 0;
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("notifications"));
    }
}

// outcome "sent": the push went out. "failed": the row will not be tried again;
// `reason` says why. "release": a later run tries again. "unknown": no answer
// came (retried with the same key for a day, then left to a person). Only the
// holder of the claim finishes it; true when the row was updated.
QJsonValue LocalBackend::finishNotification(const QString& id, const QString& token, const QString& outcome,
                                            const QString& reason) {
    QString set;
    if (outcome == QLatin1String("sent"))
        set = QStringLiteral("\"is_sent\" = 1, \"unknown_since\" = NULL");
    else if (outcome == QLatin1String("failed"))
        set = QStringLiteral("\"failed_reason\" = ?3");
    else if (outcome == QLatin1String("unknown"))
        set = QStringLiteral("\"unknown_since\" = COALESCE(\"unknown_since\", ?4)");
    else if (outcome != QLatin1String("release"))
        throw BackendError(QStringLiteral("unknown outcome %1").arg(outcome), QStringLiteral("22023"), 400);
    if (token.isEmpty())
        return false;
    if (!set.isEmpty())
        set += QStringLiteral(", ");
    try {
        auto update = m_db->prepare(QStringLiteral("UPDATE \"notifications\" SET ") + set +
                                    QStringLiteral("\"claim_token\" = NULL, \"claimed_at\" = NULL "
                                                   "WHERE \"id\" = ?1 AND \"claim_token\" = ?2"));
        update.bindText(1, id);
        update.bindText(2, token);
        if (outcome == QLatin1String("failed"))
            update.bindText(3, reason.isEmpty() ? QStringLiteral("-") : reason);
        if (outcome == QLatin1String("unknown"))
            update.bindText(4, Format::isoUtcTimestamp(Clock::now()));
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
