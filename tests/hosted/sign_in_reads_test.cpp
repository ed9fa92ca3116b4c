#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "config/app_theme.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/welcome_overlay.h"
#include "providers/activity_provider.h"
#include "providers/members_provider.h"
#include "providers/payments_provider.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/splash_screen.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "style/app_style.h"
#include "utils/console_log.h"

#include <QApplication>
#include <QTest>

using testsupport::GatewayFixture;

namespace {

// `count` members: every third with a low balance, every third used up after
// paying from it, the rest paid up; each with five months of this year paid.
void addAssociation(GatewayFixture& f, int count) {
    const auto r = f.gateway.sql(
        QStringLiteral(
            "insert into public.settings (id, annual_fee, association_name) values ('main', 100, 'الجمعية');"
            "insert into public.members (id, full_name, balance) select 'm' || lpad(i::text, 4, '0'), "
            "'عضو ' || lpad(i::text, 4, '0'), case mod(i, 3) when 0 then 40 when 1 then 0 else 300 end "
            "from generate_series(0, %1 - 1) i;"
            "insert into public.payments (id, member_id, member_name, amount, remaining_amount, year, month, "
            "payment_type, used_balance, balance_used, created_at) select 'p' || i || '-' || mo, "
            "'m' || lpad(i::text, 4, '0'), 'عضو ' || lpad(i::text, 4, '0'), case when mod(i, 3) = 1 then 0 "
            "else "
            "100 end, 0, 2025, mo, 'full', mod(i, 3) = 1, case when mod(i, 3) = 1 then 100 else 0 end, "
            "make_timestamp(2025, mo, 2, 10, 0, 0) from generate_series(0, %1 - 1) i, generate_series(1, 5) "
            "mo")
            .arg(count));
    if (!r.ok)
        qWarning().noquote() << "could not fill the association:" << r.error;
    f.gateway.flushChanges();
}

bool storesIdle() {
    return !OribelApp::store<MembersProvider>().isLoading() &&
           !OribelApp::store<PaymentsProvider>().isLoading() &&
           !OribelApp::store<ActivityProvider>().isLoading();
}

// A read of payments that cannot grow with the years: filtered by year, month or
// member, or cut by a limit of its own (a paged read also sends an offset).
bool bounded(const testsupport::PgGateway::Received& r) {
    bool limit = false;
    bool offset = false;
    for (const auto& [key, value] : r.params) {
        if (key == QLatin1String("year") || key == QLatin1String("month") ||
            key == QLatin1String("member_id"))
            return true;
        limit = limit || key == QLatin1String("limit");
        offset = offset || key == QLatin1String("offset");
    }
    return limit && !offset;
}

QString describe(const testsupport::PgGateway::Received& r) {
    QStringList params;
    for (const auto& [key, value] : r.params)
        params << key + "=" + value;
    return QString::fromLatin1(r.method) + " " + r.path + "?" + params.join("&");
}

struct SignIn {
    QList<testsupport::PgGateway::Received> requests;
    QStringList alerts; // what the console said of them
};

// The window on a hosted project: the login form, the administrator's sign-in,
// the dashboard with its figures, the greeting dismissed and the alerts shown.
SignIn signInThroughTheWindow(int members) {
    GatewayFixture f(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
    if (!f.ready())
        return {};
    addAssociation(f, members);
    f.staff("admin");
    SupabaseService::setClient(f.client(QStringLiteral("window")));
    AppTheme::resetChangeableColors();
    AppStyle::apply(*qApp);
    SplashScreen::setWaitMs(0);
    DialogRecorder dialogs;
    SignIn result;
    auto sink = ConsoleLog::setSink([&](const QString& line) {
        if (line.startsWith(QLatin1String("Low balance alerts count")))
            result.alerts << line;
    });
    {
        MainWindow window;
        window.resize(1280, 800);
        auto* login = new LoginScreen;
        window.pages()->push(login, PageStack::Transition::None);
        window.show();
        testsupport::waitUntil([&] { return login->isFormSettled(); }, 5000);
        f.gateway.clearReceived();
        login->emailField()->setText(QStringLiteral("admin@oribel.test"));
        login->passwordField()->setText(QStringLiteral("secret123"));
        login->loginButton()->click();
        HomeScreen* home = nullptr;
        bool loaded = false;
        testsupport::waitUntil(
            [&] {
                if (!home && (home = qobject_cast<HomeScreen*>(window.pages()->top())))
                    QObject::connect(home, &HomeScreen::loaded, home, [&] { loaded = true; });
                return loaded;
            },
            20000);
        if (home && home->welcomeOverlay())
            QTest::mouseClick(home->welcomeOverlay(), Qt::LeftButton);
        testsupport::waitUntil([&] { return !result.alerts.isEmpty() && storesIdle(); }, 20000);
        QTest::qWait(300); // whatever the feeds read after the last change
        result.requests = f.gateway.received();
    }
    ConsoleLog::setSink(sink);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    OribelApp::disposeStores();
    SplashScreen::setWaitMs(2000);
    return result;
}

} // namespace

// Signing in on a hosted project reads what the dashboard shows and no more: no
// read of payments without a year, month or member (or a limit), and as many
// requests for 200 members as for 20.
class SignInReadsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signInReadsDoNotGrowWithTheAssociation() {
        {
            GatewayFixture probe;
            QVERIFY2(probe.ready(), probe.whyNotReady().constData());
        }
        const SignIn small = signInThroughTheWindow(20);
        const SignIn large = signInThroughTheWindow(200);
        QCOMPARE(small.alerts, QStringList{"Low balance alerts count: 14"});
        QCOMPARE(large.alerts, QStringList{"Low balance alerts count: 134"});

        for (const SignIn* run : {&small, &large})
            for (const auto& r : run->requests)
                if (r.path == QLatin1String("/rest/v1/payments") && r.method == "GET")
                    QVERIFY2(bounded(r), qPrintable(describe(r)));

        QStringList smallList;
        for (const auto& r : small.requests)
            smallList << describe(r);
        QStringList largeList;
        for (const auto& r : large.requests)
            largeList << describe(r);
        QVERIFY2(small.requests.size() == large.requests.size(),
                 qPrintable(QStringLiteral("20 members: %1 requests, 200 members: %2\n%3\n----\n%4")
                                .arg(small.requests.size())
                                .arg(large.requests.size())
                                .arg(smallList.join('\n'), largeList.join('\n'))));
    }
};

ORIBEL_TEST(SignInReadsTest)
#include "sign_in_reads_test.moc"
