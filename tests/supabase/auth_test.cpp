/*
 * Drives the hosted backend through sign-in, sign-up, token refresh, sign-out, storage and a
 * password procedure against a test server, and checks both what the client reports and which
 * requests the server received. Each test builds its own HostedFixture, so accounts, tokens and
 * recorded requests are not shared. Order matters inside a test: accounts are created on the
 * server first, then the client signs in, and faults or expired tokens are set up just before the
 * call they should affect. Tests that expect console output swap the sink and put the old one back
 * afterwards.
 */
#include "support/async.h"
#include "support/test_registry.h"

#include "hosted_fixture.h"
#include "utils/console_log.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

using testsupport::await;
using testsupport::awaitError;

class SupabaseAuthTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Follows one session through its life: no session, sign-in, saving to disk, use in a request,
    // restoring in a second backend and sign-out.
    void signInKeepsTheSessionInAPrivateFileRestoredAtOpen() {
        HostedFixture f;
        const QString id = f.server.createUser("admin@example.org", "secret-1", {{"full_name", "Admin"}});
        QStringList console;
        // Installed before the sign-in so that everything logged while tokens are handled is
        // collected. setSink returns the sink it replaces, which is put back below.
        auto old = ConsoleLog::setSink([&](const QString& l) { console << l; });

        QList<std::optional<AuthSession>> states;
        auto listener = f.backend->onAuthStateChange([&](const auto& s) { states.append(s); });
        // A new listener is first told the current state, here no session. Waiting for that call
        // makes the later count exact.
        QVERIFY(testsupport::waitUntil([&] { return states.size() == 1; }));
        QVERIFY(!states.first());

        const auto user = await(f.backend->signInWithPassword("admin@example.org", "secret-1"));
        QVERIFY(user);
        QCOMPARE(user->id, id);
        // The initial empty state plus the sign-in, with no repeats. There is no wait here, so the
        // listener must have been called by the time the sign-in finishes.
        QCOMPARE(states.size(), 2);
        QVERIFY(states.last() && states.last()->user.id == id);
        QVERIFY(!f.backend->isSessionExpired());

        const QString file = f.backend->sessionFile();
        QCOMPARE(QFileInfo(file).absolutePath(), f.dir.path());
        // In Qt's permission flags 0x0070 covers the group and 0x0007 everybody else, so the mask
        // 0x0077 must leave nothing.
        QCOMPARE(QFile::permissions(file) & 0x0077, QFileDevice::Permissions()); // nobody else
        QVERIFY(QFile::permissions(file) & QFileDevice::ReadOwner);

        // Requests now carry the user's token.
        await(f.backend->from("members").select().rows());
        const QByteArray token = f.server.requestsTo("/rest/v1/members").last().header("authorization");
        QCOMPARE(token, "Bearer " + f.backend->currentSession()->accessToken.toUtf8());

        // This second backend never signs in. Its user can come only from the session file, and it
        // is there as soon as the backend is opened.
        auto reopened = f.open();
        QVERIFY(reopened->currentUser());
        QCOMPARE(reopened->currentUser()->id, id);
        QCOMPARE(reopened->latestAuthState()->user.email, QString("admin@example.org"));

        // Tokens never reach the console.
        ConsoleLog::setSink(old);
        // Checked before signing out, because the tokens to search for are taken from the current
        // session.
        const QString log = console.join("\n");
        QVERIFY(!log.contains(f.backend->currentSession()->accessToken));
        QVERIFY(!log.contains(f.backend->currentSession()->refreshToken));

        // Signing out has to clear memory and disk and tell the listeners; a file left behind
        // would bring the session back at the next start. The scope "local" ends this session
        // only, not the user's sessions on other devices.
        await(f.backend->signOut());
        QVERIFY(!f.backend->currentUser());
        QVERIFY(!QFile::exists(file));
        QVERIFY(!states.last());
        QCOMPARE(f.server.requestsTo("/auth/v1/logout").last().param("scope"), QString("local"));
    }

    void aSessionOfAnotherProjectIsNotRestored() {
        HostedFixture f;
        f.server.createUser("a@example.org", "secret-1");
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        AppConfig other = f.config();
        // Only the project address changes, so the address alone decides that the saved session
        // does not apply.
        other.supabaseUrl = "http://127.0.0.1:1";
        SupabaseBackend elsewhere(other);
        QVERIFY(!elsewhere.currentUser());
    }

    void signUpWithConfirmationGivesABareUser() {
        HostedFixture f;
        // With confirmation required, the server creates the account but gives no session. The
        // caller gets a user with an id while currentSession() stays empty.
        f.server.emailConfirmation = true;
        const auto user = await(
            f.backend->signUp("new@example.org", "secret-1", {{"full_name", "New"}, {"role", "viewer"}}));
        QVERIFY(user);
        QVERIFY(!user->id.isEmpty());
        QVERIFY(!f.backend->currentSession());
        const auto request = f.server.requestsTo("/auth/v1/signup").last();
        const auto body = QJsonDocument::fromJson(request.body).object();
        // The metadata passed to signUp() travels under "data" in the request body.
        QCOMPARE(body.value("data").toObject().value("full_name").toString(), QString("New"));
        QCOMPARE(body.value("data").toObject().value("role").toString(), QString("viewer"));
    }

    void anAdministratorsSignUpWritesTheInvitationFirst() {
        HostedFixture f;
        f.server.createUser("admin@example.org", "secret-1", {{"full_name", "Admin"}}); // first: admin
        await(f.backend->signInWithPassword("admin@example.org", "secret-1"));
        const auto user = await(
            f.backend->signUp("Editor@Example.org", "secret-2", {{"full_name", "محرر"}, {"role", "editor"}}));
        QVERIFY(user);
        // The invitation went out with the administrator's token, before the sign-up.
        const auto& r = f.server.requests;
        // -1 stands for "not seen". If either request is missing the check below fails: without a
        // sign-up, for example, invitation < -1 cannot hold.
        int invitation = -1, signup = -1;
        for (int i = 0; i < r.size(); ++i) {
            if (r[i].path == "/rest/v1/user_invitations")
                invitation = i;
            if (r[i].path == "/auth/v1/signup")
                signup = i;
        }
        QVERIFY(invitation >= 0 && invitation < signup);
        const auto body = QJsonDocument::fromJson(r[invitation].body).object();
        QCOMPARE(body.value("email").toString(), QString("editor@example.org"));
        QCOMPARE(body.value("role").toString(), QString("editor"));
        // For PostgREST, merge-duplicates turns the insert into an upsert, so inviting the same
        // address again replaces the row instead of failing. return=minimal asks for no row in the
        // answer.
        QCOMPARE(r[invitation].header("prefer"), QByteArray("resolution=merge-duplicates,return=minimal"));

        // Without this flag the loop would pass silently if the new user had no row at all.
        bool found = false;
        for (const auto& row : f.server.rows("users"))
            if (row.value("id").toString() == user->id) {
                found = true;
                QCOMPARE(row.value("role").toString(), QString("editor"));
                QCOMPARE(row.value("full_name").toString(), QString("محرر"));
            }
        QVERIFY(found);
        // Confirmation is off, yet the answer's session is not taken: the administrator stays.
        QVERIFY(f.backend->currentUser()->id != user->id);
        QCOMPARE(f.backend->currentUser()->email, QString("admin@example.org"));
    }

    void aFailedSignUpWithdrawsItsInvitation() {
        HostedFixture f;
        f.server.createUser("admin@example.org", "secret-1");
        // This account makes the server refuse the sign-up below, at a point where the invitation
        // has already been written.
        f.server.createUser("taken@example.org", "secret-1");
        await(f.backend->signInWithPassword("admin@example.org", "secret-1"));
        const auto error = awaitError(
            f.backend->signUp("taken@example.org", "secret-2", {{"full_name", "T"}, {"role", "admin"}}));
        QCOMPARE(*error, QString("User already registered"));
        QVERIFY(f.server.rows("user_invitations").isEmpty());
        // The empty table alone would also fit a client that never wrote an invitation; the DELETE
        // shows that one was withdrawn. The filter names the address, so other invitations are
        // left alone.
        QCOMPARE(f.server.requestsTo("/rest/v1/user_invitations", "DELETE").last().param("email"),
                 QString("eq.taken@example.org"));
    }

    void authErrorsInTheirThreeShapes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        // Here "code" is the HTTP status as a number, so the error code has to come from
        // "error_code". In the next row "code" itself holds the text.
        QTest::newRow("msg")
            << 400
            << QByteArray(
                   R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})")
            << "Invalid login credentials"
            << "invalid_credentials";
        QTest::newRow("message")
            << 422 << QByteArray(R"({"code":"user_already_exists","message":"User already registered"})")
            << "User already registered"
            << "user_already_exists";
        // The older OAuth form has neither "msg" nor "message": the text is in "error_description"
        // and the code in "error".
        QTest::newRow("old")
            << 400
            << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid login credentials"})")
            << "Invalid login credentials"
            << "invalid_grant";
    }
    void authErrorsInTheirThreeShapes() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        QFETCH(QString, code);
        HostedFixture f;
        f.server.failNext("POST", "/auth/v1/token", status, body);
        // capture() keeps the exception itself, so the code and HTTP status can be checked too;
        // awaitError() yields just the text.
        auto outcome = QCoro::waitFor(testsupport::capture(f.backend->signInWithPassword("a@b.c", "x")));
        // Must come before the rethrow, since rethrowing a null exception_ptr is undefined
        // behaviour.
        QVERIFY(outcome.error);
        try {
            std::rethrow_exception(outcome.error);
        } catch (const BackendError& e) {
            QCOMPARE(e.message(), message);
            QCOMPARE(e.code(), code);
            QCOMPARE(e.httpStatus(), status);
        }
    }

    // No fault is armed here: the refusals come from the server's own checks of the password and
    // of the address already in use.
    void realServerRefusals() {
        HostedFixture f;
        f.server.createUser("a@example.org", "secret-1");
        QCOMPARE(*awaitError(f.backend->signInWithPassword("a@example.org", "wrong")),
                 QString("Invalid login credentials"));
        QCOMPARE(*awaitError(f.backend->signUp("a@example.org", "secret-9", {})),
                 QString("User already registered"));
    }

    // The server may state the expiry as a point in time (expires_at) or only as a duration
    // (expires_in); the client must work out the same result from both.
    void anExpiredSessionIsRefreshedBeforeTheRequest_data() {
        QTest::addColumn<bool>("sendExpiresAt");
        QTest::newRow("expires_at given") << true;
        QTest::newRow("only expires_in") << false;
    }
    void anExpiredSessionIsRefreshedBeforeTheRequest() {
        QFETCH(bool, sendExpiresAt);
        HostedFixture f;
        f.server.sendExpiresAt = sendExpiresAt;
        f.server.createUser("a@example.org", "secret-1");
        f.server.tokenLifetimeSeconds = 20; // inside the 30-second margin: counts as expired
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        QVERIFY(f.backend->isSessionExpired());
        const QString oldToken = f.backend->currentSession()->accessToken;
        // Raised before the refresh. With 20 seconds still set, the new token would count as
        // expired at once and the later isSessionExpired() check would fail.
        f.server.tokenLifetimeSeconds = 3600;
        // The old token is now useless on the server too, so a request sent with it could not
        // succeed unnoticed.
        f.server.expireAllTokens();

        QList<std::optional<AuthSession>> states;
        auto listener = f.backend->onAuthStateChange([&](const auto& s) { states.append(s); });

        // Two requests at once spend the refresh token only once.
        auto a = testsupport::capture(f.backend->from("members").select().rows());
        // Both requests are started before either is waited for, so they overlap and both find the
        // session expired.
        auto b = testsupport::capture(f.backend->from("payments").select().rows());
        QVERIFY(!QCoro::waitFor(std::move(a)).error);
        QVERIFY(!QCoro::waitFor(std::move(b)).error);
        // A refresh token is meant to be used once. The second request therefore has to share the
        // first one's refresh rather than start another.
        QCOMPARE(f.server.grantCount("refresh_token"), 1);
        const QString newToken = f.backend->currentSession()->accessToken;
        QVERIFY(newToken != oldToken);
        QCOMPARE(f.server.requestsTo("/rest/v1/members").last().header("authorization"),
                 "Bearer " + newToken.toUtf8());
        QVERIFY(!f.backend->isSessionExpired());
        // Listeners may be told later, through the event loop, and may first see the old session,
        // so the wait ends only when the latest state carries the new token.
        QVERIFY(testsupport::waitUntil(
            [&] { return !states.isEmpty() && states.last() && states.last()->accessToken == newToken; }));
    }

    void a401WithAnExpiredTokenRefreshesAndRetriesOnce() {
        HostedFixture f;
        f.server.createUser("a@example.org", "secret-1");
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        // The client still takes its token for valid and sends it, so only the 401 answer can
        // start the refresh.
        f.server.expireAllTokens(); // the server disagrees with our clock
        f.server.insertRow("members", {{"id", "1"}}, false);
        const auto rows = await(f.backend->from("members").select().rows());
        QCOMPARE(rows.size(), 1);
        QCOMPARE(f.server.grantCount("refresh_token"), 1);
        // The refused request and one retry. The caller sees just the retry's row, not the 401.
        QCOMPARE(f.server.requestsTo("/rest/v1/members").size(), 2);
    }

    void aSpentRefreshTokenEndsTheSession() {
        HostedFixture f;
        f.server.createUser("a@example.org", "secret-1");
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        // Armed after the sign-in because both use POST to /auth/v1/token; set earlier, the
        // failure would hit the sign-in instead.
        f.server.failNext(
            "POST", "/auth/v1/token", 400,
            R"({"code":400,"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token: Refresh Token Not Found"})");
        const auto error = awaitError(f.backend->refreshSession());
        QVERIFY(error && error->contains("Invalid Refresh Token"));
        // The server has rejected the refresh token for good, so the session leaves memory and
        // disk; otherwise the next start would restore one that can no longer be renewed.
        QVERIFY(!f.backend->currentSession());
        QVERIFY(!QFile::exists(f.backend->sessionFile()));
    }

    void aRefreshWithoutNetworkKeepsTheSession() {
        HostedFixture f;
        f.server.createUser("a@example.org", "secret-1");
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        // Unlike a refusal, a missing answer says nothing about the refresh token. The session is
        // kept, so a short loss of connection does not sign the user out.
        f.server.stop();
        auto old = ConsoleLog::setSink([](const QString&) {});
        const auto error = awaitError(f.backend->refreshSession());
        ConsoleLog::setSink(old);
        QVERIFY(error && error->contains("تعذر الاتصال بالخادم"));
        QVERIFY(f.backend->currentSession());
    }

    void signOutClearsTheSessionWhateverTheServerSays_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("401") << 401;
        QTest::newRow("403") << 403;
        QTest::newRow("404") << 404;
        // 0 is not an HTTP status; it tells the test body to stop the server instead of arming an
        // answer.
        QTest::newRow("no server") << 0;
    }
    void signOutClearsTheSessionWhateverTheServerSays() {
        QFETCH(int, status);
        HostedFixture f;
        f.server.createUser("a@example.org", "secret-1");
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        // Copied now, because the session it comes from is gone after the sign-out.
        const QByteArray token = f.backend->currentSession()->accessToken.toUtf8();
        if (status)
            f.server.failNext("POST", "/auth/v1/logout", status, R"({"code":401,"msg":"no"})");
        else
            f.server.stop();
        auto old = ConsoleLog::setSink([](const QString&) {});
        // The call must finish without an error in all four cases: signing out locally does not
        // depend on the server agreeing.
        QVERIFY(!awaitError(f.backend->signOut()));
        ConsoleLog::setSink(old);
        QVERIFY(!f.backend->currentSession());
        // A stopped server has recorded no logout request, and calling last() on an empty list is
        // not allowed.
        if (status) {
            const auto request = f.server.requestsTo("/auth/v1/logout").last();
            QCOMPARE(request.header("authorization"), "Bearer " + token);
            QVERIFY(request.body.isEmpty());
        }
    }

    void currentUserFromTheServer() {
        HostedFixture f;
        const QString id = f.server.createUser("a@example.org", "secret-1", {{"full_name", "A"}});
        // Without a session the answer is an empty user, not an error.
        QVERIFY(!await(f.backend->fetchCurrentUser()));
        await(f.backend->signInWithPassword("a@example.org", "secret-1"));
        const auto user = await(f.backend->fetchCurrentUser());
        QCOMPARE(user->id, id);
        QCOMPARE(user->userMetadata.value("full_name").toString(), QString("A"));
    }

    void uploadAndPublicAddress() {
        HostedFixture f;
        await(f.backend->upload("logos/logo_1.png", "PNGDATA", "image/png"));
        const auto request = f.server.requestsTo("/storage/v1/object/assets/").last();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QString("/storage/v1/object/assets/logos/logo_1.png"));
        QCOMPARE(request.header("content-type"), QByteArray("image/png"));
        // Asks the storage service not to overwrite an existing object, which is what makes the
        // second upload to the same path fail further down.
        QCOMPARE(request.header("x-upsert"), QByteArray("false"));
        QCOMPARE(request.header("cache-control"), QByteArray("max-age=3600"));
        QCOMPARE(request.body, QByteArray("PNGDATA"));
        QCOMPARE(f.server.object("logos/logo_1.png"), QByteArray("PNGDATA"));

        // The type follows the extension when the caller gives none.
        await(f.backend->upload("users/user_1_2.jpg", "JPG", {}));
        QCOMPARE(f.server.objectType("users/user_1_2.jpg"), QByteArray("image/jpeg"));

        // Same path as the first upload, so it has to come after it. The storage service's own
        // message reaches the caller.
        const auto duplicate = awaitError(f.backend->upload("logos/logo_1.png", "X", "image/png"));
        QCOMPARE(*duplicate, QString("The resource already exists"));

        QCOMPARE(f.backend->publicUrl("logos/logo_1.png"),
                 f.server.url() + "/storage/v1/object/public/assets/logos/logo_1.png");
        // The name is encoded as UTF-8 bytes in percent form while the slash stays: the first
        // letter becomes %D8%B5, and "%201" is an encoded space followed by the digit 1.
        QCOMPARE(f.backend->publicUrl("users/صورة 1.png"),
                 f.server.url() + "/storage/v1/object/public/assets/users/%D8%B5%D9%88%D8%B1%D8%A9%201.png");
    }

    void adminPasswordProcedure() {
        HostedFixture f;
        f.server.createUser("admin@example.org", "secret-1");
        // Created second on purpose, since the first account on the test server becomes the
        // administrator.
        const QString viewer = f.server.createUser("v@example.org", "secret-2");
        // Anonymous callers are refused.
        auto error = awaitError(f.backend->rpc("admin_change_user_password",
                                               {{"user_id", viewer}, {"new_password", "changed-1"}}));
        QVERIFY(error);
        // The same call with the same arguments is repeated after signing in, so the caller's
        // session is the only difference between refusal and success.
        await(f.backend->signInWithPassword("admin@example.org", "secret-1"));
        await(f.backend->rpc("admin_change_user_password",
                             {{"user_id", viewer}, {"new_password", "changed-1"}}));
        QCOMPARE(f.server.passwordOf(viewer), QString("changed-1"));
    }
};

ORIBEL_TEST(SupabaseAuthTest)
#include "auth_test.moc"
