#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/auto_deduction_service.h"

#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// Fee 100, June 2025. Names in ascending order: the lists come back descending.
struct Case {
    QString id;
    double balance;
    bool paidThisMonth;
    bool paidFromBalanceBefore;
    bool markedPaid;
    QString alert; // "", "low", "depleted"
};

const QList<Case> kCases{
    {"a", 150, true, false, true, ""},          {"b", 150, false, false, false, ""},
    {"c", 100, true, true, true, ""},           {"d", 99.99, false, true, false, "low"},
    {"e", 40, true, false, true, "low"},        {"f", 0.01, false, false, false, "low"},
    {"g", 0, true, false, false, ""},           {"h", 0, false, false, false, ""},
    {"i", 0, false, true, false, "depleted"},   {"j", 0, true, true, false, "depleted"},
    {"k", -20, false, true, false, "depleted"},
};

void addPayment(GatewayFixture& f, const QString& id, const QString& member, int year, int month, double cash,
                bool usedBalance, double fromBalance) {
    f.insertRow("payments", {{"id", id},
                             {"member_id", member},
                             {"member_name", member},
                             {"amount", cash},
                             {"remaining_amount", 0.0},
                             {"year", year},
                             {"month", month},
                             {"payment_type", "full"},
                             {"used_balance", usedBalance},
                             {"balance_used", fromBalance},
                             {"created_at", "2025-01-01T10:00:00.000"}});
}

void addCases(GatewayFixture& f) {
    f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}});
    for (const Case& c : kCases) {
        // A balance below zero can only be a row stored before the rule existed.
        if (c.balance < 0)
            f.gateway.sql("alter table public.members drop constraint members_balance_checked");
        f.insertRow("members", {{"id", c.id}, {"full_name", c.id}, {"balance", c.balance}});
        if (c.balance < 0)
            f.gateway.sql("alter table public.members add constraint members_balance_checked "
                          "check (balance >= 0 and balance <= 1000000000) not valid");
        if (c.paidThisMonth)
            addPayment(f, "june-" + c.id, c.id, 2025, 6, 100, false, 0);
        if (c.paidFromBalanceBefore)
            addPayment(f, "march-" + c.id, c.id, 2025, 3, 0, true, 100);
        // Marked as paid from a balance, but nothing taken: no sign of a balance.
        if (!c.paidFromBalanceBefore && c.balance <= 0)
            addPayment(f, "old-" + c.id, c.id, 2024, 12, 100, true, 0);
    }
}

QStringList expectedPaid() {
    QStringList ids;
    for (auto c = kCases.crbegin(); c != kCases.crend(); ++c)
        if (c->markedPaid)
            ids << c->id;
    return ids;
}

QStringList expectedAlerts() {
    QStringList alerts;
    for (auto c = kCases.crbegin(); c != kCases.crend(); ++c)
        if (!c->alert.isEmpty())
            alerts << c->id + ":" + c->alert;
    return alerts;
}

QStringList alertTexts(const QList<LowBalanceAlert>& alerts) {
    QStringList texts;
    for (const LowBalanceAlert& a : alerts)
        texts << a.member.id + (a.type == LowBalanceAlertType::low ? ":low" : ":depleted");
    return texts;
}

int countWithBalance(bool above) {
    return int(
        std::count_if(kCases.begin(), kCases.end(), [&](const Case& c) { return (c.balance > 0) == above; }));
}

} // namespace

// The payment screen's "paid" marks and the dashboard's low-balance alerts on a
// hosted project: one request each through paid_members_with_balance and
// depleted_members under every staff role, the same answers as the check member
// by member that a project without them still gets.
class BalanceChecksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void oneRequestEachForEveryRole_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("administrator") << "admin";
        QTest::newRow("editor") << "editor";
        QTest::newRow("viewer") << "viewer";
    }
    void oneRequestEachForEveryRole() {
        QFETCH(QString, role);
        GatewayFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        addCases(f);
        auto client = f.signedIn(role);
        AutoDeductionService service(*client);

        const int paymentsBefore = f.gateway.requestCount("/rest/v1/payments");
        const int callsBefore = f.gateway.requestCount("/rest/v1/rpc/");
        QCOMPARE(await(service.getMemberIdsWithBalanceAndPaid(2025, 6)), expectedPaid());
        QCOMPARE(alertTexts(await(service.getLowBalanceAlerts())), expectedAlerts());
        QCOMPARE(f.gateway.requestCount("/rest/v1/payments") - paymentsBefore, 0);
        QCOMPARE(f.gateway.requestCount("/rest/v1/rpc/") - callsBefore, 2);

        // A project set up before the functions: member by member, the same answers.
        QVERIFY(f.gateway
                    .sql("drop function public.paid_members_with_balance(integer, integer); "
                         "drop function public.depleted_members()")
                    .ok);
        const int before = f.gateway.requestCount("/rest/v1/payments");
        QCOMPARE(await(service.getMemberIdsWithBalanceAndPaid(2025, 6)), expectedPaid());
        QCOMPARE(alertTexts(await(service.getLowBalanceAlerts())), expectedAlerts());
        QCOMPARE(f.gateway.requestCount("/rest/v1/payments") - before,
                 countWithBalance(true) + countWithBalance(false));
    }

    // Only the program's users may ask: nobody signed in is refused, and an account
    // that is not staff sees no member, as when it reads the tables.
    void onlyStaffLearnAnything() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        addCases(f);
        const QJsonObject june{{"p_year", 2025}, {"p_month", 6}};
        auto stranger = f.client(QStringLiteral("stranger"));
        QVERIFY(testsupport::awaitError(stranger->rpc("paid_members_with_balance", june)));
        QVERIFY(testsupport::awaitError(stranger->rpc("depleted_members", QJsonObject())));

        f.staff("admin"); // the first account is the administrator
        QVERIFY(!f.gateway.createAccount("member@example.test", "secret123", "Member").isEmpty());
        QVERIFY(await(stranger->signInWithPassword("member@example.test", "secret123")));
        QCOMPARE(await(stranger->rpc("paid_members_with_balance", june)).toArray().size(), 0);
        QCOMPARE(await(stranger->rpc("depleted_members", QJsonObject())).toArray().size(), 0);
    }
};

ORIBEL_TEST(BalanceChecksTest)
#include "balance_checks_test.moc"
