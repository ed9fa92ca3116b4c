/*
 * Checks two Arabic texts that depend on exact rules: an amount of money written in words and a
 * Gregorian date written in the Hijri calendar. Each table gives an input and its full expected
 * text, which is compared as a whole, so a wrong case ending or month name fails. The last tests
 * follow the Hijri adjustment from what a user types, through the stored settings, to the range of
 * -2 to +2 days that they accept.
 */
#include "models/settings.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "utils/amount_words.h"
#include "utils/hijri_date.h"

#include <QTest>

class AmountWordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The number agreement of Arabic: 1 and 2 after the noun or as its dual, 3-10
    // with the plural, 11-99 with the accusative singular, round hundreds,
    // thousands and millions with the genitive singular, 200 and 2000 in construct.
    void agreement_data() {
        QTest::addColumn<Money>("amount");
        QTest::addColumn<QString>("words");
        // The Arabic text is given as UTF-8 bytes, so it is decoded explicitly before it goes into
        // the table.
        const auto row = [](const char* name, Money amount, const char* words) {
            QTest::newRow(name) << amount << QString::fromUtf8(words);
        };
        // Below one dirham only the centimes are named, without "zero dirhams" in front.
        row("0.50", 0.5_dh, "خمسون سنتيما");
        row("1", 1_dh, "درهم واحد");
        row("2", 2_dh, "درهمان");
        row("3", 3_dh, "ثلاثة دراهم");
        row("10", 10_dh, "عشرة دراهم");
        row("11", 11_dh, "أحد عشر درهما");
        row("12", 12_dh, "اثنا عشر درهما");
        row("20", 20_dh, "عشرون درهما");
        row("21", 21_dh, "واحد وعشرون درهما");
        row("100", 100_dh, "مائة درهم");
        row("101", 101_dh, "مائة وواحد درهم");
        row("102", 102_dh, "مائة واثنان درهم");
        row("200", 200_dh, "مائتا درهم");
        // The last part of the number decides the form of the noun: 99 asks for the accusative
        // singular, although the number begins with hundreds.
        row("999", 999_dh, "تسعمائة وتسعة وتسعون درهما");
        row("1000", 1000_dh, "ألف درهم");
        row("2000", 2000_dh, "ألفا درهم");
        row("3000", 3000_dh, "ثلاثة آلاف درهم");
        row("11000", 11000_dh, "أحد عشر ألف درهم");
        row("1000000", 1000000_dh, "مليون درهم");
        // Dirhams and centimes agree separately: a round million takes the singular and ten
        // centimes take the plural.
        row("1000000.10", 1000000.1_dh, "مليون درهم وعشرة سنتيمات");
        row("120.50", 120.5_dh, "مائة وعشرون درهما وخمسون سنتيما");
        // Zero is the one amount for which the number zero is written out.
        row("0", 0_dh, "صفر درهم");
        row("0.01", 0.01_dh, "سنتيم واحد");
        row("0.02", 0.02_dh, "سنتيمان");
        row("0.15", 0.15_dh, "خمسة عشر سنتيما");
        row("250", 250_dh, "مائتان وخمسون درهما");
        // "Two thousand" keeps its final letter here because another number follows. In the row
        // for 2000 it stands directly before the noun and loses it.
        row("2500", 2500_dh, "ألفان وخمسمائة درهم");
        // The word for thousand changes too: it takes the accusative ending when more follows,
        // unlike in the row for 11000.
        row("13050", 13050_dh, "ثلاثة عشر ألفا وخمسون درهما");
        row("103", 103_dh, "مائة وثلاثة دراهم");
        row("300000", 300000_dh, "ثلاثمائة ألف درهم");
        row("2000000", 2000000_dh, "مليونا درهم");
        row("5000000", 5000000_dh, "خمسة ملايين درهم");
    }
    void agreement() {
        QFETCH(Money, amount);
        QFETCH(QString, words);
        QCOMPARE(amountInArabicWords(amount), words);
    }
};

class HijriDateTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Dates of the arithmetical calendar (checked against an independent
    // computation), the adjustment and its bounds.
    void knownDates_data() {
        QTest::addColumn<QDate>("gregorian");
        QTest::addColumn<int>("adjustment");
        QTest::addColumn<QString>("hijri");
        const auto row = [](const char* name, QDate date, int adjustment, const char* text) {
            QTest::newRow(name) << date << adjustment << QString::fromUtf8(text);
        };
        row("18 Dec 2026", QDate(2026, 12, 18), 0, "8 رجب 1448 هـ");
        // This row and the next are consecutive days on either side of a Gregorian new year, and
        // the Hijri day must also move by exactly one.
        row("1 Jan 2000", QDate(2000, 1, 1), 0, "24 رمضان 1420 هـ");
        row("31 Dec 1999", QDate(1999, 12, 31), 0, "23 رمضان 1420 هـ");
        row("1 Mar 2025: first of Ramadan", QDate(2025, 3, 1), 0, "1 رمضان 1446 هـ");
        // The adjustment counts in days and can cross a month: one day before 1 Ramadan is 29
        // Shaban.
        row("sighted a day later", QDate(2025, 3, 1), -1, "29 شعبان 1446 هـ");
        row("11 Mar 2024", QDate(2024, 3, 11), 0, "1 رمضان 1445 هـ");
        row("28 Jun 2023", QDate(2023, 6, 28), 0, "9 ذو الحجة 1444 هـ");
        row("1 Jan 2030", QDate(2030, 1, 1), 0, "25 شعبان 1451 هـ");
        row("plus two", QDate(2026, 12, 18), 2, "10 رجب 1448 هـ");
        // An adjustment of 5 gives the same date as 2, so the conversion itself limits the value.
        row("beyond two is two", QDate(2026, 12, 18), 5, "10 رجب 1448 هـ");
        row("minus two", QDate(2026, 12, 18), -2, "6 رجب 1448 هـ");
    }
    void knownDates() {
        QFETCH(QDate, gregorian);
        QFETCH(int, adjustment);
        QFETCH(QString, hijri);
        QCOMPARE(HijriDate::fromGregorian(gregorian, adjustment).text(), hijri);
    }

    // A default QDate is invalid, and it gives an empty text instead of an invented date.
    void invalidDateHasNoText() { QVERIFY(HijriDate::fromGregorian(QDate()).text().isEmpty()); }

    // What a treasurer types in the settings: nullopt is refused with a message.
    void typedAdjustment_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("days"); // -99: refused
        const auto row = [](const char* typed, int days) {
            QTest::newRow(typed) << QString::fromUtf8(typed) << days;
        };
        row("", 0);
        row(" 1 ", 1);
        row("+2", 2);
        row("-2", -2);
        row("\u2212"
            "1",
            -1);          // a typographic minus
        row("\u0662", 2); // Arabic-Indic two
        // An ASCII minus together with an Arabic-Indic digit is accepted as well.
        row("-\u0661", -1);
        row("3", -99);
        row("-3", -99);
        row("1.5", -99);
        row("abc", -99);
        row("--1", -99);
        row("12", -99);
    }
    void typedAdjustment() {
        QFETCH(QString, typed);
        QFETCH(int, days);
        const std::optional<int> parsed = AppSettings::parseHijriAdjustment(typed);
        // A refused text gives nullopt, shown as -99, which no accepted value from -2 to 2 can
        // equal.
        QCOMPARE(parsed.value_or(-99), days);
    }

    // Stored adjustments outside -2..+2 are not a calendar's error: read as none.
    void storedAdjustment() {
        QCOMPARE(AppSettings::fromJson({{"hijri_adjustment", 1}}).hijriAdjustment, 1);
        QCOMPARE(AppSettings::fromJson({{"hijri_adjustment", -2}}).hijriAdjustment, -2);
        // A stored 7 becomes 0, not 2: the settings drop a value outside the range, whereas the
        // date conversion limits it.
        QCOMPARE(AppSettings::fromJson({{"hijri_adjustment", 7}}).hijriAdjustment, 0);
        QCOMPARE(AppSettings::fromJson({}).hijriAdjustment, 0);
        // Writes and reads the settings once, so that the key and the sign must agree in both
        // directions.
        AppSettings saved;
        saved.hijriAdjustment = -1;
        QCOMPARE(AppSettings::fromJson(saved.toJson()).hijriAdjustment, -1);
    }
};

ORIBEL_TEST(AmountWordsTest)
ORIBEL_TEST(HijriDateTest)
#include "arabic_words_dates_test.moc"
