// Timings of the ledger on the embedded database with a large association's data:
// the start-up refresh of every year's balance and the loading of one year's
// payments, each beside the bare SQL reading the same rows (the floor).
//
//   bench_ledger [--database FILE] [--regenerate] [--runs N] [--only refresh|payments|feed|durability]
//
// Each figure is the median over the runs of the wall time and of the CPU time of
// this process; on a busy machine the CPU time is the steadier of the two.

#include "bench_figures.h"
#include "ledger_dataset.h"

#include "backend/local/local_backend.h"
#include "models/payment.h"
#include "providers/payments_provider.h"
#include "services/ledger_queries.h"
#include "services/payment_service.h"
#include "services/supabase_service.h"
#include "services/yearly_balance_service.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <ctime>
#include <functional>
#include <qcoro/qcorotimer.h>
#include <sqlite3.h>

namespace {

// A reference to the stream bench::report also writes to, so headings, notes and measured lines
// share one buffer and come out in the order they are written.
QTextStream& out = bench::out();

// Handed to Clock::setFixed before the first measurement, so that code asking the Clock for the
// time gets the same moment on each run.
const QDateTime kNow(QDate(2025, 12, 20), QTime(10, 0)); // the data set runs to 2025
const int kYear = 2025;

// The 56 columns are the two-space indent plus the 54 that bench::report pads its label to by
// default, so "wall" ends above the last digit of the wall figures.
void heading(const QString& text) {
    out << "\n" << text.leftJustified(56) << "     wall        CPU\n";
}

// The floor: the same rows read with the sqlite3 C API, every column fetched.
class BareSql {
public:
    // A second connection beside the backend's own. Being read-only it cannot change the data set,
    // and it does not create the file, which must exist by then.
    explicit BareSql(const QString& file) {
        sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    ~BareSql() { sqlite3_close(m_db); }

    // Steps through every row, touching each column; returns the row count.
    qint64 run(const char* sql, const QVariantList& args = {}) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
        for (int i = 0; i < args.size(); ++i) {
            // SQLite numbers its parameters from 1, hence i + 1. An Int is bound as an integer and
            // any other type as text. SQLITE_TRANSIENT makes SQLite take its own copy, needed
            // because the toUtf8() buffer is gone once the statement ends.
            if (args.at(i).typeId() == QMetaType::Int)
                sqlite3_bind_int(stmt, i + 1, args.at(i).toInt());
            else
                sqlite3_bind_text(stmt, i + 1, args.at(i).toString().toUtf8().constData(), -1,
                                  SQLITE_TRANSIENT);
        }
        qint64 rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            const int columns = sqlite3_column_count(stmt);
            for (int c = 0; c < columns; ++c) {
                // Text counts by its byte length, everything else by its value as a double, where
                // NULL reads as 0. The type is asked before the value is fetched, since a fetch
                // may convert the column.
                if (sqlite3_column_type(stmt, c) == SQLITE_TEXT)
                    m_sink += sqlite3_column_bytes(stmt, c);
                else
                    m_sink += qint64(sqlite3_column_double(stmt, c));
            }
            ++rows;
        }
        // Each statement is finalized in the call that prepared it. The destructor relies on this:
        // sqlite3_close refuses to close a connection that still has open statements.
        sqlite3_finalize(stmt);
        return rows;
    }

    // What the refresh of one year reads.
    void yearReads(int year) {
        // ISO dates sort as text in calendar order, so two inclusive bounds pick a year: 2025
        // gives '2025-01-01' to '2025-12-31'. Payments carry a year column and need no range.
        const QString from = QStringLiteral("%1-01-01").arg(year), to = QStringLiteral("%1-12-31").arg(year);
        run("SELECT amount, balance_used FROM payments WHERE year = ?", {year});
        for (const char* sql : {"SELECT amount FROM donations WHERE date >= ? AND date <= ?",
                                "SELECT amount FROM supports WHERE date >= ? AND date <= ?",
                                "SELECT amount FROM expenses WHERE date >= ? AND date <= ?"})
            run(sql, {from, to});
    }

