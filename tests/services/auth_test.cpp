/*
 * Checks sign-in, roles and user management through AuthProvider and AuthService on a local
 * backend. Each test creates its users in a LocalFixture, opens a session with fx.signInAs() or
 * the provider's signIn(), then compares what the provider reports with the stored rows and the
 * backend's session. A provider created over an open session learns its user only after a while,
 * so those tests wait for currentUser() or isAdmin() before going on. Refusals are checked twice:
 * by the answer given and by what was left unchanged in the database.
 */
#include "backend/backend.h"
#include "backend/local/local_backend.h"
#include "console_capture.h"
#include "providers/auth_provider.h"
#include "services/auth_service.h"
#include "services/staff_rights.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QTest>

using testsupport::await;
using testsupport::awaitError;

// Groups the tests with canSignIn(), the helper that tries a password against the backend itself
// and not through a provider.
class AuthTest : public QObject {
    Q_OBJECT

    static bool canSignIn(testsupport::LocalFixture& fx, const QString& email, const QString& password) {
        // A refused sign-in may come as an empty result or as an exception, and both count as
        // false. A successful trial ends with fx.signOut(), so any session open before the call is
        // gone afterwards; call this only once the earlier session is no longer needed.
        try {
            const bool ok = await(fx.backend().signInWithPassword(email, password)).has_value();
            fx.signOut();
            return ok;
        } catch (const std::exception&) {
            return false;
        }
    }

private Q_SLOTS:
    void rightsFollowTheRoleExactly_data() {
        // The role is a JSON value and not a string, so that a row can hold null.
        QTest::addColumn<QJsonValue>("role");
        QTest::addColumn<QString>("readRole");
        QTest::addColumn<bool>("isAdmin");
        QTest::addColumn<bool>("canAdd");
        QTest::addColumn<bool>("canEdit");
        QTest::newRow("admin") << QJsonValue("admin") << "admin" << true << true << true;
        QTest::newRow("editor") << QJsonValue("editor") << "editor" << false << true << false;
        QTest::newRow("viewer") << QJsonValue("viewer") << "viewer" << false << false << false;
        // A missing role falls back to the one with the fewest rights.
        QTest::newRow("null is viewer") << QJsonValue() << "viewer" << false << false << false;
        // Roles are compared with exact case: "Admin" is kept as read, yet matches no role that
        // grants something.
        QTest::newRow("Admin grants nothing") << QJsonValue("Admin") << "Admin" << false << false << false;
    }
    void rightsFollowTheRoleExactly() {
        QFETCH(QJsonValue, role);
        QFETCH(QString, readRole);
        QFETCH(bool, isAdmin);
        QFETCH(bool, canAdd);
        QFETCH(bool, canEdit);
        testsupport::LocalFixture fx;
        const QString id = fx.createUser("person@oribel.test", "secret123", "Person", "viewer");
        // The account starts as a viewer and its role is then written straight into the row, which
        // allows null and "Admin" to be stored as they are.
        await(fx.backend().from("users").eq("id", id).update({{"role", role}}));

        AuthProvider provider;
        // Before the sign-in there is no user, and every right must be off.
        QVERIFY(!provider.isAdmin() && !provider.canAdd() && !provider.canEdit());
        QVERIFY(await(provider.signIn("person@oribel.test", "secret123")));
        QVERIFY(provider.currentUser().has_value());
        QCOMPARE(provider.currentUser()->role, readRole);
        QCOMPARE(provider.isAdmin(), isAdmin);
        QCOMPARE(provider.canAdd(), canAdd);
        QCOMPARE(provider.canEdit(), canEdit);
    }

    void refusedSignInKeepsTheErrorText() {
        testsupport::LocalFixture fx;
        fx.createUser("person@oribel.test", "secret123", "Person", "editor");
        AuthProvider provider;
        // A wrong password gives false with an error to show, and does not throw. The provider
        // must also have stopped loading, or a sign-in form bound to it would stay busy.
        QVERIFY(!await(provider.signIn("person@oribel.test", "wrong")));
        QVERIFY(provider.error().has_value());
        QVERIFY(!provider.currentUser());
        QVERIFY(!provider.isLoading());
    }

