#pragma once

#include "models/expense.h"
#include "services/ledger_entry_service.h"

// Queries on `expenses` under the names the screens use.
class ExpenseService : public LedgerEntryService<Expense> {
public:
    // On the shared client; fails when it has not been opened.
    ExpenseService();
    explicit ExpenseService(Backend& client) : LedgerEntryService(client) {}

    std::unique_ptr<Subscription> getExpensesStream(RecordsCallback onData, ErrorCallback onError = {});
    QCoro::Task<QList<Expense>> getAllExpenses() { return getAll(); }
    QCoro::Task<QList<Expense>> getExpensesByYear(int year) { return getByYear(year); }
    QCoro::Task<QMap<int, Money>> getMonthlyExpensesForYear(int year) { return getMonthlyForYear(year); }
    QCoro::Task<Money> getTotalExpensesForYear(int year) { return getTotalForYear(year); }

    QCoro::Task<Expense> addExpense(QDate date, QString title, std::optional<QString> note,
                                    std::optional<QString> userId, std::optional<QString> userName,
                                    Money amount) {
        return add(date, std::move(title), std::move(note), std::move(userId), std::move(userName), amount);
    }
    QCoro::Task<void> updateExpense(Expense record) { return update(std::move(record)); }
    QCoro::Task<void> deleteExpense(QString id, int year) { return remove(std::move(id), year); }
};
