#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/auth_provider.h"

#include <QTest>
#include <algorithm>

using testsupport::await;
using testsupport::GatewayFixture;
using testsupport::waitUntil;

// Adding a program user on a hosted project, as each staff role.
class HostedUserAccountsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addingAUserKeepsTheSession_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("editor") << "editor" << false;
        QTest::newRow("viewer") << "viewer" << false;
    }
    void addingAUserKeepsTheSession() {
        QFETCH(QString, role);
        QFETCH(bool, allowed);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        const QString me = f.staff(role);
        auto client = f.signedIn(role);
        AuthProvider provider;
        QVERIFY(waitUntil([&] { return provider.currentUser().has_value(); }));

        const bool ok = await(provider.createUser("nadia@oribel.test", "نادية", "secret99", "editor"));
        QCOMPARE(ok, allowed);
        QCOMPARE(provider.error().has_value(), !allowed);
        // Whatever the answer, the same person is signed in, here and in the saved session.
        QCOMPARE(client->currentUser()->id, me);
        QCOMPARE(provider.currentUser()->id, me);
        QCOMPARE(f.client(role)->currentUser()->id, me);
        QCOMPARE(f.gateway.value("select count(*) from auth.users where email = 'nadia@oribel.test'"),
                 QString(allowed ? "1" : "0"));
        if (!allowed)
            return;

        QCOMPARE(f.gateway.value("select role || '|' || full_name from public.users u join auth.users a "
                                 "using (id) where a.email = 'nadia@oribel.test'"),
                 QString("editor|نادية"));
        // The administrator's token still reads the users, the new one among them.
        const auto users = await(provider.getAllUsers());
        QVERIFY(std::any_of(users.begin(), users.end(),
                            [](const AppUser& u) { return u.email == QLatin1String("nadia@oribel.test"); }));
        // And the new account signs in on its own.
        auto other = f.client(QStringLiteral("nadia"));
        QVERIFY(await(other->signInWithPassword("nadia@oribel.test", "secret99")).has_value());
    }

    // With nobody signed in (the very first account) the sign-up's session is taken.
    void theFirstAccountIsSignedIn() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto client = f.client();
        const auto created = await(client->signUp("boss@oribel.test", "secret123", {{"full_name", "Boss"}}));
        QVERIFY(created.has_value());
        QVERIFY(client->currentUser().has_value());
        QCOMPARE(client->currentUser()->id, created->id);
    }
};

ORIBEL_TEST(HostedUserAccountsTest)
#include "user_accounts_test.moc"
