/*
 * Compares what the command-line tool prints about reports with the table returned by
 * reportTypes(). The help text and the README are cut down to the same section and matched line by
 * line. Each report type is then run first with missing options and then with all it needs,
 * against a database that initTestCase fills with one member.
 */
#include "cli_runner.h"

#include "backend/local/local_backend.h"
#include "reports/report_frame.h"
#include "reports/report_types.h"
#include "support/test_registry.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Must equal a whole line in both the help output and the README, since the search below compares
// complete lines.
const QString kHelpHeading = QStringLiteral("Report types (the options each one needs):");

// The lines of `text` from the heading to the first empty line or fence.
QStringList sectionAt(const QString& text, const QString& heading) {
    // The heading itself is the first line of the result, and the empty line or fence that ends
    // the section is left out. With no matching heading the result is empty, which can never equal
    // typesSection() because that always holds the heading.
    QStringList lines = text.split(QLatin1Char('\n'));
    const qsizetype start = lines.indexOf(heading);
    if (start < 0)
        return {};
    QStringList section;
    for (qsizetype i = start; i < lines.size(); ++i) {
        if (lines[i].isEmpty() || lines[i].startsWith(QLatin1String("```")))
            break;
        section << lines[i];
    }
    return section;
}

// Builds the expected section from the table, so a new report type changes the expectation without
// an edit here.
QStringList typesSection() {
    return QStringList{kHelpHeading} + reportTypesHelp();
}

} // namespace

// oribel-cli report and the README list the report types of the one table: the
// names, what each one asks for, and the document's name.
class ReportCommandTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Set in initTestCase and then passed to every run of the tool, so all tests share one
    // database.
    QString m_database;

    datatest::CliRun cli(const QStringList& args) { return datatest::runCli(m_dir.path(), m_database, args); }

private Q_SLOTS:
    // Qt Test runs this once before the other tests and skips them if it fails. The member
    // inserted here is the one later asked for with --member 7, and its name has to match the one
    // put in the selection.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_database = m_dir.filePath(QStringLiteral("oribel.sqlite"));
        LocalBackend backend(m_database);
        QueryRequest req;
        req.table = QStringLiteral("members");
        req.kind = QueryKind::Insert;
        req.values = QJsonObject{{"id", "7"},
                                 {"full_name", "أحمد العلوي"},
                                 {"join_date", "2024-01-01"},
                                 {"balance", 10},
                                 {"created_at", "2024-01-01T10:00:00.000"}};
        backend.executeNow(req);
    }

    void helpListsEveryTypeWithItsOptions() {
        const auto r = cli({QStringLiteral("--help")});
        QCOMPARE(r.exitCode, 0);
        // List equality also fails on a different order or on a surplus line.
        QCOMPARE(sectionAt(r.out, kHelpHeading), typesSection());
        QVERIFY2(r.out.contains(QStringLiteral("TYPE: ") + reportCliNames().join(QStringLiteral(", "))),
                 qPrintable(r.out));
    }

    void readmeListsTheSameTypes() {
        // ORIBEL_SOURCE_DIR has to be a string literal, because it is joined with the file name at
        // compile time.
        QFile readme(QStringLiteral(ORIBEL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        QCOMPARE(sectionAt(QString::fromUtf8(readme.readAll()), kHelpHeading), typesSection());
    }

    // Without options each type refuses for the first input it needs, or runs.
    void eachTypeAsksForWhatItReads_data() {
        QTest::addColumn<int>("type");
        // One data row for each entry of the table, named after its command-line name.
        for (const auto& t : reportTypes())
            QTest::newRow(qPrintable(t.cliName)) << int(t.type);
    }
    void eachTypeAsksForWhatItReads() {
        QFETCH(int, type);
        const ReportTypeInfo& info = *reportTypeInfo(type);
        const auto bare = cli({QStringLiteral("report"), info.cliName, QStringLiteral("--json")});
        // The order of the branches mirrors the order in which the tool complains: a type that
        // needs both a year and a member is expected to name --year first. A type that needs
        // neither must run with no further options.
        if (info.needs(ReportInput::Year)) {
            QCOMPARE(bare.exitCode, 2);
            QVERIFY2(bare.err.contains(QStringLiteral("--year")), qPrintable(bare.err));
        } else if (info.needs(ReportInput::Member)) {
            QCOMPARE(bare.exitCode, 2);
            QVERIFY2(bare.err.contains(QStringLiteral("needs --member")), qPrintable(bare.err));
        } else {
            QCOMPARE(bare.exitCode, 0);
        }
        // With the year supplied, the missing member is the next complaint; the bare run above
        // could not reach it for these types.
        if (info.needs(ReportInput::Year) && info.needs(ReportInput::Member)) {
            const auto noMember = cli({QStringLiteral("report"), info.cliName, QStringLiteral("--year"),
                                       QStringLiteral("2025"), QStringLiteral("--json")});
            QCOMPARE(noMember.exitCode, 2);
            QVERIFY2(noMember.err.contains(QStringLiteral("needs --member")), qPrintable(noMember.err));
        }

        // Given everything, the document carries the table's file name.
        QStringList args{QStringLiteral("report"), info.cliName, QStringLiteral("--json")};
        // Filled in step with the arguments, so that the name built from it describes the same
        // report as the one the tool is asked for.
        ReportSelection selection;
        selection.type = type;
        selection.year = 2025;
        selection.month = 5;
        if (info.needs(ReportInput::Year))
            args << QStringLiteral("--year") << QStringLiteral("2025");
        if (info.needs(ReportInput::Month))
            args << QStringLiteral("--month") << QStringLiteral("5");
        if (info.needs(ReportInput::Member)) {
            args << QStringLiteral("--member") << QStringLiteral("7");
            selection.memberId = QStringLiteral("7");
            selection.memberName = QStringLiteral("أحمد العلوي");
        }
        const auto full = cli(args);
        QCOMPARE(full.exitCode, 0);
        const QJsonObject document = QJsonDocument::fromJson(full.out.toUtf8()).object();
        // A file name containing a brace is a pattern, so the expected name comes from ReportFrame
        // for the same selection. Other file names are compared as they stand.
        if (info.fileName.contains(QStringLiteral("{")))
            QCOMPARE(document.value(QStringLiteral("name")).toString(),
                     ReportFrame::_getReportName(selection));
        else
            QCOMPARE(document.value(QStringLiteral("name")).toString(), info.fileName);
    }
};

ORIBEL_TEST(ReportCommandTest)
#include "report_command_test.moc"
