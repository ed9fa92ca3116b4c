/*
 * Exercises receipt numbering and receipt contents on an embedded SQLite database opened by a
 * fixture whose clock the test sets. Members are added first, then payments are made through
 * PaymentService. The numbering tests read the stored numbers back over a separate
 * SqliteConnection, so they check what was committed to the file rather than what the service
 * returned. The helpers ahead of the class turn rows into string lists, so that one comparison
 * covers order, gaps and repeats.
 */
#include "backend/local/local_backend.h"
#include "backend/local/sqlite_connection.h"
#include "services/payment_service.h"
#include "services/receipt_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QTemporaryDir>
#include <QTest>
#include <thread>
#include <vector>

using testsupport::await;

namespace {

// The name is built from the id just as pay() builds it, so the member row and the payment agree.
// The balance is what a later payment with useBalance can draw on.
void addMember(Backend& backend, const QString& id, double balance = 0) {
    await(backend.from("members").insert({{"id", id},
                                          {"full_name", "Member " + id},
                                          {"join_date", "2024-01-01"},
                                          {"balance", balance},
                                          {"created_at", "2024-01-01T10:00:00.000"}}));
}

// The year paid for is fixed at 2025 whatever the fixture's clock says. That lets a test tell the
// year paid for from the year of recording.
Payment pay(Backend& backend, const QString& memberId, int month, double amount = 100,
            bool useBalance = false) {
    return await(PaymentService(backend).makePayment(memberId, "Member " + memberId, 2025, month,
                                                     Money::fromDouble(amount), Money::fromDirhams(100),
                                                     useBalance, "u1", "Editor User"));
}

// "year:number" of every payment, by recording time.
QStringList numbers(localdb::SqliteConnection& db) {
    // created_at is ISO text, so its first four characters are the recording year and sorting it
    // as text sorts by time. Rows with the same time fall back to id order.
    auto read = db.prepare("SELECT substr(\"created_at\", 1, 4), \"receipt_number\" FROM \"payments\" "
                           "ORDER BY \"created_at\", \"id\"");
    QStringList out;
    // Columns are read from index 0, while bound parameters count from 1. A missing number becomes
    // the word null, so it cannot pass for a 0.
    while (read.step())
        out << read.text(0) + ":" +
                   (read.isNull(1) ? QStringLiteral("null") : QString::number(read.integer(1)));
    return out;
}

// The year is left out, so the list suits only payments recorded in one year; with two series the
// same number would rightly appear twice.
QStringList sortedNumbers(localdb::SqliteConnection& db) {
    auto read = db.prepare("SELECT \"receipt_number\" FROM \"payments\" ORDER BY \"receipt_number\"");
    QStringList out;
    while (read.step())
        out << (read.isNull(0) ? QStringLiteral("null") : QString::number(read.integer(0)));
    return out;
}

// Compared with sortedNumbers(), this catches a gap or a repeat at once: 1, 2, 2, 4 differs from
// 1, 2, 3, 4.
QStringList oneTo(int n) {
    QStringList out;
    for (int i = 1; i <= n; ++i)
        out << QString::number(i);
    return out;
}

} // namespace

