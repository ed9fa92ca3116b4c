/*
 * Checks who may delete all data, with one row per role and one without a sign-in. Each run seeds
 * a member and a donation, attempts the deletion and compares row counts, so a refusal must leave
 * both in place and a success must remove both.
 */
#include "backend/local/local_backend.h"
#include "services/data_deletion_service.h"
#include "services/staff_rights.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;
using testsupport::awaitError;

// "Delete all data" on the embedded database: an administrator's, as on a
// hosted project, and never the users.
class DataDeletionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void onlyAnAdministratorEmptiesTheBooks_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("editor") << "editor" << false;
        QTest::newRow("viewer") << "viewer" << false;
        // An empty role skips signInAs, so the deletion is tried with nobody signed in.
        QTest::newRow("nobody") << "" << false;
    }
    void onlyAnAdministratorEmptiesTheBooks() {
        QFETCH(QString, role);
        QFETCH(bool, allowed);
        testsupport::LocalFixture fx;
        fx.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 0}});
        fx.insertRow("donations",
                     {{"id", "d1"}, {"donor_name", "عمر"}, {"amount", 40}, {"date", "2025-02-01"}});
        if (!role.isEmpty())
            fx.signInAs(role);
        // Counted after the sign-in, so that a user added by it is part of the number compared at
        // the end.
        const qsizetype users = fx.rows("users").size();
        const auto error = awaitError(DataDeletionService(fx.backend()).deleteAllData());
        QCOMPARE(error.has_value(), !allowed);
        // A refusal must be the one for missing rights, not just any error.
        if (error)
            QCOMPARE(*error, StaffRights::denied().message());
        QCOMPARE(fx.rows("members").size(), allowed ? 0 : 1);
        QCOMPARE(fx.rows("donations").size(), allowed ? 0 : 1);
        QCOMPARE(fx.rows("users").size(), users);
    }
};

ORIBEL_TEST(DataDeletionTest)
#include "data_deletion_test.moc"
