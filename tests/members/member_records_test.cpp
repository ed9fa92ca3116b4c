/*
 * Checks how database rows in JSON form become Member and ActivityLog records and how they are
 * written back. No backend is involved: a test starts from a valid row, changes at most one column
 * through with(), and looks at the record or at the exception. Together the cases draw the line
 * between a value that may be absent and one that is wrong: an absent optional value is accepted,
 * while a wrong type or an unreadable date is refused.
 */
#include "models/activity_log.h"
#include "models/member.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QJsonObject>
#include <QTest>

namespace {
// Valid as it stands, so when a test alters one column, that column is the cause of the result.
// The null address and updated_at cover the optional fields.
QJsonObject memberRow() {
    return QJsonObject{
        {"id", "1709647402123"},
        {"full_name", "Ahmed"},
        {"phone", "0600000000"},
        {"address", QJsonValue::Null},
        {"join_date", "2024-03-05"},
        {"balance", 30},
        {"created_at", "2024-03-05T14:03:22.123"},
        {"updated_at", QJsonValue::Null},
    };
}

// Holds the seven columns of an activity row; readsAndWritesUsers counts on that number.
QJsonObject activityRow() {
    return QJsonObject{
        {"id", "1709647402124"},
        {"action_type", "balance_add"},
        {"description", "x"},
        {"amount", 50},
        {"user_id", QJsonValue::Null},
        {"user_name", "Admin"},
        {"created_at", "2024-03-05T14:03:22.123"},
    };
}

// Returns a changed copy, as the row is taken by value. An undefined value removes the column
// altogether, while a JSON null keeps it with null in it; the tests need both cases.
QJsonObject with(QJsonObject row, const QString& key, const QJsonValue& value) {
    if (value.isUndefined())
        row.remove(key);
    else
        row.insert(key, value);
    return row;
}
} // namespace

class MemberRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsRow() {
        const Member m = Member::fromJson(memberRow());
        QCOMPARE(m.id, QStringLiteral("1709647402123"));
        QCOMPARE(m.fullName, QStringLiteral("Ahmed"));
        QCOMPARE(m.phone, std::optional<QString>(QStringLiteral("0600000000")));
        QVERIFY(!m.address);
        QCOMPARE(m.joinDate, QDate(2024, 3, 5));
        QCOMPARE(m.balance, 30_dh);
        // The fraction ".123" has to survive as 123 milliseconds.
        QCOMPARE(m.createdAt, QDateTime(QDate(2024, 3, 5), QTime(14, 3, 22, 123)));
        QVERIFY(!m.updatedAt);
    }

    void balanceForms_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<Money>("expected");
        QTest::newRow("whole") << QJsonValue(80) << 80_dh;
        QTest::newRow("fractional") << QJsonValue(12.5) << 12.5_dh;
        QTest::newRow("negative") << QJsonValue(-20) << -20_dh;
        // Balances may arrive as text as well as numbers, and both forms have to give the same
        // amount.
        QTest::newRow("numeric text") << QJsonValue("250.75") << 250.75_dh;
        QTest::newRow("numeric text as stored by numeric(14,2)") << QJsonValue("64.10") << 64.1_dh;
        // Decimal fractions such as 0.1 and 64.1 have no exact binary form, so their sum can miss
        // 100 by a tiny amount. The record has to hold 100 all the same.
        QTest::newRow("sum stored with binary noise") << QJsonValue(0.1 + 64.1 + 35.8) << 100_dh;
        // A null or missing balance reads as the default amount. Activity amounts differ: there
        // the absence itself is kept.
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << Money();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << Money();
    }
    void balanceForms() {
        QFETCH(QJsonValue, value);
        QFETCH(Money, expected);
        QCOMPARE(Member::fromJson(with(memberRow(), "balance", value)).balance, expected);
    }

    // Each case spoils one column of the valid row, and reading has to throw instead of filling in
    // a substitute.
    void badRowsFail_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("id missing") << "id" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("id null") << "id" << QJsonValue(QJsonValue::Null);
        QTest::newRow("name is a number") << "full_name" << QJsonValue(5);
        QTest::newRow("created_at missing") << "created_at" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("created_at not a date") << "created_at" << QJsonValue("yesterday");
        // A null join date is accepted, as missingJoinDateKeepsTheRow shows, but text in another
        // date form is not.
        QTest::newRow("join_date not a date") << "join_date" << QJsonValue("05/03/2024");
        // The phone may be null, yet a value of the wrong type is still an error and is not read
        // as absent.
        QTest::newRow("phone is a number") << "phone" << QJsonValue(600);
        // A boolean must not pass as the number 1.
        QTest::newRow("balance is a boolean") << "balance" << QJsonValue(true);
    }
    void badRowsFail() {
        QFETCH(QString, column);
        QFETCH(QJsonValue, value);
        QVERIFY_THROWS_EXCEPTION(std::exception, Member::fromJson(with(memberRow(), column, value)));
    }

    void writesRow() {
        // The time is given without a fraction, and is written back below with ".000" added.
        Member m = Member::fromJson(with(memberRow(), "updated_at", "2024-04-01T08:00:00"));
        // Changed after reading, so the output shows that the field is written and not the text of
        // the original row.
        m.joinDate = QDate(2023, 12, 31);
        const QJsonObject row = m.toJson();
        QCOMPARE(row.value("join_date").toString(), QStringLiteral("2023-12-31"));
        QCOMPARE(row.value("created_at").toString(), QStringLiteral("2024-03-05T14:03:22.123"));
        QCOMPARE(row.value("updated_at").toString(), QStringLiteral("2024-04-01T08:00:00.000"));
        QVERIFY(row.value("address").isNull());
        QCOMPARE(row.value("balance").toDouble(), 30.0);
        // And back again.
        const Member back = Member::fromJson(row);
        // Reading the written row again shows that the two directions agree, for a plain date, a
        // time and an optional text.
        QCOMPARE(back.joinDate, m.joinDate);
        QCOMPARE(back.updatedAt, m.updatedAt);
        QCOMPARE(back.phone, m.phone);
    }

    // In a zone one hour ahead of UTC, 23:30Z on 5 March is already 00:30 on 6 March, so
    // converting to local time would move the join date by a day.
    void joinDateWithTimeKeepsItsDay() {
        // A date written with a time and zone stays on its own day, whatever the local zone.
        const Member m = Member::fromJson(with(memberRow(), "join_date", "2024-03-05T23:30:00Z"));
        QCOMPARE(m.toJson().value("join_date").toString(), QStringLiteral("2024-03-05"));
    }

    // One missing date must not cost the whole member. It becomes an invalid QDate and is written
    // back as null.
    void missingJoinDateKeepsTheRow() {
        const Member m = Member::fromJson(with(memberRow(), "join_date", QJsonValue::Null));
        QVERIFY(!m.joinDate.isValid());
        QVERIFY(m.toJson().value("join_date").isNull());
    }

    // An argument of nullopt means "keep what is there", so the phone stays and cannot be cleared
    // this way. The balance is not among the arguments given here and is carried over.
    void copyWithKeepsIdentityAndMoney() {
        const Member m = Member::fromJson(with(memberRow(), "balance", 42.5));
        const Member c = m.copyWith(QStringLiteral("Omar"), std::nullopt, QStringLiteral("Rabat"));
        QCOMPARE(c.fullName, QStringLiteral("Omar"));
        QCOMPARE(c.phone, m.phone);
        QCOMPARE(c.address, std::optional<QString>(QStringLiteral("Rabat")));
        QCOMPARE(c.id, m.id);
        QCOMPARE(c.balance, 42.5_dh);
        QCOMPARE(c.createdAt, m.createdAt);
        QCOMPARE(c.joinDate, m.joinDate);
    }
};

class ActivityLogRecordTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The present column tells "no amount" apart from an amount of zero; where it is false, the
    // expected amount is a filler that is not compared.
    void amountForms_data() {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<bool>("present");
        QTest::addColumn<Money>("expected");
        QTest::newRow("whole") << QJsonValue(50) << true << 50_dh;
        QTest::newRow("fractional") << QJsonValue(99.5) << true << 99.5_dh;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << false << Money();
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << false << Money();
    }
    void amountForms() {
        QFETCH(QJsonValue, value);
        QFETCH(bool, present);
        QFETCH(Money, expected);
        const ActivityLog log = ActivityLog::fromJson(with(activityRow(), "amount", value));
        QCOMPARE(log.amount.has_value(), present);
        // The amount is read only where one is expected, and the check above has already ended the
        // test if it is not there.
        if (present)
            QCOMPARE(*log.amount, expected);
        // A column missing on input comes back as an explicit null, since an absent key would not
        // count as null here.
        QCOMPARE(log.toJson().value("amount").isNull(), !present);
    }

    void readsAndWritesUsers() {
        const ActivityLog log = ActivityLog::fromJson(activityRow());
        QVERIFY(!log.userId);
        QCOMPARE(log.userName, std::optional<QString>(QStringLiteral("Admin")));
        const QJsonObject row = log.toJson();
        QVERIFY(row.value("user_id").isNull());
        QCOMPARE(row.value("user_name").toString(), QStringLiteral("Admin"));
        QCOMPARE(row.value("created_at").toString(), QStringLiteral("2024-03-05T14:03:22.123"));
        // The seven keys include user_id, although its value is null: the column is written and
        // not left out.
        QCOMPARE(row.keys().size(), 7);
    }

    // An entry without one of these columns is refused, whereas a missing amount is accepted in
    // amountForms.
    void requiredColumns_data() {
        QTest::addColumn<QString>("column");
        QTest::newRow("id") << "id";
        QTest::newRow("action_type") << "action_type";
        QTest::newRow("description") << "description";
        QTest::newRow("created_at") << "created_at";
    }
    void requiredColumns() {
        QFETCH(QString, column);
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 ActivityLog::fromJson(with(activityRow(), column, QJsonValue::Undefined)));
    }

    // The set drops duplicates, so equal sizes mean that no type is listed twice. Adding a type
    // means changing both numbers.
    void elevenActionTypes() {
        const QStringList all = ActionType::all();
        QCOMPARE(all.size(), 11);
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 11);
        QVERIFY(all.contains(QStringLiteral("auto_deduction")));
    }
};

ORIBEL_TEST(MemberRecordTest)
ORIBEL_TEST(ActivityLogRecordTest)

#include "member_records_test.moc"
