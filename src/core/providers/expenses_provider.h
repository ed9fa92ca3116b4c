/*
 * Gives expense screens their own names for the generic ledger store. Reads return references into
 * the base class, and loads and writes hand back its tasks unchanged, so loading flag, change
 * signal and error results behave as they do there.
 */
#pragma once

#include "models/expense.h"
#include "providers/ledger_entries_provider.h"
#include "services/expense_service.h"

// The expenses store under the names the screens use.
class ExpensesProvider : public LedgerEntriesProvider<Expense, ExpenseService> {
    Q_OBJECT
public:
    explicit ExpensesProvider(QObject* parent = nullptr) : LedgerEntriesProvider(parent) {}

    const QList<Expense>& expenses() const { return entries(); }
    Money totalExpenses() const { return total(); }
    const QMap<int, Money>& monthlyExpenses() const { return monthly(); }

    QCoro::Task<void> loadExpenses() { return loadAll(); }
    QCoro::Task<void> loadExpensesForYear(int year) { return loadForYear(year); }
    // The title fills the generic name argument of add().
    QCoro::Task<WriteResult> addExpense(QDate date, QString title, std::optional<QString> note,
                                        std::optional<QString> userId, std::optional<QString> userName,
                                        Money amount) {
        return add(date, std::move(title), std::move(note), std::move(userId), std::move(userName), amount);
    }
    // A write reloads the entries of every year, so a list narrowed by loadExpensesForYear() is
    // wide again afterwards.
    QCoro::Task<WriteResult> updateExpense(Expense record) { return update(std::move(record)); }
    QCoro::Task<WriteResult> deleteExpense(QString id, int year) { return remove(std::move(id), year); }
};