    void signInWithoutProfileFails() {
        testsupport::LocalFixture fx;
        const QString id = fx.createUser("gone@oribel.test", "secret123", "Gone", "admin");
        // The signed-in administrator is a second one beside the account being deleted. Without
        // it, the rule that one administrator remains would refuse the deletion.
        fx.signInAs("admin");
        await(AuthService(fx.backend()).deleteUser(id));
        fx.signOut();
        AuthProvider provider;
        // The password is the right one, but the user was deleted, so the sign-in must end without
        // a current user.
        QVERIFY(!await(provider.signIn("gone@oribel.test", "secret123")));
        QVERIFY(!provider.currentUser());
    }

    // Without a server to refuse, the service keeps the rules of a hosted project:
    // an administrator decides, and one administrator always remains.
    void usersAreManagedByAnAdministratorWhoStays() {
        struct Case {
            const char* what;
            QString signedIn; // role of the one asking
            bool otherAdmin;  // a second administrator exists
            bool removeSelf;  // the target is the one asking
            bool remove;      // delete (else: make a viewer)
            QString error;    // empty: allowed
        };
        // The permission error (shown as the Arabic "no permission" message), or the
        // program's own Arabic sentence.
        const QString denied = StaffRights::denied().message();
        // The expected texts are taken from StaffRights, so rewording a message does not break the
        // cases; mixing up the two refusals does.
        const QString last = StaffRights::lastAdministrator().message();
        // The role is judged before the number of administrators: an editor who targets the only
        // administrator gets the permission error, not the one about the last administrator.
        const QList<Case> cases{
            {"an editor deletes the administrator", "editor", false, false, true, denied},
            {"a viewer demotes the administrator", "viewer", false, false, false, denied},
            {"the last administrator demotes themselves", "admin", false, true, false, last},
            {"the last administrator deletes themselves", "admin", false, true, true, last},
            {"an administrator demotes another", "admin", true, false, false, {}},
            {"an administrator deletes themselves beside another", "admin", true, true, true, {}},
        };
        // Each case has its own database, because deletions and demotions would change the number
        // of administrators for the next one.
        for (const Case& c : cases) {
            testsupport::LocalFixture fx;
            const QString me = fx.signInAs(c.signedIn).id;
            // The only administrator is the one asking, or "boss".
            const QString boss =
                c.signedIn == "admin" ? me : fx.createUser("boss@oribel.test", "secret123", "Boss", "admin");
            // Created only when the case asks for it, as its mere presence is what allows an
            // administrator to leave.
            const QString other =
                c.otherAdmin ? fx.createUser("other@oribel.test", "secret123", "Other", "admin") : QString();
            // The target is an administrator in every case: the one asking, the second one, or
            // "boss" when the one asking has a lower role.
            const QString target = c.removeSelf ? me : (c.otherAdmin ? other : boss);
            AuthProvider provider(fx.backend());
            const auto error = c.remove ? awaitError(provider.deleteUser(target))
                                        : awaitError(provider.updateUserRole(target, "viewer"));
            // First whether there was an error at all, then below which one, so that a wrong
            // refusal is told apart from a missing one.
            QVERIFY2(error.has_value() == !c.error.isEmpty(), c.what);
            if (error)
                QVERIFY2(*error == c.error, qPrintable(QString(c.what) + ": " + *error));
            const auto profile = fx.rows("users", "id", target);
            // A refused request must leave the target as "admin". An allowed one leaves no profile
            // row after a deletion and "viewer" after a demotion.
            QCOMPARE(profile.isEmpty() ? QString("gone") : profile.first().value("role").toString(),
                     QString(c.error.isEmpty() ? (c.remove ? "gone" : "viewer") : "admin"));
        }
    }

