/*
 * Checks how payments are recorded, read back and deleted, by calling PaymentService and then
 * looking at the rows in the fixture's database. Recording a payment involves the member's
 * balance, the payment itself, the activity log and the year's balance row, so the tests check
 * these after a success and after a write that was made to fail. Tests that inject failures or
 * take the database down build an Armable fixture and go through f.client(). The reading tests
 * seed their rows directly, so their figures don't depend on makePayment.
 */
#include "ledger_seed.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "services/payment_service.h"
#include "utils/console_log.h"

#include <QTest>

using testsupport::await;
using testsupport::LocalFixture;

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name. A failed QCOMPARE or QVERIFY returns from the slot at once, so state that
// outlives a test has to be restored before the checks.
class PaymentServiceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // `balance`, `amount` and `useBalance` go into the call; the other columns are what it must
    // leave behind. In each row `cash` plus `fromBalance` equals `amount`, and only `fromBalance`
    // is taken off the member's balance.
    void makePayment_data() {
        QTest::addColumn<double>("balance");
        QTest::addColumn<double>("amount");
        QTest::addColumn<bool>("useBalance");
        QTest::addColumn<double>("balanceAfter");
        QTest::addColumn<double>("cash");
        QTest::addColumn<double>("fromBalance");
        QTest::addColumn<QString>("type");
        QTest::addColumn<double>("remaining");
        QTest::addColumn<QString>("description");
        // Fee 100 throughout.
        QTest::newRow("balance 30, amount 100")
            << 30.0 << 100.0 << true << 0.0 << 70.0 << 30.0 << "full" << 0.0
            << "دفع Ali مبلغ 100.00 درهم (70.00 نقداً + 30.00 من الرصيد)";
        // The balance covers the whole fee: 200 - 100 leaves 100, and the payment is stored with a
        // cash part of 0.
        QTest::newRow("balance 200, amount 100") << 200.0 << 100.0 << true << 100.0 << 0.0 << 100.0 << "full"
                                                 << 0.0 << "دفع Ali مبلغ 100.00 درهم (من الرصيد)";
        QTest::newRow("balance 0") << 0.0 << 100.0 << true << 0.0 << 100.0 << 0.0 << "full" << 0.0
                                   << "دفع Ali مبلغ 100.00 درهم";
        // A debt can't be spent. With -20 the full 100 is cash and the balance stays at -20,
        // although the call asks to use it.
        QTest::newRow("negative balance")
            << -20.0 << 100.0 << true << -20.0 << 100.0 << 0.0 << "full" << 0.0 << "دفع Ali مبلغ 100.00 درهم";
        // The member has 50 but the call doesn't ask to use it, so the balance is untouched and
        // 100 - 60 = 40 stays owed.
        QTest::newRow("partial 60 of 100")
            << 50.0 << 60.0 << false << 50.0 << 60.0 << 0.0 << "partial" << 40.0 << "دفع Ali مبلغ 60.00 درهم";
        // Paying more than the fee leaves 0 owed rather than -50, and the extra 50 isn't credited
        // to the member's balance.
        QTest::newRow("150 of 100") << 0.0 << 150.0 << false << 0.0 << 150.0 << 0.0 << "full" << 0.0
                                    << "دفع Ali مبلغ 150.00 درهم";
    }
    void makePayment() {
        QFETCH(double, balance);
        QFETCH(double, amount);
        QFETCH(bool, useBalance);
        QFETCH(double, balanceAfter);
        QFETCH(double, cash);
        QFETCH(double, fromBalance);
        QFETCH(QString, type);
        QFETCH(double, remaining);
        QFETCH(QString, description);

        // A fixed clock lets created_at be compared to the millisecond below.
        LocalFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        // The seeded member has no updated_at, so a null there after the call shows that the row
        // wasn't written.
        ledgerseed::member(f, "m1", "Ali", balance);
        PaymentService service(f.backend());
        const Payment p =
            await(service.makePayment("m1", "Ali", 2025, 6, dh(amount), 100_dh, useBalance, "u1", "Admin"));

        const auto members = f.rows("members");
        QCOMPARE(members.first().value("balance").toDouble(), balanceAfter);
        // The balance is written only when some of it is spent.
        QCOMPARE(members.first().value("updated_at").isNull(), fromBalance == 0);

        const auto rows = f.rows("payments");
        QCOMPARE(rows.size(), 1);
        const auto& row = rows.first();
        QCOMPARE(row.value("id").toString(), p.id);
        QCOMPARE(row.value("id").toString().size(), 13);
        QCOMPARE(row.value("member_id").toString(), QStringLiteral("m1"));
        QCOMPARE(row.value("member_name").toString(), QStringLiteral("Ali"));
        // The payment's amount column holds the cash part only: 70 in the first data row, with the
        // other 30 in balance_used.
        QCOMPARE(row.value("amount").toDouble(), cash);
        QCOMPARE(row.value("balance_used").toDouble(), fromBalance);
        QCOMPARE(row.value("used_balance").toBool(), fromBalance > 0);
        QCOMPARE(row.value("payment_type").toString(), type);
        QCOMPARE(row.value("remaining_amount").toDouble(), remaining);
        QCOMPARE(row.value("year").toInt(), 2025);
        QCOMPARE(row.value("month").toInt(), 6);
        QCOMPARE(row.value("user_id").toString(), QStringLiteral("u1"));
        QCOMPARE(row.value("user_name").toString(), QStringLiteral("Admin"));
        QCOMPARE(row.value("created_at").toString(), QStringLiteral("2025-06-15T12:00:00.000"));

        QCOMPARE(p.amount, dh(cash));
        // A new payment without a balance part carries 0 here, not nullopt; nullopt is what a
        // stored row lacking the column gives.
        QCOMPARE(p.balanceUsed, std::optional<Money>(dh(fromBalance)));
        QCOMPARE(p.memberName, std::optional<QString>(QStringLiteral("Ali")));

        const auto activity = f.rows("activity_logs");
        QCOMPARE(activity.size(), 1);
        QCOMPARE(activity.first().value("action_type").toString(), QStringLiteral("payment"));
        QCOMPARE(activity.first().value("description").toString(), description);
        // Unlike the payment row, the log holds the whole sum paid: 100 in the first data row, not
        // 70.
        QCOMPARE(activity.first().value("amount").toDouble(), amount);
        QCOMPARE(activity.first().value("user_name").toString(), QStringLiteral("Admin"));
        QCOMPARE(activity.first().value("user_id").toString(), QStringLiteral("u1"));

        // The year's income counts cash and balance parts together, so it equals the full amount
        // however the payment was split.
        QCOMPARE(ledgerseed::yearRow(f, 2025)->value("total_income").toDouble(), amount);
    }

    // With 80 on the balance and useBalance set, the payment has a balance part to take. When the
    // payment can't be stored, the member must still hold 80, and neither a log entry nor a yearly
    // row may exist, since both would describe a payment that isn't there.
    void failedInsertLeavesTheBalanceAsItWas() {
        LocalFixture f(testsupport::Faults::Armable);
        ledgerseed::member(f, "m1", "Ali", 80);
        f.failNext("payments", QueryKind::Insert);
        PaymentService service(f.client());
        const auto error = testsupport::awaitError(
            service.makePayment("m1", "Ali", 2025, 6, 100_dh, 100_dh, true, "u1", "Admin"));
        QCOMPARE(error, std::optional<QString>(QStringLiteral("Injected failure")));
        QCOMPARE(f.rows("members").first().value("balance").toDouble(), 80.0);
        QVERIFY(f.rows("payments").isEmpty());
        QVERIFY(f.rows("activity_logs").isEmpty());
        QVERIFY(f.rows("yearly_balances").isEmpty());
    }

    // No member is seeded, so there is no balance to draw on. The call has to end with an error
    // before it stores a payment or logs one.
    void unknownMemberWritesNothing() {
        LocalFixture f;
        PaymentService service(f.backend());
        const auto error = testsupport::awaitError(
            service.makePayment("nobody", "X", 2025, 6, 100_dh, 100_dh, true, "u1", "Admin"));
        QCOMPARE(error, std::optional<QString>(QStringLiteral("Member not found")));
        QVERIFY(f.rows("payments").isEmpty());
        QVERIFY(f.rows("activity_logs").isEmpty());
    }

    // The payment stands once stored: a failed refresh of its year is reported
    // on the console and made good by the next refresh, not raised to the screen.
    void failedYearRefreshKeepsThePayment() {
        LocalFixture f(testsupport::Faults::Armable);
        ledgerseed::member(f, "m1", "Ali", 0);
        QStringList console;
        // setSink hands back the sink it replaces, which is kept so that it can be put back.
        auto old = ConsoleLog::setSink([&](const QString& line) { console << line; });
        // 2025 has no yearly row yet, so the refresh creates one with an insert, and that is the
        // write that fails.
        f.failNext("yearly_balances", QueryKind::Insert);
        PaymentService service(f.client());
        const auto error = testsupport::awaitError(
            service.makePayment("m1", "Ali", 2025, 6, 100_dh, 100_dh, false, "u1", "Admin"));
        // Restored before the first check: a failing check leaves the function, and the sink would
        // then go on writing to a `console` that no longer exists.
        ConsoleLog::setSink(old);
        // No error reaches the caller, which would otherwise take a stored payment for a failed
        // one and might record it again.
        QCOMPARE(error, std::nullopt);
        QCOMPARE(f.rows("payments").size(), 1);
        QCOMPARE(f.rows("activity_logs").size(), 1);
        QCOMPARE(console, QStringList{QStringLiteral("Error updating yearly balance: Injected failure")});
    }

    // January has 100 and March has 30 + 70 + 50 = 150, so 2025 comes to 250. The 999 of December
    // 2024 must stay out of each of these sums.
    void yearSumsAddCashAndBalanceParts() {
        LocalFixture f(testsupport::Faults::Armable);
        ledgerseed::payment(f, "p1", 2025, 1, 100);
        ledgerseed::payment(f, "p2", 2025, 3, 30, 70);
        ledgerseed::payment(f, "p3", 2025, 3, 50);
        ledgerseed::payment(f, "p4", 2024, 12, 999);
        PaymentService service(f.client());

        auto expected = QMap<int, Money>();
        // Months without payments are expected as explicit zeros, so the map has twelve entries.
        for (int m = 1; m <= 12; ++m)
            expected.insert(m, m == 1 ? 100_dh : m == 3 ? 150_dh : 0_dh);
        QCOMPARE(await(service.getMonthlyPaymentsForYear(2025)), expected);
        QCOMPARE(await(service.getTotalPaymentsForYear(2025)), 250_dh);
        QCOMPARE(await(service.getPaymentsByYear(2025)).size(), 3);
        QCOMPARE(await(service.getPaymentsByYearAndMonth(2025, 3)).size(), 2);
        QVERIFY(await(service.hasPaymentForMonth("m1", 2024, 12)));
        QVERIFY(!await(service.hasPaymentForMonth("m1", 2024, 11)));

        // A year without payments still gives all twelve months, each present as a key.
        const auto empty = await(service.getMonthlyPaymentsForYear(2023));
        QCOMPARE(empty.keys(), (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        QCOMPARE(await(service.getTotalPaymentsForYear(2023)), 0_dh);

        // With the database down these reads settle for empty results instead of raising. The
        // monthly map then has no keys at all, which tells a failed read from a year without
        // payments; a total of 0 or a false answer doesn't tell the two apart.
        f.setUnavailable(true);
        QVERIFY(await(service.getMonthlyPaymentsForYear(2025)).isEmpty());
        QCOMPARE(await(service.getTotalPaymentsForYear(2025)), 0_dh);
        QVERIFY(await(service.getAllPayments()).isEmpty());
        QVERIFY(!await(service.hasPaymentForMonth("m1", 2024, 12)));
        // The fetch variant raises on a failed read, for callers that must not mistake "unknown"
        // for "not paid".
        QVERIFY(testsupport::awaitError(service.fetchHasPaymentForMonth("m1", 2024, 12)));
    }

    // The payment is stored with a null name. The year query joins the member and fills in Karim,
    // while the query by member leaves the name empty, so code that shows names can't expect one
    // from both.
    void nameComesFromTheJoinOnlyWhenTheRowHasNone() {
        LocalFixture f;
        ledgerseed::member(f, "m1", "Karim", 0);
        ledgerseed::payment(f, "p1", 2025, 1, 100, 0, QJsonValue());
        PaymentService service(f.backend());
        QCOMPARE(await(service.getPaymentsByYear(2025)).first().memberName,
                 std::optional<QString>(QStringLiteral("Karim")));
        QCOMPARE(await(service.getPaymentsByMember("m1")).first().memberName, std::nullopt);
    }

    void listsAreNewestFirstAndFailWholeOnABadRow() {
        LocalFixture f;
        ledgerseed::payment(f, "p1", 2025, 1, 100);
        // This row is stamped a month after the seeded one, which puts it first. It also leaves
        // out the balance columns, which must read as nullopt and false rather than spoil the row.
        f.insertRow("payments", {{"id", "p2"},
                                 {"member_id", "m1"},
                                 {"amount", 5.0},
                                 {"year", 2025},
                                 {"month", 2},
                                 {"payment_type", "full"},
                                 {"created_at", "2025-02-01T08:00:00.000"}});
        PaymentService service(f.backend());
        const auto list = await(service.getAllPayments());
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.first().id, QStringLiteral("p2"));
        QCOMPARE(list.first().balanceUsed, std::nullopt);
        QCOMPARE(list.first().usedBalance, false);

        // "soon" isn't a date, so this row can't be read. The whole list then comes back empty;
        // the two good rows aren't shown as if they were complete.
        f.insertRow("payments", {{"id", "p3"},
                                 {"member_id", "m1"},
                                 {"amount", 5.0},
                                 {"year", 2025},
                                 {"month", 2},
                                 {"payment_type", "full"},
                                 {"created_at", "soon"}});
        QVERIFY(await(service.getAllPayments()).isEmpty());
    }

    // The year's list is made from the rows where the database reads them; every
    // record equals the one made from the same row as JSON.
    void yearListReadsEveryRowLikeItsJson() {
        LocalFixture f;
        ledgerseed::member(f, "m1", "Karim", 0);
        // The three rows of 2025 cover the ways a name is found: stored in the row, taken from the
        // joined member, and neither.
        ledgerseed::payment(f, "named", 2025, 1, 100, 20.5);
        ledgerseed::payment(f, "joined", 2025, 2, 60, 0, QJsonValue());
        // Member "gone" doesn't exist, so the join finds no name. The row also has whole-number
        // amounts, a stamp without milliseconds and no balance columns, forms that both ways of
        // reading must treat alike.
        f.insertRow("payments", {{"id", "orphan"},
                                 {"member_id", "gone"},
                                 {"amount", 7},
                                 {"remaining_amount", 93},
                                 {"year", 2025},
                                 {"month", 3},
                                 {"payment_type", "partial"},
                                 {"user_id", "u1"},
                                 {"user_name", "أمين المال"},
                                 {"created_at", "2025-03-01T09:15:00"}});
        ledgerseed::payment(f, "other year", 2024, 12, 100);
        PaymentService service(f.backend());

        const auto list = await(service.getYearList(2025));
        // The records are compared by index, so this query has to return the rows in the order of
        // the year's list. "named" and "joined" share a stamp, which makes the same filter and
        // sort order matter here.
        Query query = f.backend().from("payments");
        query.select("*, members(full_name)").eq("year", 2025).orderDesc("created_at");
        const auto rows = await(query.rows());
        QCOMPARE(list.records.size(), 3);
        QCOMPARE(rows.size(), 3);
        for (int i = 0; i < rows.size(); ++i) {
            const Payment expected = Payment::fromJson(rows[i]);
            const Payment& actual = list.records[i];
            QCOMPARE(actual.toJson(), expected.toJson());
            QCOMPARE(actual.memberName, expected.memberName);
            QCOMPARE(actual.createdAt, expected.createdAt);
        }
        QCOMPARE(list.records[0].id, QStringLiteral("orphan"));
        QCOMPARE(list.records[0].memberName, std::nullopt);
        QCOMPARE(list.records[0].createdAt, QDateTime(QDate(2025, 3, 1), QTime(9, 15)));
        // 100 + 20.5 + 60 + 7 = 187.5. The 93 still owed on the orphan row isn't income, and the
        // 2024 payment is outside the year.
        QCOMPARE(list.total, 187.5_dh);
    }

    // The activity text names a returned sum only when the payment had a balance part, so the cash
    // row expects the short form.
    void deletingGivesBackTheBalanceAndRefreshesTheYear_data() {
        QTest::addColumn<Money>("balance");
        QTest::addColumn<bool>("useBalance");
        QTest::addColumn<Money>("balanceAfterPayment");
        QTest::addColumn<QString>("activity");
        // A fee of 200 paid in June 2025; an earlier cash payment of 33.33 stays.
        QTest::newRow("cash only") << 125.75_dh << false << 125.75_dh << "حذف دفعة Ali لشهر 6/2025";
        // 250.5 - 200 leaves 50.5, and the deletion has to return the full 200.
        QTest::newRow("balance only")
            << 250.5_dh << true << 50.5_dh << "حذف دفعة Ali لشهر 6/2025 وإرجاع 200.00 د.م إلى الرصيد";
        // The balance gives all of its 125.75 and the remaining 74.25 is cash; only the 125.75
        // goes back.
        QTest::newRow("split") << 125.75_dh << true << 0_dh
                               << "حذف دفعة Ali لشهر 6/2025 وإرجاع 125.75 د.م إلى الرصيد";
    }

    // Pays and then deletes, expecting each figure to return to its start: the member's balance to
    // `balance`, and the year's income from 33.33 + 200 = 233.33 back to 33.33.
    void deletingGivesBackTheBalanceAndRefreshesTheYear() {
        QFETCH(Money, balance);
        QFETCH(bool, useBalance);
        QFETCH(Money, balanceAfterPayment);
        QFETCH(QString, activity);
        LocalFixture f;
        ledgerseed::member(f, "m1", "Ali", balance.toDouble());
        ledgerseed::payment(f, "p0", 2025, 2, 33.33);
        // deletePayment takes no user, so the log entry gets its name from the signed-in account.
        // That is why it reads "Admin User" below and not the "Admin" passed to makePayment.
        f.signInAs("admin");
        PaymentService service(f.backend());
        const Payment p =
            await(service.makePayment("m1", "Ali", 2025, 6, 200_dh, 200_dh, useBalance, "u1", "Admin"));
        QCOMPARE(Money::fromJson(f.rows("members").first().value("balance")).value(), balanceAfterPayment);
        QCOMPARE(Money::fromJson(ledgerseed::yearRow(f, 2025)->value("total_income")).value(), 233.33_dh);

        await(service.deletePayment(p.id, 2025));
        QCOMPARE(f.rows("payments").size(), 1);
        QCOMPARE(Money::fromJson(f.rows("members").first().value("balance")).value(), balance);
        QCOMPARE(Money::fromJson(ledgerseed::yearRow(f, 2025)->value("total_income")).value(), 33.33_dh);
        // Recording the payment logged an entry too, so the deletion's entry is picked out by its
        // type.
        const auto deleted = f.rows("activity_logs", "action_type", "payment_delete");
        QCOMPARE(deleted.size(), 1);
        QCOMPARE(deleted.first().value("description").toString(), activity);
        QCOMPARE(deleted.first().value("user_name").toString(), QStringLiteral("Admin User"));
        // The log gives the payment's full worth, cash and balance parts together, even though
        // only the balance part was returned.
        QCOMPARE(Money::fromJson(deleted.first().value("amount")).value(), 200_dh);
    }

    // The payment took 30 from the balance. If giving it back fails, the payment must remain and
    // the balance stay at 50, or the member would lose either the record or the 30.
    void aFailedRefundLeavesThePaymentAndTheBalance() {
        LocalFixture f(testsupport::Faults::Armable);
        ledgerseed::member(f, "m1", "Ali", 50);
        ledgerseed::payment(f, "p1", 2025, 6, 70, 30);
        PaymentService service(f.client());
        f.failNext("members", QueryKind::Update);
        QVERIFY(testsupport::awaitError(service.deletePayment("p1", 2025)).has_value());
        QCOMPARE(f.rows("payments").size(), 1);
        QCOMPARE(Money::fromJson(f.rows("members").first().value("balance")).value(), 50_dh);
        QVERIFY(f.rows("activity_logs").isEmpty());

        // Gone already: nothing is given back twice.
        await(service.deletePayment("p1", 2025));
        // The injected failure struck only the first attempt, so the call above deleted the
        // payment and raised the balance from 50 to 80. This one finds no payment and must fail;
        // another refund would make it 110.
        const auto error = testsupport::awaitError(service.deletePayment("p1", 2025));
        QVERIFY(error.has_value());
        QCOMPARE(Money::fromJson(f.rows("members").first().value("balance")).value(), 80_dh);
    }
};

ORIBEL_TEST(PaymentServiceTest)
#include "payment_service_test.moc"
