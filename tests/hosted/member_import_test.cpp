/*
 * Imports a small member list as different roles and reads the tables back with SQL, so success
 * and refusal are both judged by what was stored. The service tests first get verdicts from the
 * guessed column mapping and then pass those same verdicts to importAccepted; the gap between the
 * two calls is where the register can change. The last test bypasses the service and calls
 * import_members directly. Each test makes its own GatewayFixture, and the exact row counts rely
 * on these tables starting empty.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "data/data_error.h"
#include "data/member_import.h"

#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// Balances such as "2.5" are given as text, so turning them into amounts is left to the import.
ImportCell cell(const QString& text) {
    return ImportCell{text, std::nullopt, false};
}

// A header and three members, two of them with an opening balance.
MemberImport threeMembers() {
    ImportTable table;
    // The header is an ordinary first row here; it supplies the names for guessMapping and gets no
    // verdict, so four rows give three verdicts.
    table.rows << ImportRow{1, {cell("name"), cell("balance")}};
    table.rows << ImportRow{2, {cell("أحمد"), cell("5")}};
    // A zero balance still makes a member but no opening movement, which is why only 2.5 and 5 are
    // expected among the movements.
    table.rows << ImportRow{3, {cell("بدر"), cell("0")}};
    table.rows << ImportRow{4, {cell("سعيد"), cell("2.5")}};
    return MemberImport(table);
}

} // namespace

// A hosted import is one call of import_members: every row with its movements
// and activity row, or nothing.
class HostedMemberImportTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void importIsOneServerTransaction_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("userName");
        QTest::newRow("admin") << "admin" << true << "Admin User";
        QTest::newRow("editor") << "editor" << true << "Editor User";
        // The user name stays empty because a refused import leaves no activity row to compare it
        // with.
        QTest::newRow("viewer") << "viewer" << false << "";
    }
    void importIsOneServerTransaction() {
        QFETCH(QString, role);
        QFETCH(bool, allowed);
        QFETCH(QString, userName);
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto client = f.signedIn(role);
        const MemberImport import = threeMembers();
        MemberImportService service(*client);
        // This runs for the viewer as well, so reading verdicts must succeed for every role and
        // the refusal has to come from importAccepted.
        const auto verdicts = await(service.verdicts(import, MemberImport::guessMapping(import.headers())));
        QCOMPARE(verdicts.size(), 3);
        if (allowed) {
            QCOMPARE(await(service.importAccepted(verdicts, "list.csv", std::nullopt, std::nullopt)), 3);
        } else {
            try {
                await(service.importAccepted(verdicts, "list.csv", std::nullopt, std::nullopt));
                QFAIL("a viewer imported members");
            } catch (const DataError& e) {
                QCOMPARE(e.userMessage(), QStringLiteral("تعذر الاستيراد، ولم يُكتب أي منخرط"));
            }
        }
        const QString members = allowed ? "3" : "0";
        QCOMPARE(f.gateway.value("select count(*) from public.members"), members);
        // The same count as above means that every stored id consists of exactly thirteen digits.
        QCOMPARE(f.gateway.value("select count(*) from public.members where id ~ '^[0-9]{13}$'"), members);
        // string_agg over no rows gives null, which coalesce turns into "-" for the viewer.
        // trim_scale drops trailing zeros, so an amount stored as 5.00 still reads 5, and ordering
        // by the number puts 2.5 first.
        QCOMPARE(
            f.gateway.value("select coalesce(string_agg(trim_scale(amount)::text, ',' order by amount), '-') "
                            "from public.balance_movements where kind = 'opening'"),
            allowed ? QString("2.5,5") : QString("-"));
        // The logged amount is the sum of the opening balances, 5 + 0 + 2.5 = 7.5. A second
        // activity row would add a comma and more text, so the comparison also proves that there
        // is just one.
        QCOMPARE(
            f.gateway.value("select coalesce(string_agg(description || '|' || trim_scale(amount) || '|' || "
                            "coalesce(user_name, '-'), ','), '-') from public.activity_logs"),
            allowed ? QStringLiteral("استيراد 3 منخرط من الملف: list.csv|7.5|") + userName : QString("-"));
    }

    // A name entered the register after the verdicts: the whole list is refused.
    void aNameAddedMeanwhileRefusesTheWholeList() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto client = f.signedIn("editor");
        const MemberImport import = threeMembers();
        MemberImportService service(*client);
        const auto verdicts = await(service.verdicts(import, MemberImport::guessMapping(import.headers())));
        // The spaces around the name are deliberate: it must still clash with the third member of
        // the list, so the comparison has to ignore them.
        f.insertRow("members", {{"id", "9"}, {"full_name", " سعيد "}, {"balance", 0}});
        try {
            await(service.importAccepted(verdicts, "list.csv", std::nullopt, std::nullopt));
            QFAIL("imported over a name entered meanwhile");
        } catch (const DataError& e) {
            QCOMPARE(e.userMessage(),
                     QStringLiteral("تغير سجل المنخرطين منذ المعاينة، أعد المعاينة قبل الاستيراد"));
        }
        // The one member is the row inserted above; the two names that did not clash were not
        // written either.
        QCOMPARE(f.gateway.value("select count(*) from public.members"), QStringLiteral("1"));
        QCOMPARE(f.gateway.value("select count(*) from public.activity_logs"), QStringLiteral("0"));
    }

    // Raw calls with what the program never sends are refused with nothing written.
    void badRowsAreRefusedByTheServer() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto client = f.signedIn("admin");
        // In order: a blank name, two names differing only in case, a balance that is not a
        // number, a negative one and one with three decimals. The first two lists begin with a
        // valid row, which must not survive the refusal of the row after it.
        const QList<QJsonArray> bad = {
            QJsonArray{QJsonObject{{"full_name", "A"}}, QJsonObject{{"full_name", "  "}}},
            QJsonArray{QJsonObject{{"full_name", "A"}}, QJsonObject{{"full_name", "a"}}},
            QJsonArray{QJsonObject{{"full_name", "A"}, {"balance", "NaN"}}},
            QJsonArray{QJsonObject{{"full_name", "A"}, {"balance", -1}}},
            QJsonArray{QJsonObject{{"full_name", "A"}, {"balance", 1.005}}},
        };
        for (const QJsonArray& rows : bad)
            QVERIFY(testsupport::awaitError(
                        client->rpc("import_members", {{"p_members", rows}, {"p_source", "x"}}))
                        .has_value());
        // Counting once after the loop covers all five calls, since a row left by any of them
        // would still be there.
        QCOMPARE(f.gateway.value("select count(*) from public.members"), QStringLiteral("0"));
        QCOMPARE(f.gateway.value("select count(*) from public.activity_logs"), QStringLiteral("0"));
    }
};

ORIBEL_TEST(HostedMemberImportTest)
#include "member_import_test.moc"
