#include "support/test_money.h"
#include "support/test_registry.h"

#include <QJsonValue>
#include <QTest>
#include <QVariant>

class MoneyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textForms_data() {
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
        QTest::newRow("zero") << 0_dh << "0.0"
                              << "0"
                              << "0.00"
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
    void textForms() {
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

    // Stored values are rounded to the nearest cent once; numbers and numeric
    // text (a hosted numeric column may come as either) alike.
    void storedValues_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<qint64>("cents");
        QTest::newRow("noise below") << QJsonValue(99.99999999999999) << true << qint64(10000);
        QTest::newRow("noise above") << QJsonValue(0.1 + 0.2) << true << qint64(30);
        QTest::newRow("three top-ups") << QJsonValue(0.1 + 64.1 + 35.8) << true << qint64(10000);
        QTest::newRow("half cent as written") << QJsonValue(1.005) << true << qint64(101);
        QTest::newRow("negative noise") << QJsonValue(-12.339999999999998) << true << qint64(-1234);
        QTest::newRow("whole") << QJsonValue(150) << true << qint64(15000);
        QTest::newRow("text") << QJsonValue(QStringLiteral("64.10")) << true << qint64(6410);
        QTest::newRow("text, spaces and sign") << QJsonValue(QStringLiteral(" -0.5 ")) << true << qint64(-50);
        QTest::newRow("text, exponent") << QJsonValue(QStringLiteral("1.5e2")) << true << qint64(15000);
        QTest::newRow("text, half a cent") << QJsonValue(QStringLiteral("2.675")) << true << qint64(268);
        QTest::newRow("text, no digits") << QJsonValue(QStringLiteral("-.")) << false << qint64(0);
        QTest::newRow("letters") << QJsonValue(QStringLiteral("abc")) << false << qint64(0);
        QTest::newRow("too large") << QJsonValue(QStringLiteral("1e30")) << false << qint64(0);
        QTest::newRow("null") << QJsonValue() << false << qint64(0);
        QTest::newRow("bool") << QJsonValue(true) << false << qint64(0);
    }
    void storedValues() {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, valid);
        QFETCH(qint64, cents);
        const auto money = Money::fromJson(stored);
        QCOMPARE(money.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(money->cents(), cents);
        // Written back as the double nearest the cent value, which reads the same.
        QCOMPARE(Money::fromJson(money->toJson()), money);
        QCOMPARE(Money::fromVariant(QVariant(money->toDouble())), money);
    }

    void rowValuesOfEveryKind() {
        QCOMPARE(Money::fromVariant(QVariant(qint64(42))), 42_dh);
        QCOMPARE(Money::fromVariant(QVariant(99.99999999999999)), 100_dh);
        QCOMPARE(Money::fromVariant(QVariant(QStringLiteral("7.25"))), 7.25_dh);
        QCOMPARE(Money::fromVariant(QVariant()), std::nullopt);
    }

    // The sums whose floating-point result lands off a cent are exact in cents.
    void arithmeticIsExact() {
        Money year;
        for (int i = 0; i < 1000; ++i)
            year += 0.1_dh;
        QCOMPARE(year, 100_dh);
        QCOMPARE(year.fixed2(), QStringLiteral("100.00"));
        QVERIFY(0.1_dh + 64.1_dh + 35.8_dh >= 100_dh);
        QCOMPARE(0.1_dh + 0.2_dh, 0.3_dh);
        QCOMPARE(100_dh - 64.1_dh, 35.9_dh);
        QVERIFY(-0.01_dh < Money());
        QVERIFY((35.8_dh - 35.8_dh).isZero());
        QVERIFY((0.01_dh).isPositive());
        QVERIFY((-0.01_dh).isNegative());
    }
};

ORIBEL_TEST(MoneyTest)
#include "money_test.moc"
