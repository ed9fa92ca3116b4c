/*
 * Fills one ledger store from two sources: the table's feed and explicit loads, each replacing the
 * whole list. Writes go through LedgerStore::runWrite() with loadAll() as the reload, so a
 * successful write also ends in a fresh list, while the sums change only in loadForYear().
 */
#include "providers/ledger_entries_provider.h"

#include "backend/backend.h"
#include "services/donation_service.h"
#include "services/expense_service.h"
#include "services/support_service.h"

template <class Record, class Service>
LedgerEntriesProvider<Record, Service>::LedgerEntriesProvider(QObject* parent)
    : LedgerStore(parent), m_service(std::make_unique<Service>()) {
    m_subscription = m_service->getStream(
        [this](const QList<Record>& records) {
            m_entries = records;
            Q_EMIT changed();
        },
        [](const QString& error) { logStreamError(Record::kind().table, error); });
}

// Defined here because unique_ptr needs the complete Subscription type to delete it, and the
// header only declares that class.
template <class Record, class Service>
LedgerEntriesProvider<Record, Service>::~LedgerEntriesProvider() = default;

template <class Record, class Service> QCoro::Task<void> LedgerEntriesProvider<Record, Service>::loadAll() {
    setLoading(true);
    m_entries = co_await m_service->getAll();
    setLoading(false);
}

template <class Record, class Service>
QCoro::Task<void> LedgerEntriesProvider<Record, Service>::loadForYear(int year) {
    setLoading(true);
    auto list = co_await m_service->getYearList(year);
    // List and sums are replaced with no wait between them, so the signal from setLoading(false)
    // shows all three together.
    m_entries = std::move(list.records);
    m_total = list.total;
    m_monthly = std::move(list.monthly);
    setLoading(false);
}

template <class Record, class Service>
QCoro::Task<WriteResult>
LedgerEntriesProvider<Record, Service>::add(QDate date, QString name, std::optional<QString> note,
                                            std::optional<QString> userId, std::optional<QString> userName,
                                            Money amount) {
    // This lambda is a coroutine reading its own captures; runWrite() keeps it in its frame until
    // the write ends.
    return runWrite(
        [=, this]() -> QCoro::Task<void> {
            co_await m_service->add(date, name, note, userId, userName, amount);
        },
        [this] { return loadAll(); });
}

template <class Record, class Service>
QCoro::Task<WriteResult> LedgerEntriesProvider<Record, Service>::update(Record record) {
    return runWrite([=, this] { return m_service->update(record); }, [this] { return loadAll(); });
}

template <class Record, class Service>
QCoro::Task<WriteResult> LedgerEntriesProvider<Record, Service>::remove(QString id, int year) {
    return runWrite([=, this] { return m_service->remove(id, year); }, [this] { return loadAll(); });
}

// The member bodies live in this .cpp, so other files can link only the kinds named here; a new
// kind needs its own line.
template class LedgerEntriesProvider<Donation, DonationService>;
template class LedgerEntriesProvider<Support, SupportService>;
template class LedgerEntriesProvider<Expense, ExpenseService>;
