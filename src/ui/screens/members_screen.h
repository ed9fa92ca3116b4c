#pragma once

#include "models/member.h"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class AppBar;
class AppDialog;
class LedgerCardList;
class MembersTableModel;
class QAbstractItemModel;
class FloatingActionButton;
class QLabel;
class QStackedWidget;
class QTableView;
class QToolButton;
class SearchTextField;

// The register of members: search, a table on wide windows and cards below, and
// the add, edit and delete dialogs for users with the rights.
class MembersScreen : public QWidget {
    Q_OBJECT
public:
    explicit MembersScreen(QWidget* parent = nullptr);
    ~MembersScreen() override;

    // "loading", "empty", "table" or "cards".
    QString mode() const;
    QTableView* table() const { return m_table; }
    QAbstractItemModel* tableModel() const;
    LedgerCardList* cards() const { return m_cards; }
    SearchTextField* searchField() const { return m_search; }
    QLabel* countLabel() const { return m_count; }
    QToolButton* barAddButton() const { return m_barAdd; }
    FloatingActionButton* addButton() const { return m_fab; }
    // Where the edit or delete button of a table row is drawn (viewport coordinates).
    QRect tableActionRect(int row, const QString& actionId) const;

    // Opens the member dialog for a new member (none) or for this member.
    void _showMemberDialog(const std::optional<Member>& member = std::nullopt);
    void _confirmDelete(const Member& member);

public Q_SLOTS:
    void rebuild();
    // F5: reload the members.
    void refresh();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> saveMember(QPointer<AppDialog> dialog, std::optional<Member> member);
    QCoro::Task<void> deleteMember(Member member);
    void onRowAction(const QString& id, const QString& action);
    // The columns' widths, set again after each fill.
    void sizeColumns();
    void fillTable();
    void fillCards();

    AppBar* m_bar = nullptr;
    QToolButton* m_barAdd = nullptr;
    QToolButton* m_barImport = nullptr;
    SearchTextField* m_search = nullptr;
    QLabel* m_count = nullptr;
    QStackedWidget* m_stack = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    QWidget* m_tablePage = nullptr;
    QTableView* m_table = nullptr;
    MembersTableModel* m_tableModel = nullptr;
    LedgerCardList* m_cards = nullptr;
    FloatingActionButton* m_fab = nullptr;
    bool m_wide = false;
    bool m_sized = false; // resized at least once
    bool m_saving = false;
};
