#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/auth_provider.h"
#include "providers/settings_provider.h"

#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

// The settings store on a hosted project: before sign-in the settings row is
// closed, so the store shows the defaults but never hands them out as the fee;
// signing in reads the project's own fee, whatever the staff member's role.
class HostedSettingsStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theFeeIsReadOnlyOnceSignedIn_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << "admin";
        QTest::newRow("editor") << "editor";
        QTest::newRow("viewer") << "viewer";
    }
    void theFeeIsReadOnlyOnceSignedIn() {
        QFETCH(QString, role);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.staff(role);
        QVERIFY(f.gateway.sql("insert into public.settings (id, annual_fee) values ('main', 50)").ok);

        auto client = f.client("desk");
        SettingsProvider store(*client);
        await(store.loadSettings());
        QVERIFY(!store.settingsRead());
        QCOMPARE(store.settings().annualFee, 100_dh); // shown, never charged
        QVERIFY(testsupport::awaitError(store.confirmedFee()).has_value());
        QVERIFY(!store.settingsRead());

        AuthProvider auth(*client);
        QVERIFY(await(auth.signIn(role + "@oribel.test", "secret123")));
        QVERIFY(testsupport::waitUntil([&] { return store.settingsRead(); }));
        QCOMPARE(await(store.confirmedFee()), 50_dh);
        QCOMPARE(store.settings().annualFee, 50_dh);
    }
};

ORIBEL_TEST(HostedSettingsStoreTest)
#include "settings_store_test.moc"