    // What loading one year's payments reads.
    qint64 paymentsOfYear(int year) {
        // The LEFT JOIN keeps a payment whose member is missing, with a NULL name, so such a row
        // still counts in the number returned.
        return run("SELECT p.*, m.full_name FROM payments p LEFT JOIN members m ON m.id = p.member_id"
                   " WHERE p.year = ? ORDER BY p.created_at DESC",
                   {year});
    }

private:
    sqlite3* m_db = nullptr;
    // Sums what all queries of this object fetched, to give the values a use. The sum is not
    // printed and means nothing in itself.
    qint64 m_sink = 0;
};

// Each run takes four samples in a fixed order: all years with the table emptied, all years again
// over the rows just stored, year by year, then the bare reads. The first two differ only in what
// the table holds, so swapping them would make their labels wrong.
QCoro::Task<void> benchRefresh(LocalBackend& backend, BareSql& bare, int runs) {
    // Both ends count, hence the + 1: a first year of 2016 would give 10 years.
    const int years = kYear - YearlyBalanceService::firstYear + 1;
    heading(QStringLiteral("Start-up refresh of every year %1..%2 (%3 years):")
                .arg(YearlyBalanceService::firstYear)
                .arg(kYear)
                .arg(years));
    YearlyBalanceService yearly(backend);
    bench::Figures first, later, inTurn, floor;
    for (int i = 0; i < runs; ++i) {
        // A condition that every year from 0 up meets, used to empty the table. It runs in each
        // round, before the timer starts; otherwise the "inserts" figure would be measuring
        // updates from the second round on.
        co_await backend.from(QStringLiteral("yearly_balances")).gte(QStringLiteral("year"), 0).remove();
        first.start();
        co_await yearly.initializeAllYearsBalances();
        first.stop();
        later.start();
        co_await yearly.initializeAllYearsBalances();
        later.stop();
        inTurn.start();
        for (int y = YearlyBalanceService::firstYear; y <= kYear; ++y)
            co_await yearly.updateYearBalance(y);
        inTurn.stop();
        floor.start();
        for (int y = YearlyBalanceService::firstYear; y <= kYear; ++y)
            bare.yearReads(y);
        floor.stop();
    }
    bench::report(QStringLiteral("initializeAllYearsBalances, no rows yet (inserts)"), first,
                  QStringLiteral("%1 year computations").arg(years));
    bench::report(QStringLiteral("initializeAllYearsBalances, rows stored (updates)"), later);
    // The note counts 1 + 2 + ... + years computations: 10 years make 10 * 11 / 2 = 55, against 10
    // for one call of initializeAllYearsBalances.
    bench::report(QStringLiteral("updateYearBalance of each year in turn"), inTurn,
                  QStringLiteral("%1 year computations").arg(years * (years + 1) / 2));
    bench::report(QStringLiteral("floor: bare SQL reading the same rows"), floor);
}

