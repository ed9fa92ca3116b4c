#pragma once

#include "models/support.h"
#include "services/ledger_entry_service.h"

// Queries on `supports` under the names the screens use.
class SupportService : public LedgerEntryService<Support> {
public:
    // On the shared client; fails when it has not been opened.
    SupportService();
    explicit SupportService(Backend& client) : LedgerEntryService(client) {}

    std::unique_ptr<Subscription> getSupportsStream(RecordsCallback onData, ErrorCallback onError = {});
    QCoro::Task<QList<Support>> getAllSupports() { return getAll(); }
    QCoro::Task<QList<Support>> getSupportsByYear(int year) { return getByYear(year); }
    QCoro::Task<QMap<int, Money>> getMonthlySupportsForYear(int year) { return getMonthlyForYear(year); }
    QCoro::Task<Money> getTotalSupportsForYear(int year) { return getTotalForYear(year); }

    QCoro::Task<Support> addSupport(QDate date, QString source, std::optional<QString> note,
                                    std::optional<QString> userId, std::optional<QString> userName,
                                    Money amount) {
        return add(date, std::move(source), std::move(note), std::move(userId), std::move(userName), amount);
    }
    QCoro::Task<void> updateSupport(Support record) { return update(std::move(record)); }
    QCoro::Task<void> deleteSupport(QString id, int year) { return remove(std::move(id), year); }
};
