#pragma once

#include "models/money.h"
#include "providers/ledger_store.h"

#include <QDate>
#include <QList>
#include <QMap>
#include <memory>
#include <optional>

class Subscription;

// The store of one ledger kind (donations, supports or expenses): the current list,
// the total and monthly sums of the year last loaded, and the writes. The list
// follows the table's realtime feed from creation on. Instantiated for the three
// kinds in ledger_entries_provider.cpp.
template <class Record, class Service> class LedgerEntriesProvider : public LedgerStore {
public:
    // Creates its service on the shared client (fails when it has not been opened)
    // and subscribes to the feed.
    explicit LedgerEntriesProvider(QObject* parent = nullptr);
    ~LedgerEntriesProvider() override;

    const QList<Record>& entries() const { return m_entries; }
    Money total() const { return m_total; }
    const QMap<int, Money>& monthly() const { return m_monthly; }

    // Every entry of every year.
    QCoro::Task<void> loadAll();
    // The year's entries with their total and monthly sums (one read).
    QCoro::Task<void> loadForYear(int year);
    // Each write ends by loading every entry of every year.
    QCoro::Task<WriteResult> add(QDate date, QString name, std::optional<QString> note,
                                 std::optional<QString> userId, std::optional<QString> userName,
                                 Money amount);
    QCoro::Task<WriteResult> update(Record record);
    QCoro::Task<WriteResult> remove(QString id, int year);

protected:
    std::unique_ptr<Service> m_service;
    std::unique_ptr<Subscription> m_subscription;
    QList<Record> m_entries;
    Money m_total;
    QMap<int, Money> m_monthly;
};
