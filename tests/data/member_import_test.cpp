/*
 * Checks member import below the screen: reading files, guessing which column is which, judging
 * rows, writing the accepted ones, and the command line on top. A file goes through fromFile,
 * guessMapping on its headers and then judge, which returns one verdict per member row;
 * MemberImportService takes such verdicts and writes members and an activity row together or not
 * at all. Sample files come from datatest::writeTable, fed with JSON rows. Judging gets a fixed
 * current day, so expected dates do not depend on when the tests run.
 */
#include "cli_runner.h"
#include "python_reader.h"

#include "backend/local/local_backend.h"
#include "data/data_error.h"
#include "data/member_import.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Flattens a verdict to line|name|ok or reason|date|cents|phone|address, so that a failed
// comparison shows the whole row. A missing phone or address becomes "-" and an invalid date an
// empty field. Each arg call fills the lowest-numbered markers still left, so the calls must stay
// in field order.
QString summary(const MemberImportRow& v) {
    return QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
        .arg(v.line)
        .arg(v.fullName, v.accepted ? QStringLiteral("ok") : v.reason, v.joinDate.toString(Qt::ISODate))
        .arg(v.balance.cents())
        .arg(v.phone.value_or(QStringLiteral("-")), v.address.value_or(QStringLiteral("-")));
}

// Builds the same two members for every file shape; only headers, dates and amounts vary. The
// empty array makes a blank row between them, and the addresses hold a comma and a line break,
// which a CSV must quote. Dates and amounts are QJsonValue so that a caller can pass text, a
// number, a date cell or null.
QByteArray rowsJson(const QJsonArray& headers, const QJsonValue& date1, const QJsonValue& amount1,
                    const QJsonValue& date2, const QJsonValue& amount2) {
    const QJsonArray rows{
        headers,
        QJsonArray{QStringLiteral("أحمد بن علي"), QStringLiteral("0612345678"),
                   QStringLiteral("حي السلام, رقم 5"), date1, amount1},
        QJsonArray{},
        QJsonArray{QStringLiteral("فاطمة"), QJsonValue(), QStringLiteral("سطر\nثان"), date2, amount2},
    };
    return QJsonDocument(rows).toJson(QJsonDocument::Compact);
}

// A cell that carries text alone, with its optional second member left empty.
ImportCell textCell(const QString& text) {
    return ImportCell{text, std::nullopt, false};
}

// Sets no filter, so the default Select returns the whole table; the row counts in
// cliDryRunWritesNothing rely on that.
QueryRequest request(const QString& table, QueryKind kind = QueryKind::Select,
                     const QJsonObject& values = {}) {
    QueryRequest req;
    req.table = table;
    req.kind = kind;
    req.values = values;
    return req;
}

// JSON has no date type, so a real date cell is passed as an object with the key "d", distinct
// from date text such as "31/12/2023".
QJsonObject dateCell(const char* iso) {
    return QJsonObject{{QStringLiteral("d"), QLatin1String(iso)}};
}

} // namespace

