#pragma once

#include "models/ledger_entry.h"
#include "providers/write_result.h"

#include <QColor>
#include <QDate>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AppDialog;
class LedgerCardList;
class LedgerStore;
class QStackedWidget;

// The texts and colour of one kind of ledger entry (donation, support, expense) on screen.
struct LedgerEntryTexts {
    QString kindKey;   // "donation", "support", "expense" (object names)
    QString emptyText; // "لا توجد مساهمات لهذه السنة"
    QString addTitle;  // "إضافة مساهمة"
    QString editTitle; // "تعديل مساهمة"
    QString nameLabel; // "اسم المساهم"
    QString nameHint;  // "أدخل اسم المساهم"
    QString nameIcon;  // Material icon of the name field
    QString dateLabel; // "تاريخ المساهمة"
    QString emptyName; // warning for an empty name
    QString added;     // success messages; empty: none is shown
    QString edited;
    QString deleted;
    QString deleteStart; // "هل تريد حذف مساهمة \""
    QString rowIcon;
    QColor accent;
};

// One entry as the pane sees it: the shared columns and the kind's name.
struct LedgerEntryRow {
    LedgerEntry entry;
    QString name;
};

// What the pane needs of one ledger store.
struct LedgerEntryBinding {
    LedgerStore* store = nullptr;
    std::function<QList<LedgerEntryRow>()> rows;
    std::function<QCoro::Task<void>(int year)> loadForYear;
    std::function<QCoro::Task<WriteResult>(QDate date, QString name, std::optional<QString> note,
                                           std::optional<QString> userId, std::optional<QString> userName,
                                           Money amount)>
        add;
    // The edited entry: the original row with the new name, amount, date and note.
    std::function<QCoro::Task<WriteResult>(LedgerEntryRow row)> update;
    std::function<QCoro::Task<WriteResult>(QString id, int year)> remove;
};

// Builds the binding of a store of the LedgerEntriesProvider family.
template <class Record, class Provider> LedgerEntryBinding bindLedgerStore(Provider& provider) {
    LedgerEntryBinding b;
    b.store = &provider;
    b.rows = [&provider] {
        QList<LedgerEntryRow> rows;
        rows.reserve(provider.entries().size());
        for (const Record& r : provider.entries())
            rows.append({static_cast<const LedgerEntry&>(r), r.name()});
        return rows;
    };
    b.loadForYear = [&provider](int year) { return provider.loadForYear(year); };
    b.add = [&provider](QDate date, QString name, std::optional<QString> note, std::optional<QString> userId,
                        std::optional<QString> userName, Money amount) {
        return provider.add(date, std::move(name), std::move(note), std::move(userId), std::move(userName),
                            amount);
    };
    b.update = [&provider](LedgerEntryRow row) {
        Record record;
        static_cast<LedgerEntry&>(record) = row.entry;
        record.name() = row.name;
        return provider.update(std::move(record));
    };
    b.remove = [&provider](QString id, int year) { return provider.remove(std::move(id), year); };
    return b;
}

// The list of one kind of ledger entry for the selected year, with its add, edit
// and delete dialogs. The screen owns the year and the summary.
class LedgerEntriesPane : public QWidget {
    Q_OBJECT
public:
    // What each row of the list holds (besides its id under LedgerCardList::KeyRole).
    enum Role { NameRole = Qt::UserRole + 1, DateRole, NoteRole, AmountRole };

    LedgerEntriesPane(LedgerEntryTexts texts, LedgerEntryBinding binding, std::function<int()> selectedYear,
                      QWidget* parent = nullptr);

    const LedgerEntryTexts& texts() const { return m_texts; }
    LedgerCardList* list() const { return m_list; }
    // "loading", "empty" or "list".
    QString state() const;

    // Opens the add dialog (no entry) or the edit dialog of the entry with this id.
    void showEntryDialog(const std::optional<QString>& id = std::nullopt);
    void confirmDelete(const QString& id);

public Q_SLOTS:
    void rebuild();

private:
    std::optional<LedgerEntryRow> rowById(const QString& id) const;
    QCoro::Task<void> submitEntry(QPointer<AppDialog> dialog, std::optional<LedgerEntryRow> original);
    QCoro::Task<void> deleteEntry(LedgerEntryRow row);

    LedgerEntryTexts m_texts;
    LedgerEntryBinding m_binding;
    std::function<int()> m_year;
    QStackedWidget* m_stack = nullptr;
    LedgerCardList* m_list = nullptr;
    QWidget* m_loading = nullptr;
    QWidget* m_empty = nullptr;
    bool m_writing = false;
};
