#include "support/test_money.h"
#include "support/test_registry.h"

#include "utils/clock.h"
#include "utils/formatting.h"
#include "utils/ids.h"

#include <QJsonValue>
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
        QTest::addColumn<Money>("value");
        QTest::addColumn<QString>("shortForm");
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("two");
        QTest::addColumn<QString>("whole");
        QTest::newRow("whole") << 50_dh << "50.0"
                               << "50"
                               << "50.00"
                               << "50";
        QTest::newRow("half") << 99.5_dh << "99.5"
                              << "99.5"
                              << "99.50"
                              << "100";
        QTest::newRow("cents") << 250.75_dh << "250.75"
                               << "250.75"
                               << "250.75"
                               << "251";
        QTest::newRow("tenth") << 0.1_dh << "0.1"
                               << "0.1"
                               << "0.10"
                               << "0";
        QTest::newRow("one cent") << 0.01_dh << "0.01"
                                  << "0.01"
                                  << "0.01"
                                  << "0";
        QTest::newRow("negative") << -50_dh << "-50.0"
                                  << "-50"
                                  << "-50.00"
                                  << "-50";
        QTest::newRow("negative cents") << -0.05_dh << "-0.05"
                                        << "-0.05"
                                        << "-0.05"
                                        << "0";
        QTest::newRow("negative half") << -1499.5_dh << "-1499.5"
                                       << "-1499.5"
                                       << "-1499.50"
                                       << "-1500";
        QTest::newRow("large") << 1234567_dh << "1234567.0"
                               << "1234567"
                               << "1234567.00"
                               << "1234567";
    }
    void numberForms() {
        QFETCH(Money, value);
        QFETCH(QString, shortForm);
        QFETCH(QString, edit);
        QFETCH(QString, two);
        QFETCH(QString, whole);
        QCOMPARE(value.shortText(), shortForm);
        QCOMPARE(value.editText(), edit);
        QCOMPARE(value.fixed2(), two);
        QCOMPARE(value.fixed0(), whole);
    }

    // Typed text goes straight to cents: no binary fraction on the way.
    void typedAmounts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("cents");
        QTest::newRow("western") << "150" << true << qint64(15000);
        QTest::newRow("decimal") << " 99.5 " << true << qint64(9950);
        QTest::newRow("arabic-indic") << QString::fromUtf8("١٥٠٫٧٥") << true << qint64(15075);
        QTest::newRow("persian digits") << QString::fromUtf8("۲۰۰") << true << qint64(20000);
        QTest::newRow("negative parses") << "-5" << true << qint64(-500);
        QTest::newRow("no exact binary form") << "64.1" << true << qint64(6410);
        QTest::newRow("tenth") << "0.1" << true << qint64(10);
        QTest::newRow("35.8") << "35.8" << true << qint64(3580);
        QTest::newRow("largest") << "999999999999.99" << true << qint64(99999999999999);
        QTest::newRow("leading point") << ".5" << true << qint64(50);
        QTest::newRow("trailing point") << "5." << true << qint64(500);
        QTest::newRow("zeros beyond cents") << "12.500" << true << qint64(1250);
        QTest::newRow("decimal comma") << "50,5" << true << qint64(5050);
        QTest::newRow("decimal comma, two digits") << "50,55" << true << qint64(5055);
        QTest::newRow("arabic digits, comma") << QString::fromUtf8("٥٠,٥") << true << qint64(5050);
        QTest::newRow("thousands comma") << "1,000" << false << qint64(0);
        QTest::newRow("thousands and decimals") << "1,000.50" << false << qint64(0);
        QTest::newRow("arabic thousands separator") << QString::fromUtf8("١٬٠٠٠") << false << qint64(0);
        QTest::newRow("comma, no digits") << "50," << false << qint64(0);
        QTest::newRow("two commas") << "1,5,0" << false << qint64(0);
        QTest::newRow("fraction of a cent") << "1.005" << false << qint64(0);
        QTest::newRow("letters") << "abc" << false << qint64(0);
        QTest::newRow("empty") << "" << false << qint64(0);
        QTest::newRow("point alone") << "." << false << qint64(0);
        QTest::newRow("two dots") << "1.2.3" << false << qint64(0);
        QTest::newRow("huge") << "99999999999999999999" << false << qint64(0);
        QTest::newRow("a thousand billion") << "1000000000000" << false << qint64(0);
        QTest::newRow("exponent") << "1e5" << false << qint64(0);
    }
    void typedAmounts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(qint64, cents);
        const auto parsed = Format::parseAmount(text);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(parsed->cents(), cents);
    }

    // Every refused amount says why after the plain warning.
    void amountWarnings_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("zero") << "0" << QStringLiteral("أكبر من صفر");
        QTest::newRow("negative") << "-5" << QStringLiteral("لا يكون سالباً");
        QTest::newRow("empty") << "  " << QStringLiteral("الخانة فارغة");
        QTest::newRow("letters") << "abc" << QStringLiteral("بالأرقام فقط");
        QTest::newRow("thousands") << "1,000" << QStringLiteral("لا تُكتب فواصل الآلاف");
        QTest::newRow("fraction of a cent") << "2.345" << QStringLiteral("رقمان بعد الفاصلة على الأكثر");
        QTest::newRow("huge") << "10000000000000" << QStringLiteral("أكبر من المعقول");
    }
    void amountWarnings() {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        const QString warning = Format::amountWarning(text);
        QVERIFY(warning.startsWith(QStringLiteral("الرجاء إدخال مبلغ صحيح")));
        if (reason.isEmpty())
            QCOMPARE(warning, QStringLiteral("الرجاء إدخال مبلغ صحيح"));
        else
            QVERIFY2(warning.contains(reason), qPrintable(warning));
    }

    // Stored values are rounded to the nearest cent once; numbers and numeric text alike.
    void storedAmounts_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("cents");
        QTest::newRow("float noise below") << QJsonValue(99.99999999999999) << true << qint64(10000);
        QTest::newRow("float noise above") << QJsonValue(0.30000000000000004) << true << qint64(30);
        QTest::newRow("sum of tenths") << QJsonValue(0.1 + 64.1 + 35.8) << true << qint64(10000);
        QTest::newRow("half cent as written") << QJsonValue(1.005) << true << qint64(101);
        QTest::newRow("negative noise") << QJsonValue(-12.339999999999998) << true << qint64(-1234);
        QTest::newRow("whole") << QJsonValue(150) << true << qint64(15000);
        QTest::newRow("numeric text") << QJsonValue(QStringLiteral("64.10")) << true << qint64(6410);
        QTest::newRow("numeric text, negative") << QJsonValue(QStringLiteral("-0.5")) << true << qint64(-50);
        QTest::newRow("numeric text, exponent")
            << QJsonValue(QStringLiteral("1.5e2")) << true << qint64(15000);
        QTest::newRow("numeric text, many decimals")
            << QJsonValue(QStringLiteral("2.675")) << true << qint64(268);
        QTest::newRow("text") << QJsonValue(QStringLiteral("abc")) << false << qint64(0);
        QTest::newRow("null") << QJsonValue() << false << qint64(0);
        QTest::newRow("bool") << QJsonValue(true) << false << qint64(0);
    }
    void storedAmounts() {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, valid);
        QFETCH(qint64, cents);
        const auto money = Money::fromJson(stored);
        QCOMPARE(money.has_value(), valid);
        if (valid) {
            QCOMPARE(money->cents(), cents);
            // Written back as the double nearest the cent value, which reads the same.
            QCOMPARE(Money::fromJson(money->toJson()), money);
        }
    }

    void arithmeticIsExact() {
        Money sum;
        for (int i = 0; i < 1000; ++i)
            sum += 0.1_dh;
        QCOMPARE(sum, 100_dh);
        QVERIFY(0.1_dh + 64.1_dh + 35.8_dh >= 100_dh);
        QCOMPARE(0.1_dh + 0.2_dh, 0.3_dh);
        QCOMPARE(100_dh - 64.1_dh, 35.9_dh);
        QVERIFY(-0.01_dh < Money());
        QVERIFY((35.8_dh - 35.8_dh).isZero());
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