// Times the same year's payments at several levels, from the store down to bare SQL, in every run,
// so that a slow spell of the machine touches all the figures and not just one.
QCoro::Task<void> benchPayments(LocalBackend& backend, BareSql& bare, int runs) {
    heading(QStringLiteral("Loading the payments of %1:").arg(kYear));
    PaymentsProvider store;
    PaymentService service(backend);
    // Let the store's feed deliver its first list before timing.
    QTimer wait;
    wait.setSingleShot(true);
    // Awaiting a timer that is not running returns at once, so it has to be started first. The
    // zero interval gives the event loop a turn before the coroutine goes on.
    wait.start(0);
    co_await wait;

    bench::Figures load, yearList, rows, total, monthly, floor;
    qint64 floorRows = 0;
    for (int i = 0; i < runs; ++i) {
        load.start();
        co_await store.loadPaymentsForYear(kYear);
        load.stop();

        // The inner braces end the list's life before stop(), so freeing its records is part of
        // the figure.
        yearList.start();
        { const auto list = co_await service.getYearList(kYear); }
        yearList.stop();

        // The rows as the store's read gets them, every value taken, no record made.
        Query joined = backend.from(QStringLiteral("payments"));
        // The query is put together before rows.start(), so only reading and visiting the rows is
        // timed.
        joined.select(QStringLiteral("*, members(full_name)"))
            .eq(QStringLiteral("year"), kYear)
            .orderDesc(QStringLiteral("created_at"));
        qint64 sink = 0;
        // The counterpart of the column loop in BareSql::run: text by length, NULL as 0, other
        // kinds as a number. It keeps the two figures comparable, as both fetch every value and
        // build no record.
        const RowVisitor touch = [&](const RowCursor& row) {
            for (int c = 0; c < row.columns().size(); ++c) {
                const auto kind = row.kind(c);
                sink += kind == RowCursor::Kind::Text   ? row.textView(c).size()
                        : kind == RowCursor::Kind::Null ? 0
                                                        : qint64(row.number(c));
            }
        };
        rows.start();
        co_await joined.eachRow(touch);
        rows.stop();

        total.start();
        co_await service.getTotalPaymentsForYear(kYear);
        total.stop();
        monthly.start();
        co_await service.getMonthlyPaymentsForYear(kYear);
        monthly.stop();

        floor.start();
        floorRows = bare.paymentsOfYear(kYear);
        floor.stop();
    }
    // The size and total come from the list the last loadPaymentsForYear left in the store, so
    // this line has to stay ahead of the loadPayments calls below.
    bench::report(QStringLiteral("PaymentsProvider::loadPaymentsForYear"), load,
                  QStringLiteral("%1 payments, total %2")
                      .arg(store.payments().size())
                      .arg(store.totalPayments().fixed2()));
    bench::report(QStringLiteral("PaymentService::getYearList (list, total, months)"), yearList);
    bench::report(QStringLiteral("  of which the rows handed over (LocalBackend)"), rows);
    bench::report(QStringLiteral("floor: bare SQL reading the same rows"), floor,
                  QStringLiteral("%1 rows").arg(floorRows));
    bench::report(QStringLiteral("getTotalPaymentsForYear (dashboard, reports)"), total);
    bench::report(QStringLiteral("getMonthlyPaymentsForYear (dashboard, reports)"), monthly);
    // Compares the unrounded medians, while the table shows one decimal: 149.96 is printed as
    // 150.0 and still gives "yes". The answer is only printed and does not affect the exit code.
    out << "  loadPaymentsForYear under 150 ms: " << (load.wall() < 150 ? "yes" : "no") << " (wall), "
        << (load.cpu() < 150 ? "yes" : "no") << " (CPU)\n";

    // What every payment write ends with when the feed is down: the newest payments.
    bench::Figures all;
    for (int i = 0; i < runs; ++i) {
        all.start();
        co_await store.loadPayments();
        all.stop();
    }
    bench::report(QStringLiteral("PaymentsProvider::loadPayments (after each write)"), all,
                  QStringLiteral("%1 payments").arg(store.payments().size()));
}

// Spins the event loop until `done` holds.
QCoro::Task<void> waitFor(const std::function<bool()>& done) {
    // Tested before the first tick, so a condition that already holds costs no wait; otherwise it
    // is looked at about once a millisecond. There is no time limit. `done` is held by reference,
    // so the task must be awaited in the expression that creates the lambda, as the callers here
    // do; a task kept for later would refer to a dead one.
    while (!done()) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(1);
        co_await tick;
    }
}

