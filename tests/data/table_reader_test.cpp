/*
 * Feeds TableReader files of many shapes and checks either the rows it reads or the refusal it
 * throws as DataError. filesAsSaved is driven by a table: each case brings the bytes of a file or
 * a Python snippet that makes it, and the outcome becomes one string, from summary for rows or
 * with a "refused: " prefix for an error. odsSnippet builds the ODS snippets and makeWithPython
 * runs them, so those cases need /usr/bin/python3, and the xlsx ones openpyxl as well. The last
 * test hands readOds a tiny archive that claims an enormous table.
 */
#include "data/data_error.h"
#include "data/table_reader.h"
#include "support/test_registry.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs a Python snippet that writes the file named `path`; returns Python's error text.
QString makeWithPython(const QString& snippet, const QString& path) {
    QProcess p;
    // With -c, the first argument after the code arrives as sys.argv[1], so the path needs no
    // quoting inside the snippet. The two lines put in front define path for the snippet that
    // follows.
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import sys\npath = sys.argv[1]\n") + snippet, path});
    // The wait also returns false when python3 cannot be started. After a kill, the second wait
    // lets the process end before the QProcess is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("python3 did not finish");
    }
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

// "line:cell|cell" per row, rows joined by ';'.
QString summary(const ImportTable& table) {
    // The number printed is the line the reader reported, not the index in the list, so rows that
    // were skipped or that span several lines show up as gaps.
    QStringList rows;
    for (const ImportRow& row : table.rows) {
        QStringList cells;
        for (const ImportCell& cell : row.cells)
            cells << cell.text;
        rows << QStringLiteral("%1:%2").arg(row.line).arg(cells.join(QLatin1Char('|')));
    }
    return rows.join(QLatin1Char(';'));
}

QByteArray utf16(const QString& text, QStringConverter::Encoding encoding) {
    // WriteBom puts the two-byte mark in front of the text; the case for a file without its mark
    // cuts those bytes off again.
    QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
    return encoder(text);
}

// An ODS file whose content.xml holds the sheets given.
QString odsSnippet(const QString& tables) {
    // tables is a Python expression, not bare XML. It replaces the word TABLES and is evaluated by
    // the script, so callers must quote their XML and may call c(text) for a string cell. The
    // mimetype entry is written first and uncompressed, as the ODF package format asks.
    return QStringLiteral(R"PY(
import zipfile
def c(text): return '<table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell>' % text
content = ('<?xml version="1.0" encoding="UTF-8"?><office:document-content '
    'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
    'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
    'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.2">'
    '<office:body><office:spreadsheet>' + TABLES + '</office:spreadsheet></office:body></office:document-content>')
with zipfile.ZipFile(path, "w") as z:
    z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet", compress_type=zipfile.ZIP_STORED)
    z.writestr("content.xml", content, compress_type=zipfile.ZIP_DEFLATED)
)PY")
        .replace(QStringLiteral("TABLES"), tables);
}

// 1,000 rows of one cell, each repeated 1,000,000 times: 3.5 KB that say 10^9 rows.
const char* kRepeatBomb = "'<table:table table:name=\"S\">' + ''.join('<table:table-row "
                          "table:number-rows-repeated=\"1000000\">' + c('x') + '</table:table-row>' for i in "
                          "range(1000)) + '</table:table>'";

} // namespace

class TableReaderTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Files as people save them: what is read, or the refusal (a piece of its Arabic text).
    void filesAsSaved_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // the file, unless `python` makes it
        QTest::addColumn<QString>("python");   // a snippet writing `path`
        QTest::addColumn<QString>("expected"); // the rows' summary, or "refused: <piece>"
        // Left empty when the sheet's name is not to be checked.
        QTest::addColumn<QString>("sheet");

        // 0612 must keep its leading zero, and the missing phone in the last row must stay as an
        // empty cell, giving فاطمة||75.5.
        const QString unicodeText =
            QStringLiteral("الاسم\tالهاتف\tالرصيد\r\nأحمد بن علي\t0612\t150\r\nفاطمة\t\t75.5\r\n");
        const QString rows = QStringLiteral("1:الاسم|الهاتف|الرصيد;2:أحمد بن علي|0612|150;3:فاطمة||75.5");
        QTest::newRow("Unicode text, UTF-16 LE, tabs")
            << "members.txt" << utf16(unicodeText, QStringConverter::Utf16LE) << "" << rows << "";
        // The same tab-separated text under a .csv name: the extension must not force a comma as
        // separator.
        QTest::newRow("Unicode text, UTF-16 BE, tabs")
            << "members.csv" << utf16(unicodeText, QStringConverter::Utf16BE) << "" << rows << "";
        QTest::newRow("a line break inside a quoted cell")
            << "lines.csv" << QByteArray("name,address\nAli,\"Rue 5\nCasablanca\"\nBadr,Fes\n") << ""
            << "1:name|address;2:Ali|Rue 5\nCasablanca;4:Badr|Fes"
            << "";
        QTest::newRow("a stray quote takes in the lines after it")
            << "stray.csv" << QByteArray("name,phone\nOmar,0600\n\"Ali,0611\nBadr,0622\nSara\",0633\n") << ""
            << "refused: السطر 3"
            << "";
        // The quote is still open when the file ends, and again the line where it was opened is
        // the one to be named.
        QTest::newRow("a quote never closed")
            << "open.csv" << QByteArray("name,phone\nOmar,0600\nAli,\"0611\n") << ""
            << "refused: السطر 3"
            << "";
        QTest::newRow("a web page named .csv")
            << "page.csv"
            << QByteArray("<!DOCTYPE html>\n<html><body><table><tr><td>Ali</td></tr></table></body></html>\n")
            << ""
            << "refused: ليس جدول بيانات"
            << "";
        // The length 8 is needed because the bytes contain zeros. Without it QByteArray would stop
        // at the first one and keep only 5 bytes.
        QTest::newRow("a workbook named .csv")
            << "book.csv" << QByteArray("PK\x03\x04\x14\x00\x00\x00", 8) << ""
            << "refused: ليس جدول بيانات"
            << "";
        // mid(2) drops the mark, leaving Latin letters with a zero byte after each. Such content
        // must be refused, not read as text full of NULs.
        QTest::newRow("UTF-16 without its mark")
            << "nomark.csv"
            << utf16(QStringLiteral("name,phone\nAli,0611\n"), QStringConverter::Utf16LE).mid(2) << ""
            << "refused: ليس جدول بيانات"
            << "";

        // openpyxl stores the formula but computes nothing, so the cell has no saved result. It is
        // the third column of the second row, hence C2 in the message.
        QTest::newRow("xlsx formula without a value") << "formula.xlsx" << QByteArray() << R"PY(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(["name", "phone", "balance"]); ws.append(["Ali", "0611", "=50*2"])
wb.save(path)
)PY"
                                                      << "refused: الخلية C2 تحتوي على صيغة بلا قيمة"
                                                      << "";
        // A2:A3 is merged, so Ali must appear in row 3 as well. B4:C4 is merged but has no value,
        // so row 4 ends after Sara with no empty cells behind it.
        QTest::newRow("xlsx merged cells") << "merged.xlsx" << QByteArray() << R"PY(
import openpyxl
wb = openpyxl.Workbook(); ws = wb.active
ws.append(["name", "phone", "balance"]); ws.append(["Ali", "0611", 10]); ws.append([None, "0622", 20])
ws.append(["Sara", None, None]); ws.merge_cells("A2:A3"); ws.merge_cells("B4:C4")
wb.save(path)
)PY"
                                           << "1:name|phone|balance;2:Ali|0611|10;3:Ali|0622|20;4:Sara"
                                           << "Sheet";
        // Cover has no cells, so the reader must move on to Members and report that name.
        QTest::newRow("xlsx whose first sheet is empty") << "second.xlsx" << QByteArray() << R"PY(
