#pragma once

#include "models/member.h"

#include <QPointer>
#include <QSet>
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
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;
class SearchTextField;

// The register of members: search, filters, a table sortable by its headings on
// wide windows and cards below, each member opening their page, and the add,
// edit and delete dialogs for users with the rights.
class MembersScreen : public QWidget {
    Q_OBJECT
public:
    // The filters, combined: every one that is on must hold.
    enum class Filter { WithBalance, Late, WithoutAppAccount };
    // The table's sortable columns (the others keep the order).
    enum class SortKey { None, Name, JoinDate, Balance };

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
    QPushButton* filterChip(Filter filter) const;
    bool isFilterOn(Filter filter) const;
    // The members shown, in the order shown (search, filters and sort applied).
    QList<Member> shownMembers() const;
    SortKey sortKey() const { return m_sortKey; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // Turns a filter on or off; the late members and the app accounts are read
    // when their filter is turned on (an unreadable list turns it off again).
    QCoro::Task<void> setFilter(Filter filter, bool on);

    // Opens the member dialog for a new member (none) or for this member.
    void _showMemberDialog(const std::optional<Member>& member = std::nullopt);
    void _confirmDelete(const Member& member);

Q_SIGNALS:
    // A filter's list was read (or failed) and the list shown again.
    void filtersApplied();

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
    void onSortIndicator(int section, Qt::SortOrder order);
    void updateFilterChips();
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
    QList<QPushButton*> m_filterChips; // in Filter order
    QSet<int> m_filters;               // the Filter values that are on
    QSet<QString> m_lateIds;
    QSet<QString> m_accountMemberIds;
    SortKey m_sortKey = SortKey::None;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
