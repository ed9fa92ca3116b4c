/*
 * Puts a hosted backend through failing settings reads and failing deduction calls against the
 * local test server, and checks that the outcome is a raised error or the project's own figures. A
 * test signs in and seeds its rows first, then queues the failure, then runs the service and
 * inspects the requests the server recorded. The two settings tests share one table of failures,
 * so reading the fee and charging it meet the same faults.
 */
#include "hosted_fixture.h"
#include "services/auto_deduction_service.h"
#include "services/settings_service.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>

using testsupport::await;

namespace {

// The ways a settings read fails in the field: a proxy's page, JSON that is not
// JSON, JSON cut short, a dropped connection, and a server that never answers.
void settingsFailures() {
    // Status 0 stands for a dropped connection. When silent is true, armSettingsFailure ignores
    // status and body.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("silent");
    QTest::newRow("502 with a page") << 502 << QByteArray("<html><body>502 Bad Gateway</body></html>")
                                     << false;
    QTest::newRow("malformed JSON") << 200 << QByteArray("{\"id\": main, annual_fee}") << false;
    QTest::newRow("truncated JSON") << 200 << QByteArray("[{\"id\":\"main\",\"annual_fee\":5") << false;
    QTest::newRow("connection closed") << 0 << QByteArray() << false;
    QTest::newRow("no answer") << 200 << QByteArray() << true;
}

// The silent server goes away once the read is waiting on it.
void armSettingsFailure(HostedFixture& f, int status, const QByteArray& body, bool silent) {
    if (!silent) {
        // The network layer sends a request again once when its connection drops.
        for (int i = 0; i < (status == 0 ? 2 : 1); ++i)
            f.server.failNext("GET", QStringLiteral("/rest/v1/settings"), status, body);
        return;
    }
    // Ten minutes is far beyond the length of a test, so the read ends because the server stops
    // and not because a late answer arrives.
    f.server.delayPrefix = QStringLiteral("/rest/v1/settings");
    f.server.delayMs = 600000;
    // The server is both parent and context of the timer, so the timer and its lambda, which holds
    // a reference to the fixture, go away with the server.
    auto* watch = new QTimer(&f.server);
    watch->setInterval(10);
    // Polls until the request has been recorded. Stopping the server earlier would test a refused
    // connection instead of a read left waiting.
    QObject::connect(watch, &QTimer::timeout, &f.server, [&f, watch] {
        if (f.server.requestsTo(QStringLiteral("/rest/v1/settings")).isEmpty())
            return;
        // Stopped first, so no later tick stops the server a second time.
        watch->stop();
        f.server.stop();
    });
    watch->start();
}

// As the project's function: the fee of its own settings row.
void serveDeduction(HostedFixture& f) {
    // The handler reads the server's rows directly and not over HTTP, so a failure armed on the
    // settings path cannot reach it. It only builds an answer: stored balances stay as they were,
    // and a second call would start from 120 again.
    f.server.setProcedure("deduct_monthly_fee", [&f](const QJsonObject&, const QString&) {
        // Needs a settings row with a readable fee, which signIn provides.
        const Money fee = Money::fromJson(f.server.rows("settings").first().value("annual_fee")).value();
        QJsonArray charged;
        for (const QJsonObject& m : f.server.rows("members")) {
            const Money balance = Money::fromJson(m.value("balance")).value_or(Money());
            // A balance equal to the fee is still charged, down to zero; a member below it is left
            // out of the answer. With the seeded rows, 120 >= 50 gives a new balance of 70.
            if (balance >= fee)
                charged.append(QJsonObject{{"member_id", m.value("id")},
                                           {"member_name", m.value("full_name")},
                                           {"amount", fee.toJson()},
                                           {"success", true},
                                           {"new_balance", (balance - fee).toJson()}});
        }
        return QPair<int, QJsonValue>(200, charged);
    });
}

// Signs in an editor and seeds one settings row and one member. The fee of 50 differs from the
// default of 100 on purpose: charging 120 leaves 70 with the project's fee but would leave 20 with
// the default, so the results show which one was used.
void signIn(HostedFixture& f) {
    f.server.createUser("editor@oribel.test", "secret123", {{"full_name", "Editor"}, {"role", "editor"}});
    await(f.backend->signInWithPassword("editor@oribel.test", "secret123"));
    f.server.insertRow("settings", {{"id", "main"}, {"annual_fee", 50}});
    f.server.insertRow("members", {{"id", "m1"}, {"full_name", "سعيد"}, {"balance", 120}});
}

} // namespace

class HostedMoneyFallbackTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every failure raises: nothing reads as the default fee of 100.
    void aFailedSettingsReadRaises_data() { settingsFailures(); }
    // capture turns the exception into a value that can be checked, and waitFor keeps the event
    // loop running, which the polling timer of the silent case depends on.
    void aFailedSettingsReadRaises() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, silent);
        HostedFixture f;
        signIn(f);
        armSettingsFailure(f, status, body, silent);
        SettingsService service(*f.backend);
        const auto read = QCoro::waitFor(testsupport::capture(service.fetchSettings()));
        QVERIFY2(read.error, "a failed read gave settings");
        // Shows that the error followed a real request and was not raised before anything was
        // sent.
        QVERIFY(!f.server.requestsTo("/rest/v1/settings").isEmpty());
    }

    // Whatever the settings read does, the deduction charges the project's fee:
    // the client sends none and reads none.
    void theDeductionChargesTheProjectsFee_data() { settingsFailures(); }
    void theDeductionChargesTheProjectsFee() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, silent);
        HostedFixture f;
        signIn(f);
        serveDeduction(f);
        armSettingsFailure(f, status, body, silent);

        // The temporary service lives until the end of the full expression, so it outlasts the
        // coroutine being awaited.
        const auto results = await(AutoDeductionService(*f.backend).processAutoDeductions());
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.first().amount, 50_dh);
        QCOMPARE(results.first().newBalance, std::optional<Money>(70_dh));
        const auto calls = f.server.requestsTo("/rest/v1/rpc/deduct_monthly_fee");
        QCOMPARE(calls.size(), 1);
        const QJsonObject args = QJsonDocument::fromJson(calls.first().body).object();
        // The arguments must not carry a fee at all; a failure prints the body that was sent.
        QVERIFY2(!args.contains("p_fee"), calls.first().body.constData());
        // The armed failure is therefore never used up, and in the silent case the timer never
        // stops the server.
        QVERIFY(f.server.requestsTo("/rest/v1/settings").isEmpty());
    }

    // An answer that says nothing sure is no "nobody was charged".
    void anUnreadableDeductionAnswerIsAnUnknownOutcome_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>ok</html>");
        QTest::newRow("cut short") << 200 << QByteArray("[{\"member_name\":\"سعيد\",\"amount\":50,");
        QTest::newRow("an object") << 200 << QByteArray("{\"done\":true}");
        QTest::newRow("nothing") << 200 << QByteArray("");
        // Valid JSON and an array, so checking the outer shape alone would let it through; the
        // entry has neither amount nor success.
        QTest::newRow("a member without its outcome") << 200 << QByteArray("[{\"member_name\":\"سعيد\"}]");
        QTest::newRow("502 with a page") << 502 << QByteArray("<html>502 Bad Gateway</html>");
        QTest::newRow("connection closed") << 0 << QByteArray();
    }
    void anUnreadableDeductionAnswerIsAnUnknownOutcome() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        HostedFixture f;
        signIn(f);
        // Status 0 needs two queued drops, as in armSettingsFailure, or the resent request would
        // get past the failure.
        for (int i = 0; i < (status == 0 ? 2 : 1); ++i)
            f.server.failNext("POST", QStringLiteral("/rest/v1/rpc/deduct_monthly_fee"), status, body);
        const auto run =
            QCoro::waitFor(testsupport::capture(AutoDeductionService(*f.backend).processAutoDeductions()));
        QVERIFY(run.error);
        // Rethrowing never returns normally, so the checks in the handler cannot be skipped, and
        // an exception of another type escapes the test.
        try {
            std::rethrow_exception(run.error);
        } catch (const BackendError& e) {
            QCOMPARE(e.code(), QString(AutoDeductionService::kOutcomeUnknownCode));
            QVERIFY2(e.message().contains(QStringLiteral("غير معروفة")), qPrintable(e.message()));
        }
    }

    // The server's own refusal is a known outcome: nothing was written.
    void aRefusalIsNotAnUnknownOutcome() {
        HostedFixture f;
        signIn(f);
        // Queued once, because an answered refusal is not a dropped connection and is not sent
        // again.
        f.server.failNext("POST", QStringLiteral("/rest/v1/rpc/deduct_monthly_fee"), 403,
                          R"({"code":"42501","message":"permission denied for this operation"})");
        const auto run =
            QCoro::waitFor(testsupport::capture(AutoDeductionService(*f.backend).processAutoDeductions()));
        QVERIFY(run.error);
        try {
            std::rethrow_exception(run.error);
        } catch (const BackendError& e) {
            // The server's own code comes through unchanged instead of being replaced by
            // kOutcomeUnknownCode.
            QCOMPARE(e.code(), QStringLiteral("42501"));
        }
    }
};

ORIBEL_TEST(HostedMoneyFallbackTest)
#include "money_fallback_test.moc"