    void restoredSessionIsKnownAtCreation() {
        testsupport::LocalFixture fx;
        fx.signInAs("editor");
        AuthProvider provider;
        // The provider is created after the session and is never told to sign in; it has to find
        // the user by itself, which takes a turn of the event loop or more.
        QVERIFY(testsupport::waitUntil([&] { return provider.currentUser().has_value(); }));
        QCOMPARE(provider.currentUser()->email, QStringLiteral("editor@oribel.test"));
        QVERIFY(provider.canAdd() && !provider.canEdit());
    }

    void createUserKeepsTheAdministratorSignedIn() {
        testsupport::LocalFixture fx;
        const AuthUser admin = fx.signInAs("admin");
        AuthProvider provider;
        QVERIFY(testsupport::waitUntil([&] { return provider.isAdmin(); }));
        int signOuts = 0;
        // Counts the notifications that arrive while the provider has no user. A session swapped
        // for the new account and back would be seen here even if the final state were right.
        connect(&provider, &AuthProvider::changed, this, [&] { signOuts += provider.currentUser() ? 0 : 1; });
        QVERIFY(await(provider.createUser("new@oribel.test", "منخرط جديد", "secret123", "editor")));
        QCOMPARE(fx.backend().currentUser()->id, admin.id);
        // Lets queued notifications arrive before the counter is read; without it a late one would
        // go unnoticed.
        QTest::qWait(0);
        QCOMPARE(signOuts, 0);
        QCOMPARE(provider.currentUser()->id, admin.id);
        QVERIFY(provider.isAdmin());
        // The administrator's session still writes; the new account signs in on its own.
        QVERIFY(await(provider.createUser("second@oribel.test", "ثاني", "secret123", "viewer")));
        // Comes after both creations, because the trial sign-in replaces the administrator's
        // session and then ends it.
        QVERIFY(canSignIn(fx, "new@oribel.test", "secret123"));
        const auto rows = fx.rows("users", "email", "new@oribel.test");
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("role").toString(), QStringLiteral("editor"));
        QCOMPARE(rows.first().value("full_name").toString(), QStringLiteral("منخرط جديد"));
    }

    void passwordProcedureIsForAdministratorsOnly_data() {
        QTest::addColumn<QString>("callerRole");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("editor") << "editor" << false;
        QTest::newRow("viewer") << "viewer" << false;
    }
    void passwordProcedureIsForAdministratorsOnly() {
        QFETCH(QString, callerRole);
        QFETCH(bool, allowed);
        testsupport::LocalFixture fx;
        const QString target = fx.createUser("target@oribel.test", "old-secret", "Target", "viewer");
        fx.signInAs(callerRole);
        AuthProvider provider;
        QVERIFY(testsupport::waitUntil([&] { return provider.currentUser().has_value(); }));
        // The provider reports a refusal as false together with an error text, not as an
        // exception.
        QCOMPARE(await(provider.changePasswordForUser(target, "new-secret")), allowed);
        QCOMPARE(provider.error().has_value(), !allowed);

        // Closes the caller's session before the passwords are tried on the target's account.
        fx.signOut();
        // Exactly one of the two passwords may work: the new one after an allowed change, the old
        // one after a refusal. Checking both also catches a change that was refused in words but
        // made all the same.
        QCOMPARE(canSignIn(fx, "target@oribel.test", "new-secret"), allowed);
        QCOMPARE(canSignIn(fx, "target@oribel.test", "old-secret"), !allowed);
    }

    void photoPathHasLowerCaseExtension() {
        testsupport::LocalFixture fx;
        const AuthUser me = fx.signInAs("viewer");
        AuthProvider provider;
        QVERIFY(testsupport::waitUntil([&] { return provider.currentUser().has_value(); }));
        int notified = 0;
        connect(&provider, &AuthProvider::changed, this, [&] { ++notified; });
        const auto url = await(provider.uploadUserPhoto(QByteArray("jpeg bytes"), "Me.PNG"));
        QVERIFY(url.has_value());
        // The file name holds the user's id and the clock's milliseconds. It is built here after
        // the upload, so the comparison relies on Clock giving the same value as during the
        // upload.
        const QString path =
            QStringLiteral("users/user_%1_%2.png").arg(me.id).arg(Clock::currentMSecsSinceEpoch());
        QCOMPARE(*url, fx.backend().publicUrl(path));
        QCOMPARE(fx.rows("users", "id", me.id).first().value("photo_url").toString(), *url);
        // The notification may arrive after the upload has returned, so it is waited for and not
        // expected at once.
        QVERIFY(testsupport::waitUntil([&] { return notified > 0; }));
        QCOMPARE(provider.currentUser()->photoUrl, url);
    }

    void photoUploadWithoutUserGivesNothing() {
        testsupport::LocalFixture fx;
        AuthProvider provider;
        // Without a current user there is nobody to attach the photo to; the answer is an empty
        // optional and no exception.
        QCOMPARE(await(provider.uploadUserPhoto(QByteArray("x"), "a.png")), std::nullopt);
    }

    void nameChangeOfAnotherUserLeavesTheCurrentOne() {
        testsupport::LocalFixture fx;
        const QString other = fx.createUser("other@oribel.test", "secret123", "Other", "viewer");
        fx.signInAs("admin");
        AuthProvider provider;
        QVERIFY(testsupport::waitUntil([&] { return provider.isAdmin(); }));
        const auto before = provider.currentUser();
        QVERIFY(await(provider.updateUserNameById(other, "Renamed")));
        // Renaming another account must not touch the cached current user, whereas renaming the
        // own id, just below, must update it without a new sign-in.
        QCOMPARE(provider.currentUser(), before);
        QVERIFY(await(provider.updateUserNameById(before->id, "Chief")));
        QCOMPARE(provider.currentUser()->fullName, std::optional<QString>("Chief"));
    }

    void firstAdministratorRefusals_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("existingUser");
        QTest::addColumn<QString>("message");
        QTest::newRow("malformed e-mail")
            << "admin.example.com"
            << "secret1" << false << QStringLiteral("البريد الإلكتروني غير صالح");
        // Five characters, one short of the minimum of six named in the message.
        QTest::newRow("short password")
            << "admin@example.com"
            << "12345" << false << QStringLiteral("كلمة المرور يجب أن تتكون من 6 أحرف على الأقل");
        QTest::newRow("a user exists") << "admin@example.com"
                                       << "secret1" << true << QStringLiteral("يوجد مستخدم بالفعل");
    }
    void firstAdministratorRefusals() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(bool, existingUser);
        QFETCH(QString, message);
        testsupport::LocalFixture fx;
        // The user's role is only viewer: the presence of any user closes this way in, not just
        // that of an administrator.
        if (existingUser)
            fx.createUser("someone@oribel.test", "secret123", "Someone", "viewer");
        AuthProvider provider;
        const WriteResult result = await(provider.createFirstAdmin(email, "المدير", password));
        QVERIFY(!result.ok);
        // Only the beginning is compared, so the message may carry further text after it.
        QVERIFY2(result.error.startsWith(message), qPrintable(result.error));
        // A refusal must write nothing, so the count stays at what the case itself created.
        QCOMPARE(fx.rows("users").size(), existingUser ? 1 : 0);
    }

    void firstAdministratorIsCreatedSignedOut() {
        testsupport::LocalFixture fx;
        AuthService service(fx.backend());
        QVERIFY(!await(service.hasAnyUser()));
        const AppUser admin = await(service.createFirstAdmin("chief@example.com", "المدير", "secret1"));
        QVERIFY(admin.isAdmin());
        // Creating the account opens no session; the new administrator has to sign in like anyone
        // else, as is done below.
        QVERIFY(!fx.backend().currentUser().has_value());
        QVERIFY(await(service.hasAnyUser()));
        const auto signedIn = await(service.signIn("chief@example.com", "secret1"));
        QVERIFY(signedIn && signedIn->isAdmin());
        QCOMPARE(signedIn->fullName, std::optional<QString>(QStringLiteral("المدير")));
        // A second first administrator is refused.
        QVERIFY(testsupport::awaitError(service.createFirstAdmin("other@example.com", "Other", "secret2")));
    }
};

ORIBEL_TEST(AuthTest)
#include "auth_test.moc"
