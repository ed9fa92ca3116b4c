#include "backend/local/local_backend.h"
#include "support/local_fixture.h"
#include "support/money_sequences.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QTemporaryDir>
#include <sqlite3.h>

using testsupport::await;

namespace {

const QDateTime kDeductionDay(QDate(2025, 6, 20), QTime(12, 0));

// Runs a statement straight on the file, as an earlier version wrote it.
bool execRaw(const QString& file, const QString& sql) {
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(file.toUtf8().constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

struct FixedClock {
    explicit FixedClock(const QDateTime& now) { Clock::setFixed(now); }
    ~FixedClock() { Clock::reset(); }
};

QString addMember(Backend& client, const QString& name) {
    return await(MemberService(client).addMember(name, std::nullopt, std::nullopt, QDate(2024, 1, 1))).id;
}

} // namespace

// Amounts whose floating-point sum lands off a cent, through the services on the
// embedded database: balances, deductions, payments and report totals are exact.
class ExactSumsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void topUpsAgainstTheFee_data() {
        QTest::addColumn<int>("index");
        const auto sequences = moneysequences::topUpSequences();
        for (int i = 0; i < sequences.size(); ++i)
            QTest::newRow(sequences[i].name) << i;
    }
    void topUpsAgainstTheFee() {
        QFETCH(int, index);
        testsupport::LocalFixture fx(kDeductionDay);
        const QString id = addMember(fx.backend(), QStringLiteral("Ali"));
        moneysequences::runTopUps(fx.backend(), moneysequences::topUpSequences()[index], id);
    }

    // A file written before amounts were exact: balances of 99.99999999999999
    // written after its one cleaning (as another program could) still read as 100.
    void storedNoiseCoversTheFee() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("oribel.db"));
        const FixedClock clock(kDeductionDay);
        LocalBackend backend(file);
        const QString ali = addMember(backend, QStringLiteral("Ali"));
        const QString omar = addMember(backend, QStringLiteral("Omar"));
        QVERIFY(execRaw(file, QStringLiteral("UPDATE members SET balance = 99.99999999999999")));
        moneysequences::runBalanceOfTheFee(backend, backend, ali, omar, QString());
    }

    void aThousandPaymentsOfATenth() {
        testsupport::LocalFixture fx(kDeductionDay);
        const QString id = addMember(fx.backend(), QStringLiteral("Ali"));
        PaymentService payments(fx.backend());
        for (int i = 0; i < 1000; ++i)
            await(payments.makePayment(id, QStringLiteral("Ali"), 2025, 1 + i % 12, 0.1_dh, 100_dh, false,
                                       QString(), QStringLiteral("Staff")));
        moneysequences::checkThousandTenths(fx.backend());
        const auto year = fx.rows(QStringLiteral("yearly_balances"), QStringLiteral("year"), 2025);
        QCOMPARE(year.size(), 1);
        QCOMPARE(year.first().value("total_income").toDouble(), 100.0);
    }
};

ORIBEL_TEST(ExactSumsTest)
#include "exact_sums_test.moc"
