/*
 * Checks the limit on wrong passwords for the two calls of the members' app: signing in by e-mail
 * address and setting a push id by account id. Accounts are inserted straight into the table,
 * failures are made in bulk with a wrong digest, and the clock is moved by hand so that no test
 * waits. Ten failures lock the address or the account for fifteen minutes, and the two calls count
 * apart. The last test looks at the same locks from the administrator's side, through the service
 * and the provider.
 */
#include "backend/backend_error.h"
#include "backend/local/local_backend.h"
#include "providers/member_accounts_provider.h"
#include "services/member_account_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QJsonArray>
#include <QTest>

using testsupport::await;

namespace {

// No account in these tests has the password "guess", so this digest fails against each of them.
const QString kWrong = MemberAccountService::_hashPassword("guess");

// Inserts the row without going through the service, so no one has to be signed in. The address is
// stored as written, and the new row's id is returned for the push id calls.
QString addAccount(testsupport::LocalFixture& fx, const QString& memberId, const QString& email,
                   const QString& password) {
    return fx
        .insertRow("member_accounts", {{"member_id", memberId},
                                       {"email", email},
                                       {"password_hash", MemberAccountService::_hashPassword(password)},
                                       {"is_active", true}})
        .value("id")
        .toString();
}

// The members' app calls, as it makes them (no one signed in).
QJsonValue signIn(testsupport::LocalFixture& fx, const QString& email, const QString& hash) {
    // The answer is an array: one object for a sign-in that succeeds, none for one that is
    // refused.
    return fx.backend().rpcNow("member_app_sign_in", {{"email", email}, {"password_hash", hash}});
}

QJsonValue setPushId(testsupport::LocalFixture& fx, const QString& accountId, const QString& hash,
                     const QString& player = QStringLiteral("player")) {
    return fx.backend().rpcNow("member_app_set_push_id",
                               {{"account_id", accountId}, {"password_hash", hash}, {"player_id", player}});
}

// The answers are dropped, so a caller that needs to know whether the lock has set in must make
// one more call and look at it.
void signInTimes(testsupport::LocalFixture& fx, int times, const QString& email, const QString& hash) {
    for (int i = 0; i < times; ++i)
        signIn(fx, email, hash);
}

void pushIdTimes(testsupport::LocalFixture& fx, int times, const QString& accountId, const QString& hash) {
    for (int i = 0; i < times; ++i)
        setPushId(fx, accountId, hash);
}

void passMinutes(int minutes) {
    // The factor is widened before the multiplication, so the product is worked out in 64 bits: 16
    // minutes give 960000 ms.
    Clock::advance(qint64(minutes) * 60 * 1000);
}

} // namespace

// The members' app functions on the embedded database: the same limit on
// password guessing as the hosted project.
class MemberAppSignInTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tenFailuresLockTheAddressForAQuarterHour() {
        testsupport::LocalFixture fx;
        const QString id = addAccount(fx, "m1", "ali@example.org", "كلمة-سر");
        const QString digest = MemberAccountService::_hashPassword("كلمة-سر");

        // Nine failures and a quarter of an hour: the count starts again.
        signInTimes(fx, 9, "ali@example.org", kWrong);
        passMinutes(16);
        // With the nine failures from before, these would make eighteen. The right password still
        // works, so the earlier nine no longer count.
        signInTimes(fx, 9, "Ali@Example.org", kWrong);
        QCOMPARE(signIn(fx, "ali@example.org", digest).toArray().size(), 1);

