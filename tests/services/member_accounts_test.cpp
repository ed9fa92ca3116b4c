/*
 * Checks how accounts for the members' app are created, refused, read and changed, against a local
 * database. Each test but the digest one builds its own fixture and signs in as admin before it
 * writes. Calls go through the provider, or straight to the service where its error text matters,
 * and the stored rows are read back beside the provider's list. Both are compared because the
 * provider keeps a list of its own, which must follow a write that went through and stay as it was
 * after one that failed.
 */
#include "backend/backend.h"
#include "backend/local/local_backend.h"
#include "models/member.h"
#include "providers/member_accounts_provider.h"
#include "services/member_account_service.h"
#include "services/member_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;

class MemberAccountsTest : public QObject {
    Q_OBJECT

    static Member addMember(testsupport::LocalFixture& fx, const QString& name) {
        return await(
            MemberService(fx.backend()).addMember(name, std::nullopt, std::nullopt, QDate(2024, 1, 1)));
    }

private Q_SLOTS:
    void digestIsPlainSha256Hex() {
        // The members' app compares against exactly this form.
        QCOMPARE(MemberAccountService::_hashPassword("secret"),
                 QStringLiteral("2bb80d537b1da3e38bd30361aa855686bde0eacd7162fef6a25fe97bf527a25b"));
        // No fixed digest is expected here: the line shows that text outside ASCII hashes to the
        // same value each time.
        QCOMPARE(MemberAccountService::_hashPassword("كلمة"), MemberAccountService::_hashPassword("كلمة"));
    }

    void mixedCaseEmailIsStoredLowerAndRefusedAgain() {
        testsupport::LocalFixture fx;
        fx.signInAs("admin");
        const Member ali = addMember(fx, "علي");
        const Member omar = addMember(fx, "عمر");
        // The provider is given no backend, yet it works on the fixture's database, so the fixture
        // has to be set up first.
        MemberAccountsProvider provider;
        QVERIFY(!provider.memberHasAccount(ali.id));

        const auto created = await(provider.createAccount("pass1234", "Ali.Hassan@Example.COM", ali));
        QVERIFY(created.success);
        QCOMPARE(created.password, std::optional<QString>("pass1234"));
        QCOMPARE(provider.accounts().size(), 1);
        QCOMPARE(provider.accounts().first().email, QStringLiteral("ali.hassan@example.com"));
        QVERIFY(provider.accounts().first().isActive);
        QCOMPARE(provider.accounts().first().passwordHash, MemberAccountService::_hashPassword("pass1234"));
        QCOMPARE(fx.rows("member_accounts").first().value("email").toString(),
                 QStringLiteral("ali.hassan@example.com"));

        // Omar has no account yet, so the refusal can come from the address alone, which differs
        // from the stored one in letter case.
        const auto again = await(provider.createAccount("other", "ALI.HASSAN@example.com", omar));
        QVERIFY(!again.success);
        QCOMPARE(again.error, std::optional<QString>(QStringLiteral("البريد الإلكتروني مستخدم بالفعل")));
        QCOMPARE(again.password, std::nullopt);
        QCOMPARE(provider.accounts().size(), 1);
        QCOMPARE(fx.rows("member_accounts").size(), 1);
    }

    void refusalsComeInOrder_data() {
        QTest::addColumn<bool>("emailTaken");
        QTest::addColumn<QString>("message");
        QTest::newRow("e-mail and member both taken")
            << true << QStringLiteral("البريد الإلكتروني مستخدم بالفعل");
        QTest::newRow("member taken") << false << QStringLiteral("هذا المنخرط لديه حساب بالفعل");
    }
    void refusalsComeInOrder() {
        QFETCH(bool, emailTaken);
        QFETCH(QString, message);
        testsupport::LocalFixture fx;
        fx.signInAs("admin");
        const Member ali = addMember(fx, "علي");
        MemberAccountService service(fx.backend());
        await(service.createAccount(ali.id, "ali@example.com", "pass1234"));
        const QString email =
            emailTaken ? QStringLiteral("Ali@example.com") : QStringLiteral("new@example.com");
        QCOMPARE(testsupport::awaitError(service.createAccount(ali.id, email, "x")),
                 std::optional<QString>(message));
    }

    void nullActiveFlagReadsActive() {
        testsupport::LocalFixture fx;
        fx.signInAs("admin");
        const Member ali = addMember(fx, "علي");
        fx.insertRow("member_accounts",
                     {{"member_id", ali.id}, {"email", "a@example.com"}, {"is_active", QJsonValue()}});
        // Makes sure the null reached the table. Had the insert put true in its place, the checks
        // below would pass without testing a null.
        QVERIFY(fx.rows("member_accounts").first().value("is_active").isNull());
        MemberAccountsProvider provider;
        await(provider.loadAccounts());
        QCOMPARE(provider.accounts().size(), 1);
        QVERIFY(provider.accounts().first().isActive);
        QVERIFY(provider.memberHasAccount(ali.id));
    }

    void storeFollowsItsOwnChanges() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        fx.signInAs("admin");
        const Member ali = addMember(fx, "علي");
        const Member omar = addMember(fx, "عمر");
        MemberAccountsProvider provider;
        QVERIFY(await(provider.createAccount("same", "ali@example.com", ali)).success);
        fx.setNow(QDateTime(QDate(2025, 6, 15), QTime(12, 5)));
        QVERIFY(await(provider.createAccount("same", "omar@example.com", omar)).success);
        QCOMPARE(provider.accounts().first().memberId, omar.id);
        // The digest depends on the password alone, so two members who both chose "same" hold
        // equal hashes.
        QCOMPARE(provider.accounts().at(0).passwordHash, provider.accounts().at(1).passwordHash);

        // The id is kept because the steps below address the account by id, in the provider and in
        // the table alike.
        const QString omarAccount = provider.accounts().first().id;
        QVERIFY(await(provider.toggleAccountStatus(omarAccount, false)));
        QVERIFY(!provider.accounts().first().isActive);
        QVERIFY(!MemberAccount::fromJson(fx.rows("member_accounts", "id", omarAccount).first()).isActive);

        QVERIFY(await(provider.changePassword(omarAccount, "changed")));
        QCOMPARE(fx.rows("member_accounts", "id", omarAccount).first().value("password_hash").toString(),
                 MemberAccountService::_hashPassword("changed"));

        // One delete is made to fail, which is why the fixture was built as Armable. The provider
        // reports false and keeps both accounts; the same call then goes through and leaves one.
        fx.failNext("member_accounts", QueryKind::Delete);
        QVERIFY(!await(provider.deleteAccount(omarAccount)));
        QCOMPARE(provider.accounts().size(), 2);
        QVERIFY(await(provider.deleteAccount(omarAccount)));
        QCOMPARE(provider.accounts().size(), 1);
        QVERIFY(!provider.memberHasAccount(omar.id));

        // A fresh load shows the newest first.
        await(provider.loadAccounts());
        QCOMPARE(provider.accounts().size(), 1);
        QCOMPARE(provider.accounts().first().memberId, ali.id);
    }
};

ORIBEL_TEST(MemberAccountsTest)
#include "member_accounts_test.moc"
