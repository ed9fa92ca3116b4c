/*
 * Tests what the reports have in common: letter normalising, document names, the summary box, the
 * page header, the logo and the list of report types. Most cases call static helpers of
 * ReportFrame with literal values and need no data. The logo cases fetch pictures from files and
 * from LogoServer, a small HTTP server living in the test's own thread, so its replies depend on
 * the event loop running while the test awaits. One case goes through a whole generated report to
 * see the settings' logo arrive in the header.
 */
#include "report_test_data.h"
#include "reports/report_frame.h"
#include "reports/report_logo.h"
#include "reports/report_types.h"
#include "services/supabase_service.h"
#include "support/test_registry.h"

#include <QBuffer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using testsupport::await;

namespace {

QByteArray pngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    // The buffer writes straight into bytes, so the PNG is made without a file.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Answers GET /logo.png with a small image and anything else with 404.
class LogoServer : public QObject {
public:
    LogoServer() {
        // No port is given, so the system picks a free one and parallel runs do not collide; url()
        // asks the server for the number.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Takes all waiting connections, as several may have queued up by the time the signal
            // is handled.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // The socket is also the context object, so this connection ends with it and the
                // lambda cannot run on a deleted socket.
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray request = socket->readAll();
                    // The space after the path ends the match, so "/logo.png2" would get the 404.
                    const bool found = request.startsWith("GET /logo.png ");
                    const QByteArray body = found ? pngBytes(40, 20) : QByteArray("not found");
                    // Content-Length is taken from the body actually sent; a wrong number would
                    // leave the client waiting or cut the picture short.
                    socket->write((found ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                                  QByteArray("Content-Length: ") + QByteArray::number(body.size()) +
                                  "\r\nConnection: close\r\n\r\n" + body);
                    // Closes only after the pending bytes are written, so the reply is not lost.
                    socket->disconnectFromHost();
                });
                // Sockets are released once their connection is over, and not only when the server
                // goes.
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path);
    }

private:
    QTcpServer m_server;
};

} // namespace

class ReportFrameTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalisesLetters_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("hamza above") << QStringLiteral("أحمد") << QStringLiteral("احمد");
        QTest::newRow("hamza below") << QStringLiteral("إبراهيم") << QStringLiteral("ابراهيم");
        QTest::newRow("madda") << QStringLiteral("آمنة") << QStringLiteral("امنة");
        QTest::newRow("waw hamza") << QStringLiteral("مؤمن") << QStringLiteral("مومن");
        QTest::newRow("yeh hamza") << QStringLiteral("هيئة") << QStringLiteral("هيية");
        QTest::newRow("label") << QStringLiteral("تقرير الأرصدة") << QStringLiteral("تقرير الارصدة");
        // Each of these is a single character for lam with alef, three of them with a hamza or
        // madda. All become the two plain letters.
        QTest::newRow("lam-alef ligatures")
            << QStringLiteral("\uFEFB \uFEF7 \uFEF9 \uFEF5") << QStringLiteral("لا لا لا لا");
        // A combining hamza, above or below, becomes an alef of its own: beh and mark, twice, give
        // four letters.
        QTest::newRow("combining hamza") << QStringLiteral("ب\u0654ب\u0655") << QStringLiteral("بابا");
        // Teh marbuta and alef maksura look like candidates but must stay, as must Latin letters,
        // digits and points.
        QTest::newRow("others untouched")
            << QStringLiteral("Omar 12.50 درهم - ة ى") << QStringLiteral("Omar 12.50 درهم - ة ى");
    }

    void normalisesLetters() {
        QFETCH(QString, text);
        QTEST(ReportFrame::_fixArabicText(text), "expected");
    }

    void reportNames_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("month");
        QTest::addColumn<QString>("memberName");
        QTest::addColumn<QString>("expected");
        // The member's name keeps its hamza in the document name; letter normalising is for the
        // printed page.
        QTest::newRow("member") << 0 << 1 << QStringLiteral("أحمد العلوي")
                                << QStringLiteral("تقرير_أحمد العلوي_2025");
        // Without a name a general word for a member takes its place, so the name has no gap.
        QTest::newRow("no member") << 0 << 1 << QString() << QStringLiteral("تقرير_منخرط_2025");
        QTest::newRow("monthly May") << 1 << 5 << QString() << QStringLiteral("تقرير_ماي_2025");
        QTest::newRow("monthly April") << 1 << 4 << QString() << QStringLiteral("تقرير_ابريل_2025");
        QTest::newRow("financial") << 2 << 1 << QString() << QStringLiteral("التقرير_المالي_2025");
        QTest::newRow("donations") << 3 << 1 << QString() << QStringLiteral("تقرير_المساهمات_2025");
        QTest::newRow("supports") << 4 << 1 << QString() << QStringLiteral("تقرير_الدعم_2025");
        QTest::newRow("expenses") << 5 << 1 << QString() << QStringLiteral("تقرير_المصاريف_2025");
        // Balances and arrears have no year in their names, although the selection carries 2025.
        QTest::newRow("balances") << 6 << 1 << QString() << QStringLiteral("تقرير_الأرصدة");
        QTest::newRow("arrears") << 7 << 1 << QString() << QStringLiteral("تقرير_المتأخرات");
        // The listed types are 0 to 7, so 8 shows what an unknown type falls back to.
        QTest::newRow("other") << 8 << 1 << QString() << QStringLiteral("تقرير");
    }

    void reportNames() {
        QFETCH(int, type);
        QFETCH(int, month);
        QFETCH(QString, memberName);
        // Without a name the id is left empty too, which makes "no member" a selection with nobody
        // in it.
        ReportSelection s{type, 2025, month, memberName.isEmpty() ? QString() : QStringLiteral("42"),
                          memberName};
        QTEST(ReportFrame::_getReportName(s), "expected");
        // The monthly report of May 2025 is shared as this file.
        if (type == 1 && month == 5)
            QCOMPARE(ReportFrame::_getReportName(s) + ".pdf",
                     QStringLiteral("تقرير_") + QStringLiteral("ماي") + "_" + "2025" + ".pdf");
    }

    // A document's name names what its report reads, and nothing else; a member's
    // name is written as it is, even when it looks like a pattern.
    void fileNamesNameWhatTheReportReads() {
        for (const auto& t : reportTypes()) {
            // Works in both directions: a placeholder without its input fails, and so does an
            // input that the name does not show.
            QCOMPARE(t.fileName.contains(QStringLiteral("{year}")), t.needs(ReportInput::Year));
            QCOMPARE(t.fileName.contains(QStringLiteral("{month}")), t.needs(ReportInput::Month));
            QCOMPARE(t.fileName.contains(QStringLiteral("{member}")), t.needs(ReportInput::Member));
            // A name made of placeholders. If the member were filled in before year and month, it
            // would turn into "2025" and a month's name.
            ReportSelection s{int(t.type), 2025, 5, QStringLiteral("1"), QStringLiteral("{year} {month}")};
            const QString name = ReportFrame::_getReportName(s);
            // A brace left over means an unfilled placeholder, except where the member's name
            // brought it in.
            QVERIFY2(!name.contains(QStringLiteral("{")) || t.needs(ReportInput::Member), qPrintable(name));
            if (t.needs(ReportInput::Member))
                QVERIFY(name.contains(QStringLiteral("{year} {month}")));
        }
    }

    void summaryBoxColours() {
        const ReportBlock box = ReportFrame::_buildSummaryBoxCompact(
            QStringLiteral("مجموع الأرصدة"), QStringLiteral("10.00 درهم"), QColor("#9C27B0"), true);
        // The border keeps the hue at 0.8 times the lightness (0.4196 -> 0.3357).
        const QColor base("#9C27B0");
        // Colours are rounded on the way, so the lightness may differ by less than one step of an
        // 8-bit channel, 1/255 or about 0.0039.
        QVERIFY(qAbs(box.border.toHsl().lightnessF() - base.toHsl().lightnessF() * 0.8) < 0.003);
        QCOMPARE(box.border.toHsl().hslHue(), base.toHsl().hslHue());
        // Each channel 85 % of the way to white: 156 -> 240.15, 39 -> 222.6, 176 -> 243.15.
        QCOMPARE(reportColorName(box.fill), QStringLiteral("#F0DFF3"));
        QCOMPARE(box.radius, 6.0);
        QCOMPARE(box.padding, QMarginsF(20, 10, 20, 10));
        // The label went in with a hamza on the alef and comes out without it, so the box
        // normalises its texts itself.
        QCOMPARE(box.find("summaryLabel")->text, QStringLiteral("مجموع الارصدة"));
        QCOMPARE(box.find("summaryLabel")->size, 11.0);
        QCOMPARE(box.find("summaryValue")->size, 13.0);
        QCOMPARE(reportColorName(box.find("summaryValue")->color), QStringLiteral("#9C27B0"));
        // Black moves 85 % of the way to white: 0.85 * 255 = 216.75, rounded to 217 or D9. White
        // at 0.8 of its lightness is 204, or CC.
        QCOMPARE(reportColorName(ReportFrame::lighten(Qt::black)), QStringLiteral("#D9D9D9"));
        QCOMPARE(reportColorName(ReportFrame::darken(Qt::white)), QStringLiteral("#CCCCCC"));
    }

    void headerWithoutLogoStartsWithTheAssociation() {
        // A null image stands for "no logo" and must not leave an empty block in front of the
        // name.
        const ReportBlock header =
            ReportFrame::_buildReportHeader(QImage(), QStringLiteral("تقرير المساهمات - 2025"));
        QCOMPARE(header.children.front().key, QStringLiteral("association"));
        // The association's name is printed in normalised letters, without hamza on alef or waw.
        QCOMPARE(header.children.front().text, QStringLiteral("جمعية اوريبل لتسيير شوون مسجد زيرون"));
        QVERIFY(header.children.front().bold);
        QCOMPARE(header.children.front().size, 16.0);
        QVERIFY(!header.find("subtitle"));
        QCOMPARE(header.children.back().extent, 10.0);
    }

    void logoSources() {
        LogoServer server;
        QTemporaryDir dir;
        const QString file = dir.filePath("logo.png");
        {
            // The inner braces close the file, so its bytes are on disk before the loader opens
            // it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pngBytes(300, 150));
        }
        // The expected size is the picture's own. An invalid QSize() marks the addresses that must
        // give no logo: empty, blank, missing file, 404, refused connection and a scheme that is
        // not handled. None of them may raise an error.
        const struct {
            QString address;
            QSize size;
        } cases[] = {
            {QString(), QSize()},
            {QStringLiteral("   "), QSize()},
            {QUrl::fromLocalFile(file).toString(), QSize(300, 150)},
            {QUrl::fromLocalFile(dir.filePath("none.png")).toString(), QSize()},
            {server.url("logo.png"), QSize(40, 20)},
            {server.url("missing.png"), QSize()},
            {QStringLiteral("http://127.0.0.1:1/logo.png"), QSize()},
            {QStringLiteral("ftp://127.0.0.1/logo.png"), QSize()},
        };
        for (const auto& c : cases) {
            const QImage logo = await(ReportLogo::_loadLogo(c.address));
            // A null image reports 0 x 0 while QSize() is -1 x -1, so the two are not equal and
            // the no-logo cases need the second test.
            QVERIFY2(logo.size() == c.size || (c.size.isEmpty() && logo.isNull()), qPrintable(c.address));
        }
    }

    void reportHeaderShowsTheSettingsLogo() {
        testsupport::LocalFixture fixture;
        ReportTestData data(fixture);
        LogoServer server;
        data.logoUrl(server.url("logo.png"));
        ReportGenerator generator(SupabaseService::client());
        const ReportDocument withLogo = await(generator.balancesReport());
        QVERIFY(withLogo.find("logo"));
        // The limit is larger than the 40 x 20 picture served here; it belongs to the block and
        // not to the image.
        QCOMPARE(withLogo.find("logo")->maxSize, QSizeF(120, 120));

        // An address set on the generator takes the place of the one in the settings, which would
        // still load.
        generator.setLogoUrl(server.url("missing.png"));
        const ReportDocument without = await(generator.balancesReport());
        QVERIFY(!without.find("logo"));
        QCOMPARE(without.header.front().children.front().key, QStringLiteral("association"));
    }

    void typesInScreenOrder() {
        QStringList titles;
        for (const auto& t : reportTypes())
            titles.append(t.title);
        // The order matters as well as the texts: it is that of the type numbers 0 to 7 used in
        // reportNames.
        QCOMPARE(titles, QStringList({QStringLiteral("تقرير للمنخرط"), QStringLiteral("تقرير شهري للجميع"),
                                      QStringLiteral("تقرير مالي سنوي"), QStringLiteral("تقرير المساهمات"),
                                      QStringLiteral("تقرير الدعم"), QStringLiteral("تقرير المصاريف"),
                                      QStringLiteral("تقرير الأرصدة"), QStringLiteral("تقرير المتأخرات")}));
        QCOMPARE(ReportFrame::monthNames().size(), 12);
        // Months count from 1, so 5 is May, and October is spelled without its hamza.
        QCOMPARE(ReportFrame::monthName(5), QStringLiteral("ماي"));
        QCOMPARE(ReportFrame::monthName(10), QStringLiteral("اكتوبر"));
    }
};

ORIBEL_TEST(ReportFrameTest)
#include "report_frame_test.moc"
