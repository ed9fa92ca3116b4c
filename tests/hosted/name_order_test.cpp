#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/member_service.h"

#include <QTest>

using testsupport::await;
using testsupport::GatewayFixture;

// On a real database the members arrive in the order the embedded database
// gives them, whatever the server's locale (this one runs with "C", which
// alone would order by bytes).
class HostedNameOrderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void membersInTheCollationsOrder() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        const QStringList names{"ali", "Zaid", "أحمد", "Omar", "ahmed", "عمر", "Émile", "zaid", "Badr"};
        for (int i = 0; i < names.size(); ++i)
            f.insertRow("members", {{"id", QString::number(i)}, {"full_name", names[i]}, {"balance", 1}});
        const QStringList descending{"عمر", "أحمد", "Zaid", "zaid", "Omar", "Émile", "Badr", "ali", "ahmed"};
        for (const QString role : {"admin", "editor", "viewer"}) {
            auto client = f.signedIn(role);
            QStringList read;
            for (const Member& m : await(MemberService(*client).getAllMembers()))
                read << m.fullName;
            QVERIFY2(read == descending, qPrintable(role + ": " + read.join(',')));
        }
        QCOMPARE(f.gateway.value("select collation_name from information_schema.columns where table_name = "
                                 "'members' and column_name = 'full_name'"),
                 QStringLiteral("und-x-icu"));
    }
};

ORIBEL_TEST(HostedNameOrderTest)
#include "name_order_test.moc"
