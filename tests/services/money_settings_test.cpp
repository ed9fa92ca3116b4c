#include "backend/backend.h"
#include "backend/backend_error.h"
#include "backend/local/local_backend.h"
#include "models/member.h"
#include "providers/settings_provider.h"
#include "services/auto_deduction_service.h"
#include "services/member_service.h"
#include "services/settings_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using testsupport::await;

namespace {

const QDateTime kDeductionDay(QDate(2025, 6, 20), QTime(12, 0));

Member addMember(testsupport::LocalFixture& fx, const QString& name, double balance) {
    MemberService members(fx.backend());
    Member m = await(members.addMember(name, std::nullopt, std::nullopt, QDate(2024, 1, 1)));
    await(members.updateBalance(m.id, dh(balance)));
    m.balance = dh(balance);
    return m;
}

double storedBalance(testsupport::LocalFixture& fx, const QString& memberId) {
    return fx.rows("members", "id", memberId).first().value("balance").toDouble();
}

} // namespace

// The fee that money moves by comes from a read that succeeded, never from the
// defaults a failed read falls back to.
class MoneySettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private Q_SLOTS:
    void fetchRaisesWhereGetFallsBack() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        SettingsService service(fx.client());
        // No row: the stored state of a new installation, read as the defaults by both.
        QCOMPARE(await(service.fetchSettings()), AppSettings::defaults());
        fx.insertRow("settings", {{"id", "main"}, {"annual_fee", 80.0}});
        QCOMPARE(await(service.fetchSettings()).annualFee, 80_dh);

        fx.setUnavailable(true);
        QVERIFY(testsupport::awaitError(service.fetchSettings()).has_value());
        QCOMPARE(await(service.getSettings()), AppSettings::defaults());
    }

    // The embedded deduction reads the fee in its own transaction; a fee in the
    // call's arguments (an older caller) changes nothing.
    void theEmbeddedDeductionTakesTheStoredFee_data() {
        QTest::addColumn<bool>("onFile");
        QTest::addColumn<QJsonValue>("storedFee"); // undefined: no settings row
        QTest::addColumn<double>("charged");
        QTest::newRow("in memory, fee 50") << false << QJsonValue(50) << 50.0;
        QTest::newRow("on a file, fee 50") << true << QJsonValue(50) << 50.0;
        QTest::newRow("on a file, fee 37.5") << true << QJsonValue(37.5) << 37.5;
        QTest::newRow("no settings row") << true << QJsonValue(QJsonValue::Undefined) << 100.0;
    }
    void theEmbeddedDeductionTakesTheStoredFee() {
        QFETCH(bool, onFile);
        QFETCH(QJsonValue, storedFee);
        QFETCH(double, charged);
        const QString file = m_dir.filePath(QString("fee_%1.sqlite").arg(QTest::currentDataTag()));
        testsupport::LocalFixture fx(kDeductionDay, onFile ? file : QStringLiteral(":memory:"));
        if (!storedFee.isUndefined())
            fx.insertRow("settings", {{"id", "main"}, {"annual_fee", storedFee}});
        const Member rich = addMember(fx, "سعيد", 120);
        const Member poor = addMember(fx, "عمر", 30);

        const QJsonArray answer =
            await(fx.backend().rpc("deduct_monthly_fee", {{"p_year", 2025}, {"p_month", 6}, {"p_fee", 10}}))
                .toArray();
        QCOMPARE(answer.size(), 1);
        QCOMPARE(Money::fromJson(answer.first().toObject().value("amount")), dh(charged));
        QCOMPARE(storedBalance(fx, rich.id), 120 - charged);
        QCOMPARE(storedBalance(fx, poor.id), 30.0);
        const auto payments = fx.rows("payments", "member_id", rich.id);
        QCOMPARE(payments.size(), 1);
        QCOMPARE(payments.first().value("balance_used").toDouble(), charged);
    }

    // A member's own deduction (the balance screen) stops when the fee cannot be read.
    void theMembersDeductionNeedsTheFee() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable, kDeductionDay);
        fx.insertRow("settings", {{"id", "main"}, {"annual_fee", 50}});
        const Member m = addMember(fx, "سعيد", 120);
        fx.failNext("settings", QueryKind::Select);
        const auto result =
            await(AutoDeductionService(fx.client()).processAutoDeductionForMember(m.id, m.fullName, 6, 2025));
        QVERIFY(result.has_value());
        QVERIFY(!result->success);
        QCOMPARE(result->amount, Money());
        QCOMPARE(storedBalance(fx, m.id), 120.0);
        QVERIFY(fx.rows("payments").isEmpty());

        const auto charged =
            await(AutoDeductionService(fx.client()).processAutoDeductionForMember(m.id, m.fullName, 6, 2025));
        QVERIFY(charged && charged->success);
        QCOMPARE(charged->amount, 50_dh);
        QCOMPARE(storedBalance(fx, m.id), 70.0);
    }

    // The store shows the defaults after a failed read, and says so; the fee
    // for money is read again rather than taken from them.
    void theStoreSaysWhetherItsFeeWasRead() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        fx.insertRow("settings", {{"id", "main"}, {"annual_fee", 80.0}});
        fx.setUnavailable(true);
        SettingsProvider store(fx.client());
        await(store.loadSettings());
        QVERIFY(!store.settingsRead());
        QCOMPARE(store.settings().annualFee, 100_dh);
        QVERIFY(testsupport::awaitError(store.confirmedFee()).has_value());

        fx.setUnavailable(false);
        QCOMPARE(await(store.confirmedFee()), 80_dh);
        QVERIFY(store.settingsRead());
        QCOMPARE(store.settings().annualFee, 80_dh);
    }

    // The store's fee counts as read only while it stands on a read that found
    // the row for the signed-in user: a feed without a row, a feed that failed or
    // a change of user send money back to a direct read, which may fail.
    void whatCountsAsARead_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<double>("fee");
        QTest::newRow("the feed holds no row") << "empty" << 100.0;
        QTest::newRow("the feed failed") << "feed" << 80.0;
        QTest::newRow("another user signed in") << "user" << 80.0;
    }
    void whatCountsAsARead() {
        QFETCH(QString, event);
        QFETCH(double, fee);
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        if (event != "empty")
            fx.insertRow("settings", {{"id", "main"}, {"annual_fee", 80.0}});
        fx.signInAs("admin");
        SettingsProvider store(fx.client());
        int changes = 0;
        connect(&store, &SettingsProvider::changed, this, [&] { ++changes; });
        if (event == "empty") {
            QVERIFY(testsupport::waitUntil([&] { return changes > 0; }));
        } else {
            QVERIFY(testsupport::waitUntil([&] { return store.settingsRead(); }));
            QCOMPARE(store.settings().annualFee, 80_dh);
        }
        // Every read of the settings fails until `failing` is cleared.
        bool failing = true;
        fx.faults().setFailureHook([&failing](const QueryRequest& req) {
            if (failing && req.table == "settings" && req.kind == QueryKind::Select)
                throw BackendError("Injected failure");
        });
        if (event == "feed")
            fx.faults().failStreams("settings", "connection lost");
        if (event == "user")
            fx.signInAs("editor");
        QVERIFY(testsupport::waitUntil([&] { return !store.settingsRead(); }));
        QVERIFY(testsupport::awaitError(store.confirmedFee()).has_value());
        QVERIFY(!store.settingsRead());

        failing = false;
        QCOMPARE(await(store.confirmedFee()), dh(fee));
        QVERIFY(store.settingsRead());
    }
};

ORIBEL_TEST(MoneySettingsTest)
#include "money_settings_test.moc"
