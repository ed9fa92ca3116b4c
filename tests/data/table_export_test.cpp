/*
 * Runs TableExporter from a seeded backend to a finished file, checks that file through the
 * datatest readers, and then drives the same export through the command line. seed fills a fixture
 * with rows on both sides of a year's end, so a wrong year filter shows up in the row counts.
 * exportTo is awaited and gives the number of data rows, which is one less than the rows in the
 * file because of the header. xlsx cells are flattened by cellTexts before they are compared.
 * cliExport keeps a database of its own on disk, made on first use and shared by its data rows.
 */
#include "cli_runner.h"
#include "python_reader.h"

#include "backend/local/local_backend.h"
#include "data/table_export.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kCreated = QStringLiteral("2024-03-05T10:00:00.000");

// Member 2 has no phone or join date and a zero balance, so the export must show blanks next to a
// real 0.00. The members are inserted with بدر first, while the tests expect أحمد first, so
// insertion order cannot pass for sorting.
void seed(testsupport::LocalFixture& fx) {
    fx.insertRow("members", {{"id", "1"},
                             {"full_name", "بدر"},
                             {"phone", "0611"},
                             {"join_date", "2023-01-02"},
                             {"balance", 250.75},
                             {"created_at", kCreated}});
    fx.insertRow("members", {{"id", "2"}, {"full_name", "أحمد"}, {"balance", 0}, {"created_at", kCreated}});
    // Apart from id and dates the two payments are alike, so exporting 2024 must give one row; two
    // would mean that the year was ignored.
    for (int year : {2024, 2025})
        fx.insertRow("payments", {{"id", QString::number(year)},
                                  {"member_id", "1"},
                                  {"amount", 100.1},
                                  {"year", year},
                                  {"month", 3},
                                  {"payment_type", "full"},
                                  {"balance_used", 0.2},
                                  {"created_at", QStringLiteral("%1-03-05T10:00:00.000").arg(year)}});
    // This donation falls on the last day of 2024 and the next one on the first day of 2025, so an
    // export for 2024 must hold the first and leave out the second.
    fx.insertRow("donations", {{"id", "d1"},
                               {"donor_name", "محسن"},
                               {"amount", 0.1},
                               {"date", "2024-12-31"},
                               {"note", "نقدا, شكرا"},
                               {"created_at", kCreated}});
    fx.insertRow("donations", {{"id", "d2"},
                               {"donor_name", "آخر"},
                               {"amount", 5},
                               {"date", "2025-01-01"},
                               {"created_at", kCreated}});
    fx.insertRow("yearly_balances", {{"id", "balance_2024"},
                                     {"year", 2024},
                                     {"total_income", 1000.5},
                                     {"total_expenses", 200.25},
                                     {"net_balance", 800.25},
                                     {"closing_balance", 800.25},
                                     {"updated_at", kCreated}});
}

// Turns a row into strings so that it can be compared as one list. Numbers get two decimals and a
// trailing n, so 100.1 becomes 100.10n, and an amount stored as text would lack the n and fail.
// Empty cells give an empty string; other types give their value as text.
QStringList cellTexts(const QJsonArray& row) {
    QStringList out;
    for (const QJsonValue& v : row) {
        const QJsonObject c = v.toObject();
        const QString t = c["t"].toString();
        out << (t == "n"   ? QString::number(c["v"].toDouble(), 'f', 2) + "n"
                : t == "e" ? QString()
                           : c["v"].toString());
    }
    return out;
}

} // namespace

class TableExportTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Each list read back by openpyxl: its rows, amounts as numbers and dates as dates.
    void xlsxReadBack_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QStringList>("firstRow");
        QTest::addColumn<int>("rows");
        QTest::newRow("members") << "members" << QStringList{"أحمد", "", "", "", "0.00n"} << 2;
        // The member id comes out as the member's name, the type full as كامل, and the last column
        // as the day part of created_at. Year and month are ordinary numbers, hence 2024.00n and
        // 3.00n.
        QTest::newRow("payments of 2024")
            << "payments"
            << QStringList{"بدر", "2024.00n", "3.00n", "100.10n", "0.20n", "", "كامل", "", "2024-03-05"} << 1;
        QTest::newRow("donations of 2024")
            << "donations" << QStringList{"محسن", "0.10n", "2024-12-31", "نقدا, شكرا", ""} << 1;
        // With nothing to export the file is still written and holds the header alone.
        QTest::newRow("supports of 2024, none") << "supports" << QStringList{} << 0;
        QTest::newRow("yearly balances")
            << "balances" << QStringList{"2024.00n", "1000.50n", "200.25n", "800.25n", "800.25n"} << 1;
    }
    void xlsxReadBack() {
        QFETCH(QString, table);
        QFETCH(QStringList, firstRow);
        QFETCH(int, rows);
        testsupport::LocalFixture fx;
        seed(fx);
        TableExporter exporter(fx.backend());
        const QString path = m_dir.filePath(table + ".xlsx");
        // The result of exportTableFromName is dereferenced unchecked, so the table column must
        // hold only names it knows. The last argument selects xlsx when true and csv when false.
        QCOMPARE(testsupport::await(exporter.exportTo(*exportTableFromName(table), 2024, path, true)), rows);
        QString error;
        const QJsonArray sheets = datatest::readXlsx(path, &error).array();
        QVERIFY2(sheets.size() == 1, qPrintable(error));
        const QJsonArray read = sheets[0].toObject()["rows"].toArray();
        QCOMPARE(read.size(), rows + 1);
        if (rows > 0)
            QCOMPARE(cellTexts(read[1].toArray()), firstRow);
    }

    void csvReadBack() {
        testsupport::LocalFixture fx;
        seed(fx);
        TableExporter exporter(fx.backend());
        const QString path = m_dir.filePath("members.csv");
        QCOMPARE(testsupport::await(exporter.exportTo(ExportTable::Members, 0, path, false)), 2);
        const QJsonObject read = datatest::readCsv(path).object();
        QVERIFY(read["bom"].toBool());
        // Row 0 is the header and row 1 is أحمد, so بدر is found at index 2. CSV carries no types,
        // which is why the balance is compared as the text 250.75.
        QCOMPARE(read["rows"].toArray()[2].toArray().toVariantList(),
                 (QVariantList{"بدر", "0611", "", "2023-01-02", "250.75"}));
    }

    // A list that cannot be read is an error, and no file is written.
    void failedReadWritesNoFile() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        seed(fx);
        // Makes the exporter's next select on payments fail, although seed has put rows there.
        fx.failNext("payments", QueryKind::Select);
        TableExporter exporter(fx.client());
        const QString path = m_dir.filePath("failed.csv");
        QVERIFY(
            testsupport::awaitError(exporter.exportTo(ExportTable::Payments, 2024, path, false)).has_value());
        // No other test writes this name, so a file found here could only come from the failed
        // export.
        QVERIFY(!QFile::exists(path));
    }

    void cliExport_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        const QString csv = m_dir.filePath("cli.csv");
        // Exit code 0 means the export was done, 2 that the arguments could not be used, and 1
        // that the arguments were fine but the file could not be saved.
        QTest::newRow("payments of a year")
            << QStringList{"export", "payments", "--year", "2025", "--csv", csv} << 0 << "exported 1 rows";
        QTest::newRow("no table") << QStringList{"export", "--csv", csv} << 2 << "export needs a table";
        QTest::newRow("unknown table")
            << QStringList{"export", "users", "--csv", csv} << 2 << "unknown table: users";
        QTest::newRow("both formats") << QStringList{"export", "members", "--csv", csv, "--xlsx", csv} << 2
                                      << "give one of --xlsx FILE or --csv FILE";
        QTest::newRow("no format") << QStringList{"export", "members"} << 2 << "give one of";
        QTest::newRow("folder missing")
            << QStringList{"export", "members", "--xlsx", m_dir.filePath("no/x.xlsx")} << 1
            << "تعذر حفظ الملف";
    }
    void cliExport() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString home = m_dir.filePath("cli");
        QDir().mkpath(home);
        const QString db = home + "/oribel.sqlite";
        // This slot runs once for each data row with the same home folder. The database is filled
        // only the first time, so it holds a single payment and the first case can expect exactly
        // 1 row.
        if (!QFile::exists(db)) {
            // The backend lives only in this block, so it is destroyed before runCli is given the
            // same database file.
            LocalBackend backend(db);
            QueryRequest req;
            req.table = "payments";
            req.kind = QueryKind::Insert;
            req.values =
                QJsonObject{{"id", "1"},  {"member_id", "1"},       {"amount", 100},         {"year", 2025},
                            {"month", 1}, {"payment_type", "full"}, {"created_at", kCreated}};
            backend.executeNow(req);
        }
        const auto r = datatest::runCli(home, db, args);
        QCOMPARE(r.exitCode, exitCode);
        // Both streams are joined, so the check does not depend on which of them carries the
        // message.
        QVERIFY2((r.out + r.err).contains(message), qPrintable(r.out + r.err));
    }
};

ORIBEL_TEST(TableExportTest)
#include "table_export_test.moc"
