/*
 * Plays one table of payment cases through PaymentService, on the embedded database and on a
 * hosted project under three roles, and expects the same books from each. The function run carries
 * out a case's actions on one member and reads back the payments, the balance and the activity
 * sentences; check compares them with the table. All cases of a test share one database, so each
 * has a member of its own, named after its place in the list. A last test shows that a client
 * without a session records nothing.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/backend_error.h"
#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "services/payment_service.h"

#include <QTest>
#include <algorithm>

using testsupport::GatewayFixture;
using testsupport::LocalFixture;

namespace {

// Handed to every fixture here, so the results do not depend on the day the tests run.
const QDateTime kNow(QDate(2025, 6, 20), QTime(9, 0));

// One action of the payment screen: one month, or several at once.
struct Action {
    // Amounts are what the member pays for each month in total; how much of it comes from the
    // balance is decided by the service.
    QList<MonthAmount> months;
    bool useBalance = false;
};

// One month of 2025, the year used by every case.
Action pay(int month, Money amount, bool useBalance = false) {
    return {{{2025, month, amount}}, useBalance};
}

// Both the input and the expected books. The error covers the last action alone; whether earlier
// actions were stored shows in the rows.
struct Case {
    const char* name;
    Money balance;         // the member's balance before
    QList<Action> actions; // recorded one after the other
    QString lastError;     // of the last action ("" when it went through)
    QStringList rows;      // month|cash|from balance|type|remaining, in receipt order
    Money balanceAfter;
    QStringList activities; // the activity sentences, in the order written
};

// Fee 120.50 throughout; each case has a member of its own named after its index.
QList<Case> cases() {
    // The place in the list is part of the expected sentences (M0, M1 and so on), so a case put in
    // the middle shifts the names of those after it. M7 worked out: 60.00 in cash leaves 60.50 of
    // October, and the range then asks for 60.50 + 120.50 + 120.50 = 301.50. The balance of 300.00
    // pays 60.50, 120.50 and 119.00, so December needs 1.50 in cash and the balance ends at 0. In
    // M9 January has 20.50 left, so 30.00 is refused and February, though listed first, is not
    // written either.
    return {
        {"part of a month",
         0_dh,
         {pay(12, 60_dh)},
         "",
         {"12|60.00|0.00|partial|60.50"},
         0_dh,
         {"دفع M0 مبلغ 60.00 درهم"}},
        {"the rest completes it",
         0_dh,
         {pay(12, 60_dh), pay(12, 60.50_dh)},
         "",
         {"12|60.00|0.00|partial|60.50", "12|60.50|0.00|full|0.00"},
         0_dh,
         {"دفع M1 مبلغ 60.00 درهم", "دفع M1 مبلغ 60.50 درهم، دفعة مكملة"}},
        {"a part of the rest leaves less",
         0_dh,
         {pay(12, 60_dh), pay(12, 50_dh)},
         "",
         {"12|60.00|0.00|partial|60.50", "12|50.00|0.00|partial|10.50"},
         0_dh,
         {"دفع M2 مبلغ 60.00 درهم", "دفع M2 مبلغ 50.00 درهم، دفعة مكملة"}},
        {"the rest from the balance",
         100_dh,
         {pay(12, 60_dh), pay(12, 60.50_dh, true)},
         "",
         {"12|60.00|0.00|partial|60.50", "12|0.00|60.50|full|0.00"},
         39.50_dh,
         {"دفع M3 مبلغ 60.00 درهم", "دفع M3 مبلغ 60.50 درهم (من الرصيد)، دفعة مكملة"}},
        {"above the rest is refused",
         100_dh,
         {pay(12, 60_dh), pay(12, 70_dh, true)},
         "above_rest|المبلغ أكبر من الباقي لشهر دجنبر 2025، الباقي 60.50 د.م",
         {"12|60.00|0.00|partial|60.50"},
         100_dh,
         {"دفع M4 مبلغ 60.00 درهم"}},
        {"a full month takes nothing more",
         0_dh,
         {pay(12, 120.50_dh), pay(12, 10_dh)},
         "month_paid|هذا المنخرط دفع بالفعل لشهر دجنبر 2025",
         {"12|120.50|0.00|full|0.00"},
         0_dh,
         {"دفع M5 مبلغ 120.50 درهم"}},
        {"a first payment above the fee is still one full month",
         0_dh,
         {pay(5, 150_dh)},
         "",
         {"5|150.00|0.00|full|0.00"},
         0_dh,
         {"دفع M6 مبلغ 150.00 درهم"}},
        {"the rest of the year in one action, from the balance",
         300_dh,
         {pay(10, 60_dh), {{{2025, 10, 60.50_dh}, {2025, 11, 120.50_dh}, {2025, 12, 120.50_dh}}, true}},
         "",
         {"10|60.00|0.00|partial|60.50", "10|0.00|60.50|full|0.00", "11|0.00|120.50|full|0.00",
          "12|1.50|119.00|full|0.00"},
         0_dh,
         {"دفع M7 مبلغ 60.00 درهم", "دفع M7 مبلغ 60.50 درهم (من الرصيد)، دفعة مكملة",
          "دفع M7 مبلغ 120.50 درهم (من الرصيد)", "دفع M7 مبلغ 120.50 درهم (1.50 نقداً + 119.00 من الرصيد)"}},
        {"one full month in a range writes nothing",
         300_dh,
         {pay(11, 120.50_dh), {{{2025, 10, 120.50_dh}, {2025, 11, 120.50_dh}, {2025, 12, 120.50_dh}}, true}},
         "month_paid|هذا المنخرط دفع بالفعل لشهر نونبر 2025",
         {"11|120.50|0.00|full|0.00"},
         300_dh,
         {"دفع M8 مبلغ 120.50 درهم"}},
        {"a range whose completion is too much writes nothing",
         0_dh,
         {pay(1, 100_dh), {{{2025, 2, 120.50_dh}, {2025, 1, 30_dh}}, false}},
         "above_rest|المبلغ أكبر من الباقي لشهر يناير 2025، الباقي 20.50 د.م",
         {"1|100.00|0.00|partial|20.50"},
         0_dh,
         {"دفع M9 مبلغ 100.00 درهم"}},
    };
}

// Two decimals, as in the expected rows. A missing or unreadable amount becomes the word "null",
// so it shows up in the comparison.
QString cents(const QJsonValue& v) {
    const auto m = Money::fromJson(v);
    return m ? m->fixed2() : QStringLiteral("null");
}

// Needs a non-null pointer, since rethrowing a null one is undefined; run checks that first. The
// BackendError clause stands before the general one so that the code is kept as well as the text.
QString codeAndText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const BackendError& be) {
        return be.code() + QLatin1Char('|') + be.message();
    } catch (const std::exception& other) {
        return QStringLiteral("other|") + QString::fromUtf8(other.what());
    }
}

// Runs the case's actions on member `id`; what the books hold afterwards.
struct Outcome {
    QString lastError;
    QStringList rows;
    Money balance;
    QStringList activities;
    // In the same order as rows, one number for each payment.
    QList<int> receipts;
};

// Works through the Backend interface alone, so both databases take exactly the same path. The
// member must already exist, as the result of maybeSingle is used without a check.
Outcome run(Backend& b, const Case& c, const QString& id, const QString& name) {
    PaymentService service(b);
    Outcome out;
    for (const Action& a : c.actions) {
        // capture hands a thrown error back as a value, so a refused action does not end the loop
        // or skip reading the books afterwards.
        auto result = QCoro::waitFor(testsupport::capture(
            service.makePayments(id, name, a.months, 120.50_dh, a.useBalance, {}, "Staff")));
        // Overwritten by each action and emptied by one that succeeds, so the last action's result
        // is what remains.
        out.lastError = result.error ? codeAndText(result.error) : QString();
    }
    QList<QJsonObject> rows = testsupport::await(b.from("payments").select().eq("member_id", id).rows());
    // The query asks for no order, so the rows are sorted here by receipt number, the order the
    // cases are written in.
    std::sort(rows.begin(), rows.end(), [](const QJsonObject& x, const QJsonObject& y) {
        return x["receipt_number"].toInt() < y["receipt_number"].toInt();
    });
    for (const QJsonObject& p : rows) {
        out.rows << QStringList{QString::number(p["month"].toInt()), cents(p["amount"]),
                                cents(p["balance_used"]), p["payment_type"].toString(),
                                cents(p["remaining_amount"])}
                        .join('|');
        out.receipts << p["receipt_number"].toInt();
    }
    const auto member = testsupport::await(b.from("members").select().eq("id", id).maybeSingle());
    // An unreadable balance becomes -0.01, which no case expects, so it fails instead of passing
    // as zero.
    out.balance = Money::fromJson(member->value("balance")).value_or(Money::fromCents(-1));
    QList<QJsonObject> activity = testsupport::await(b.from("activity_logs").select().rows());
    // Compares ids as text, so the expected order of sentences depends on ids that sort in the
    // order they were written.
    std::sort(activity.begin(), activity.end(), [](const QJsonObject& x, const QJsonObject& y) {
        return x["id"].toString() < y["id"].toString();
    });
    // The log holds the sentences of every case run so far. The spaces around the name keep a
    // member such as M1 apart from an M10.
    for (const QJsonObject& a : activity)
        if (a["description"].toString().contains(QLatin1Char(' ') + name + QLatin1Char(' ')))
            out.activities << a["description"].toString();
    return out;
}

// A failing QCOMPARE returns from this function but not from its caller, which therefore has to
// ask currentTestFailed afterwards.
void check(const Outcome& got, const Case& c, const QString& name) {
    Q_UNUSED(name);
    QCOMPARE(got.lastError, c.lastError);
    QCOMPARE(got.rows, c.rows);
    QCOMPARE(got.balance, c.balanceAfter);
    QCOMPARE(got.activities, c.activities);
    // Every payment row has its own receipt number.
    QList<int> distinct = got.receipts;
    // Sorting a copy puts equal numbers side by side, where adjacent_find sees them.
    std::sort(distinct.begin(), distinct.end());
    QVERIFY(std::adjacent_find(distinct.begin(), distinct.end()) == distinct.end());
    // toInt gives 0 for a missing or non-numeric receipt number, so this catches those as well.
    QVERIFY(!got.receipts.contains(0));
}

} // namespace

// Months paid in part completed, full months refused, and several months in one
// action all-or-nothing: the same outcome on the embedded database and on a
// hosted project for every role that may record fees.
class PartPaidMonthsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void embedded() {
        const QList<Case> all = cases();
        LocalFixture f(kNow);
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 120.5}});
        for (int i = 0; i < all.size(); ++i)
            f.insertRow("members", {{"id", QStringLiteral("m%1").arg(i)},
                                    {"full_name", QStringLiteral("M%1").arg(i)},
                                    {"balance", all[i].balance.toJson()}});
        f.signInAs("viewer");
        for (int i = 0; i < all.size(); ++i) {
            const QString name = QStringLiteral("M%1").arg(i);
            const Outcome got = run(f.backend(), all[i], QStringLiteral("m%1").arg(i), name);
            check(got, all[i], name);
            // Stops at the first failing case and names it, as the comparison itself does not say
            // which one was running.
            if (QTest::currentTestFailed()) {
                qWarning("case: %s", all[i].name);
                return;
            }
        }
    }

    void hosted_data() {
        QTest::addColumn<QString>("role");
        for (const char* role : {"admin", "editor", "viewer"})
            QTest::newRow(role) << QString::fromLatin1(role);
    }
    // The count of balance movements at the end sums over all cases: one from M3 and three from
    // M7. M4 and M8 also asked to use the balance but were refused, so they add none. A new case
    // that pays from the balance changes that total.
    void hosted() {
        QFETCH(QString, role);
        const QList<Case> all = cases();
        GatewayFixture f(kNow);
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 120.5}});
        for (int i = 0; i < all.size(); ++i)
            f.insertRow("members", {{"id", QStringLiteral("m%1").arg(i)},
                                    {"full_name", QStringLiteral("M%1").arg(i)},
                                    {"join_date", "2024-01-01"},
                                    {"balance", all[i].balance.toJson()}});
        // One session serves all the cases, and the members are in place before it starts.
        auto client = f.signedIn(role);
        for (int i = 0; i < all.size(); ++i) {
            const QString name = QStringLiteral("M%1").arg(i);
            const Outcome got = run(*client, all[i], QStringLiteral("m%1").arg(i), name);
            check(got, all[i], name);
            if (QTest::currentTestFailed()) {
                qWarning("case: %s", all[i].name);
                return;
            }
        }
        // Refusals wrote no movement; the months paid from the balance wrote one each.
        QCOMPARE(f.gateway.value("select count(*) from public.balance_movements where kind = 'payment'"),
                 QStringLiteral("4"));
    }

    // Staff who are not signed in, or accounts without a role, record nothing.
    void strangersRecordNothing() {
        GatewayFixture f(kNow);
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "M1"}, {"join_date", "2024-01-01"}});
        // This client never signs in, so the call below arrives without a staff session.
        auto anonymous = f.client("anonymous");
        PaymentService service(*anonymous);
        // Two months in one action, so the zero count afterwards also shows that not even the
        // first of them was stored.
        const auto error = testsupport::awaitError(
            service.makePayments("m1", "M1", {{2025, 1, 10_dh}, {2025, 2, 10_dh}}, 120.50_dh, false, {}, {}));
        QVERIFY(error);
        QCOMPARE(f.gateway.value("select count(*) from public.payments"), QStringLiteral("0"));
    }
};

// As the class with Q_OBJECT is defined here, its moc output has to be included at the end.
ORIBEL_TEST(PartPaidMonthsTest)
#include "part_paid_months_test.moc"