import openpyxl
wb = openpyxl.Workbook(); wb.active.title = "Cover"
ws = wb.create_sheet("Members"); ws.append(["name"]); ws.append(["Ali"])
wb.save(path)
)PY"
                                                         << "1:name;2:Ali"
                                                         << "Members";

        // A Python expression for a one-cell header row; the cases below insert it at %1 in their
        // own expressions.
        const QString header = QStringLiteral("'<table:table-row>' + c('name') + '</table:table-row>'");
        // 2,000 rows of 16,000 columns make 32,000,000 cells out of a single cell element, which
        // must be refused.
        QTest::newRow("ods cells repeated across and down")
            << "wide.ods" << QByteArray()
            << odsSnippet(QStringLiteral(
                   "'<table:table table:name=\"S\"><table:table-row table:number-rows-repeated=\"2000\">"
                   "<table:table-cell table:number-columns-repeated=\"16000\" "
                   "office:value-type=\"string\"><text:p>x</text:p></table:table-cell>"
                   "</table:table-row></table:table>'"))
            << "refused: خلايا أكثر مما يمكن قراءته"
            << "";
        QTest::newRow("ods a row repeated a few times")
            << "few.ods" << QByteArray()
            << odsSnippet(QStringLiteral("'<table:table table:name=\"S\">' + %1 + "
                                         "'<table:table-row table:number-rows-repeated=\"3\">' + c('Ali') + "
                                         "'</table:table-row></table:table>'")
                              .arg(header))
            << "1:name;2:Ali;3:Ali;4:Ali"
            << "S";
        // Ali spans two rows and two columns, so its value must fill the covered cells too: twice
        // in row 2 and twice in row 3, before 10 and 20.
        QTest::newRow("ods merged cells")
            << "merged.ods" << QByteArray()
            << odsSnippet(
                   QStringLiteral("'<table:table table:name=\"S\">' + %1 + "
                                  "'<table:table-row><table:table-cell table:number-rows-spanned=\"2\" "
                                  "table:number-columns-spanned=\"2\" "
                                  "office:value-type=\"string\"><text:p>Ali</text:p></table:table-cell>"
                                  "<table:covered-table-cell/>' + c('10') + '</table:table-row>"
                                  "<table:table-row><table:covered-table-cell "
                                  "table:number-columns-repeated=\"2\"/>' + c('20') + "
                                  "'</table:table-row></table:table>'")
                       .arg(header))
            << "1:name;2:Ali|Ali|10;3:Ali|Ali|20"
            << "S";
        // Cover repeats a row 1,048,576 times, but its only cell is empty. Such repeats must
        // neither trigger the refusal for too many cells nor make the sheet count as filled.
        QTest::newRow("ods whose first sheet is empty")
            << "second.ods" << QByteArray()
            << odsSnippet(QStringLiteral(
                              "'<table:table table:name=\"Cover\"><table:table-row "
                              "table:number-rows-repeated=\"1048576\"><table:table-cell/></table:table-row>"
                              "</table:table><table:table table:name=\"Members\">' + %1 + "
                              "'</table:table>'")
                              .arg(header))
            << "1:name"
            << "Members";
    }
    void filesAsSaved() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, python);
        QFETCH(QString, expected);
        QFETCH(QString, sheet);
        const QString path = m_dir.filePath(name);
        if (python.isEmpty()) {
            // The QFile ends with this block, which flushes and closes it before the reader opens
            // the same path.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        } else {
            const QString error = makeWithPython(python, path);
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
        QString got;
        QString sheetName;
        try {
            const ImportTable table = TableReader::readFile(path);
            got = summary(table);
            sheetName = table.sheetName;
        } catch (const DataError& e) {
            got = QStringLiteral("refused: ") + e.userMessage();
        }
        // For a refusal only a piece of the message is compared. The prefix "refused: " is 9
        // characters long, so mid(9) leaves the Arabic part.
        if (expected.startsWith(QLatin1String("refused: "))) {
            QVERIFY2(got.startsWith(QLatin1String("refused: ")), qPrintable(got));
            QVERIFY2(got.contains(expected.mid(9)), qPrintable(got));
        } else {
            QCOMPARE(got, expected);
            QVERIFY2(!got.contains(QChar(0)), "NUL characters were read");
            if (!sheet.isEmpty())
                QCOMPARE(sheetName, sheet);
        }
    }

    // A few kilobytes that repeat rows a billion times are refused by counting, before anything is made.
    void repeatedRowsAreCountedInFull() {
        const QString path = m_dir.filePath(QStringLiteral("bomb-size.ods"));
        const QString error = makeWithPython(odsSnippet(QLatin1String(kRepeatBomb)), path);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Confirms that the archive really is small, so a refusal cannot be owed to its size on
        // disk.
        QVERIFY2(QFileInfo(path).size() < 8 * 1024, qPrintable(QString::number(QFileInfo(path).size())));
        try {
            // Called directly instead of through readFile, so the refusal has to come from the ODS
            // reader itself.
            TableReader::readOds(path);
            QFAIL("the repeats were read");
        } catch (const DataError& e) {
            QVERIFY2(e.userMessage().contains(QStringLiteral("خلايا أكثر مما يمكن قراءته")),
                     qPrintable(e.userMessage()));
        }
    }
};

ORIBEL_TEST(TableReaderTest)
#include "table_reader_test.moc"
