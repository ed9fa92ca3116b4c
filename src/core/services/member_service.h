#pragma once

#include "models/member.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;
class Subscription;

// Every query on `members`. Lists are in name order: full_name descending,
// rows without a name last. Reads return their empty result on error; writes raise.
class MemberService {
public:
    explicit MemberService(Backend& client);

    QCoro::Task<QList<Member>> getAllMembers();
    QCoro::Task<QList<Member>> getMembersWithBalance(); // balance > 0
    // Null when the read fails or no row matches.
    QCoro::Task<std::optional<Member>> getMemberById(QString id);
    // Like getMemberById but raises when the backend cannot be read, so callers
    // that move money can tell "no such member" from "could not read".
    QCoro::Task<std::optional<Member>> fetchMemberById(QString id);
    // The rows behind the records, for a store that keeps both: every member in
    // name order, or one member (null when no row matches). Both raise.
    QCoro::Task<QList<QJsonObject>> fetchAllMemberRows();
    QCoro::Task<std::optional<QJsonObject>> fetchMemberRow(QString id);
    // Records for rows, made on a pool thread so that the window goes on meanwhile;
    // raises std::invalid_argument for a row that cannot be read.
    static QCoro::Task<QList<Member>> toMembersAside(QList<QJsonObject> rows);

    // New id, balance 0.0, created_at now, updated_at null.
    QCoro::Task<Member> addMember(QString fullName, std::optional<QString> phone,
                                  std::optional<QString> address, QDate joinDate);
    // Writes full_name, phone, address, join_date and updated_at = now. On a
    // hosted project update_member does it with its activity row (administrators).
    QCoro::Task<void> updateMember(Member member);
    QCoro::Task<void> updateBalance(QString memberId, Money newBalance);
    // Reads the stored balance afresh and writes it plus amount; returns the member
    // as it was read (its balance before the top-up), or null when no row matches
    // (nothing is written then).
    QCoro::Task<std::optional<Member>> addToBalance(QString memberId, Money amount);
    // addToBalance and its `top_up` movement, all-or-nothing (embedded database).
    QCoro::Task<std::optional<Member>> topUpLocally(QString memberId, Money amount,
                                                    std::optional<QString> userId,
                                                    std::optional<QString> userName);
    // True when a top-up is one server-side function (hosted project).
    bool topsUpOnServer() const;
    // The top-up and its activity row in one server transaction (editors and
    // administrators); the member as it was before, or null when unknown.
    QCoro::Task<std::optional<Member>> topUpOnServer(QString memberId, Money amount,
                                                     std::optional<QString> userName);
    // On a hosted project delete_member, with its activity row (administrators).
    QCoro::Task<void> deleteMember(QString id);
    // True when updateMember and deleteMember write their activity row themselves.
    bool logsEditsOnServer() const;

    // The realtime feed in name order; each emission is the complete list of rows,
    // where the rows that did not change are the very objects handed on before.
    using RowsCallback = std::function<void(const QList<QJsonObject>&)>;
    using ErrorCallback = std::function<void(const QString&)>;
    std::unique_ptr<Subscription> getMemberRowsStream(RowsCallback onRows, ErrorCallback onError = {});

private:
    Backend* m_client;
};