// Measures the feed in three ways: the first list after subscribing, the change that follows a row
// inserted straight through the backend, and a whole makePayment through the store. The rows it
// adds are taken out again after each run.
QCoro::Task<void> benchFeed(LocalBackend& backend, BareSql& bare, int runs) {
    heading(QStringLiteral("Realtime feed of the whole payments table:"));
    PaymentService service(backend);
    bench::Figures first;
    for (int i = 0; i < runs; ++i) {
        bool delivered = false;
        first.start();
        auto subscription = service.getPaymentsStream([&](const QList<Payment>&) {
            // Figures::stop() appends a sample at each call, so a second emission must not reach
            // it: that would add a figure for a start already measured.
            if (!delivered)
                first.stop();
            delivered = true;
        });
        co_await waitFor([&] { return delivered; });
    }
    bench::report(QStringLiteral("first emission after subscribing"), first,
                  QStringLiteral("every payment of every year"));

    // The store as the window holds it (its newest payments); each run records one
    // payment and times the feed's emission that follows, up to the store's list.
    PaymentsProvider store;
    // constFirst() needs a list that is not empty. The member of the first payment then serves as
    // the payer of every row written below.
    co_await waitFor([&] { return !store.payments().isEmpty(); });
    const QString memberId = store.payments().constFirst().memberId;
    bench::Figures emission, floor;
    qsizetype listed = 0;
    for (int i = 0; i < runs; ++i) {
        // The run number keeps the ids apart, and the removal below finds its row by this id.
        const QString id = QStringLiteral("bench-feed-%1").arg(i);
        const QJsonObject row{{QStringLiteral("id"), id},
                              {QStringLiteral("member_id"), memberId},
                              {QStringLiteral("member_name"), QStringLiteral("bench")},
                              {QStringLiteral("amount"), 50.0},
                              {QStringLiteral("remaining_amount"), 0.0},
                              {QStringLiteral("year"), kYear},
                              {QStringLiteral("month"), 12},
                              {QStringLiteral("payment_type"), QStringLiteral("full")},
                              {QStringLiteral("used_balance"), false},
                              {QStringLiteral("balance_used"), 0.0},
                              // After every generated row: the newest, as a payment made now.
                              {QStringLiteral("created_at"), QStringLiteral("2025-12-31T23:59:59.000")}};
        bool seen = false;
        auto connection = QObject::connect(&store, &PaymentsProvider::changed, [&] {
            // As above, only the first change of this run may add a sample.
            if (!seen)
                emission.stop();
            seen = true;
        });
        co_await backend.from(QStringLiteral("payments")).insert(row);
        emission.start();
        co_await waitFor([&] { return seen; });
        // The lambda refers to `seen`, which ends with this round of the loop, and it would also
        // time the change caused by the removal. Both require cutting the connection here.
        QObject::disconnect(connection);
        // Read before the row is removed, so the number includes the payment just added.
        listed = store.payments().size();

        // Take it out again so that the data set stays as generated.
        seen = false;
        // This listener only sets the flag. Waiting for the removal's change matters: left
        // pending, it could arrive in the next run and be taken for that run's insert.
        connection = QObject::connect(&store, &PaymentsProvider::changed, [&] { seen = true; });
        co_await backend.from(QStringLiteral("payments")).eq(QStringLiteral("id"), id).remove();
        co_await waitFor([&] { return seen; });
        QObject::disconnect(connection);

        floor.start();
        // Rows with equal created_at are ordered by the higher rowid first, which makes the choice
        // of the 100 definite.
        bare.run("SELECT * FROM payments ORDER BY created_at DESC, rowid DESC LIMIT 100");
        floor.stop();
    }
    bench::report(QStringLiteral("one emission after a payment, up to the store"), emission,
                  QStringLiteral("%1 payments listed").arg(listed));
    bench::report(QStringLiteral("floor: bare SQL reading the newest 100 in order"), floor);

    // A payment recorded through the store, as the payment screen waits for it
    // (row, activity, the year's balance, and the newest payments up to date).
    bench::Figures write;
    for (int i = 0; i < runs; ++i) {
        write.start();
        const WriteResult made =
            co_await store.makePayment(memberId, QStringLiteral("bench"), kYear, 12, Money::fromDirhams(50),
                                       Money::fromDirhams(100), false, QString(), QString());
        write.stop();
        // Dated before the newest rows the store lists: found in the table itself.
        Query mine = backend.from(QStringLiteral("payments"));
        // The name "bench" is enough to find the row, because the feed rows above that carried it
        // have been removed, and each run deletes its own below.
        mine.select(QStringLiteral("id")).eq(QStringLiteral("member_name"), QStringLiteral("bench"));
        const auto rows = co_await mine.rows();
        // Ends the loop when the payment was refused or cannot be found. The sample was already
        // taken, so `write` holds at least one value for the median in the report.
        if (!made.ok || rows.isEmpty())
            break;
        const QString id = rows.constFirst().value(QStringLiteral("id")).toString();
        co_await store.deletePayment(id, kYear);
    }
    bench::report(QStringLiteral("PaymentsProvider::makePayment, up to the listed payment"), write);
    // The fixed clock gives the same ids on every run: leave no activity behind.
    const QString logged =
        PaymentService::paymentDescription(QStringLiteral("bench"), Money::fromDirhams(50), Money());
    // Matches the exact text, so one removal clears the entries of all runs. The name and amount
    // given to paymentDescription must stay the same as those passed to makePayment above.
    Query written = backend.from(QStringLiteral("activity_logs"));
    written.eq(QStringLiteral("description"), logged);
    co_await written.remove();
}

