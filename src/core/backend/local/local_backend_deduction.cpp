// The embedded counterpart of the hosted deduct_monthly_fee: the month's fee of
// every member with a balance taken in one transaction. On a database file it
// runs on a connection of its own off the window's thread. As on the server, the
// fee is the settings row's, read in that transaction; a fee in the arguments
// (older callers) is ignored.
#include "backend/local/local_backend.h"
#include "backend/local/local_deduction.h"
#include "backend/local/sqlite_connection.h"
#include "models/money.h"
#include "utils/formatting.h"

#include <QFuture>
#include <QJsonArray>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <sqlite3.h>

using namespace localdb;

namespace {

MonthlyDeduction deductionOf(const QJsonObject& args) {
    MonthlyDeduction run;
    run.year = args.value(QStringLiteral("p_year")).toInt();
    run.month = args.value(QStringLiteral("p_month")).toInt();
    if (run.month < 1 || run.month > 12)
        throw BackendError(QStringLiteral("invalid deduction"), QStringLiteral("22023"), 400);
    const QString stamp = args.value(QStringLiteral("p_created_at")).toString();
    run.createdAt = stamp.isEmpty() ? Format::nowLocalTimestamp() : stamp;
    run.memberId = args.value(QStringLiteral("p_member_id")).toString();
    return run;
}

// As the hosted function answers: one object per member charged.
QJsonArray answerOf(const QList<DeductedMember>& charged, qint64 feeCents) {
    QJsonArray answer;
    for (const DeductedMember& m : charged)
        answer.append(
            QJsonObject{{QStringLiteral("member_id"), m.memberId},
                        {QStringLiteral("member_name"), m.memberName},
                        {QStringLiteral("amount"), Money::fromCents(feeCents).toJson()},
                        {QStringLiteral("success"), true},
                        {QStringLiteral("new_balance"), Money::fromCents(m.newBalanceCents).toJson()}});
    return answer;
}

struct Outcome {
    QList<DeductedMember> charged;
    qint64 feeCents = 0;
    std::optional<SqliteError> failure;
};

// On a fresh connection to the file, so that the window's connection stays free
// for the reads of the screens meanwhile (the file is in WAL mode).
Outcome deductOnOwnConnection(const QString& file, MonthlyDeduction run) {
    Outcome outcome;
    SqliteConnection db;
    try {
        db.open(file);
        db.exec(QStringLiteral("PRAGMA synchronous=FULL"));
        db.exec(QStringLiteral("BEGIN IMMEDIATE"));
        try {
            outcome.charged = deductMonthlyFee(db, run);
            outcome.feeCents = run.feeCents;
            db.exec(QStringLiteral("COMMIT"));
        } catch (const SqliteError&) {
            try {
                db.exec(QStringLiteral("ROLLBACK"));
            } catch (const SqliteError&) {
            }
            throw;
        }
    } catch (const SqliteError& e) {
        outcome.charged.clear();
        outcome.failure = e;
    }
    return outcome;
}

} // namespace

bool LocalBackend::deductsInOneCall() const {
    return true;
}

QCoro::Task<QJsonValue> LocalBackend::deductMonthlyFee(QJsonObject args) {
    if (m_readOnly)
        raise(SqliteError{SQLITE_READONLY, SQLITE_READONLY,
                          QStringLiteral("attempt to write a readonly database")},
              QStringLiteral("payments"));
    // An open transaction must see its own writes, and an in-memory database has
    // no second connection: both stay here.
    if (m_inMemory || inTransaction())
        co_return deductHere(args);
    const MonthlyDeduction run = deductionOf(args);
    QPointer<LocalBackend> self(this);
    const QString file = m_databaseFile;
    QFuture<Outcome> done = QtConcurrent::run([file, run] { return deductOnOwnConnection(file, run); });
    const Outcome outcome = co_await done;
    if (!self) {
        if (outcome.failure)
            throw BackendError(outcome.failure->message);
        co_return answerOf(outcome.charged, outcome.feeCents);
    }
    tablesWrittenElsewhere(deductionTables());
    if (outcome.failure)
        raise(*outcome.failure, QStringLiteral("payments"));
    co_return answerOf(outcome.charged, outcome.feeCents);
}

QJsonValue LocalBackend::deductHere(const QJsonObject& args) {
    MonthlyDeduction run = deductionOf(args);
    QList<DeductedMember> charged;
    try {
        begin();
        try {
            charged = localdb::deductMonthlyFee(*m_db, run);
        } catch (...) {
            rollback();
            throw;
        }
        for (const QString& table : deductionTables())
            tableChanged(table);
        commit();
    } catch (const SqliteError& e) {
        raise(e, QStringLiteral("payments"));
    }
    return answerOf(charged, run.feeCents);
}
