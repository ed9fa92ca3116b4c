/*
 * Checks what SpreadsheetWriter puts on disk by writing xlsx and csv files and reading them back
 * through the datatest helpers, which return JSON, so the writer is not judged by its own code.
 * membersSheet supplies the sample that the round-trip, failure and permission tests share. Output
 * goes to one temporary directory that lives as long as the test object, and each test uses file
 * names of its own, so none depends on another having run. Slots ending in _data fill a table
 * whose rows Qt Test feeds one at a time to the slot of the same name without the suffix.
 */
#include "file_modes.h"
#include "python_reader.h"

#include "data/data_error.h"
#include "data/spreadsheet_writer.h"
#include "support/test_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class SpreadsheetWriterTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // The second row holds the awkward values: a comma and quotes in the name, an amount below one
    // unit, an invalid QDate and a default-made cell. Amounts are given in whole cents, so 25075
    // stands for 250.75. rightToLeft is left at its default, which the xlsx test expects to be
    // true. The tests that count rows rely on one header and two data rows here.
    static SpreadsheetSheet membersSheet() {
        SpreadsheetSheet sheet;
        sheet.name = QStringLiteral("الأعضاء");
        sheet.headers = {QStringLiteral("الاسم"), QStringLiteral("الرصيد"), QStringLiteral("تاريخ الانضمام"),
                         QStringLiteral("العدد")};
        sheet.rows = {
            {SpreadsheetCell::text(QStringLiteral("أحمد بن علي")), SpreadsheetCell::cents(25075),
             SpreadsheetCell::date(QDate(2024, 3, 5)), SpreadsheetCell::number(3)},
            {SpreadsheetCell::text(QStringLiteral("Karim, \"Jr\"")), SpreadsheetCell::cents(-5),
             SpreadsheetCell::date(QDate()), SpreadsheetCell()},
        };
        return sheet;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void xlsxReadBackKeepsTypesAndDirection() {
        const QString path = m_dir.filePath(QStringLiteral("out.xlsx"));
        SpreadsheetSheet second;
        // Only the letters are expected to survive in the sheet name, giving abcx. No headers are
        // set on this sheet, so its first data row is read back as row 0.
        second.name = QStringLiteral("a/b:c*?[x]");
        second.rightToLeft = false;
        // 1234567890123 does not fit in 32 bits, so reading it back unchanged shows that large
        // whole numbers keep their digits.
        second.rows = {{SpreadsheetCell::number(1.5), SpreadsheetCell::number(1234567890123.0)}};
        SpreadsheetWriter::writeXlsx(path, {membersSheet(), second});

        QString error;
        const QJsonArray sheets = datatest::readXlsx(path, &error).array();
        // The count is checked before anything is indexed, and the failure message carries what
        // the reader put in error.
        QVERIFY2(sheets.size() == 2, qPrintable(error));

        const QJsonObject members = sheets[0].toObject();
        QCOMPARE(members[QStringLiteral("title")].toString(), QStringLiteral("الأعضاء"));
        QVERIFY(members[QStringLiteral("rtl")].toBool());
        const QJsonArray rows = members[QStringLiteral("rows")].toArray();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0].toArray()[2].toObject()[QStringLiteral("v")].toString(),
                 QStringLiteral("تاريخ الانضمام"));

        const QJsonArray first = rows[1].toArray();
        QCOMPARE(first[0].toObject()[QStringLiteral("v")].toString(), QStringLiteral("أحمد بن علي"));
        // In the reader's output t is the cell's type, v its value and f its number format. Type n
        // together with 0.00 shows that the amount is a real number displayed with two decimals,
        // not a piece of text.
        QCOMPARE(first[1].toObject()[QStringLiteral("t")].toString(), QStringLiteral("n"));
        QCOMPARE(first[1].toObject()[QStringLiteral("v")].toDouble(), 250.75);
        QCOMPARE(first[1].toObject()[QStringLiteral("f")].toString(), QStringLiteral("0.00"));
        QCOMPARE(first[2].toObject()[QStringLiteral("t")].toString(), QStringLiteral("d"));
        QCOMPARE(first[2].toObject()[QStringLiteral("v")].toString(), QStringLiteral("2024-03-05"));
        QCOMPARE(first[3].toObject()[QStringLiteral("v")].toDouble(), 3.0);

        const QJsonArray secondRow = rows[2].toArray();
        QCOMPARE(secondRow[0].toObject()[QStringLiteral("v")].toString(), QStringLiteral("Karim, \"Jr\""));
        QCOMPARE(secondRow[1].toObject()[QStringLiteral("v")].toDouble(), -0.05);
        // The invalid date must come out as an empty cell, not as text or as some default day.
        QCOMPARE(secondRow[2].toObject()[QStringLiteral("t")].toString(), QStringLiteral("e"));

        const QJsonObject other = sheets[1].toObject();
        QCOMPARE(other[QStringLiteral("title")].toString(), QStringLiteral("abcx"));
        QVERIFY(!other[QStringLiteral("rtl")].toBool());
        const QJsonArray numbers = other[QStringLiteral("rows")].toArray()[0].toArray();
        QCOMPARE(numbers[0].toObject()[QStringLiteral("v")].toDouble(), 1.5);
        QCOMPARE(numbers[1].toObject()[QStringLiteral("v")].toDouble(), 1234567890123.0);
    }

    void csvReadBackByIndependentReader() {
        const QString path = m_dir.filePath(QStringLiteral("out.csv"));
        SpreadsheetSheet sheet = membersSheet();
        // Cases that CSV can spoil: a line break inside a cell, a sum that is slightly above 0.3
        // in binary and is asked for with two decimals, a whole amount that must keep its zeros
        // (100 cents is 1.00), and a number large enough for exponent form.
        sheet.rows << SpreadsheetRow{SpreadsheetCell::text(QStringLiteral("سطر\nثان")),
                                     SpreadsheetCell::number(0.1 + 0.2, 2), SpreadsheetCell::cents(100),
                                     SpreadsheetCell::number(1e20)};
        SpreadsheetWriter::writeCsv(path, sheet);

        QString error;
        const QJsonObject read = datatest::readCsv(path, &error).object();
        // The byte order mark lets spreadsheet programs recognise the file as UTF-8; without it
        // the Arabic text may be shown garbled.
        QVERIFY2(read[QStringLiteral("bom")].toBool(), qPrintable(error));
        const QJsonArray rows = read[QStringLiteral("rows")].toArray();
        const QList<QStringList> expected = {
            {QStringLiteral("الاسم"), QStringLiteral("الرصيد"), QStringLiteral("تاريخ الانضمام"),
             QStringLiteral("العدد")},
            {QStringLiteral("أحمد بن علي"), QStringLiteral("250.75"), QStringLiteral("2024-03-05"),
             QStringLiteral("3")},
            {QStringLiteral("Karim, \"Jr\""), QStringLiteral("-0.05"), QString(), QString()},
            {QStringLiteral("سطر\nثان"), QStringLiteral("0.30"), QStringLiteral("1.00"),
             QStringLiteral("1e+20")},
        };
        QCOMPARE(rows.size(), expected.size());
        for (int r = 0; r < expected.size(); ++r) {
            QStringList got;
            for (const QJsonValue& v : rows[r].toArray())
                got << v.toString();
            QCOMPARE(got, expected[r]);
        }
    }

    void failedWriteReportsAndKeepsOldFile_data() {
        QTest::addColumn<bool>("xlsx");
        QTest::newRow("xlsx") << true;
        QTest::newRow("csv") << false;
    }
    void failedWriteReportsAndKeepsOldFile() {
        QFETCH(bool, xlsx);
        // These folders are never created, so the writer has nowhere to put the file and has to
        // throw.
        const QString missingFolder = m_dir.filePath(QStringLiteral("no/such/folder/out"));
        try {
            if (xlsx)
                SpreadsheetWriter::writeXlsx(missingFolder, {membersSheet()});
            else
                SpreadsheetWriter::writeCsv(missingFolder, membersSheet());
            QFAIL("the write into a missing folder succeeded");
        } catch (const DataError& e) {
            QCOMPARE(e.userMessage(), QStringLiteral("تعذر حفظ الملف"));
        }

        // Writing over an existing file leaves no partial file beside it.
        const QString path =
            m_dir.filePath(xlsx ? QStringLiteral("again.xlsx") : QStringLiteral("again.csv"));
        // The first pass creates the file and the second replaces it, so both ways of saving are
        // run before looking for leftovers.
        for (int i = 0; i < 2; ++i) {
            if (xlsx)
                SpreadsheetWriter::writeXlsx(path, {membersSheet()});
            else
                SpreadsheetWriter::writeCsv(path, membersSheet());
        }
        // Names that start with a dot are listed only when QDir::Hidden is given. Without that
        // flag the list would be empty whatever was left behind.
        const QStringList leftovers =
            QDir(m_dir.path()).entryList({QStringLiteral(".again*")}, QDir::Files | QDir::Hidden);
        QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(',')));
        QVERIFY(QFile::exists(path));
    }

    // A cell a spreadsheet program would run as a formula is written inert; numbers stay numbers.
    void csvCellsNeverRunAsFormulas_data() {
        QTest::addColumn<int>("kind"); // 0 text, 1 number, 2 cents
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("written");
        // The expected text is the original with one apostrophe in front; the quotes and the comma
        // inside must come back unchanged.
        QTest::newRow("hyperlink") << 0 << R"(=HYPERLINK("http://127.0.0.1/x","click"))" << 0.0
                                   << R"('=HYPERLINK("http://127.0.0.1/x","click"))";
        QTest::newRow("command") << 0 << "+cmd|' /C calc'!A0" << 0.0 << "'+cmd|' /C calc'!A0";
        QTest::newRow("at sign") << 0 << "@SUM(1,2)" << 0.0 << "'@SUM(1,2)";
        QTest::newRow("sum") << 0 << "=1+2" << 0.0 << "'=1+2";
        QTest::newRow("minus formula") << 0 << "-2+3" << 0.0 << "'-2+3";
        QTest::newRow("tab first") << 0 << "\t=1" << 0.0 << "'\t=1";
        QTest::newRow("carriage return first") << 0 << "\r=1" << 0.0 << "'\r=1";
        // A sign with no digits is not a number, so it gets the apostrophe, unlike -12.50 below.
        QTest::newRow("a lone dash") << 0 << "-" << 0.0 << "'-";
        // A leading sign alone does not decide. Text that is a plain signed number is left as it
        // is, so this phone keeps its plus and gains nothing, while -2+3 above is marked.
        QTest::newRow("phone with a plus") << 0 << "+212612345678" << 0.0 << "+212612345678";
        QTest::newRow("negative number as text") << 0 << "-12.50" << 0.0 << "-12.50";
        // An equals sign matters only at the start of the cell, so one in the middle changes
        // nothing.
        QTest::newRow("name") << 0 << "أحمد = علي" << 0.0 << "أحمد = علي";
        QTest::newRow("negative number") << 1 << "" << -12.5 << "-12.5";
        // Cells made as numbers or cents never get the apostrophe, even when negative: -1050 cents
        // is written as -10.50.
        QTest::newRow("negative amount") << 2 << "" << -1050.0 << "-10.50";
    }
    void csvCellsNeverRunAsFormulas() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(double, number);
        QFETCH(QString, written);
        SpreadsheetSheet sheet;
        // The header starts with an equals sign too, so each data row also checks that headers are
        // made inert like cells.
        sheet.headers = {QStringLiteral("=header")};
        sheet.rows = {{kind == 0   ? SpreadsheetCell::text(text)
                       : kind == 1 ? SpreadsheetCell::number(number)
                                   : SpreadsheetCell::cents(qint64(number))}};
        const QString path = m_dir.filePath(QStringLiteral("inert.csv"));
        SpreadsheetWriter::writeCsv(path, sheet);
        QString error;
        const QJsonArray rows = datatest::readCsv(path, &error).object()[QStringLiteral("rows")].toArray();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].toArray().first().toString(), QStringLiteral("'=header"));
        QCOMPARE(rows[1].toArray().first().toString(), written);
    }

    // Exports hold names, phones and balances: readable by their owner only,
    // also when they replace a file others could read.
    void exportsAreOwnerOnly_data() {
        QTest::addColumn<bool>("xlsx");
        QTest::newRow("xlsx") << true;
        QTest::newRow("csv") << false;
    }
    void exportsAreOwnerOnly() {
        QFETCH(bool, xlsx);
        const QString path =
            m_dir.filePath(xlsx ? QStringLiteral("private.xlsx") : QStringLiteral("private.csv"));
        // Puts an empty file with mode 0644 in place first, so the writer has to end up with a
        // stricter mode than the file it replaces had.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.close();
        QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
        if (xlsx)
            SpreadsheetWriter::writeXlsx(path, {membersSheet()});
        else
            SpreadsheetWriter::writeCsv(path, membersSheet());
        // The leading zero makes this octal: read and write for the owner, nothing for group or
        // others.
        QCOMPARE(datatest::unixMode(path), 0600);
        // The file put there beforehand was empty, so a size above zero shows that the export
        // really replaced its content.
        QVERIFY(QFileInfo(path).size() > 0);
    }

    void sheetNames_data() {
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<QString>("expected");
        QTest::newRow("arabic") << QStringLiteral("المصاريف 2024") << QStringLiteral("المصاريف 2024");
        QTest::newRow("forbidden characters") << QStringLiteral("2024/25: [a]") << QStringLiteral("202425 a");
        // Excel accepts at most 31 characters in a sheet name, so 40 are cut down to 31.
        QTest::newRow("too long") << QString(40, QLatin1Char('x')) << QString(31, QLatin1Char('x'));
        QTest::newRow("empty") << QString() << QStringLiteral("Sheet3");
        // A sheet name may not begin with an apostrophe. The whole name is given up for the
        // fallback here, not just the quote.
        QTest::newRow("quote at the edge") << QStringLiteral("'x") << QStringLiteral("Sheet3");
    }
    void sheetNames() {
        QFETCH(QString, wanted);
        QFETCH(QString, expected);
        // The second argument is a position counted from zero, so 2 leads to the fallback name
        // Sheet3.
        QCOMPARE(SpreadsheetWriter::sheetName(wanted, 2), expected);
    }
};

ORIBEL_TEST(SpreadsheetWriterTest)
#include "spreadsheet_writer_test.moc"