// What a durable commit costs: the same small write transaction committed with
// synchronous=NORMAL (WAL written, not flushed) and FULL (flushed to the disk at
// every commit, as the embedded backend does).
void benchDurability(const QString& file, int runs) {
    heading(QStringLiteral("One write transaction committed:"));
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        out << "  cannot open " << file << "\n";
        // sqlite3_open_v2 usually hands back a connection even when it fails, and that has to be
        // closed too.
        sqlite3_close(db);
        return;
    }
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // A scratch table, so the commits touch no ledger rows. IF NOT EXISTS accepts one left by an
    // interrupted run; it is dropped at the end.
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS bench_commit (id INTEGER PRIMARY KEY, amount REAL)", nullptr,
                 nullptr, nullptr);
    // One commit is short, so more samples are taken than elsewhere: 5 runs give 50 commits, 1 run
    // gives the minimum of 20.
    const int commits = qMax(20, runs * 10);
    for (const char* mode : {"NORMAL", "FULL"}) {
        // The setting belongs to this connection alone and cannot change inside a transaction, so
        // it is set between the two series.
        sqlite3_exec(db, QByteArray("PRAGMA synchronous=").append(mode).constData(), nullptr, nullptr,
                     nullptr);
        bench::Figures commit;
        for (int i = 0; i < commits; ++i) {
            commit.start();
            // BEGIN IMMEDIATE takes the write lock at the start, so the sample covers locking, the
            // insert and the commit together.
            sqlite3_exec(db, "BEGIN IMMEDIATE; INSERT INTO bench_commit (amount) VALUES (50); COMMIT",
                         nullptr, nullptr, nullptr);
            commit.stop();
        }
        bench::report(QStringLiteral("synchronous=%1").arg(QLatin1String(mode)), commit,
                      QStringLiteral("median of %1 commits").arg(commits));
    }
    sqlite3_exec(db, "DROP TABLE bench_commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The parameters are taken by value because the coroutine outlives the call that starts it. The
// clock and the client are set before any measurement; the bare connection opens after the backend
// has opened the file.
QCoro::Task<int> runBenchmarks(QString file, int runs, QString part) {
    Clock::setFixed(kNow);
    auto backend = std::make_shared<LocalBackend>(file);
    SupabaseService::setClient(backend);
    BareSql bare(file);

    out << "Data: " << file << "\n"
        << "  members " << bare.run("SELECT id FROM members") << ", payments "
        << bare.run("SELECT id FROM payments") << " ("
        << bare.run("SELECT id FROM payments WHERE year = ?", {kYear}) << " in " << kYear << "), donations "
        << bare.run("SELECT id FROM donations") << ", supports " << bare.run("SELECT id FROM supports")
        << ", expenses " << bare.run("SELECT id FROM expenses") << "\n"
        << "Clock fixed at " << kNow.toString(Qt::ISODate) << "; medians of " << runs << " runs\n";

    // An empty `part` runs all four measurements in this order; a name runs just that one.
    if (part.isEmpty() || part == QLatin1String("refresh"))
        co_await benchRefresh(*backend, bare, runs);
    if (part.isEmpty() || part == QLatin1String("payments"))
        co_await benchPayments(*backend, bare, runs);
    if (part.isEmpty() || part == QLatin1String("feed"))
        co_await benchFeed(*backend, bare, runs);
    if (part.isEmpty() || part == QLatin1String("durability"))
        benchDurability(file, runs);
    SupabaseService::setClient(nullptr);
    co_return 0;
}

} // namespace

