#pragma once

#include "models/member.h"
#include "models/member_account.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;
class SearchTextField;

// The members' login accounts for the members' app: search, create, reset the
// password, disable or enable, delete.
class MemberAccountsScreen : public QWidget {
    Q_OBJECT
public:
    explicit MemberAccountsScreen(QWidget* parent = nullptr);
    ~MemberAccountsScreen() override;

    const QString& searchQuery() const { return m_searchQuery; }
    void setSearchQuery(const QString& query);
    // The accounts shown for `query`, in the store's order.
    static QList<MemberAccount> filterAccounts(const QList<MemberAccount>& accounts,
                                               const QList<Member>& members, const QString& query);
    QList<MemberAccount> shownAccounts() const;
    // 5/3/2024: day, month, year without leading zeros.
    static QString _formatDate(const QDateTime& date);

    QCoro::Task<void> _handleMenuAction(QString action, MemberAccount account, std::optional<Member> member);
    QCoro::Task<void> _showCreateAccountDialog();
    QCoro::Task<void> _showResetPasswordDialog(MemberAccount account, std::optional<Member> member);

public Q_SLOTS:
    void refresh();

private:
    void rebuild();
    QWidget* _buildAccountsList(const QList<MemberAccount>& shown);
    QWidget* _buildAccountCard(const MemberAccount& account, const std::optional<Member>& member, int index);
    QWidget* _buildEmptyState();
    std::optional<Member> memberOf(const QString& memberId) const;

    QPointer<MemberAccountsScreen> m_self;
    QString m_searchQuery;
    SearchTextField* m_search = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    bool m_rebuildQueued = false;
};
