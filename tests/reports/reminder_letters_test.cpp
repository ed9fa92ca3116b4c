/*
 * Prints reminder letters and checks them as somebody holding the pages would. Members and
 * payments are stored first, reminderLetters turns them into a document, ReportPainter paints it,
 * and pageText hands the bytes to the external program pdftotext to get one page's text back. That
 * program must be found on the machine's path. When something fails on the way, pageText returns a
 * text in angle brackets, which then shows up in the message of the failing check.
 */
#include "report_test_data.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// One page's text as a PDF reader copies it, direction marks removed.
QString pageText(const QByteArray& pdf, int page) {
    // The directory and the file in it vanish when this function returns, so pdftotext has to be
    // done by then; waitForFinished sees to that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("letters.pdf"));
    QFile file(path);
    // A short write counts as a failure, or pdftotext would be given a cut-off PDF.
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return QStringLiteral("<could not write the PDF>");
    // Closing flushes the buffered bytes before another process opens the file.
    file.close();
    QProcess process;
    // The same number for -f and -l limits the output to one page, counted from 1; the last "-"
    // sends the text to standard output.
    process.start(QStringLiteral("pdftotext"),
                  {QStringLiteral("-enc"), QStringLiteral("UTF-8"), QStringLiteral("-f"),
                   QString::number(page), QStringLiteral("-l"), QString::number(page), path,
                   QStringLiteral("-")});
    // Also false when the program could not be started at all, so a missing pdftotext ends here.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("<pdftotext failed>");
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    // These are the right-to-left and left-to-right marks. Left between the letters they would
    // keep contains() from finding the plain text.
    text.remove(QChar(0x200F)).remove(QChar(0x200E));
    return text;
}

} // namespace

// Printed reminders: a page for each member in arrears, with the name as
// written, the months and the amount owed, and the date in both calendars.
class ReminderLettersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onePagePerMemberInArrears() {
        testsupport::LocalFixture fixture; // 2025-06-15
        ReportTestData data(fixture);
        // With the fixture's clock in June 2025, arrears run from March to June: four months at
        // 100 each.
        fixture.insertRow(QStringLiteral("settings"), {{"id", "main"},
                                                       {"annual_fee", 100},
                                                       {"arrears_start", "2025-03"},
                                                       {"association_name", "جمعية المسجد"}});
        const QString paid = data.member(QStringLiteral("علي"));
        const QString part = data.member(QStringLiteral("سعيد الأمين"));
        // No payments at all, so 4 * 100 = 400.00 is owed.
        data.member(QStringLiteral("John Smith"));
        for (int month = 3; month <= 6; ++month)
            data.payment(paid, 2025, month, 100);
        for (int month = 3; month <= 5; ++month)
            data.payment(part, 2025, month, 100);
        // June is paid in part: 100 - 40 leaves 60.00, enough to earn a letter.
        data.payment(part, 2025, 6, 40);

        ReportGenerator generator(SupabaseService::client());
        const ReportDocument doc = await(generator.reminderLetters());
        const ReportPdf pdf = ReportPainter::paint(doc);
        // Three members are stored, but the one who paid all four months gets no page.
        QCOMPARE(pdf.pageCount(), 2);

        // Name order: the Latin name first, as the members list orders them.
        const QString first = pageText(pdf.bytes, 1);
        const QString second = pageText(pdf.bytes, 2);
        QVERIFY2(first.contains(QStringLiteral("John Smith")), qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral("400.00")), qPrintable(first));
        QVERIFY2(first.contains(QStringLiteral("03/2025")) && first.contains(QStringLiteral("06/2025")),
                 qPrintable(first));
        QVERIFY2(second.contains(QStringLiteral("سعيد الأمين")), qPrintable(second)); // hamza kept
        QVERIFY2(second.contains(QStringLiteral("60.00")), qPrintable(second));
        // A page must carry nothing of the other member's letter.
        QVERIFY2(!second.contains(QStringLiteral("John")), qPrintable(second));
        for (const QString& page : {first, second}) {
            QVERIFY2(page.contains(QStringLiteral("15/06/2025")), qPrintable(page));
            QVERIFY2(page.contains(QStringLiteral("1446")), qPrintable(page)); // the Hijri year
            QVERIFY2(page.contains(QStringLiteral("جمعية المسجد")), qPrintable(page));
        }
        // The space after the name keeps longer words that begin with the same letters from
        // matching.
        QVERIFY(!doc.texts().join(QLatin1Char(' ')).contains(QStringLiteral("علي ")));
    }

    void nobodyOwesIsOnePageSayingSo() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        // Arrears begin in the current month, so the single June payment below settles everything.
        fixture.insertRow(QStringLiteral("settings"), {{"id", "main"}, {"arrears_start", "2025-06"}});
        data.payment(data.member(QStringLiteral("علي")), 2025, 6, 100);
        ReportGenerator generator(SupabaseService::client());
        const ReportPdf pdf = ReportPainter::paint(await(generator.reminderLetters()));
        QCOMPARE(pdf.pageCount(), 1);
        // Reads the texts the painter recorded for the page, so this case does not need pdftotext.
        QVERIFY(pdf.pageTexts.front().join(QLatin1Char(' ')).contains(QStringLiteral("لا يوجد منخرطون")));
    }
};

ORIBEL_TEST(ReminderLettersTest)
#include "reminder_letters_test.moc"
