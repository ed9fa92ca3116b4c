/*
 * Records payments through PaymentService on signed-in clients, then checks the receipt numbers
 * from two sides: with direct SQL on the gateway and through ReceiptService, as the program reads
 * them. Each test builds its own GatewayFixture, so a year's series starts at 1 and exact numbers
 * can be expected.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/payment_service.h"
#include "services/receipt_service.h"

#include <QTest>
#include <vector>

using testsupport::await;
using testsupport::GatewayFixture;

// Receipt numbers on a hosted project: given by the trigger inside the server
// function's transaction, one series per year, whichever workstation records.
class HostedReceiptsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoClientsAtOnceNeverShareANumber() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        for (const QString id : {"a", "b"})
            f.insertRow("members", {{"id", id}, {"full_name", "Member " + id}, {"join_date", "2024-01-01"}});
        auto admin = f.signedIn("admin");
        auto editor = f.signedIn("editor");

        PaymentService first(*admin);
        PaymentService second(*editor);
        // QCoro tasks start running when they are called, so keeping them here unawaited puts up
        // to sixteen payments in progress across the two clients. Awaiting each one inside the
        // loop would record them one after another and test no overlap. A failure is kept in the
        // Outcome and read from its error below.
        std::vector<QCoro::Task<testsupport::Outcome<Payment>>> running;
        for (int month = 1; month <= 8; ++month) {
            running.push_back(testsupport::capture(
                first.makePayment("a", "Member a", 2025, month, 100_dh, 100_dh, false, {}, "Admin User")));
            running.push_back(testsupport::capture(
                second.makePayment("b", "Member b", 2025, month, 100_dh, 100_dh, false, {}, "Editor User")));
        }
        for (auto& task : running)
            QVERIFY(!QCoro::waitFor(std::move(task)).error);

        // The numbers in order must read 1,2,3 and so on to 16: a shared number would appear twice
        // and a lost one would leave a gap. Which client got which number does not matter.
        QString expected;
        for (int n = 1; n <= 16; ++n)
            expected += (n > 1 ? "," : "") + QString::number(n);
        QCOMPARE(f.gateway.value("select string_agg(receipt_number::text, ',' order by receipt_number) "
                                 "from public.payments"),
                 expected);
        // One counter row is expected, for 2025. A second row would add a comma and another number
        // to the text.
        QCOMPARE(f.gateway.value("select string_agg(last_number::text, ',') from public.receipt_counters"),
                 QStringLiteral("16"));

        // A new year starts again at 1.
        f.gateway.value("insert into public.payments (id, member_id, amount, year, month, payment_type, "
                        "created_at) values ('next-year', 'a', 100, 2026, 1, 'full', '2031-01-02 10:00')");
        QCOMPARE(f.gateway.value("select receipt_number::text from public.payments where id = 'next-year'"),
                 QStringLiteral("1"));

        // Number 3 belongs to one payment, in 2025. Number 1 would no longer do for this lookup,
        // since both 2025 and 2026 now have it.
        const QString id = f.gateway.value("select id from public.payments where receipt_number = 3");
        const Receipt r = await(ReceiptService(*editor).getReceipt(id));
        QCOMPARE(r.number, std::optional<int>(3));
        QCOMPARE(r.total(), 100_dh);
        QVERIFY(r.balanceLeft.has_value());
    }

    // A member's receipts of one year, as the member page lists them, for every role.
    void aMembersReceiptsOfAYear_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << "admin";
        QTest::newRow("editor") << "editor";
        QTest::newRow("viewer") << "viewer";
    }
    void aMembersReceiptsOfAYear() {
        QFETCH(QString, role);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        for (const QString id : {"a", "b"})
            f.insertRow("members", {{"id", id}, {"full_name", "Member " + id}, {"join_date", "2024-01-01"}});
        auto admin = f.signedIn("admin");
        PaymentService payments(*admin);
        // The order of recording fixes the numbers: a's March gets 1, b's January gets 2, a's
        // January gets 3, and a's December 2024 opens its own year at 1. Sorted by month, a's
        // receipts of 2025 therefore carry 3 and then 1, which sorting by number would reverse.
        await(payments.makePayment("a", "Member a", 2025, 3, 100_dh, 100_dh, false, {}, "Admin User"));
        await(payments.makePayment("b", "Member b", 2025, 1, 100_dh, 100_dh, false, {}, "Admin User"));
        await(payments.makePayment("a", "Member a", 2025, 1, 100_dh, 100_dh, false, {}, "Admin User"));
        await(payments.makePayment("a", "Member a", 2024, 12, 100_dh, 100_dh, false, {}, "Admin User"));

        auto client = f.signedIn(role);
        const QList<Receipt> receipts = await(ReceiptService(*client).receiptsOf("a", 2025));
        QCOMPARE(receipts.size(), 2);
        QCOMPARE(receipts[0].month, 1); // by month, whatever the order recorded
        QCOMPARE(receipts[1].month, 3);
        QCOMPARE(receipts[0].number, std::optional<int>(3));
        QCOMPARE(receipts[1].number, std::optional<int>(1));
        for (const Receipt& r : receipts) {
            QCOMPARE(r.memberId, QStringLiteral("a"));
            QCOMPARE(r.total(), 100_dh);
            QVERIFY(!r.paymentId.isEmpty());
        }
        // A year without payments gives an empty list, not an error.
        QVERIFY(await(ReceiptService(*client).receiptsOf("a", 2023)).isEmpty());
    }
};

ORIBEL_TEST(HostedReceiptsTest)
#include "receipts_test.moc"
