/*
 * Sends client requests through the gateway as each role and checks both what comes back and how
 * failures are reported. One test covers signing in and reading; the other provokes refusals, and
 * failureOf turns each into a BackendError whose code and HTTP status are compared with the
 * expected pair.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"

#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// The error a task raised (a failed check when it succeeded).
template <typename T> BackendError failureOf(QCoro::Task<T> task) {
    // Tasks without a result have their own capture function, since there is no value to keep
    // beside the error.
    std::exception_ptr error;
    if constexpr (std::is_void_v<T>)
        error = QCoro::waitFor(testsupport::captureVoid(std::move(task))).error;
    else
        error = QCoro::waitFor(testsupport::capture(std::move(task))).error;
    // An exception_ptr cannot be inspected directly, so it is thrown again to reach the typed
    // error.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const BackendError& e) {
        return e;
    } catch (const std::exception& e) {
        // The status of -1 matches no expected case, so another kind of exception fails the check
        // and still shows its text.
        return BackendError(QString::fromUtf8(e.what()), QStringLiteral("other"), -1);
    }
    // Reached when the task succeeded; the code none then fails the comparison.
    return BackendError(QStringLiteral("no error"), QStringLiteral("none"), -1);
}

} // namespace

// The gateway runs the client's requests on PostgreSQL under the caller's role.
class HostedGatewayTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRoleSignsInAndReads() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 50}});
        for (const QString role : {"admin", "editor", "viewer"}) {
            auto client = f.signedIn(role);
            // The session must belong to the account the fixture made for this role, not merely to
            // some account.
            QCOMPARE(client->currentUser()->id, f.staff(role));
            const auto members = await(client->from("members").select().rows());
            QCOMPARE(members.size(), 1);
            QCOMPARE(members[0].value("full_name").toString(), QStringLiteral("علي"));
            const auto profile = await(client->from("users").select().eq("id", f.staff(role)).single());
            QCOMPARE(profile.value("role").toString(), role);
        }
    }

    void theServersRefusalsArriveWithTheirCodes() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}});
        auto viewer = f.signedIn("viewer");
        auto anonymous = f.client("anonymous");
        struct Case {
            const char* what;
            BackendError error;
            QString code;
            int status;
        };
        // Each failureOf call waits for its answer, so all six requests have finished, in the
        // order written, before the first check. Two cases share the code 42501 and differ only in
        // status: 403 for a signed-in viewer, 401 for a caller without a session.
        const QList<Case> cases{
            {"viewer adds a member",
             failureOf(viewer->from("members").insert({{"id", "m2"}, {"full_name", "X"}})), "42501", 403},
            {"anonymous reads settings", failureOf(anonymous->from("settings").select().rows()), "42501",
             401},
            {"one row asked, none there", failureOf(viewer->from("members").eq("id", "none").single()),
             "PGRST116", 406},
            {"duplicate key",
             failureOf(f.signedIn("editor")->from("members").insert({{"id", "m1"}, {"full_name", "Y"}})),
             "23505", 409},
            {"unknown table", failureOf(viewer->from("nothing").select().rows()), "PGRST205", 404},
            {"unknown function", failureOf(viewer->rpc("nothing", {})), "PGRST202", 404},
        };
        for (const auto& c : cases) {
            QVERIFY2(c.error.code() == c.code, qPrintable(QString(c.what) + ": " + c.error.code()));
            QVERIFY2(c.error.httpStatus() == c.status, c.what);
        }
        // Still only the seeded member: neither the viewer's insert nor the duplicate added a row.
        QCOMPARE(f.gateway.value("select count(*) from public.members"), QString("1"));
    }
};

ORIBEL_TEST(HostedGatewayTest)
#include "gateway_test.moc"
