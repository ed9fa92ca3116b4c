#pragma once

#include "models/member.h"
#include "providers/write_result.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class ActivityService;
class BalanceMovementService;
class Backend;
class MemberService;
class Subscription;

// The member lists the screens show. Follows the `members` feed from construction
// and writes one activity row for each change it makes.
class MembersProvider : public QObject {
    Q_OBJECT
public:
    // On the guarded client (SupabaseService::client()); raises when it is not open.
    explicit MembersProvider(QObject* parent = nullptr);
    explicit MembersProvider(Backend& client, QObject* parent = nullptr);
    ~MembersProvider() override;

    // The search result while a search is active, otherwise every member.
    const QList<Member>& members() const;
    const QList<Member>& allMembers() const { return m_allMembers; }
    const QList<Member>& membersWithBalance() const { return m_membersWithBalance; }
    bool isLoading() const { return m_isLoading; }
    const QString& searchQuery() const { return m_searchQuery; }
    // Sum of the balances above zero.
    Money totalRemainingBalance() const;
    int totalCount() const { return int(m_allMembers.size()); }

    QCoro::Task<void> loadMembers();
    // Reads one member again (a write elsewhere in the program changed it) and
    // puts it in the held lists, or takes it out when it is gone.
    QCoro::Task<void> reloadMember(QString id);
    // Case-insensitive part of the full name; the empty text ends the search.
    void searchMembers(const QString& query);
    // From the held list; no backend call.
    std::optional<Member> getMemberById(const QString& id) const;
    // True when another member (id != excludeId) has the same name, ignoring case
    // and surrounding white space.
    bool isMemberNameExists(const QString& name, const QString& excludeId = {}) const;

    // Writes: the service call, one activity row, the written member read again.
    // A failed write still notifies listeners and returns its error text.
    QCoro::Task<WriteResult> addMember(QString fullName, std::optional<QString> phone,
                                       std::optional<QString> address, QDate joinDate,
                                       std::optional<QString> userId, std::optional<QString> userName);
    QCoro::Task<WriteResult> updateMember(Member member, std::optional<QString> userId,
                                          std::optional<QString> userName);
    QCoro::Task<WriteResult> deleteMember(QString id, QString fullName, std::optional<QString> userId,
                                          std::optional<QString> userName);
    // Adds amount to the balance as stored at the moment of writing.
    QCoro::Task<WriteResult> addBalance(QString memberId, Money amount, std::optional<QString> userId,
                                        std::optional<QString> userName);

    // Administrators only: adds a signed amount to the balance with a required
    // reason (a correction movement, never a silent overwrite).
    QCoro::Task<WriteResult> correctBalance(QString memberId, Money amount, QString reason);

    MemberService& memberService() { return *m_memberService; }
    BalanceMovementService& movementService() { return *m_movementService; }

Q_SIGNALS:
    void changed();

private:
    void filter(const QString& query);
    QCoro::Task<void> takeFeed(QList<QJsonObject> rows);
    // Records for `rows`: those of the held list where the row is unchanged, the
    // others read anew (off the window's thread when there are many). Raises for
    // a row that cannot be read.
    QCoro::Task<QList<Member>> recordsFor(QList<QJsonObject> rows);
    // Puts the held record in `members` wherever a row equals the held one; the
    // positions of the other rows.
    QList<qsizetype> takeHeld(const QList<QJsonObject>& rows, QList<Member>& members) const;
    // Keeps the list and what is derived from it, then tells the screens.
    void hold(QList<QJsonObject> rows, QList<Member> members);
    void heldChanged();
    qsizetype indexOf(const QString& id) const;

    std::unique_ptr<MemberService> m_memberService;
    std::unique_ptr<ActivityService> m_activityService;
    std::unique_ptr<BalanceMovementService> m_movementService;
    // The rows every record was made from, in step with m_allMembers.
    QList<QJsonObject> m_rows;
    QList<Member> m_allMembers;
    QList<Member> m_filteredMembers;
    QList<Member> m_membersWithBalance;
    bool m_isLoading = false;
    bool m_feedSeen = false;
    quint64 m_feedSerial = 0; // a list that arrives while an older one is read wins
    quint64 m_heldSerial = 0; // counts the lists held
    QString m_searchQuery;
    std::unique_ptr<Subscription> m_membersFeed;
};
