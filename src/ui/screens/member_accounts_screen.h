#pragma once

#include "models/member.h"
#include "models/member_account.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class QPushButton;
class QVBoxLayout;
class SearchTextField;

// The members' login accounts for the members' app: search, create, reset the
// password, disable or enable, delete; and the members without one, whom a push
// notification does not reach.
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
    // `chosen`: the member already picked (from the list of those without an account).
    QCoro::Task<void> _showCreateAccountDialog(std::optional<Member> chosen = std::nullopt);

    // The list of members without an app account instead of the accounts.
    void showWithoutAccount(bool on);
    bool isShowingWithoutAccount() const { return m_withoutView; }
    // Reads the accounts and lists the members who have none; public so that tests can wait for it.
    QCoro::Task<void> _loadWithoutAccount();
    // The members without an account as last read (search applied), in name order.
    QList<Member> shownWithoutAccount() const;
    QCoro::Task<void> _showResetPasswordDialog(MemberAccount account, std::optional<Member> member);

public Q_SLOTS:
    void refresh();

private:
    void rebuild();
    QWidget* _buildAccountsList(const QList<MemberAccount>& shown);
    QWidget* _buildAccountCard(const MemberAccount& account, const std::optional<Member>& member, int index);
    QWidget* _buildEmptyState();
    QWidget* _buildWithoutAccountList();
    QWidget* _buildWithoutAccountCard(const Member& member, int index);
    std::optional<Member> memberOf(const QString& memberId) const;

    QPointer<MemberAccountsScreen> m_self;
    QString m_searchQuery;
    SearchTextField* m_search = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    bool m_rebuildQueued = false;
    bool m_withoutView = false;
    bool m_withoutLoading = false;
    quint64 m_withoutRun = 0;
    QList<Member> m_withoutAccount;
    QString m_withoutError;
    QPushButton* m_accountsChip = nullptr;
    QPushButton* m_withoutChip = nullptr;
};