int main(int argc, char** argv) {
    Clock::readLocalTimeZoneOnce(); // as the program does
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // applicationDirPath() needs the application object, so this default can only be formed after
    // `app` exists.
    QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/ledger_bench.sqlite");
    bool regenerate = false;
    // At least 1 after parsing, as the median needs a sample: "--runs 0" or a word that is not a
    // number ends up as 1.
    int runs = 5;
    QString part;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // An option that needs a value but stands last matches none of the branches and ends in
        // the usage message.
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--database") && hasValue)
            file = args.at(++i);
        else if (a == QLatin1String("--regenerate"))
            regenerate = true;
        else if (a == QLatin1String("--runs") && hasValue)
            runs = std::max(1, args.at(++i).toInt());
        else if (a == QLatin1String("--only") && hasValue)
            part = args.at(++i);
        else {
            QTextStream(stderr) << "usage: bench_ledger [--database FILE] [--regenerate] [--runs N] [--only "
                                   "refresh|payments|feed|durability]\n";
            return 2;
        }
    }

    if (regenerate || !QFileInfo::exists(file)) {
        out << "Generating the data set into " << file << " ...\n";
        // Generating may take a while, and without the flush the message would sit in the buffer
        // until it is over.
        out.flush();
        QElapsedTimer t;
        t.start();
        try {
            const auto s = generateLedgerDataset(file);
            out << "  " << s.members << " members, " << s.payments << " payments, " << s.donations
                << " donations, " << s.supports << " supports, " << s.expenses << " expenses in "
                << t.elapsed() / 1000.0 << " s\n\n";
        } catch (const std::exception& e) {
            QTextStream(stderr) << "error: " << e.what() << "\n";
            return 1;
        }
    }

    int exitCode = 0;
    // Started from within the event loop, because the coroutine's timers need it running and
    // QCoreApplication::exit() has no effect before exec().
    QTimer::singleShot(0, [&] {
        // The lambda captures nothing on purpose: it is a temporary that dies at the first
        // suspension, and captures would die with it. Parameters are copied into the coroutine's
        // frame, and `code` points to a variable of main, which is still there when exec()
        // returns.
        [](QString file, int runs, QString part, int* code) -> QCoro::Task<void> {
            try {
                *code = co_await runBenchmarks(file, runs, part);
            } catch (const std::exception& e) {
                // The task is discarded, so no caller would see an exception. It is turned into a
                // message and exit code 1 here, and exit() below is reached either way.
                QTextStream(stderr) << "error: " << errorText(e) << "\n";
                *code = 1;
            }
            QCoreApplication::exit(*code);
        }(file, runs, part, &exitCode);
    });
    app.exec();
    return exitCode;
}
