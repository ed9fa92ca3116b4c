/*
 * Locks a seeded account with ten wrong sign-ins, then checks what the caller sees, who may read
 * the lock and which two actions lift it. The public client only signs in, while the admin client
 * feeds a MemberAccountsProvider that reads and lifts the lock, so both look at the same server
 * state from different sides. The steps build on one another: each expected answer depends on the
 * sign-ins, unlock or password change before it.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "providers/member_accounts_provider.h"
#include "services/member_account_service.h"

#include <QJsonArray>
#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

// The members' app functions through the REST interface, as the app calls them
// with the public key, and the locks as the program's store reads and lifts them.
class HostedMemberAppLocksTest : public QObject {
    Q_OBJECT

    static QJsonValue signIn(SupabaseBackend& app, const QString& email, const QString& hash) {
        return await(app.rpc("member_app_sign_in", {{"email", email}, {"password_hash", hash}}));
    }

private Q_SLOTS:
    void lockedAnsweredAsWrongAndLiftedByTheAdministrator() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        const QString digest = MemberAccountService::_hashPassword("كلمة-سر");
        const QString wrong = MemberAccountService::_hashPassword("guess");
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "ali@example.org"}, {"password_hash", digest}});
        auto app = f.client("app");

        // The first wrong answer, an empty array, is kept as the reference, so the later
        // comparisons show that a locked account answers just like a wrong password.
        const QJsonValue wrongAnswer = signIn(*app, "ali@example.org", wrong);
        QCOMPARE(wrongAnswer, QJsonValue(QJsonArray()));
        // Nine more after the one above make ten failures, after which even the right hash gets
        // the empty array.
        for (int i = 0; i < 9; ++i)
            signIn(*app, "ali@example.org", wrong);
        QCOMPARE(signIn(*app, "ali@example.org", digest), wrongAnswer);
        // An unknown email must look the same too, or the answer would reveal which addresses have
        // accounts.
        QCOMPARE(signIn(*app, "who@example.org", digest), wrongAnswer);

        // Only administrators read the locks.
        const auto byViewer =
            testsupport::awaitError(MemberAccountService(*f.signedIn("viewer")).getLockedAccounts());
        QVERIFY(byViewer.has_value());
        auto admin = f.signedIn("admin");
        MemberAccountsProvider store(*admin);
        await(store.loadAccounts());
        QCOMPARE(store.accounts().size(), 1);
        const QString id = store.accounts().first().id;
        QVERIFY(store.isLocked(id));

        // No reload follows, so unlockAccount itself has to leave isLocked up to date.
        QVERIFY(await(store.unlockAccount(id)));
        QVERIFY(!store.isLocked(id));
        QCOMPARE(signIn(*app, "ali@example.org", digest).toArray().size(), 1);

        // A new password lifts the lock as well.
        for (int i = 0; i < 10; ++i)
            signIn(*app, "ali@example.org", wrong);
        // The failures went through the other client, so the store is loaded again before it is
        // asked about the lock.
        await(store.loadAccounts());
        QVERIFY(store.isLocked(id));
        QVERIFY(await(store.changePassword(id, "جديدة-123")));
        // Loading again makes the check rest on what the server now holds.
        await(store.loadAccounts());
        QVERIFY(!store.isLocked(id));
        const QJsonArray signedIn =
            signIn(*app, "ali@example.org", MemberAccountService::_hashPassword("جديدة-123")).toArray();
        QCOMPARE(signedIn.size(), 1);
        QCOMPARE(signedIn.first()["id"].toString(), id);
    }
};

ORIBEL_TEST(HostedMemberAppLocksTest)
#include "member_app_locks_test.moc"
