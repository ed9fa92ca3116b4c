/*
 * Runs each money operation on the embedded database and on the hosted project, then compares
 * everything both have stored. perform carries out one move through the ordinary services on
 * whichever backend it gets, and snapshot turns the resulting rows into sorted lines of text.
 * onLocal and onHosted prepare the same settings, members and clock around those two steps and put
 * the error text first. The local result is checked against fixed expectations before the hosted
 * one is compared with it, so the two cannot pass by being wrong in the same way.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "models/money.h"
#include "providers/members_provider.h"
#include "services/auto_deduction_service.h"
#include "services/payment_service.h"

#include <QRegularExpression>
#include <QTest>
#include <algorithm>

using testsupport::await;
using testsupport::awaitError;
using testsupport::GatewayFixture;
using testsupport::LocalFixture;

namespace {

// Both fixtures get this same moment. It lies in June 2025, the month the payments below are made
// for, so the automatic deduction looks at that same month.
const QDateTime kNow(QDate(2025, 6, 20), QTime(9, 0));

// The same money moves through the program's services on the embedded database
// (one local transaction) and on a hosted project (one server function each).
enum class Move { Cash, FromBalance, PartialFromBalance, TopUp, Deduction, PaidThenDeduction, UnknownMember };

// The balances are chosen against a fee of 100: 30 is too little, 250 is enough, and 99.99 is one
// cent short. A deduction run must therefore charge m2 alone.
const QList<QJsonObject>& seedMembers() {
    static const QList<QJsonObject> rows{
        {{"id", "m1"}, {"full_name", "علي"}, {"balance", 30}},
        {{"id", "m2"}, {"full_name", "بدر"}, {"balance", 250}},
        {{"id", "m3"}, {"full_name", "سعيد"}, {"balance", 99.99}},
    };
    return rows;
}

// The error text of the move ("" when it went through).
QString perform(Backend& b, Move move, const QString& userId) {
    PaymentService payments(b);
    // Turns the optional error of a payment into plain text. Month, fee and member name are fixed,
    // so the moves differ only in member, amount and use of the balance.
    const auto pay = [&](const QString& memberId, Money amount, bool useBalance) {
        return awaitError(payments.makePayment(memberId, "علي", 2025, 6, amount, Money::fromDirhams(100),
                                               useBalance, userId, "Admin User"))
            .value_or(QString());
    };
    switch (move) {
    case Move::Cash:
        return pay("m1", Money::fromDirhams(100), false);
    case Move::FromBalance:
        // With 30 on the balance and 100 to pay, the balance covers 30 and the other 70 is cash.
        return pay("m1", Money::fromDirhams(100), true);
    case Move::PartialFromBalance:
        // 20 fits within the balance of 30, so no cash is involved: 10 stays on the balance and 80
        // of the fee remains due.
        return pay("m1", Money::fromDirhams(20), true);
    case Move::TopUp: {
        // The store is loaded before the top-up. 5050 cents is 50.50, which takes m1 from 30 to
        // 80.50, and a failure comes back in the result's error field.
        MembersProvider store(b);
        await(store.loadMembers());
        return await(store.addBalance("m1", Money::fromCents(5050), userId, "Admin User")).error;
    }
    case Move::Deduction:
        await(AutoDeductionService(b).processAutoDeductions());
        return {};
    case Move::PaidThenDeduction: {
        // m2 has enough for a deduction, but June is already paid in cash when the run starts, so
        // the total must stay at one payment and the balance at 250.
        const QString error =
            awaitError(payments.makePayment("m2", "بدر", 2025, 6, Money::fromDirhams(100),
                                            Money::fromDirhams(100), false, userId, "Admin User"))
                .value_or(QString());
        await(AutoDeductionService(b).processAutoDeductions());
        return error;
    }
    case Move::UnknownMember:
        return pay("none", Money::fromDirhams(100), true);
    }
    return {};
}

// Brings amounts to one written form, so a difference in how the backends encode a number does not
// count as a difference in money. A value that cannot be read as money becomes "null".
QString cents(const QJsonValue& v) {
    const auto m = Money::fromJson(v);
    return m ? m->fixed2() : QStringLiteral("null");
}

// What both backends must hold afterwards, without ids, users' ids and times.
QStringList snapshot(Backend& b) {
    QStringList lines;
    // Only columns that should agree are listed. Each line starts with its kind of row, which
    // keeps payments, members and activities apart once everything is sorted together.
    for (const auto& p : await(b.from("payments").select().rows()))
        lines << QStringList{"payment",
                             p["member_id"].toString(),
                             p["member_name"].toString(),
                             cents(p["amount"]),
                             cents(p["balance_used"]),
                             cents(p["remaining_amount"]),
                             p["payment_type"].toString(),
                             p["used_balance"].toBool() ? "used" : "not used",
                             QString::number(p["year"].toInt()),
                             QString::number(p["month"].toInt()),
                             p["user_name"].toString()}
                     .join('|');
    for (const auto& m : await(b.from("members").select().rows()))
        lines << "member|" + m["id"].toString() + "|" + cents(m["balance"]);
    // User ids differ between the two backends, so only whether one is present is compared.
    for (const auto& a : await(b.from("activity_logs").select().rows()))
        lines << QStringList{"activity",
                             a["action_type"].toString(),
                             a["description"].toString(),
                             cents(a["amount"]),
                             a["user_name"].toString(),
                             a["user_id"].isNull() ? "no user" : "a user"}
                     .join('|');
    // The selects ask for no order, so without sorting two equal sets of rows could be reported as
    // different.
    std::sort(lines.begin(), lines.end());
    return lines;
}

QStringList onLocal(Move move) {
    LocalFixture f(kNow);
    f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}});
    for (const auto& row : seedMembers())
        f.insertRow("members", row);
    const AuthUser admin = f.signInAs("admin");
    const QString error = perform(f.backend(), move, admin.id);
    // The error line is added after the sorting and so is always the first entry, which the test
    // reads with first().
    return QStringList{"error: " + error} + snapshot(f.backend());
}

QStringList onHosted(Move move) {
    GatewayFixture f(kNow);
    // This function returns a list and cannot stop the test itself, so the reason is returned as
    // the only line and shows up in the failed comparison.
    if (!f.ready())
        return {"gateway: " + QString::fromUtf8(f.whyNotReady())};
    f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}});
    for (const auto& row : seedMembers())
        f.insertRow("members", row);
    auto admin = f.signedIn("admin");
    const QString error = perform(*admin, move, admin->currentUser()->id);
    return QStringList{"error: " + error} + snapshot(*admin);
}

} // namespace

class HostedMoneyParityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bothBackendsWriteTheSameRows_data() {
        // The move is stored as an int because Qt Test columns need a type known to the meta-type
        // system; the test casts it back.
        QTest::addColumn<int>("move");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("payments");
        QTest::newRow("cash") << int(Move::Cash) << "" << 1;
        QTest::newRow("from the balance") << int(Move::FromBalance) << "" << 1;
        QTest::newRow("partly from the balance") << int(Move::PartialFromBalance) << "" << 1;
        QTest::newRow("top-up") << int(Move::TopUp) << "" << 0;
        QTest::newRow("the month's deduction") << int(Move::Deduction) << "" << 1;
        QTest::newRow("paid in cash, then the deduction") << int(Move::PaidThenDeduction) << "" << 1;
        // No payment may be left behind, and the hosted side must give this exact error text as
        // well, since the error line is part of the comparison.
        QTest::newRow("unknown member") << int(Move::UnknownMember) << "Member not found" << 0;
    }
    void bothBackendsWriteTheSameRows() {
        QFETCH(int, move);
        QFETCH(QString, error);
        QFETCH(int, payments);
        const QStringList local = onLocal(Move(move));
        QCOMPARE(local.first(), "error: " + error);
        // The pattern is anchored at the start because activity lines can also contain "payment"
        // as their action type and must not be counted.
        QVERIFY2(local.filter(QRegularExpression("^payment\\|")).size() == payments,
                 qPrintable(local.join("\n")));
        const QStringList hosted = onHosted(Move(move));
        QCOMPARE(hosted, local);
    }
};

ORIBEL_TEST(HostedMoneyParityTest)
#include "money_parity_test.moc"
