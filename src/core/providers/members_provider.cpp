#include "providers/members_provider.h"

#include "backend/backend.h"
#include "backend/error_messages.h"
#include "services/activity_service.h"
#include "services/balance_movement_service.h"
#include "services/member_service.h"
#include "services/supabase_service.h"
#include "utils/formatting.h"

namespace {
// The activity sentences (built outside the coroutines: GCC 12 rejects
// QStringLiteral inside coroutine bodies).
QString addSentence(const QString& name) {
    return QStringLiteral("إضافة منخرط جديد: ") + name;
}
QString updateSentence(const QString& name) {
    return QStringLiteral("تعديل بيانات: ") + name;
}
QString deleteSentence(const QString& name) {
    return QStringLiteral("حذف منخرط: ") + name;
}
QString balanceSentence(const QString& name, Money amount) {
    return QStringLiteral("إضافة رصيد لـ ") + name + QStringLiteral(": ") + amount.shortText() +
           QStringLiteral(" درهم");
}
WriteResult memberNotFound() {
    return WriteResult::failure(QStringLiteral("المنخرط غير موجود"));
}
} // namespace

MembersProvider::MembersProvider(QObject* parent) : MembersProvider(SupabaseService::client(), parent) {}

MembersProvider::MembersProvider(Backend& client, QObject* parent)
    : QObject(parent), m_memberService(std::make_unique<MemberService>(client)),
      m_activityService(std::make_unique<ActivityService>(client)),
      m_movementService(std::make_unique<BalanceMovementService>(client)) {
    m_membersFeed = m_memberService->getMembersStream([this](const QList<Member>& members) {
        m_allMembers = members;
        if (!m_searchQuery.isEmpty())
            filter(m_searchQuery); // notifies
        else
            Q_EMIT changed();
    });
    m_withBalanceFeed = m_memberService->getMembersWithBalanceStream([this](const QList<Member>& members) {
        m_membersWithBalance = members;
        Q_EMIT changed();
    });
}

MembersProvider::~MembersProvider() = default;

const QList<Member>& MembersProvider::members() const {
    return !m_filteredMembers.isEmpty() || !m_searchQuery.isEmpty() ? m_filteredMembers : m_allMembers;
}

Money MembersProvider::totalRemainingBalance() const {
    Money total;
    for (const auto& m : m_allMembers)
        if (m.balance.isPositive())
            total += m.balance;
    return total;
}

QCoro::Task<void> MembersProvider::loadMembers() {
    m_isLoading = true;
    Q_EMIT changed();
    m_allMembers = co_await m_memberService->getAllMembers();
    m_membersWithBalance = co_await m_memberService->getMembersWithBalance();
    m_isLoading = false;
    Q_EMIT changed();
}

void MembersProvider::searchMembers(const QString& query) {
    m_searchQuery = query;
    filter(query);
}

void MembersProvider::filter(const QString& query) {
    m_filteredMembers.clear();
    if (!query.isEmpty()) {
        const QString needle = query.toLower();
        for (const auto& m : m_allMembers)
            if (m.fullName.toLower().contains(needle))
                m_filteredMembers.append(m);
    }
    Q_EMIT changed();
}

std::optional<Member> MembersProvider::getMemberById(const QString& id) const {
    for (const auto& m : m_allMembers)
        if (m.id == id)
            return m;
    return std::nullopt;
}

bool MembersProvider::isMemberNameExists(const QString& name, const QString& excludeId) const {
    const QString wanted = name.trimmed().toLower();
    for (const auto& m : m_allMembers) {
        if (m.fullName.trimmed().toLower() != wanted)
            continue;
        if (!excludeId.isEmpty() && m.id == excludeId)
            continue;
        return true;
    }
    return false;
}

QCoro::Task<WriteResult> MembersProvider::addMember(QString fullName, std::optional<QString> phone,
                                                    std::optional<QString> address, QDate joinDate,
                                                    std::optional<QString> userId,
                                                    std::optional<QString> userName) {
    try {
        const Member added = co_await m_memberService->addMember(fullName, phone, address, joinDate);
        co_await m_activityService->logActivity(ActionType::memberAdd, addSentence(added.fullName), userName,
                                                std::nullopt, userId);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    co_await loadMembers();
    co_return WriteResult::success();
}

QCoro::Task<WriteResult> MembersProvider::updateMember(Member member, std::optional<QString> userId,
                                                       std::optional<QString> userName) {
    try {
        co_await m_memberService->updateMember(member);
        co_await m_activityService->logActivity(ActionType::memberUpdate, updateSentence(member.fullName),
                                                userName, std::nullopt, userId);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    co_await loadMembers();
    co_return WriteResult::success();
}

QCoro::Task<WriteResult> MembersProvider::deleteMember(QString id, QString fullName,
                                                       std::optional<QString> userId,
                                                       std::optional<QString> userName) {
    try {
        co_await m_memberService->deleteMember(id);
        co_await m_activityService->logActivity(ActionType::memberDelete, deleteSentence(fullName), userName,
                                                std::nullopt, userId);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    co_await loadMembers();
    co_return WriteResult::success();
}

QCoro::Task<WriteResult> MembersProvider::addBalance(QString memberId, Money amount,
                                                     std::optional<QString> userId,
                                                     std::optional<QString> userName) {
    if (!getMemberById(memberId)) {
        Q_EMIT changed();
        co_return memberNotFound();
    }
    try {
        if (m_memberService->topsUpOnServer()) {
            // The balance and its activity row in one server transaction.
            if (!co_await m_memberService->topUpOnServer(memberId, amount, userName)) {
                Q_EMIT changed();
                co_return memberNotFound();
            }
        } else {
            // The stored balance, not the held copy: another window may have changed it.
            const auto before = co_await m_memberService->topUpLocally(memberId, amount, userId, userName);
            if (!before) {
                Q_EMIT changed();
                co_return memberNotFound();
            }
            co_await m_activityService->logActivity(
                ActionType::balanceAdd, balanceSentence(before->fullName, amount), userName, amount, userId);
        }
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    co_await loadMembers();
    co_return WriteResult::success();
}

QCoro::Task<WriteResult> MembersProvider::correctBalance(QString memberId, Money amount, QString reason) {
    try {
        co_await m_movementService->correctBalance(memberId, amount, reason);
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    co_await loadMembers();
    co_return WriteResult::success();
}
