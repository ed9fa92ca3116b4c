/*
 * Reads, streams and writes ledger entries through one template, with Record::kind() supplying the
 * table, the name column and the activity wording. One-off reads go through LedgerQueries and turn
 * a failure into an empty result, while a failed write of the entry raises. Edits and deletions
 * call a server function where the backend has them and write the table directly otherwise. Once
 * the row is written, each write refreshes a yearly balance, so the order of those two steps
 * matters.
 */
#include "services/ledger_entry_service.h"

#include "backend/backend.h"
#include "models/donation.h"
#include "models/expense.h"
#include "models/support.h"
#include "services/activity_service.h"
#include "services/ledger_queries.h"
#include "services/yearly_balance_service.h"
#include "utils/clock.h"
#include "utils/formatting.h"
#include "utils/json_value.h"

namespace {
const QString kDate = QStringLiteral("date");
const QString kAmount = QStringLiteral("amount");
} // namespace

// Keeps a pointer to the client without owning it, so the client must outlive the service.
template <class Record>
LedgerEntryService<Record>::LedgerEntryService(Backend& client)
    : m_client(&client), m_activityService(std::make_unique<ActivityService>(client)),
      m_yearlyBalanceService(std::make_unique<YearlyBalanceService>(client)) {}

// Defined here because the header only forward-declares the two helper services, and unique_ptr
// needs their complete types to delete them.
template <class Record> LedgerEntryService<Record>::~LedgerEntryService() = default;

template <class Record> Query LedgerEntryService<Record>::table() const {
    return m_client->from(Record::kind().table);
}

template <class Record>
std::unique_ptr<Subscription> LedgerEntryService<Record>::getStream(RecordsCallback onData,
                                                                    ErrorCallback onError) {
    StreamRequest req;
    req.table = Record::kind().table;
    req.orderColumn = kDate;
    return LedgerQueries::streamRecords<Record>(*m_client, req, std::move(onData), std::move(onError));
}

template <class Record> QCoro::Task<QList<Record>> LedgerEntryService<Record>::getAll() {
    Query query = table();
    query.select().orderDesc(kDate);
    // This is no coroutine: it hands back the task of readRecords, which takes the query by value
    // and so does not depend on this local after the return.
    return LedgerQueries::readRecords<Record>(query);
}

template <class Record> QCoro::Task<QList<Record>> LedgerEntryService<Record>::getByYear(int year) {
    Query query = LedgerQueries::entriesOfYear(*m_client, Record::kind().table, QStringLiteral("*"), year);
    query.orderDesc(kDate);
    return LedgerQueries::readRecords<Record>(query);
}

template <class Record>
QCoro::Task<LedgerQueries::YearList<Record>> LedgerEntryService<Record>::getYearList(int year) {
    Query query = LedgerQueries::entriesOfYear(*m_client, Record::kind().table, QStringLiteral("*"), year);
    query.orderDesc(kDate);
    // The lambdas capture nothing, so they hold no reference that could dangle while the task is
    // suspended. They give the month and amount under which each record is summed.
    return LedgerQueries::readYearList<Record>(
        query, [](const Record& r) { return r.date.month(); }, [](const Record& r) { return r.amount; });
}

// Success gives twelve entries, zeros included, so an empty map means failure and not a year
// without entries. Rows of 100 on 2024-03-05 and 50 on 2024-03-20 give 150 under key 3.
template <class Record>
QCoro::Task<QMap<int, Money>> LedgerEntryService<Record>::getMonthlyForYear(int year) {
    try {
        const auto rows = co_await LedgerQueries::entriesOfYear(*m_client, Record::kind().table,
                                                                QStringLiteral("date, amount"), year)
                              .rows();
        auto months = LedgerQueries::twelveMonths();
        for (const auto& row : rows) {
            const QDate date = Format::parseIsoDate(JsonValue::toString(row.value(kDate)));
            // An invalid QDate has month 0, which would add a thirteenth key. The exception is
            // caught below and empties the whole result.
            if (!date.isValid())
                throw BackendError(QStringLiteral("Invalid row: malformed column date"));
            // Unlike a bad date, an unreadable amount counts as 0 and the other rows still add up.
            months[date.month()] += Money::fromJson(row.value(kAmount)).value_or(Money());
        }
        co_return months;
    } catch (const std::exception&) {
        co_return QMap<int, Money>{};
    }
}

// Zero is returned both for a year without entries and for a failed read.
template <class Record> QCoro::Task<Money> LedgerEntryService<Record>::getTotalForYear(int year) {
    try {
        co_return co_await LedgerQueries::entriesTotal(*m_client, Record::kind().table, year);
    } catch (const std::exception&) {
        co_return Money();
    }
}