// The tests share one temporary directory, so each file written there needs a name that no other
// test uses.
class MemberImportTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private Q_SLOTS:
    // When initTestCase fails, Qt Test runs none of the other tests, which all need the directory
    // or gain nothing without it.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Files written by Python in every supported shape give the same verdicts.
    void awkwardFiles_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("delimiter");
        QTest::addColumn<QByteArray>("rows");
        const QJsonArray arabic{QStringLiteral("الاسم"), QStringLiteral("الهاتف"), QStringLiteral("العنوان"),
                                QStringLiteral("تاريخ الانخراط"), QStringLiteral("الرصيد")};
        const QJsonArray french{QStringLiteral("Nom et prénom"), QStringLiteral("Téléphone"),
                                QStringLiteral("Adresse"), QStringLiteral("Date d'adhésion"),
                                QStringLiteral("Solde")};
        const QJsonArray english{QStringLiteral("Full name"), QStringLiteral("Phone"),
                                 QStringLiteral("Address"), QStringLiteral("Join date"),
                                 QStringLiteral("Opening balance")};
        // With a comma as delimiter, the amount "250,75" has to be quoted as well as the address.
        QTest::newRow("csv, byte-order mark, Arabic headers, comma decimal, quoted comma and line break")
            << "csv"
            << "utf-8-sig"
            << "," << rowsJson(arabic, "05/03/2024", "250,75", "2023-12-31", QJsonValue());
        // These bytes carry no mark and fromFile gets only a path, so the encoding and the
        // semicolon have to be worked out from the content.
        QTest::newRow("csv, Windows-1256, semicolons")
            << "csv"
            << "cp1256"
            << ";" << rowsJson(arabic, "2024-03-05", "250,75", "31/12/2023", "");
        // Spreadsheets count days from 1899-12-30, which makes 45356 the fifth of March 2024, the
        // same date as in the other shapes.
        QTest::newRow("csv, no mark, French headers, serial date as text")
            << "csv"
            << "utf-8"
            << ";" << rowsJson(french, "45356", "250.75", "31.12.2023", "0");
        QTest::newRow("xlsx, English headers, dates and numbers")
            << "xlsx"
            << ""
            << "" << rowsJson(english, dateCell("2024-03-05"), 250.75, dateCell("2023-12-31"), 0);
        QTest::newRow("xlsx, serial number in a plain cell, text amount")
            << "xlsx"
            << ""
            << "" << rowsJson(arabic, 45356, "250,75", "31/12/2023", QJsonValue());
        QTest::newRow("ods, date and float cells, repeated blanks")
            << "ods"
            << ""
            << "" << rowsJson(french, dateCell("2024-03-05"), 250.75, dateCell("2023-12-31"), QJsonValue());
    }
    void awkwardFiles() {
        QFETCH(QString, kind);
        QFETCH(QString, encoding);
        QFETCH(QString, delimiter);
        QFETCH(QByteArray, rows);
        // The row's tag gives each shape its own file, with spaces turned into underscores, and
        // the kind supplies the extension.
        const QString path =
            m_dir.filePath(QStringLiteral("%1.%2").arg(QTest::currentDataTag()).arg(kind).replace(' ', '_'));
        const QString error = datatest::writeTable(kind, path, rows, encoding, delimiter);
        QVERIFY2(error.isEmpty(), qPrintable(error));

        const MemberImport import = MemberImport::fromFile(path);
        const QList<ImportField> mapping = MemberImport::guessMapping(import.headers());
        // Arabic, French and English headers must all lead to these five fields in this order.
        QCOMPARE(mapping, (QList<ImportField>{ImportField::Name, ImportField::Phone, ImportField::Address,
                                              ImportField::JoinDate, ImportField::OpeningBalance}));
        // No names are registered yet, so neither row can be refused as a duplicate.
        const QList<MemberImportRow> verdicts = import.judge(mapping, {}, QDate(2025, 6, 15));
        QStringList got;
        for (const auto& v : verdicts)
            got << summary(v);
        QCOMPARE(got, (QStringList{
                          QStringLiteral("2|أحمد بن علي|ok|2024-03-05|25075|0612345678|حي السلام, رقم 5"),
                          QStringLiteral("4|فاطمة|ok|2023-12-31|0|-|سطر\nثان"),
                      }));
    }

    void verdictsForEveryReason() {
        const QString path = m_dir.filePath(QStringLiteral("reasons.csv"));
        // Each row but the last has one thing wrong with it. The first clashes with the register
        // passed to judge as {"Ahmed"}, and "SARA " clashes with a row earlier in the same file.
        const QJsonArray rows{
            QJsonArray{"name", "phone", "address", "date", "balance"},
            QJsonArray{"  ahmed  ", "", "", "", ""},
            QJsonArray{"", "0600", "", "", ""},
            QJsonArray{"Omar", "", "", "2024-02-30", ""},
            QJsonArray{"Sara", "", "", "", "12abc"},
            QJsonArray{"SARA ", "", "", "", ""},
            QJsonArray{"Yusuf", "", "", "", "-5"},
            QJsonArray{"Khadija", "", "", "", "10"},
        };
        QVERIFY(datatest::writeTable("csv", path, QJsonDocument(rows).toJson()).isEmpty());
        const MemberImport import = MemberImport::fromFile(path);
        const auto verdicts =
            import.judge(MemberImport::guessMapping(import.headers()), {"Ahmed"}, QDate(2025, 6, 15));
        QStringList got;
        for (const auto& v : verdicts)
            got << summary(v);
        QCOMPARE(got, (QStringList{
                          "2|ahmed|الاسم موجود مسبقاً في السجل|2025-06-15|0|-|-",
                          "3||الاسم فارغ|2025-06-15|0|0600|-",
                          "4|Omar|تاريخ غير مقروء: 2024-02-30||0|-|-",
                          "5|Sara|مبلغ غير مقروء: 12abc|2025-06-15|0|-|-",
                          "6|SARA|الاسم مكرر في الملف (السطر 5)|2025-06-15|0|-|-",
                          "7|Yusuf|مبلغ غير مقروء: -5|2025-06-15|-500|-|-",
                          "8|Khadija|ok|2025-06-15|1000|-|-",
                      }));
    }

    void amounts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("cents"); // -1: unreadable
        // When both separators occur, the last one is the decimal mark. A lone comma before three
        // digits groups thousands, so "1,234" is 123400 cents, but a lone dot is decimal, so
        // "10.500" is 1050. "0.125" is refused because it does not come to whole cents. Blank text
        // is zero, not an error.
        const QList<std::pair<const char*, qint64>> cases = {
            {"250,75", 25075},    {"250.75", 25075}, {"1 234,50", 123450}, {"1.234,50", 123450},
            {"1,234.50", 123450}, {"1,234", 123400}, {"12.5", 1250},       {"10.500", 1050},
            {"٢٥٠٫٧٥", 25075},    {"", 0},           {"abc", -1},          {"1.234.5", -1},
            {"0.125", -1},        {"1,2,3", -1},
        };
        // The text doubles as the row's tag; the blank case gets a readable one instead.
        for (const auto& [text, cents] : cases)
            QTest::newRow(text[0] ? text : "empty") << QString::fromUtf8(text) << cents;
    }
    void amounts() {
        QFETCH(QString, text);
        QFETCH(qint64, cents);
        const std::optional<Money> amount = MemberImport::parseAmount(textCell(text));
        // The value -1 can stand for unreadable because no case in the table expects a negative
        // amount.
        QCOMPARE(amount ? amount->cents() : -1, cents);
    }

    void dates_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDate>("date"); // invalid: unreadable
        QTest::newRow("iso") << "2024-03-05" << QDate(2024, 3, 5);
        QTest::newRow("iso with time") << "2024-03-05T10:00:00" << QDate(2024, 3, 5);
        // The day comes before the month here: 5/3/2024 is the fifth of March, not the third of
        // May.
        QTest::newRow("day first") << "5/3/2024" << QDate(2024, 3, 5);
        QTest::newRow("year first, slashes") << "2024/3/5" << QDate(2024, 3, 5);
        QTest::newRow("serial") << "45356" << QDate(2024, 3, 5);
        QTest::newRow("arabic digits") << "٠٥/٠٣/٢٠٢٤" << QDate(2024, 3, 5);
        // A day that does not exist is refused rather than rolled over into March.
        QTest::newRow("no such day") << "31/02/2024" << QDate();
        // Not every bare number is a serial: 45356 is read as a day count, but 2024 is refused, so
        // a lone year does not turn into a date in 1905.
        QTest::newRow("year alone") << "2024" << QDate();
        QTest::newRow("words") << "March 2024" << QDate();
    }
    void dates() {
        QFETCH(QString, text);
        QFETCH(QDate, date);
        // No result becomes an invalid QDate, and two invalid dates compare equal, so the
        // unreadable cases match their expected value.
        QCOMPARE(MemberImport::parseDate(textCell(text)).value_or(QDate()), date);
    }

    void unreadableFilesAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("text named xlsx") << "notes.xlsx" << QByteArray("hello");
        // The 4 signature bytes and 18 zeros form a ZIP end record, which alone is a well-formed
        // archive with no entries. The refusal must therefore come from the absent workbook, not
        // from a broken archive.
        QTest::newRow("zip without a workbook")
            << "empty.ods" << QByteArray("PK\x05\x06" + QByteArray(18, '\0'));
        QTest::newRow("other kind") << "list.pdf" << QByteArray("%PDF");
        // The quote before Ali is not closed by the end of the file.
        QTest::newRow("open quote") << "broken.csv" << QByteArray("name\n\"Ali");
    }
    void unreadableFilesAreRefused() {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFile file(m_dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        // Only DataError counts as a refusal, since it carries the message meant for the user; an
        // exception of another type is not caught here.
        try {
            MemberImport::fromFile(file.fileName());
            QFAIL("an unreadable file was read");
        } catch (const DataError& e) {
            QVERIFY(!e.userMessage().isEmpty());
        }
    }

    // A failure at any write leaves neither members nor the activity row.
    void failureHalfWayWritesNothing_data() {
        QTest::addColumn<QString>("failingTable");
        QTest::addColumn<int>("failAt");
        QTest::newRow("third member") << "members" << 3;
        QTest::newRow("activity row") << "activity_logs" << 1;
    }
    void failureHalfWayWritesNothing() {
        QFETCH(QString, failingTable);
        QFETCH(int, failAt);
        // The fixture is created with faults armable so that a hook can make a chosen insert fail
        // later on.
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        ImportTable table;
        table.rows << ImportRow{1, {textCell("name"), textCell("balance")}};
        for (int i = 0; i < 4; ++i)
            table.rows << ImportRow{i + 2, {textCell(QStringLiteral("M%1").arg(i)), textCell("5")}};
        const MemberImport import(table);
        MemberImportService service(fx.client());
        const auto verdicts =
            testsupport::await(service.verdicts(import, MemberImport::guessMapping(import.headers())));
        int inserts = 0;
        fx.faults().setFailureHook([&](const QueryRequest& req) {
            // The conditions are tested from left to right, so only inserts into the chosen table
            // are counted. With failAt 3 on members, two inserts get past the hook before the
            // third throws, and those two must be undone.
            if (req.table == failingTable && req.kind == QueryKind::Insert && ++inserts == failAt)
                throw BackendError(QStringLiteral("disk full"));
        });
        const auto error =
            testsupport::awaitError(service.importAccepted(verdicts, "f.csv", std::nullopt, std::nullopt));
        QVERIFY(error.has_value());
        // The hook is removed before the same verdicts are imported again: a failed attempt must
        // leave nothing behind that blocks a retry.
        fx.faults().setFailureHook({});
        QCOMPARE(fx.rows(QStringLiteral("members")).size(), 0);
        QCOMPARE(fx.rows(QStringLiteral("activity_logs")).size(), 0);

        QCOMPARE(testsupport::await(service.importAccepted(verdicts, "f.csv", "u1", QStringLiteral("Admin"))),
                 4);
        QCOMPARE(fx.rows(QStringLiteral("members")).size(), 4);
        const auto logs = fx.rows(QStringLiteral("activity_logs"));
        // The whole import leaves one activity row, not one per member, and its amount is the sum
        // of the opening balances: 4 times 5 is 20.
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs[0].value("description").toString(), QStringLiteral("استيراد 4 منخرط من الملف: f.csv"));
        QCOMPARE(logs[0].value("amount").toDouble(), 20.0);
        QCOMPARE(logs[0].value("user_name").toString(), QStringLiteral("Admin"));

        // A second import of the same rows finds them in the register.
        const auto again =
            testsupport::awaitError(service.importAccepted(verdicts, "f.csv", std::nullopt, std::nullopt));
        // The verdicts still mark these rows as accepted, so the refusal has to come from
        // comparing them with the register at the time of writing.
        QVERIFY(again.has_value());
        QCOMPARE(fx.rows(QStringLiteral("members")).size(), 4);
    }

    void cliDryRunWritesNothing() {
        const QString home = m_dir.filePath(QStringLiteral("cli"));
        const QString db = home + QStringLiteral("/oribel.sqlite");
        QVERIFY(QDir().mkpath(home));
        {
            // The inner scope destroys this backend before the command is run on the same database
            // file.
            LocalBackend backend(db);
            backend.executeNow(request("members", QueryKind::Insert,
                                       QJsonObject{{"id", "1"},
                                                   {"full_name", "Ali"},
                                                   {"balance", 0},
                                                   {"created_at", "2024-01-01T00:00:00.000"}}));
        }
        const QString file = m_dir.filePath(QStringLiteral("cli.csv"));
        // Ali is already registered, Badr is fine and Omar's amount is unreadable, so one row is
        // accepted and two are refused.
        const QJsonArray rows{QJsonArray{"الاسم", "الرصيد"}, QJsonArray{"Ali", "1"},
                              QJsonArray{"Badr", "2,5"}, QJsonArray{"Omar", "x"}};
        QVERIFY(datatest::writeTable("csv", file, QJsonDocument(rows).toJson()).isEmpty());

        // Refused rows make the command fail, with or without writing the accepted ones.
        const auto dry = datatest::runCli(home, db, {"import", "members", file, "--dry-run"});
        QCOMPARE(dry.exitCode, 1);
        // Each line holds the file line, the verdict, the name and, for a refused row, the reason,
        // separated by tabs. The totals follow the rows.
        QVERIFY2(dry.out.contains("2\trefused\tAli\tالاسم موجود مسبقاً في السجل\n3\taccepted\tBadr\n"
                                  "4\trefused\tOmar\tمبلغ غير مقروء: x\naccepted: 1, refused: 2\ndry run"),
                 qPrintable(dry.out));
        // Packs both table sizes into one number, members times 100 plus activity rows, which
        // works while there are fewer than 100 activity rows. The backend is opened anew for each
        // count and closed again before the next command.
        auto count = [&] {
            LocalBackend backend(db);
            return backend.executeNow(request("members")).size() * 100 +
                   backend.executeNow(request("activity_logs")).size();
        };
        // Still one member, the seeded Ali, and no activity row.
        QCOMPARE(count(), 100);

        const auto real = datatest::runCli(home, db, {"import", "members", file});
        QCOMPARE(real.exitCode, 1);
        QVERIFY2(real.out.contains("imported: 1"), qPrintable(real.out));
        QVERIFY2(real.err.contains("2 refused rows were not imported"), qPrintable(real.err));
        // Badr went in and the import was logged: 2 members and 1 activity row.
        QCOMPARE(count(), 201);

        // Every row accepted: success.
        const QString clean = m_dir.filePath(QStringLiteral("clean.csv"));
        QVERIFY(datatest::writeTable(
                    "csv", clean, QJsonDocument(QJsonArray{QJsonArray{"الاسم"}, QJsonArray{"Zaid"}}).toJson())
                    .isEmpty());
        // The dry run comes first on purpose. Had it stored Zaid, the real import after it would
        // refuse him as a duplicate and not exit with 0.
        QCOMPARE(datatest::runCli(home, db, {"import", "members", clean, "--dry-run"}).exitCode, 0);
        QCOMPARE(datatest::runCli(home, db, {"import", "members", clean}).exitCode, 0);
        QCOMPARE(count(), 302);

        // A header and no member: nothing to do is a failure, not an empty success.
        const QString empty = m_dir.filePath(QStringLiteral("empty.csv"));
        QVERIFY(datatest::writeTable("csv", empty, QJsonDocument(QJsonArray{QJsonArray{"الاسم"}}).toJson())
                    .isEmpty());
        const auto none = datatest::runCli(home, db, {"import", "members", empty});
        QCOMPARE(none.exitCode, 1);
        // The failed command also leaves no activity row; the count is the same as after Zaid's
        // import.
        QCOMPARE(count(), 302);

        const auto missing = datatest::runCli(home, db, {"import", "members"});
        // Leaving out the file argument gives 2, so a caller can tell wrong usage from the 1
        // returned for refused rows or nothing to import.
        QCOMPARE(missing.exitCode, 2);
    }
};

ORIBEL_TEST(MemberImportTest)
#include "member_import_test.moc"
