/*
 * Makes reads of the local backend fail and checks that the failure comes out of the report call
 * with its message. The faults need a fixture made with Faults::Armable and are armed after the
 * data is stored, right before the call under test, so that they hit the report's own reads. Two
 * cases run over many report types, one with the whole backend down and one with a single table
 * failing. The last two look at the closing balance and at the settings, whose failure is the one
 * that is tolerated.
 */
#include "report_test_data.h"
#include "services/supabase_service.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using testsupport::awaitError;

// A read that fails makes the report fail; it is never printed with zeros.
class ReportFailureTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreachableBackend_data() {
        QTest::addColumn<int>("type");
        // The rows come from the list of types itself, so a type added there is tested without a
        // change here.
        for (const auto& t : reportTypes())
            QTest::newRow(qPrintable(t.cliName)) << int(t.type);
    }

    void unreachableBackend() {
        QFETCH(int, type);
        testsupport::LocalFixture fixture(testsupport::Faults::Armable);
        ReportTestData data(fixture);
        const QString id = data.member(QStringLiteral("عمر"), 10);
        fixture.setUnavailable(true);
        ReportGenerator generator(SupabaseService::client());
        // Goes through generateBytes, the whole way to the finished bytes, while oneFailedRead
        // stops at build.
        const auto error =
            awaitError(generator.generateBytes(ReportSelection{type, 2026, 5, id, QStringLiteral("عمر")}));
        QVERIFY(error);
        // The text of a connection error may carry more around it, so only this part is required.
        QVERIFY2(error->contains(QStringLiteral("Connection refused")), qPrintable(*error));
    }

    // Each row pairs a report with one table it reads. A table the report never reads would leave
    // the fault unused and fail the case.
    void oneFailedRead_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("table");
        QTest::addColumn<int>("year");
        QTest::newRow("monthly: payments") << int(ReportType::Monthly) << "payments" << 2025;
        QTest::newRow("monthly: members") << int(ReportType::Monthly) << "members" << 2025;
        QTest::newRow("member: payments") << int(ReportType::MemberYearly) << "payments" << 2025;
        QTest::newRow("financial: supports") << int(ReportType::Financial) << "supports" << 2025;
        QTest::newRow("financial: members") << int(ReportType::Financial) << "members" << 2025;
        QTest::newRow("donations") << int(ReportType::Donations) << "donations" << 2025;
        QTest::newRow("supports") << int(ReportType::Supports) << "supports" << 2025;
        QTest::newRow("expenses") << int(ReportType::Expenses) << "expenses" << 2025;
        QTest::newRow("balances") << int(ReportType::Balances) << "members" << 2025;
        QTest::newRow("arrears: payments") << int(ReportType::Arrears) << "payments" << 2025;
        QTest::newRow("arrears: members") << int(ReportType::Arrears) << "members" << 2025;
    }

    void oneFailedRead() {
        QFETCH(int, type);
        QFETCH(QString, table);
        QFETCH(int, year);
        testsupport::LocalFixture fixture(testsupport::Faults::Armable);
        ReportTestData data(fixture);
        const QString id = data.member(QStringLiteral("عمر"), 10);
        data.payment(id, 2025, 5, 100);
        // Only the next select on this table fails and later ones work again, so a report that
        // ignored the error could still look complete.
        fixture.failNext(table, QueryKind::Select, 1, QStringLiteral("read failed"));
        ReportGenerator generator(SupabaseService::client());
        const auto error =
            awaitError(generator.build(ReportSelection{type, year, 5, id, QStringLiteral("عمر")}));
        // If no error came, the empty string is compared and the test fails with a readable
        // difference.
        QCOMPARE(error.value_or(QString()), QStringLiteral("read failed"));
    }

    // The carried balance of the years before is read too; its failure counts.
    void failedClosingBalance() {
        // The clock stands in February 2027, so both 2024 and 2026 are closed years.
        testsupport::LocalFixture fixture(testsupport::Faults::Armable,
                                          QDateTime(QDate(2027, 2, 1), QTime(10, 0)));
        ReportData data(SupabaseService::client());
        // With no data the balance is zero. This proves that the call works before the fault is
        // armed, and that the error below is not a zero in disguise.
        QCOMPARE(testsupport::await(data.actualClosingBalance(2024)), Money());
        fixture.failNext(QStringLiteral("supports"), QueryKind::Select, 1, QStringLiteral("closing failed"));
        QCOMPARE(awaitError(data.actualClosingBalance(2026)).value_or(QString()),
                 QStringLiteral("closing failed"));
    }

    // The settings read only decides the logo; without it there is simply none.
    void failedSettingsReadOnlyDropsTheLogo() {
        testsupport::LocalFixture fixture(testsupport::Faults::Armable);
        ReportTestData data(fixture);
        QTemporaryDir dir;
        const QString file = dir.filePath("logo.png");
        // Any picture that loads will do, since only the presence of the logo block is checked.
        QImage(30, 30, QImage::Format_RGB32).save(file);
        data.logoUrl(QUrl::fromLocalFile(file).toString());
        ReportGenerator generator(SupabaseService::client());

        fixture.failNext(QStringLiteral("settings"), QueryKind::Select);
        const ReportDocument doc = testsupport::await(generator.balancesReport());
        QVERIFY(!doc.find("logo"));
        // The rest of the page is still there: the member-free report shows its "empty" block.
        QVERIFY(doc.find("empty"));
        // The same generator asked again finds the logo, so one failed read must not be remembered
        // as "no logo".
        QVERIFY(testsupport::await(generator.balancesReport()).find("logo"));
    }
};

ORIBEL_TEST(ReportFailureTest)
#include "report_failure_test.moc"
