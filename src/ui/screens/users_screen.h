#pragma once

#include "models/app_user.h"

#include <QList>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class FloatingActionButton;
class QToolButton;
class QVBoxLayout;

// The program's users for an administrator: list with roles, add, rename, set a
// password, switch between administrator and viewer, delete.
class UsersScreen : public QWidget {
    Q_OBJECT
public:
    explicit UsersScreen(QWidget* parent = nullptr);
    ~UsersScreen() override;

    const QList<AppUser>& users() const { return m_users; }
    bool isLoading() const { return m_isLoading; }

    // Role label, icon and colour as the list shows them.
    static QString roleLabel(const QString& role);
    static QString roleDescription(const QString& role);
    // The user's name in dialogs: the full name or "المستخدم".
    static QString dialogName(const AppUser& user);

    QCoro::Task<void> _loadUsers();
    QCoro::Task<void> _showAddUserDialog();
    QCoro::Task<void> _showEditNameDialog(AppUser user);
    QCoro::Task<void> _showChangePasswordForUserDialog(AppUser user);
    QCoro::Task<void> _showChangeRoleDialog(AppUser user);
    QCoro::Task<void> _confirmDeleteUser(AppUser user);

public Q_SLOTS:
    void refresh();

private:
    void rebuild();
    QWidget* buildUserCard(const AppUser& user, int index);

    QPointer<UsersScreen> m_self;
    QList<AppUser> m_users;
    bool m_isLoading = true;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    QToolButton* m_addAction = nullptr;
    FloatingActionButton* m_fab = nullptr;
};
