/*
 * Gives the screens their own names for a generic ledger store: the methods forward to ones
 * inherited from LedgerEntriesProvider, so the list, the total and the monthly sums live in the
 * base and no state is held here.
 */
#pragma once

#include "models/support.h"
#include "providers/ledger_entries_provider.h"
#include "services/support_service.h"

// The supports store under the names the screens use.
class SupportsProvider : public LedgerEntriesProvider<Support, SupportService> {
    Q_OBJECT
public:
    explicit SupportsProvider(QObject* parent = nullptr) : LedgerEntriesProvider(parent) {}

    // Returned by reference, not as a copy: a caller that must keep the list across a later load
    // has to copy it.
    const QList<Support>& supports() const { return entries(); }
    Money totalSupports() const { return total(); }
    const QMap<int, Money>& monthlySupports() const { return monthly(); }

    QCoro::Task<void> loadSupports() { return loadAll(); }
    QCoro::Task<void> loadSupportsForYear(int year) { return loadForYear(year); }
    // The texts are taken by value and moved on, so the caller's own strings stay untouched.
    QCoro::Task<WriteResult> addSupport(QDate date, QString source, std::optional<QString> note,
                                        std::optional<QString> userId, std::optional<QString> userName,
                                        Money amount) {
        return add(date, std::move(source), std::move(note), std::move(userId), std::move(userName), amount);
    }
    QCoro::Task<WriteResult> updateSupport(Support record) { return update(std::move(record)); }
    QCoro::Task<WriteResult> deleteSupport(QString id, int year) { return remove(std::move(id), year); }
};
