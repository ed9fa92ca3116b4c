/*
 * Checks that the text of a finished report PDF can be copied out as ordinary Arabic letters,
 * names and figures. The report tests fill a LocalFixture, build a document with ReportGenerator,
 * turn it into bytes with ReportPainter::toPdf and run pdftotext or pdfinfo on them through
 * extractedText. Each creates its fixture before it asks for the service client. The last two
 * tests work on PdfTextLayer alone, with single characters and with bytes whose layout it cannot
 * follow.
 */
#include "report_test_data.h"
#include "reports/pdf_text_layer.h"
#include "reports/report_painter.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

// What a PDF reader copies out of the file, without the direction marks it adds.
QString extractedText(const QByteArray& pdf, const QString& tool = QStringLiteral("pdftotext")) {
    // The directory is removed when the function returns, by which time the tool is done with the
    // file. Failures come back as marker text, because QVERIFY can only leave a function that
    // returns void.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(pdf) != pdf.size())
        return QStringLiteral("<could not write the PDF>");
    // Closing writes out what QFile still buffers; the tool could otherwise read a short file.
    file.close();
    QProcess process;
    // pdftotext needs the final "-" to write to standard output, while pdfinfo prints there by
    // itself and takes only the input file.
    process.start(tool, tool == QLatin1String("pdfinfo")
                            ? QStringList{QStringLiteral("-enc"), "UTF-8", path}
                            : QStringList{QStringLiteral("-enc"), "UTF-8", path, "-"});
    // waitForFinished also returns false when the tool could not be started, so a machine without
    // it fails the test with the tool's name in the message.
    if (!process.waitForFinished(60000) || process.exitCode() != 0)
        return QStringLiteral("<%1 failed>").arg(tool);
    QString text = QString::fromUtf8(process.readAllStandardOutput());
    // These are the direction marks, embeddings, overrides and isolates. They are invisible, but
    // one inside a word would keep contains() from finding it.
    static const QRegularExpression marks(
        QStringLiteral("[\\x{200E}\\x{200F}\\x{202A}-\\x{202E}\\x{2066}-\\x{2069}]"));
    return text.remove(marks);
}

// Looks for the ready-shaped letters of the Arabic Presentation Forms-A and Forms-B blocks. Copied
// text made of them looks right but does not match a search typed in base letters, such as ب
// against U+FE91.
bool hasPresentationForms(const QString& text) {
    for (QChar c : text)
        if ((c.unicode() >= 0xFB50 && c.unicode() <= 0xFDFF) ||
            (c.unicode() >= 0xFE70 && c.unicode() <= 0xFEFF))
            return true;
    return false;
}

} // namespace

class ReportTextLayerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyFigureAndNameCanBeCopied_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QStringList>("expected");
        // The expected words have a bare alef where the seed has a hamza: أحمد is stored and احمد
        // is on the page. Amounts get two decimals and dates get slashes, so 150.5 is expected as
        // 150.50 and 2025-05-03 as 2025/05/03. 350.75 is the sum of the two payments.
        QTest::newRow("member") << int(ReportType::MemberYearly)
                                << QStringList{QStringLiteral("تقرير السيد: احمد العلوي"),
                                               "2025",
                                               "250.75",
                                               "100.00",
                                               "350.75",
                                               "150.50",
                                               "2025/05/03",
                                               "2025/03/09",
                                               QStringLiteral("تم الدفع"),
                                               QStringLiteral("لم يدفع"),
                                               QStringLiteral("ماي")};
        QTest::newRow("monthly") << int(ReportType::Monthly)
                                 << QStringList{QStringLiteral("تقرير شهر ماي"),
                                                "2025",
                                                "250.75",
                                                QStringLiteral("درهم"),
                                                QStringLiteral("احمد العلوي"),
                                                QStringLiteral("فاطمة الزهراء"),
                                                QStringLiteral("الاسم")};
        // 501.25 is the payments of 350.75 plus the balance of 150.50. With the 820.25 of
        // donations and supports it makes 1321.50, and less the expense of 1234.50 it leaves
        // 87.00.
        QTest::newRow("financial") << int(ReportType::Financial)
                                   << QStringList{QStringLiteral("التقرير المالي لسنة"),
                                                  "2025",
                                                  "2024",
                                                  "501.25",
                                                  "500.00",
                                                  "320.25",
                                                  "820.25",
                                                  "1321.50",
                                                  "1234.50",
                                                  "87.00",
                                                  "250.75",
                                                  QStringLiteral("الرصيد النهائي")};
        QTest::newRow("donations") << int(ReportType::Donations)
                                   << QStringList{QStringLiteral("محسن كريم"), "500.00", "2025/02/14",
                                                  QStringLiteral("مجموع المساهمات")};
        QTest::newRow("supports") << int(ReportType::Supports)
                                  << QStringList{QStringLiteral("الجماعة القروية"), "320.25", "2025/04/10",
                                                 QStringLiteral("مجموع الدعم")};
        QTest::newRow("expenses") << int(ReportType::Expenses)
                                  << QStringList{QStringLiteral("فاتورة الكهرباء"), "1234.50", "2025/05/07",
                                                 QStringLiteral("تقرير المصاريف")};
        // 2025/06/15 is in no seeded row. This report is as of today, so the expected date relies
        // on the tests running under a fixed day.
        QTest::newRow("balances") << int(ReportType::Balances)
                                  << QStringList{QStringLiteral("احمد العلوي"), "150.50", "2025/06/15",
                                                 QStringLiteral("مجموع الارصدة")};
        QTest::newRow("arrears") << int(ReportType::Arrears)
                                 << QStringList{QStringLiteral("فاطمة الزهراء"), "400.00", "200.00", "600.00",
                                                QStringLiteral("مجموع المتاخرات"),
                                                QStringLiteral("بداية الدفاتر")};
    }

    void everyFigureAndNameCanBeCopied() {
        QFETCH(int, type);
        QFETCH(QStringList, expected);
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        const QString ahmed = seedReportYear(data);
        ReportGenerator generator(SupabaseService::client());
        const auto doc =
            await(generator.build(ReportSelection{type, 2025, 5, ahmed, QStringLiteral("أحمد العلوي")}));
        QVERIFY(doc);

        // Readers guess word gaps from the glyphs' places; the words and their order count.
        const QString text = extractedText(ReportPainter::toPdf(*doc));
        const QString squeezed = QString(text).remove(QRegularExpression(QStringLiteral("\\s")));
        // The loop takes a copy because remove() changes the string in place. Both sides lose
        // their spaces, so "محسن كريم" is found as "محسنكريم" wherever the reader put its gaps.
        for (QString piece : expected)
            QVERIFY2(squeezed.contains(piece.remove(QLatin1Char(' '))),
                     qPrintable(piece + QStringLiteral(" not in:\n") + text));
        QVERIFY2(!hasPresentationForms(text), qPrintable(text));
        // The association line, word for word.
        QVERIFY(text.contains(QStringLiteral("جمعية اوريبل لتسيير شوون مسجد زيرون")));
    }

    void titleAndAuthorInTheInformation() {
        testsupport::LocalFixture fixture;
        fixture.insertRow(QStringLiteral("settings"), {{"id", "main"}, {"association_name", "جمعية الأمل"}});
        ReportGenerator generator(SupabaseService::client());
        const auto doc = await(generator.build(ReportSelection{int(ReportType::Expenses), 2025, 1, {}, {}}));
        QVERIFY(doc);
        const QString info = extractedText(ReportPainter::toPdf(*doc), QStringLiteral("pdfinfo"));
        // pdfinfo pads its labels to a fixed column, so the run of spaces is part of the match.
        // The author keeps its hamza, unlike the text on the page: the stored name goes into the
        // information as it is.
        QVERIFY2(info.contains(QStringLiteral("Title:           تقرير_المصاريف_2025")), qPrintable(info));
        QVERIFY2(info.contains(QStringLiteral("Author:          جمعية الأمل")), qPrintable(info));
    }

    // Every kind of report prints the stored line under the logo, and an
    // emptied setting prints the default line again.
    void headerLineFromTheSettings() {
        testsupport::LocalFixture fixture;
        fixture.insertRow(QStringLiteral("members"), {{"id", "m1"}, {"full_name", "سعيد"}, {"balance", 20}});
        fixture.insertRow(QStringLiteral("settings"),
                          {{"id", "main"}, {"report_header", "جمعية النور بحي السلام"}});
        // The stored line has no hamza, so it can be searched for as written. The word زيرون
        // belongs to the default line, so its absence shows that the default is replaced and not
        // printed as well.
        for (ReportType type :
             {ReportType::MemberYearly, ReportType::Monthly, ReportType::Financial, ReportType::Donations,
              ReportType::Supports, ReportType::Expenses, ReportType::Balances, ReportType::Arrears}) {
            ReportGenerator generator(SupabaseService::client());
            const auto doc = await(generator.build(
                ReportSelection{int(type), 2025, 3, QStringLiteral("m1"), QStringLiteral("سعيد")}));
            QVERIFY(doc);
            const QString text = extractedText(ReportPainter::toPdf(*doc));
            QVERIFY2(text.contains(QStringLiteral("جمعية النور بحي السلام")), qPrintable(text));
            QVERIFY2(!text.contains(QStringLiteral("زيرون")), qPrintable(text));
        }
    }

    void emptiedHeaderLinePrintsTheDefault() {
        testsupport::LocalFixture fixture;
        // The value is two spaces and not an empty string: a header of blanks alone counts as
        // emptied.
        fixture.insertRow(QStringLiteral("settings"), {{"id", "main"}, {"report_header", "  "}});
        ReportGenerator generator(SupabaseService::client());
        const auto doc = await(generator.build(ReportSelection{int(ReportType::Expenses), 2025, 1, {}, {}}));
        QVERIFY(doc);
        QVERIFY(extractedText(ReportPainter::toPdf(*doc))
                    .contains(QStringLiteral("جمعية اوريبل لتسيير شوون مسجد زيرون")));
        // A line handed over by the screen wins over the stored one.
        ReportGenerator given(SupabaseService::client());
        // Set before build(), because the header line is part of the document that build()
        // returns.
        given.setReportHeader(QStringLiteral("جمعية الفتح"));
        const auto other = await(given.build(ReportSelection{int(ReportType::Balances), 2025, 1, {}, {}}));
        QVERIFY(other);
        QVERIFY(extractedText(ReportPainter::toPdf(*other)).contains(QStringLiteral("جمعية الفتح")));
    }

    void mappedCharacters_data() {
        QTest::addColumn<QString>("mapped");
        QTest::addColumn<QString>("plain");
        QTest::newRow("initial beh") << QStringLiteral("\uFE91") << QStringLiteral("ب");
        QTest::newRow("final teh marbuta") << QStringLiteral("\uFE94") << QStringLiteral("ة");
        // Ligatures in drawing order, which readers reverse with the word.
        QTest::newRow("lam-alef") << QStringLiteral("\uFEFB") << QStringLiteral("ال");
        // U+FEFB above is lam then alef in reading order, and its expected text is alef then lam.
        // In the same way this yeh-noon ligature gives noon then yeh.
        QTest::newRow("yeh-noon") << QStringLiteral("\uFC94") << QStringLiteral("ني");
        QTest::newRow("tab for the space glyph") << QStringLiteral("\t") << QStringLiteral(" ");
        QTest::newRow("base letter") << QStringLiteral("ع") << QStringLiteral("ع");
        QTest::newRow("digit") << QStringLiteral("7") << QStringLiteral("7");
    }

    void mappedCharacters() {
        QFETCH(QString, mapped);
        QTEST(PdfTextLayer::plainText(mapped), "plain");
    }

    void unknownLayoutPassesThrough() {
        // The inputs are no bytes at all, a PDF header without a startxref, and a startxref of
        // 99999 that points past the end of the file. finish() must hand each one back unchanged,
        // without the given text, and must not follow the bad offset.
        for (const QByteArray& bytes : {QByteArray(), QByteArray("%PDF-1.4\nnot really\n"),
                                        QByteArray("%PDF-1.4\nstartxref\n99999\n%%EOF\n")})
            QCOMPARE(PdfTextLayer::finish(bytes, QStringLiteral("جمعية")), bytes);
    }
};

ORIBEL_TEST(ReportTextLayerTest)
#include "report_text_layer_test.moc"
