#include "support/test_registry.h"

#include "utils/clock.h"
#include "utils/formatting.h"
#include "utils/ids.h"

#include <QSet>
#include <QTest>
#include <QTimeZone>

class UtilsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void idsInATightLoopAreDistinctAndThirteenDigits() {
        Clock::setFixed(QDateTime(QDate(2025, 3, 1), QTime(12, 0)));
        QSet<QString> seen;
        for (int i = 0; i < 5000; ++i) {
            const QString id = Ids::next();
            QCOMPARE(id.size(), 13);
            QVERIFY2(!seen.contains(id), qPrintable(id));
            seen.insert(id);
        }
        Clock::reset();
    }

    void numberForms_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("shortForm");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("two");
        QTest::newRow("whole") << 50.0 << "50.0" << "50" << "50.00";
        QTest::newRow("half") << 99.5 << "99.5" << "99.5" << "99.50";
        QTest::newRow("cents") << 250.75 << "250.75" << "250.75" << "250.75";
        QTest::newRow("tenth") << 0.1 << "0.1" << "0.1" << "0.10";
        QTest::newRow("negative") << -50.0 << "-50.0" << "-50" << "-50.00";
        QTest::newRow("large") << 1234567.0 << "1234567.0" << "1234567" << "1234567.00";
    }
    void numberForms() {
        QFETCH(double, value);
        QFETCH(QString, shortForm);
        QFETCH(QString, edit);
        QFETCH(QString, two);
        QCOMPARE(Format::shortDouble(value), shortForm);
        QCOMPARE(Format::editAmount(value), edit);
        QCOMPARE(Format::fixed2(value), two);
    }

    void typedAmounts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value");
        QTest::newRow("western") << "150" << true << 150.0;
        QTest::newRow("decimal") << " 99.5 " << true << 99.5;
        QTest::newRow("arabic-indic") << QString::fromUtf8("١٥٠٫٧٥") << true << 150.75;
        QTest::newRow("persian digits") << QString::fromUtf8("۲۰۰") << true << 200.0;
        QTest::newRow("negative parses") << "-5" << true << -5.0;
        QTest::newRow("letters") << "abc" << false << 0.0;
        QTest::newRow("comma") << "1,5" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
        QTest::newRow("two dots") << "1.2.3" << false << 0.0;
        QTest::newRow("huge") << "99999999999999999999" << false << 0.0;
        QTest::newRow("exponent") << "1e5" << false << 0.0;
    }
    void typedAmounts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, value);
        const auto parsed = Format::parseAmount(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, value);
    }

    void isoForms() {
        const QDateTime local(QDate(2024, 3, 5), QTime(10, 20, 30, 123), Qt::LocalTime);
        QCOMPARE(Format::isoDate(local.date()), QString("2024-03-05"));
        QCOMPARE(Format::isoLocalTimestamp(local), QString("2024-03-05T10:20:30.123"));
        QVERIFY(Format::isoUtcTimestamp(local).endsWith('Z'));
        QCOMPARE(Format::parseIsoDateTime(Format::isoUtcTimestamp(local)), local);
        QCOMPARE(Format::parseIsoDateTime("2024-03-05T10:20:30.123"), local);
        QCOMPARE(Format::parseIsoDateTime("2024-03-05T09:00:00+00:00").toMSecsSinceEpoch(),
                 QDateTime(QDate(2024, 3, 5), QTime(9, 0), QTimeZone::utc()).toMSecsSinceEpoch());
        QVERIFY(!Format::parseIsoDateTime("not a date").isValid());
    }
};

ORIBEL_TEST(UtilsTest)
#include "utils_test.moc"