// The name follows sentenceStart directly, so each kind's text must bring its own separator.
template <class Record> QString LedgerEntryService<Record>::description(const QString& name, Money amount) {
    return Record::kind().sentenceStart + name + QStringLiteral(" بمبلغ ") + amount.fixed2() +
           QStringLiteral(" درهم");
}

template <class Record>
QCoro::Task<Record> LedgerEntryService<Record>::add(QDate date, QString name, std::optional<QString> note,
                                                    std::optional<QString> userId,
                                                    std::optional<QString> userName, Money amount) {
    Record record;
    // name() gives a reference to the record's own name field, which lets one template fill all
    // three kinds.
    record.name() = name;
    record.amount = amount;
    record.date = date;
    record.note = note;
    record.userId = userId;
    record.userName = userName;
    record.createdAt = Clock::now();
    // The database numbers the row where it writes it.
    QJsonObject row = record.toJson();
    // The new record has no id yet, so the key is dropped rather than sent with its default value.
    row.remove(QStringLiteral("id"));
    const QJsonObject stored = co_await table().insertReturning(row);
    // Only the id is taken from the stored row; the other fields returned to the caller are the
    // values that were sent.
    record.id = stored.value(QStringLiteral("id")).toString();
    // Runs after the insert so that the refreshed balance can include the new entry. An insert
    // that raises reaches neither this step nor the activity row.
    co_await m_yearlyBalanceService->updateYearBalanceOrLog(date.year());
    co_await m_activityService->logActivity(Record::kind().actionType, description(name, amount), userName,
                                            amount, userId);
    co_return record;
}

namespace {
const QString kUpdateEntry = QStringLiteral("update_ledger_entry");
const QString kDeleteEntry = QStringLiteral("delete_ledger_entry");
const QString kCreatedAtArg = QStringLiteral("p_created_at");

// The table and id that identify an entry, shared by the edit and delete calls; updateArgs adds
// the new values to them.
QJsonObject entryArgs(const QString& table, const QString& id) {
    return QJsonObject{{QStringLiteral("p_table"), table}, {QStringLiteral("p_id"), id}};
}

template <class Record> QJsonObject updateArgs(const Record& record, const QJsonValue& note) {
    QJsonObject args = entryArgs(Record::kind().table, record.id);
    args.insert(QStringLiteral("p_name"), record.name());
    args.insert(QStringLiteral("p_amount"), record.amount.toJson());
    args.insert(QStringLiteral("p_date"), Format::isoDate(record.date));
    args.insert(QStringLiteral("p_note"), note);
    return args;
}

// On a hosted project an edit or a deletion is a function that writes the
// activity row with the entry before and after; "no such entry" reads as a
// write by key that reached no row.
QCoro::Task<void> callForEntry(Backend& client, QString function, QJsonObject args) {
    // The arguments are this coroutine's own copy, so adding the timestamp leaves the caller's
    // object unchanged.
    args.insert(kCreatedAtArg, Format::nowLocalTimestamp());
    try {
        co_await client.rpc(function, args);
    } catch (const BackendError& e) {
        // P0002 is PostgreSQL's no_data_found. Other codes are rethrown unchanged, so permission
        // or connection errors keep their meaning.
        if (e.code() == QLatin1String("P0002"))
            throw noRowWrittenError();
        throw;
    }
}
} // namespace

template <class Record> QCoro::Task<void> LedgerEntryService<Record>::update(Record record) {
    // A missing note is sent as an explicit JSON null instead of being left out, so that clearing
    // a note in an edit reaches the stored row.
    const QJsonValue note = record.note ? QJsonValue(*record.note) : QJsonValue();
    if (m_client->hasServerFunctions()) {
        co_await callForEntry(*m_client, kUpdateEntry, updateArgs(record, note));
    } else {
        // The name column differs between the tables, so its key comes from the kind; the other
        // three keys are shared.
        const QJsonObject values{
            {QString::fromLatin1(Record::kind().nameColumn), record.name()},
            {kAmount, record.amount.toJson()},
            {kDate, Format::isoDate(record.date)},
            {QStringLiteral("note"), note},
        };
        co_await table().eq(QStringLiteral("id"), record.id).update(values);
    }
    co_await m_yearlyBalanceService->updateYearBalanceOrLog(record.date.year());
}

// The caller supplies the year because the entry is not read before it is deleted, and afterwards
// its date is gone.
template <class Record> QCoro::Task<void> LedgerEntryService<Record>::remove(QString id, int year) {
    if (m_client->hasServerFunctions())
        co_await callForEntry(*m_client, kDeleteEntry, entryArgs(Record::kind().table, id));
    else
        co_await table().eq(QStringLiteral("id"), id).remove();
    co_await m_yearlyBalanceService->updateYearBalanceOrLog(year);
}

// The template bodies are visible only in this file, so a new kind of record needs its own line
// here or its users will not link.
template class LedgerEntryService<Donation>;
template class LedgerEntryService<Support>;
template class LedgerEntryService<Expense>;