// Receipt numbers on the embedded database: given by the database as the
// payment is inserted, one series per year of the recording date.
class ReceiptNumbersTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void numberedPerYearAndNeverReused() {
        // Each test that uses the shared directory takes its own file name, so payments of one
        // test do not shift the numbers of another.
        const QString file = m_dir.filePath("years.db");
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 12, 31), QTime(23, 0)), file);
        addMember(fx.backend(), "a");
        addMember(fx.backend(), "b");
        pay(fx.backend(), "a", 10);
        pay(fx.backend(), "b", 10);
        // This payment takes number 3 and is then deleted. Taking the highest remaining number
        // plus one would hand out 3 again, while the expected list goes on with 2025:4.
        const Payment third = pay(fx.backend(), "a", 11);
        await(PaymentService(fx.backend()).deletePayment(third.id, 2025));
        pay(fx.backend(), "a", 12); // the deleted payment's number stays used
        // The recording year is now 2026, so the next two payments take 1 and 2, although pay()
        // still makes them for 2025.
        fx.setNow(QDateTime(QDate(2026, 1, 1), QTime(8, 0)));
        pay(fx.backend(), "b", 12);
        pay(fx.backend(), "b", 1);

        localdb::SqliteConnection db;
        db.open(file);
        QCOMPARE(numbers(db), (QStringList{"2025:1", "2025:2", "2025:4", "2026:1", "2026:2"}));
    }

    // Two workstations on one file: each connection inserts in its own write
    // transaction, at the same time, and no number is given twice or skipped.
    void twoConnectionsAtOnce() {
        const QString file = m_dir.filePath("shared.db");
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), file);
        addMember(fx.backend(), "a");
        LocalBackend second(file);

        // Through the program: payments of both workstations started before any ends.
        std::vector<QCoro::Task<testsupport::Outcome<Payment>>> running;
        PaymentService first(fx.backend());
        PaymentService other(second);
        for (int month = 1; month <= 6; ++month) {
            // The workstations pay for different years, 2024 and 2023, so the same member never
            // has one month paid twice.
            running.push_back(
                testsupport::capture(first.makePayment("a", "A", 2024, month, Money::fromDirhams(100),
                                                       Money::fromDirhams(100), false, "u1", "One")));
            running.push_back(
                testsupport::capture(other.makePayment("a", "A", 2023, month, Money::fromDirhams(100),
                                                       Money::fromDirhams(100), false, "u2", "Two")));
        }
        for (auto& task : running)
            QVERIFY(!QCoro::waitFor(std::move(task)).error);

        // Two threads writing as fast as they can, each on its own connection.
        const auto writer = [&file](const QString& prefix, int count, bool* ok) {
            // An exception leaving a thread function would end the whole program, so a database
            // error becomes a flag for the main thread to check.
            try {
                localdb::SqliteConnection db;
                db.open(file);
                for (int i = 0; i < count; ++i) {
                    // IMMEDIATE takes the write lock at the start, so the number is chosen and
                    // committed while no other connection can write.
                    db.exec("BEGIN IMMEDIATE");
                    // receipt_number is not in the column list, so the database has to supply it.
                    auto insert = db.prepare(
                        "INSERT INTO \"payments\" (\"id\", \"member_id\", \"amount\", \"year\", \"month\", "
                        "\"payment_type\", \"created_at\") VALUES (?, 'a', 100, 2025, 1, 'full', "
                        "'2025-06-15T12:00:00.000')");
                    insert.bindText(1, prefix + QString::number(i));
                    insert.run();
                    db.exec("COMMIT");
                }
            } catch (const localdb::SqliteError&) {
                *ok = false;
            }
        };
        bool firstOk = true, secondOk = true;
        std::thread one(writer, QStringLiteral("one-"), 60, &firstOk);
        std::thread two(writer, QStringLiteral("two-"), 60, &secondOk);
        // Both threads are joined before the check, because a failed QVERIFY returns at once and
        // destroying a joinable thread ends the program.
        one.join();
        two.join();
        QVERIFY(firstOk && secondOk);

        localdb::SqliteConnection db;
        db.open(file);
        // Twelve payments from the program and sixty from each thread make 132.
        QCOMPARE(sortedNumbers(db), oneTo(12 + 120));
    }

    // A file made before receipts existed: its payments are numbered once, in
    // the order they were recorded, and new payments follow them.
    void olderFileNumberedOnce() {
        const QString file = m_dir.filePath("older.db");
        {
            testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), file);
            addMember(fx.backend(), "a");
        }
        {
            localdb::SqliteConnection db;
            db.open(file);
            // With the trigger and its schema_upgrades entry gone, the file looks as if the
            // upgrade had not run, so the next opening applies it.
            db.exec("DROP TRIGGER \"payments_receipt_number\"");
            db.exec("DELETE FROM \"schema_upgrades\" WHERE \"name\" = 'receipt_numbers'");
            // Rows go in out of time order. Numbering by insertion would give p3 the first number
            // of 2025, but p2 was recorded earlier.
            const char* rows[][2] = {{"p3", "2025-03-01T10:00:00.000"},
                                     {"p1", "2024-12-30T10:00:00.000"},
                                     {"p2", "2025-01-05T10:00:00.000"},
                                     {"p0", "2024-02-01T10:00:00.000"}};
            for (const auto& row : rows) {
                // The year column is 2025 on all four rows, so only created_at can place p1 and p0
                // in the 2024 series.
                auto insert =
                    db.prepare("INSERT INTO \"payments\" (\"id\", \"member_id\", \"amount\", \"year\", "
                               "\"month\", \"payment_type\", \"created_at\") VALUES (?, 'a', 100, 2025, "
                               "1, 'full', ?)");
                insert.bindText(1, QString::fromLatin1(row[0]));
                insert.bindText(2, QString::fromLatin1(row[1]));
                insert.run();
            }
        }
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 15), QTime(12, 0)), file);
        // The old rows take two numbers in each year, so this payment follows as 2025:3.
        pay(fx.backend(), "a", 6);
        localdb::SqliteConnection db;
        db.open(file);
        QCOMPARE(numbers(db), (QStringList{"2024:1", "2024:2", "2025:1", "2025:2", "2025:3"}));
    }

    // What the receipt prints comes from the payment's own row and the member.
    void receiptOfAPayment() {
        testsupport::LocalFixture fx;
        addMember(fx.backend(), "a", 30);
        pay(fx.backend(), "a", 5);
        // The price is 100 and the member holds 30, so the balance is used up and 70 is paid in
        // cash.
        const Payment split = pay(fx.backend(), "a", 6, 100, true);
        const Receipt r = await(ReceiptService(fx.backend()).getReceipt(split.id));
        QCOMPARE(r.number, std::optional<int>(2));
        QCOMPARE(r.numberText(), QStringLiteral("2025/0002"));
        QCOMPARE(r.memberName, QStringLiteral("Member a"));
        QCOMPARE(r.year, 2025);
        QCOMPARE(r.month, 6);
        QCOMPARE(r.cash, 70_dh);
        QCOMPARE(r.fromBalance, 30_dh);
        QCOMPARE(r.total(), 100_dh);
        QCOMPARE(r.balanceLeft, std::optional<Money>(0_dh));
        QCOMPARE(r.recordedAt, QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        QCOMPARE(r.recordedBy, QStringLiteral("Editor User"));
        QCOMPARE(await(ReceiptService(fx.backend()).latestPaymentId("a", 2025, 6)),
                 std::optional<QString>(split.id));
        // An unknown id must end in an error, not in an empty receipt.
        QVERIFY(testsupport::awaitError(ReceiptService(fx.backend()).getReceipt("missing")).has_value());
    }
};

ORIBEL_TEST(ReceiptNumbersTest)
#include "receipts_test.moc"
