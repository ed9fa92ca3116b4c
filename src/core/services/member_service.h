#pragma once

#include "models/member.h"

#include <QDate>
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

    // New id, balance 0.0, created_at now, updated_at null.
    QCoro::Task<Member> addMember(QString fullName, std::optional<QString> phone,
                                  std::optional<QString> address, QDate joinDate);
    // Writes full_name, phone, address, join_date and updated_at = now.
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
    QCoro::Task<void> deleteMember(QString id);

    // Realtime feeds in name order; each emission is the complete list. An emission
    // holding a row that cannot be read is reported to onError instead.
    using MembersCallback = std::function<void(const QList<Member>&)>;
    using ErrorCallback = std::function<void(const QString&)>;
    std::unique_ptr<Subscription> getMembersStream(MembersCallback onData, ErrorCallback onError = {});
    std::unique_ptr<Subscription> getMembersWithBalanceStream(MembersCallback onData,
                                                              ErrorCallback onError = {});

private:
    Backend* m_client;
};
