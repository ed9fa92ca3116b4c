/*
 * Checks that ids and fees are decided in the database, by calling the services as different roles
 * and comparing what they return with the rows found by SQL. One test charges the monthly fee, one
 * adds single rows, and one lets two clients add rows at the same time. Ids are recognised by
 * their form of thirteen digits, which the helpers and one SQL check share.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/auto_deduction_service.h"
#include "services/donation_service.h"
#include "services/member_service.h"
#include "services/payment_service.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// A fixed day in June 2025 for the deduction test, so that July can serve there as a month not yet
// charged.
const QDateTime kDeductionDay(QDate(2025, 6, 20), QTime(9, 0));

QString value(GatewayFixture& f, const QString& sql) {
    return f.gateway.value(sql);
}

bool isRecordId(const QString& id) {
    static const QRegularExpression form(QStringLiteral("^[0-9]{13}$"));
    return form.match(id).hasMatch();
}

// The parameters are taken by value because the coroutine goes on after the call has returned:
// references to the caller's temporaries would dangle at the first suspension. The shared pointer
// likewise keeps the client alive until the end. Each add is awaited before the next, so one call
// has a single request in progress, and the result holds two ids per round, a member's and then a
// donation's.
QCoro::Task<QStringList> addMembers(std::shared_ptr<SupabaseBackend> client, QString prefix, int count) {
    MemberService members(*client);
    DonationService donations(*client);
    QStringList ids;
    for (int i = 0; i < count; ++i) {
        ids << (co_await members.addMember(prefix + QString::number(i), std::nullopt, std::nullopt,
                                           QDate(2025, 1, 1)))
                   .id;
        ids << (co_await donations.add(QDate(2025, 6, 1), prefix, std::nullopt, std::nullopt, std::nullopt,
                                       Money::fromDirhams(10)))
                   .id;
    }
    co_return ids;
}

} // namespace

// The project numbers the rows and takes the fee from its own settings: what a
// client sends cannot make two rows collide or charge a wrong fee.
class HostedServerNumbersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theDeductionTakesTheProjectsFee_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("administrator") << "admin" << true;
        QTest::newRow("editor") << "editor" << true;
        QTest::newRow("viewer") << "viewer" << false;
    }
    void theDeductionTakesTheProjectsFee() {
        QFETCH(QString, role);
        QFETCH(bool, allowed);
        GatewayFixture f(kDeductionDay);
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // With a fee of 50, m1 can pay from 120 and is left with 70, while m2's 40 is too little
        // and stays as it is.
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 50}});
        f.insertRow("members", {{"id", "m1"}, {"full_name", "سعيد"}, {"balance", 120}});
        f.insertRow("members", {{"id", "m2"}, {"full_name", "عمر"}, {"balance", 40}});
        auto client = f.signedIn(role);

        // A viewer's refusal is an expected result here, so the error is captured and compared
        // with the role's permission.
        const auto run =
            QCoro::waitFor(testsupport::capture(AutoDeductionService(*client).processAutoDeductions()));
        QCOMPARE(run.error == nullptr, allowed);
        // trim_scale drops trailing zeros, so a balance stored as 120.00 reads as 120, and
        // ordering by id puts m1 before m2.
        const QString balances =
            "select string_agg(trim_scale(balance)::text, ',' order by id) from public.members";
        // A refused run must leave both tables as they were. The return matters too, since the
        // checks below read a value that a failed run does not have.
        if (!allowed) {
            QCOMPARE(value(f, balances), QString("120,40"));
            QCOMPARE(value(f, "select count(*) from public.payments"), QString("0"));
            return;
        }
        QCOMPARE(run.value->size(), 1);
        QCOMPARE(run.value->first().amount, 50_dh);
        QCOMPARE(value(f, balances), QString("70,40"));
        QCOMPARE(value(f, "select trim_scale(balance_used)::text from public.payments"), QString("50"));

        // An earlier version of the program sends its own fee: the project's is charged.
        const QJsonArray older =
            await(client->rpc("deduct_monthly_fee", {{"p_year", 2025}, {"p_month", 7}, {"p_fee", 100}}))
                .toArray();
        // m1 has 70 left, which covers the project's 50 but not the 100 sent. One payment and a
        // balance of 20 therefore show which fee was used.
        QCOMPARE(older.size(), 1);
        QCOMPARE(value(f, balances), QString("20,40"));
        QCOMPARE(value(f, "select count(*) from public.payments where balance_used = 50"), QString("2"));
    }

    void rowsAreNumberedByTheProject_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("administrator") << "admin";
        QTest::newRow("editor") << "editor";
        QTest::newRow("viewer") << "viewer";
    }
    void rowsAreNumberedByTheProject() {
        QFETCH(QString, role);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 30}});
        auto client = f.signedIn(role);
        // Viewers record fees; adding members and donations is for the others.
        if (role != "viewer") {
            const Member added = await(
                MemberService(*client).addMember("سعيد", std::nullopt, std::nullopt, QDate(2025, 1, 1)));
            QVERIFY2(isRecordId(added.id), qPrintable(added.id));
            // The id handed back to the caller must be the one stored, or later edits by that id
            // would miss the row.
            QCOMPARE(value(f, "select id from public.members where full_name = 'سعيد'"), added.id);
            const Donation gift = await(DonationService(*client).add(QDate(2025, 6, 1), "متبرع", std::nullopt,
                                                                     std::nullopt, std::nullopt, 25_dh));
            QVERIFY2(isRecordId(gift.id), qPrintable(gift.id));
            QCOMPARE(value(f, "select id from public.donations"), gift.id);
        }
        // The member's balance of 30 gives this payment something to draw on, as the movement
        // checked below has to exist.
        const Payment paid = await(PaymentService(*client).makePayment(
            "m1", "علي", 2025, 6, 100_dh, 100_dh, true, client->currentUser()->id, role + " User"));
        QVERIFY2(isRecordId(paid.id), qPrintable(paid.id));
        QCOMPARE(value(f, "select id from public.payments"), paid.id);
        // The movement names the payment the server numbered.
        QCOMPARE(value(f, "select payment_id from public.balance_movements where kind = 'payment'"), paid.id);
        // The operator !~ means does not match, so this counts log rows whose id lacks the form
        // that isRecordId tests.
        QCOMPARE(value(f, "select count(*) from public.activity_logs where id !~ '^[0-9]{13}$'"),
                 QString("0"));
    }

    // Two workstations adding rows at the same moment: every row written, none
    // numbered twice.
    void twoWorkstationsNumberRowsAtOnce() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto first = f.signedIn("admin");
        // The editor's account has to exist before the second client can sign in with it.
        f.staff("editor");
        auto second = f.client("second");
        await(second->signInWithPassword("editor@oribel.test", "secret123"));

        // Both calls are made before either is awaited. QCoro tasks start at the call, so the two
        // series of requests overlap; awaiting the first one here would run them in turn.
        auto fromFirst = addMembers(first, "أ", 12);
        auto fromSecond = addMembers(second, "ب", 12);
        const QStringList one = await(std::move(fromFirst));
        const QStringList two = await(std::move(fromSecond));
        QSet<QString> all;
        for (const QString& id : one + two) {
            QVERIFY2(isRecordId(id), qPrintable(id));
            all.insert(id);
        }
        // Each workstation adds 12 members and 12 donations, so 2 x 24 = 48 ids. They are gathered
        // in one set, so an id used for both a member and a donation would also make it smaller.
        QCOMPARE(all.size(), 48);
        QCOMPARE(value(f, "select count(*) from public.members"), QString("24"));
        QCOMPARE(value(f, "select count(*) from public.donations"), QString("24"));
    }
};

ORIBEL_TEST(HostedServerNumbersTest)
#include "server_numbers_test.moc"
