/*
 * Checks how ledger records are read from JSON rows and written back, using rows built by hand and
 * no backend. Payment is read in three ways: one row at a time, as a compact list and through a
 * feed that is updated repeatedly. The single-row read is tested first on its own and then serves
 * as the reference for the other two. Donation, Expense and YearlyBalance cover the date column,
 * the name column and amounts that may be absent. Unreadable rows are expected to throw, and the
 * last test changes the time zone of the process while it runs.
 */
#include "support/test_money.h"
#include "support/test_registry.h"

#include "models/donation.h"
#include "models/expense.h"
#include "models/payment.h"
#include "models/yearly_balance.h"
#include "services/ledger_queries.h"

#include <QTest>
#include <ctime>

class LedgerRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void paymentRoundTrip() {
        const QJsonObject row{{"id", "1735725600000"},
                              {"member_id", "m1"},
                              {"member_name", "Ali"},
                              {"amount", 70},
                              {"remaining_amount", QJsonValue()},
                              {"year", 2025},
                              {"month", 1},
                              {"payment_type", "full"},
                              {"used_balance", true},
                              {"balance_used", 30.5},
                              {"user_id", QJsonValue()},
                              {"user_name", "النظام (اقتطاع تلقائي)"},
                              {"created_at", "2025-01-01T10:20:30.123"}};
        const Payment p = Payment::fromJson(row);
        // What was received is the amount plus the part taken from the balance: 70 + 30.5 = 100.5.
        QCOMPARE(p.totalReceived(), 100.5_dh);
        QCOMPARE(p.remainingAmount, std::nullopt);
        QCOMPARE(p.userId, std::nullopt);
        QCOMPARE(p.createdAt, QDateTime(QDate(2025, 1, 1), QTime(10, 20, 30, 123)));
        // The member's name is read but not written back. Every other column must return,
        // including the nulls as explicit nulls: QJsonObject treats a missing key and a null value
        // as different.
        QJsonObject expected = row;
        expected.remove("member_name");
        QCOMPARE(p.toJson(), expected);
    }

    void requiredColumnsFailTheRow_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QJsonValue>("value");
        // Undefined marks a column absent from the row, as opposed to the null used for the year
        // below.
        QTest::newRow("missing id") << "id" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("amount not a number") << "amount" << QJsonValue("seventy");
        QTest::newRow("null year") << "year" << QJsonValue();
        QTest::newRow("bad created_at") << "created_at" << QJsonValue("yesterday");
    }
    void requiredColumnsFailTheRow() {
        QFETCH(QString, column);
        QFETCH(QJsonValue, value);
        // A row with these same seven columns is read without failure in
        // feedRecordsFollowEveryEmission, so the throw comes from the one column altered here and
        // not from the optional ones left out.
        QJsonObject row{{"id", "p1"},
                        {"member_id", "m1"},
                        {"amount", 70},
                        {"year", 2025},
                        {"month", 1},
                        {"payment_type", "full"},
                        {"created_at", "2025-01-01T10:20:30.000"}};
        if (value.isUndefined())
            row.remove(column);
        else
            row.insert(column, value);
        QVERIFY_THROWS_EXCEPTION(std::exception, Payment::fromJson(row));
    }

    // The compact read of a list gives the records the JSON rows give, including
    // the member's name from the join and the same failures.
    void compactRowsReadLikeJsonRows() {
        // The three rows differ in where a name can be found: this one has both its own
        // member_name and the joined one, the second has just the join, and the third has neither.
        const QJsonObject full{{"id", "p1"},
                               {"member_id", "m1"},
                               {"member_name", "Ali"},
                               {"amount", 70},
                               {"remaining_amount", QJsonValue()},
                               {"year", 2025},
                               {"month", 1},
                               {"payment_type", "full"},
                               {"used_balance", true},
                               {"balance_used", 30.5},
                               {"user_id", "u1"},
                               {"user_name", QJsonValue()},
                               {"created_at", "2025-01-01T10:20:30.123"},
                               {"members", QJsonObject{{"full_name", "Ali B."}}}};
        QJsonObject unnamed = full;
        unnamed.insert("id", "p2");
        unnamed.insert("member_name", QJsonValue());
        // Copied from the second row, so its member_name is already null; clearing the join as
        // well leaves no name at all.
        QJsonObject orphan = unnamed;
        orphan.insert("id", "p3");
        orphan.insert("members", QJsonValue());
        QueryRequest req;
        // The join is requested beside the plain columns, as the second row's name can come from
        // nowhere else.
        req.columns = QStringList{"*", "members(full_name)"};
        const QList<QJsonObject> rows{full, unnamed, orphan};

        const auto compact = Payment::fromRows(RowSet::fromObjects(rows, req));
        QCOMPARE(compact.size(), 3);
        for (int i = 0; i < 3; ++i) {
            const Payment expected = Payment::fromJson(rows[i]);
            // toJson leaves the member's name out, so this comparison would miss a wrong name; it
            // is compared separately on the next line.
            QCOMPARE(compact[i].toJson(), expected.toJson());
            QCOMPARE(compact[i].memberName, expected.memberName);
            QCOMPARE(compact[i].createdAt, expected.createdAt);
        }
        QCOMPARE(compact[1].memberName, std::optional<QString>("Ali B."));
        QCOMPARE(compact[2].memberName, std::nullopt);

        // One unreadable row fails the whole list, even with a good row before it: the caller gets
        // an exception and not a shortened list.
        QJsonObject bad = full;
        bad.insert("amount", "seventy");
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 Payment::fromRows(RowSet::fromObjects({full, bad}, QueryRequest{})));
    }

    // A feed re-emits the whole list after each change; the records are reused for
    // the rows that stayed and read anew for the others, always in the new order.
    void feedRecordsFollowEveryEmission() {
        auto row = [](const QString& id, double amount) {
            return QJsonObject{{"id", id},
                               {"member_id", "m"},
                               {"amount", amount},
                               {"year", 2025},
                               {"month", 1},
                               {"payment_type", "full"},
                               {"created_at", "2025-01-01T10:00:00.000"}};
        };
        // Ids run from 0 to 5 with the amount equal to the id, so a record matched to the wrong
        // row shows up in its JSON.
        QList<QJsonObject> list;
        for (int i = 0; i < 6; ++i)
            list << row(QString::number(i), i);
        // One feed serves the whole test, and each update is worked out against the emission
        // before it. Reordering the steps below changes which cases are covered.
        LedgerQueries::FeedRecords<Payment> feed;
        // Compares the feed's records, position by position, with a fresh read of the same rows.
        // It proves that the result is right, not that records were reused.
        auto check = [&](const QList<QJsonObject>& rows) {
            const auto records = feed.update(rows);
            QCOMPARE(records.size(), rows.size());
            for (int i = 0; i < rows.size(); ++i)
                QCOMPARE(records[i].toJson(), Payment::fromJson(rows[i]).toJson());
        };
        check(list);
        // The order is now new, 0, 1, 2, 3, 4, 5: every known row has shifted by one place.
        list.prepend(row("new", 7)); // inserted first
        check(list);
        // Index 3 holds id 2, so new, 0, 1, 3, 4, 5 remain.
        list.removeAt(3); // removed in the middle
        check(list);
        // Id 1 keeps its id and place while its amount goes from 1 to 99. A feed that matched rows
        // by id alone would return the old amount here.
        list[2] = row(list[2].value("id").toString(), 99); // changed in place
        check(list);
        // Row new goes from first to last with its content unchanged, giving 0, 1, 3, 4, 5, new.
        list.move(0, list.size() - 1); // moved
        check(list);
        // Takes out ids 1, 3 and 4 in one emission, leaving 0, 5 and new.
        list.erase(list.begin() + 1, list.begin() + 4); // several removed at once
        check(list);
        check({}); // emptied
        // Starts again from an empty list, where there is no earlier record to reuse.
        check({row("again", 1)});

        QJsonObject unreadable = row("bad", 1);
        unreadable.remove("created_at");
        // The unreadable row comes after one that stayed, so the update fails with part of the
        // list already known.
        QVERIFY_THROWS_EXCEPTION(std::exception, feed.update({row("again", 1), unreadable}));
        check({row("again", 1), row("after", 2)}); // a failed emission leaves the feed usable
    }

    void entriesWriteTheirOwnNameColumnAndTheDatePart() {
        Donation d;
        d.id = "d1";
        d.donorName = "Omar";
        d.amount = 250.75_dh;
        // The entry's date and its creation time fall on different days, so swapping the two
        // columns would be noticed.
        d.date = QDate(2024, 3, 5);
        d.createdAt = QDateTime(QDate(2024, 3, 6), QTime(9, 0));
        const QJsonObject json = d.toJson();
        QCOMPARE(json.value("donor_name").toString(), QStringLiteral("Omar"));
        QCOMPARE(json.value("date").toString(), QStringLiteral("2024-03-05"));
        // The note was never set on the record, and it is written as null.
        QVERIFY(json.value("note").isNull());
        const Donation back = Donation::fromJson(json);
        QCOMPARE(back.donorName, d.donorName);
        QCOMPARE(back.date, d.date);
        QCOMPARE(back.createdAt, d.createdAt);

        QVERIFY_THROWS_EXCEPTION(std::exception, Expense::fromJson(json)); // no title
    }

    void yearlyBalanceAmountsDefaultToZero() {
        // Amounts are lenient here, unlike a payment's: the net balance is null and the income and
        // closing balance are missing, and all three read as zero.
        const auto b = YearlyBalance::fromJson({{"id", "balance_2024"},
                                                {"year", 2024},
                                                {"net_balance", QJsonValue()},
                                                {"updated_at", "2024-05-05T08:00:00"}});
        QCOMPARE(b.totalIncome, 0_dh);
        QCOMPARE(b.netBalance, 0_dh);
        QCOMPARE(b.closingBalance, 0_dh);
        // The stored time has no milliseconds, and it is read all the same.
        QCOMPARE(b.updatedAt, QDateTime(QDate(2024, 5, 5), QTime(8, 0)));
        // The id is derived from the year, 2024 giving balance_2024, so a year's row can be
        // addressed without a search.
        QCOMPARE(YearlyBalance::idForYear(2024), b.id);
    }

    // Stored time stamps are local time; reading them must give the same instant
    // and the same wall time on both sides of a daylight-saving change.
    void timestampsAreLocalAcrossDaylightSaving() {
        const QByteArray oldTz = qgetenv("TZ");
        // Spells out the rule itself: UTC+1, and UTC+2 from the last Sunday of March to the last
        // Sunday of October. The result therefore does not depend on the machine's own zone. tzset
        // makes the C library take up the new value.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
        for (const auto& [text, date, time, offset] :
             {std::tuple{"2030-07-01T10:20:30.000", QDate(2030, 7, 1), QTime(10, 20, 30), 7200},
              std::tuple{"2030-12-01T23:59:59.999", QDate(2030, 12, 1), QTime(23, 59, 59, 999), 3600}}) {
            const auto d = Donation::fromJson({{"id", "d"},
                                               {"donor_name", "x"},
                                               {"amount", 1},
                                               {"date", "2030-01-01"},
                                               {"created_at", text}});
            QCOMPARE(d.createdAt.date(), date);
            QCOMPARE(d.createdAt.time(), time);
            // The same zone gives 7200 seconds for the July stamp and 3600 for the December one,
            // so an offset fixed once for all rows would fail one of the two.
            QCOMPARE(d.createdAt.offsetFromUtc(), offset);
            QCOMPARE(d.createdAt, QDateTime(date, time, Qt::LocalTime));
        }
        // qgetenv gives a null array for a variable that was not set, which differs from one set
        // to empty text; the first must be unset again, not set to nothing.
        if (oldTz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", oldTz);
        tzset();
    }
};

ORIBEL_TEST(LedgerRecordsTest)
#include "ledger_records_test.moc"