        // Ten failures under one spelling lock the address under another, so letter case makes no
        // separate count.
        signInTimes(fx, 10, "ALI@example.org", kWrong);
        QCOMPARE(signIn(fx, "ali@example.org", digest), QJsonValue(QJsonArray()));
        passMinutes(14);
        QCOMPARE(signIn(fx, "ali@example.org", digest), QJsonValue(QJsonArray()));
        // 14 and 2 minutes make 16, past the fifteen. The refused try at minute 14 must not start
        // the lock anew, or the next sign-in would fail too.
        passMinutes(2);
        // The digest is sent in capitals to show that the case of its hex letters does not matter.
        // The whole answer is compared, so a further field in it would fail the test.
        const QJsonArray answer = signIn(fx, "ali@example.org", digest.toUpper()).toArray();
        QCOMPARE(answer, (QJsonArray{QJsonObject{{"id", id}, {"member_id", "m1"}, {"is_active", true}}}));
        QVERIFY(!fx.rows("member_accounts").first().value("last_login_at").toString().isEmpty());
    }

    void lockedAndUnknownAddressesAnswerAsAWrongPassword() {
        testsupport::LocalFixture fx;
        addAccount(fx, "m1", "ali@example.org", "كلمة-سر");
        addAccount(fx, "m2", "omar@example.org", "كلمة-سر");
        const QString digest = MemberAccountService::_hashPassword("كلمة-سر");
        // One plain wrong password on an account that is not locked gives the answer the three
        // cases below must match.
        const QJsonValue wrongAnswer = signIn(fx, "omar@example.org", kWrong);
        QCOMPARE(wrongAnswer, QJsonValue(QJsonArray()));
        signInTimes(fx, 10, "ali@example.org", kWrong);
        signInTimes(fx, 10, "nobody@example.org", kWrong);

        struct Case {
            const char* what;
            QString email;
            QString hash;
        };
        for (const auto& c : {Case{"locked, right digest", "ali@example.org", digest},
                              Case{"unknown address", "who@example.org", digest},
                              Case{"unknown address, locked", "nobody@example.org", digest}})
            QVERIFY2(signIn(fx, c.email, c.hash) == wrongAnswer, c.what);
        // None of the sign-ins so far succeeded, so a time in either row would mean that a refused
        // try had been recorded as a login.
        for (const auto& row : fx.rows("member_accounts"))
            QVERIFY(row.value("last_login_at").isNull());
        // The record is no table of the query interface.
        QVERIFY(
            testsupport::awaitError(fx.backend().from("member_app_attempts").select().rows()).has_value());
    }

    void aSuccessClearsTheCount() {
        testsupport::LocalFixture fx;
        const QString id = addAccount(fx, "m1", "ali@example.org", "كلمة-سر");
        const QString digest = MemberAccountService::_hashPassword("كلمة-سر");
        // Each round stops one short of the limit. If a success did not clear the count, the first
        // failure of the second round would be the tenth and lock the address.
        for (int round = 0; round < 3; ++round) {
            signInTimes(fx, 9, "ali@example.org", kWrong);
            QCOMPARE(signIn(fx, "ali@example.org", digest).toArray().size(), 1);
            pushIdTimes(fx, 9, id, kWrong);
            QCOMPARE(setPushId(fx, id, digest), QJsonValue(true));
        }
    }

    void thePushIdFunctionCountsByAccount() {
        testsupport::LocalFixture fx;
        const QString id = addAccount(fx, "m1", "ali@example.org", "كلمة-سر");
        const QString digest = MemberAccountService::_hashPassword("كلمة-سر");
        pushIdTimes(fx, 10, id, kWrong);
        QCOMPARE(setPushId(fx, id, digest, "second"), QJsonValue(false));
        // The account was inserted without a push id, so null shows that the refused call did not
        // store "second".
        QVERIFY(fx.rows("member_accounts").first().value("onesignal_player_id").isNull());
        // The sign-in keeps its own count.
        QCOMPARE(signIn(fx, "ali@example.org", digest).toArray().size(), 1);
        passMinutes(16);
        QCOMPARE(setPushId(fx, id, digest, "third"), QJsonValue(true));
        QCOMPARE(fx.rows("member_accounts").first().value("onesignal_player_id").toString(),
                 QStringLiteral("third"));
    }

    void administratorsSeeAndLiftLocks() {
        testsupport::LocalFixture fx;
        const QString ali = addAccount(fx, "m1", "ali@example.org", "كلمة-سر");
        const QString omar = addAccount(fx, "m2", "omar@example.org", "كلمة-سر");
        const QString digest = MemberAccountService::_hashPassword("كلمة-سر");
        // The two accounts are locked by different routes, Ali by address and Omar by account id,
        // and the provider has to show both.
        signInTimes(fx, 10, "ali@example.org", kWrong);
        pushIdTimes(fx, 10, omar, kWrong);
        MemberAccountService service(fx.backend());

        fx.signInAs("viewer");
        QVERIFY(testsupport::awaitError(service.getLockedAccounts()).has_value());
        QVERIFY(testsupport::awaitError(service.unlockAccount(ali)).has_value());

        fx.signInAs("admin");
        MemberAccountsProvider provider;
        await(provider.loadAccounts());
        // Fifteen minutes from now, compared to the instant. This holds because the clock is not
        // moved between the tenth failure and this line.
        const QDateTime until = Clock::now().addSecs(15 * 60);
        QCOMPARE(provider.lockedUntil(ali), std::optional<QDateTime>(until));
        QCOMPARE(provider.lockedUntil(omar), std::optional<QDateTime>(until));

        QVERIFY(await(provider.unlockAccount(ali)));
        QVERIFY(!provider.isLocked(ali));
        QCOMPARE(signIn(fx, "ali@example.org", digest).toArray().size(), 1);

        // A new password unlocks too.
        QVERIFY(await(provider.changePassword(omar, "جديدة-123")));
        // Looked at before the reload, so the provider must have dropped the lock itself; the
        // reload then confirms it from the database.
        QVERIFY(!provider.isLocked(omar));
        await(provider.loadAccounts());
        QVERIFY(!provider.isLocked(omar) && !provider.isLocked(ali));
        QCOMPARE(setPushId(fx, omar, MemberAccountService::_hashPassword("جديدة-123")), QJsonValue(true));

        // A lock that has run out is no longer shown, even before a reload.
        signInTimes(fx, 10, "ali@example.org", kWrong);
        // The failures went past the provider, so it learns of the new lock by loading again.
        await(provider.loadAccounts());
        QVERIFY(provider.isLocked(ali));
        // Exactly fifteen minutes bring the clock to the end of the lock, and that instant already
        // counts as unlocked.
        passMinutes(15);
        QVERIFY(!provider.isLocked(ali));
    }
};

ORIBEL_TEST(MemberAppSignInTest)
#include "member_app_sign_in_test.moc"
