/*
 * Writes reports to xlsx and CSV files, reads them back through the datatest helpers and compares
 * the result with the report model. Each xlsx sheet is checked twice: cell by cell against what
 * expectedCell derives from the model, and its first data row against a literal, so a mistake
 * shared by model and exporter still shows. Number formats are left out of that comparison and
 * have a case of their own. The remaining cases cover the CSV layout and a report that has nothing
 * to export.
 */
#include "data/data_error.h"
#include "data/python_reader.h"
#include "models/money.h"
#include "report_test_data.h"
#include "reports/report_export.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// A report cell as openpyxl should read it back: what the model says it means.
QJsonObject expectedCell(const ReportCell& cell) {
    // The type id of Money is assigned at run time, so it cannot be a case label and has to be
    // tested before the switch.
    if (cell.value.typeId() == qMetaTypeId<Money>())
        return {{"t", "n"}, {"v", cell.value.value<Money>().toDouble()}};
    switch (cell.value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Int:
        return {{"t", "n"}, {"v", cell.value.toDouble()}};
    // Dates are compared as ISO text, such as 2025-02-14, but marked "d", so a date exported as
    // mere text would fail.
    case QMetaType::QDate:
        return {{"t", "d"}, {"v", cell.value.toDate().toString(Qt::ISODate)}};
    case QMetaType::QString:
        // An empty string is expected as a blank cell, "e" with no "v", and not as a text of
        // length zero.
        return cell.value.toString().isEmpty() ? QJsonObject{{"t", "e"}}
                                               : QJsonObject{{"t", "s"}, {"v", cell.value.toString()}};
    default:
        // A cell without a typed value is exported as the text it prints.
        return {{"t", "s"}, {"v", cell.text}};
    }
}

// Works on its own copy, so the caller's cell keeps its "f" entry, the number format that the
// model does not state.
QJsonObject withoutFormat(QJsonObject cell) {
    cell.remove(QStringLiteral("f"));
    return cell;
}

// Collects the tables in reading order, each parent before its children, which is also the order
// of the sheets. The pointers lead into doc, so doc must outlive the result and stay unchanged; a
// temporary must not be passed.
std::vector<const ReportTable*> tablesOf(const ReportDocument& doc) {
    std::vector<const ReportTable*> out;
    // A std::function, because the lambda calls itself and needs a name it can capture by
    // reference.
    std::function<void(const std::vector<ReportBlock>&)> walk = [&](const std::vector<ReportBlock>& blocks) {
        for (const ReportBlock& b : blocks) {
            if (b.kind == ReportBlock::Kind::Table)
                out.push_back(&b.table);
            // Tables may sit inside other blocks, so a walk over the top level alone would miss
            // them.
            walk(b.children);
        }
    };
    walk(doc.body);
    return out;
}

} // namespace

class ReportExportTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void xlsxGivesTheModelsFigures_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("sheetNames");
        // In these rows "n" is a number, "s" a text, "d" a date and "e" an empty cell.
        QTest::addColumn<QString>("firstRow"); // of the first sheet, as openpyxl reads it
        QTest::newRow("member")
            << int(ReportType::MemberYearly) << QStringList{QStringLiteral("تقرير_أحمد العلوي_2025")}
            << QStringLiteral(R"([{"t":"s","v":"يناير"},{"t":"e"},{"t":"s","v":"لم يدفع"},{"t":"e"}])");
        // The only report here with two tables, hence two sheets: those who paid and those who did
        // not. The literal row belongs to the first.
        QTest::newRow("monthly")
            << int(ReportType::Monthly)
            << QStringList{QStringLiteral("الدافعون"), QStringLiteral("غير الدافعين")}
            << QStringLiteral(R"([{"t":"n","v":1},{"t":"s","v":"أحمد العلوي"},{"t":"n","v":250.75}])");
        QTest::newRow("financial")
            << int(ReportType::Financial) << QStringList{QStringLiteral("التقرير_المالي_2025")}
            << QStringLiteral(
                   R"([{"t":"s","v":"يناير"},{"t":"n","v":0},{"t":"n","v":0},{"t":"n","v":0},{"t":"n","v":0}])");
        QTest::newRow("donations")
            << int(ReportType::Donations) << QStringList{QStringLiteral("المساهمات")}
            << QStringLiteral(
                   R"([{"t":"n","v":1},{"t":"s","v":"محسن كريم"},{"t":"d","v":"2025-02-14"},{"t":"n","v":500}])");
        QTest::newRow("supports")
            << int(ReportType::Supports) << QStringList{QStringLiteral("الدعم")}
            << QStringLiteral(
                   R"([{"t":"n","v":1},{"t":"s","v":"الجماعة القروية"},{"t":"d","v":"2025-04-10"},{"t":"n","v":320.25}])");
        QTest::newRow("expenses")
            << int(ReportType::Expenses) << QStringList{QStringLiteral("المصاريف")}
            << QStringLiteral(
                   R"([{"t":"n","v":1},{"t":"s","v":"فاتورة الكهرباء"},{"t":"d","v":"2025-05-07"},{"t":"n","v":1234.5}])");
        QTest::newRow("balances")
            << int(ReportType::Balances) << QStringList{QStringLiteral("المنخرطون الذين لديهم رصيد")}
            << QStringLiteral(R"([{"t":"n","v":1},{"t":"s","v":"أحمد العلوي"},{"t":"n","v":150.5}])");
    }

    void xlsxGivesTheModelsFigures() {
        QFETCH(int, type);
        QFETCH(QStringList, sheetNames);
        QFETCH(QString, firstRow);
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        const QString ahmed = seedReportYear(data);
        ReportGenerator generator(SupabaseService::client());
        // Every data row passes the same year, month and member; the report type decides which of
        // them count.
        const auto doc =
            await(generator.build(ReportSelection{type, 2025, 5, ahmed, QStringLiteral("أحمد العلوي")}));
        QVERIFY(doc);

        // The directory is shared by all data rows, so the type in the name keeps their files
        // apart.
        const QString path = m_dir.filePath(QStringLiteral("report%1.xlsx").arg(type));
        ReportExport::writeXlsx(path, *doc);
        QString error;
        const QJsonArray sheets = datatest::readXlsx(path, &error).array();
        // An unreadable file gives an empty array, and the reader's own message is printed as the
        // reason.
        QVERIFY2(!sheets.isEmpty(), qPrintable(error));

        const auto tables = tablesOf(*doc);
        // One sheet for each table; this also guards the index into tables in the loop below.
        QCOMPARE(sheets.size(), qsizetype(tables.size()));
        for (qsizetype s = 0; s < sheets.size(); ++s) {
            const QJsonObject sheet = sheets[s].toObject();
            QCOMPARE(sheet[QStringLiteral("title")].toString(), sheetNames.value(s));
            QVERIFY(sheet[QStringLiteral("rtl")].toBool());
            const QJsonArray rows = sheet[QStringLiteral("rows")].toArray();
            const ReportTable& table = *tables[size_t(s)];
            // One row more than the model has, for the header.
            QCOMPARE(rows.size(), qsizetype(table.rows.size() + 1));
            // Header and cells in reading order: the printed rightmost column first.
            QCOMPARE(rows[0].toArray().first().toObject()[QStringLiteral("v")].toString(),
                     table.header.cells.back().text);
            // Sheet row 0 is the header, so model row r is found at r + 1.
            for (size_t r = 0; r < table.rows.size(); ++r) {
                const QJsonArray cells = rows[qsizetype(r + 1)].toArray();
                const auto& model = table.rows[r].cells;
                QCOMPARE(cells.size(), qsizetype(model.size()));
                // The model stores cells from left to right as printed, while the sheet runs from
                // the right. With four cells, sheet cell 0 is compared with model cell 3 and sheet
                // cell 3 with model cell 0.
                for (size_t c = 0; c < model.size(); ++c)
                    QCOMPARE(withoutFormat(cells[qsizetype(c)].toObject()),
                             expectedCell(model[model.size() - 1 - c]));
            }
        }
        // The literal check covers the first data row of the first sheet, again without formats.
        QJsonArray first;
        for (const auto& cell : sheets[0].toObject()[QStringLiteral("rows")].toArray()[1].toArray())
            first.append(withoutFormat(cell.toObject()));
        QCOMPARE(first, QJsonDocument::fromJson(firstRow.toUtf8()).array());
    }

    void amountsAndDatesAreFormatted() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        seedReportYear(data);
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.expensesReport(2025));
        const QString path = m_dir.filePath(QStringLiteral("expenses.xlsx"));
        ReportExport::writeXlsx(path, doc);
        // Sheet 0, then row 1, the first one below the header.
        const QJsonArray row =
            datatest::readXlsx(path).array()[0].toObject()[QStringLiteral("rows")].toArray()[1].toArray();
        // Columns are number, label, date and amount. The amount must have exactly two decimals,
        // while for the date it is enough that some format is set.
        QCOMPARE(row[3].toObject()[QStringLiteral("f")].toString(), QStringLiteral("0.00"));
        QVERIFY(!row[2].toObject()[QStringLiteral("f")].toString().isEmpty());
    }

    void csvHoldsEveryTableWithAMark() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        seedReportYear(data);
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.monthlyReport(2025, 5));
        const QString path = m_dir.filePath(QStringLiteral("monthly.csv"));
        ReportExport::writeCsv(path, doc);
        const QJsonObject read = datatest::readCsv(path).object();
        QVERIFY(read[QStringLiteral("bom")].toBool());
        // With several tables each one is preceded by its title and an empty row parts them.
        // Values are plain text here, so the amount reads "250.75" in quotes.
        const QJsonArray expected = QJsonDocument::fromJson(QStringLiteral(R"([
            ["الدافعون"], ["رقم", "الاسم", "المبلغ"], ["1", "أحمد العلوي", "250.75"],
            [],
            ["غير الدافعين"], ["رقم", "الاسم"], ["1", "فاطمة الزهراء"]])")
                                                                .toUtf8())
                                        .array();
        QCOMPARE(read[QStringLiteral("rows")].toArray(), expected);

        // One table: a plain CSV, header first.
        const ReportDocument expenses = await(generator.expensesReport(2025));
        const QByteArray bytes = ReportExport::csv(expenses);
        // The three bytes are the UTF-8 byte order mark. The header follows at once, since a
        // single table gets no title row.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF" + QStringLiteral("رقم,البيان").toUtf8()));
        // Amounts are padded to two decimals and have no thousands separator, which would be a
        // comma inside a comma-separated line: 1234.5 gives 1234.50.
        QVERIFY(bytes.contains(QStringLiteral("1,فاتورة الكهرباء,2025-05-07,1234.50").toUtf8()));
    }

    void reportWithoutTablesIsRefused() {
        testsupport::LocalFixture fixture; // nobody has a balance
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.balancesReport());
        const QString path = m_dir.filePath(QStringLiteral("none.xlsx"));
        try {
            ReportExport::writeXlsx(path, doc);
            QFAIL("no error");
        } catch (const DataError& e) {
            QCOMPARE(e.userMessage(), QStringLiteral("لا يحتوي هذا التقرير على جداول للتصدير"));
        }
        // A refused export must not leave an empty file behind.
        QVERIFY(!QFile::exists(path));
    }
};

ORIBEL_TEST(ReportExportTest)
#include "report_export_test.moc"
