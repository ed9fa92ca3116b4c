// The program's window, offscreen, on a large association's data: start-up, sign-in,
// the dashboard, every menu screen, a payment, a top-up and a payment written by a
// second connection. Each step prints its wall time, the longest stall of the
// window's event loop (the worst gap of a zero-interval timer), the resident memory
// after it, and the bare SQL reading what the step shows (the floor).
//
//   bench_window [--database FILE] [--deduction-day | --hosted [--rtt MS]] [--load N]
//
// The clock is fixed on 19 December 2025, the data set's last month; with
// --deduction-day on the 20th, when signing in runs the automatic deductions.
// The data set (made by bench_ledger) is copied first: the steps write to the copy.
// --hosted copies it to a hosted project instead (the tests' PostgreSQL gateway)
// and reaches it through a relay that adds MS of round trip (80 by default) to
// every request and realtime message; each step also prints the requests it made
// and the kilobytes it received. --load N runs N busy processes beside the window,
// as an old computer with other programs open.

#include "bench_figures.h"
#include "hosted_bench_client.h"

#include "backend/local/local_backend.h"
#include "config/app_config.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/member_picker.h"
#include "providers/activity_provider.h"
#include "providers/auth_provider.h"
#include "providers/members_provider.h"
#include "providers/payments_provider.h"
#include "reports/report_types.h"
#include "screens/balance_screen.h"
#include "screens/home_screen.h"
#include "screens/login_screen.h"
#include "screens/payment_screen.h"
#include "screens/reports_screen.h"
#include "screens/splash_screen.h"
#include "services/notification_service.h"
#include "services/supabase_service.h"
#include "services/yearly_balance_service.h"
#include "shell/desktop_window_wrapper.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/main_window.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "shell/startup.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <sqlite3.h>

namespace {

QTextStream& out = bench::out();

// The hosted project of --hosted, and what its relay had counted when the current step began.
HostedBenchClient* g_project = nullptr;
DelayProxy::Counts g_stepStart;

QString requestNote() {
    if (!g_project)
        return {};
    const DelayProxy::Counts now = g_project->counts();
    return QStringLiteral("%1 req %2 KB")
        .arg(now.requests - g_stepStart.requests, 4)
        .arg((now.bytesIn - g_stepStart.bytesIn) / 1024, 7);
}

// The data set runs to 2025; the 20th is the automatic deduction day.
QDateTime clockAt(bool deductionDay) {
    return QDateTime(QDate(2025, 12, deductionDay ? 20 : 19), QTime(10, 0));
}
const int kYear = 2025;
const QString kEmail = QStringLiteral("bench@oribel.test");
const QString kPassword = QStringLiteral("secret123");

double residentMb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

// The worst gap between two turns of the event loop since the last reset.
class StallMeter : public QObject {
public:
    StallMeter() {
        m_clock.start();
        m_timer.setInterval(0);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            m_worst = std::max(m_worst, now - m_last);
            m_last = now;
        });
        m_timer.start();
    }
    void reset() {
        m_last = m_clock.nsecsElapsed();
        m_worst = 0;
    }
    double worstMs() const { return std::max(m_worst, m_clock.nsecsElapsed() - m_last) / 1e6; }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_worst = 0;
};

// Runs the window's event loop until `done` holds; false after `timeoutMs`.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 120000) {
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer waited;
    waited.start();
    bool ok = false;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) {
            ok = true;
            loop.quit();
        } else if (waited.elapsed() > timeoutMs) {
            loop.quit();
        }
    });
    poll.start();
    loop.exec();
    return ok;
}

// Lets the event loop run for `ms` (animations, deferred reloads).
void runFor(int ms) {
    QElapsedTimer t;
    t.start();
    runUntil([&] { return t.elapsed() >= ms; });
}

// The floor: the rows a step shows, read with the sqlite3 C API, every column touched.
class BareSql {
public:
    explicit BareSql(const QString& file) {
        sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~BareSql() { sqlite3_close(m_db); }

    qint64 run(const QString& sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK) {
            out << "  bare SQL failed: " << sqlite3_errmsg(m_db) << "\n";
            return 0;
        }
        qint64 rows = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(stmt); ++c)
                m_sink += sqlite3_column_type(stmt, c) == SQLITE_TEXT
                              ? sqlite3_column_bytes(stmt, c)
                              : qint64(sqlite3_column_double(stmt, c));
            ++rows;
        }
        sqlite3_finalize(stmt);
        return rows;
    }
    // Wall time of `sqls` run in turn, in milliseconds.
    double time(const QStringList& sqls) {
        QElapsedTimer t;
        t.start();
        for (const QString& sql : sqls)
            run(sql);
        return t.nsecsElapsed() / 1e6;
    }
    bool exec(const QString& sql) {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK)
            return true;
        out << "  bare SQL failed: " << error << "\n";
        sqlite3_free(error);
        return false;
    }

private:
    sqlite3* m_db = nullptr;
    qint64 m_sink = 0;
};

QString yearRange(const char* table) {
    return QStringLiteral("SELECT * FROM %1 WHERE date >= '%2-01-01' AND date <= '%2-12-31'")
        .arg(QLatin1String(table))
        .arg(kYear);
}

// What each menu screen shows first, read bare.
QStringList screenFloor(const QString& key) {
    const QString members = QStringLiteral("SELECT * FROM members ORDER BY full_name");
    if (key == QLatin1String("members") || key == QLatin1String("balance"))
        return {members};
    if (key == QLatin1String("payment"))
        return {members, QStringLiteral("SELECT * FROM payments ORDER BY created_at DESC LIMIT 10"),
                QStringLiteral(
                    "SELECT p.*, m.full_name FROM payments p LEFT JOIN members m ON m.id = p.member_id "
                    "WHERE p.year = %1 AND p.month = 12 ORDER BY p.created_at DESC")
                    .arg(kYear)};
    if (key == QLatin1String("expenses"))
        return {yearRange("expenses")};
    if (key == QLatin1String("donations"))
        return {yearRange("donations"), yearRange("supports")};
    if (key == QLatin1String("users"))
        return {QStringLiteral("SELECT * FROM users")};
    if (key == QLatin1String("settings"))
        return {QStringLiteral("SELECT * FROM settings")};
    if (key == QLatin1String("member_accounts"))
        return {QStringLiteral("SELECT * FROM member_accounts"), members};
    if (key == QLatin1String("notifications"))
        return {QStringLiteral("SELECT * FROM notifications")};
    return {};
}

QStringList dashboardFloor() {
    return {QStringLiteral(
                "SELECT month, SUM(amount + balance_used) FROM payments WHERE year = %1 GROUP BY month")
                .arg(kYear),
            QStringLiteral("SELECT * FROM members ORDER BY full_name"),
            yearRange("expenses"),
            yearRange("donations"),
            yearRange("supports"),
            QStringLiteral("SELECT * FROM activity_logs ORDER BY created_at DESC LIMIT 10"),
            QStringLiteral("SELECT * FROM yearly_balances")};
}

void heading() {
    out << "\n"
        << QStringLiteral("step").leftJustified(44) << "      wall   longest stall     resident     floor"
        << (g_project ? "   requests  received\n" : "\n");
}

void line(const QString& step, double wallMs, double stallMs, double floorMs = -1, const QString& note = {}) {
    out << "  " << step.leftJustified(42) << QString::number(wallMs, 'f', 0).rightJustified(7) << " ms"
        << QString::number(stallMs, 'f', 0).rightJustified(10) << " ms"
        << QString::number(residentMb(), 'f', 0).rightJustified(10) << " MB"
        << (floorMs < 0 ? QStringLiteral("         -")
                        : QString::number(floorMs, 'f', 0).rightJustified(7) + " ms");
    if (g_project)
        out << "  " << requestNote();
    if (!note.isEmpty())
        out << "   " << note;
    out << "\n";
    out.flush();
}

// Every store that reads: none of them loading, twice in a row 30 ms apart.
bool storesIdle() {
    const bool busy =
        (OribelApp::hasStore<MembersProvider>() && OribelApp::store<MembersProvider>().isLoading()) ||
        (OribelApp::hasStore<PaymentsProvider>() && OribelApp::store<PaymentsProvider>().isLoading()) ||
        (OribelApp::hasStore<ActivityProvider>() && OribelApp::store<ActivityProvider>().isLoading());
    return !busy;
}

bool settle(int timeoutMs = 120000) {
    QElapsedTimer quiet;
    quiet.start();
    return runUntil(
        [&] {
            if (!storesIdle())
                quiet.restart();
            return quiet.elapsed() >= 30;
        },
        timeoutMs);
}

QString copyDataset(const QString& from, const QDir& dir) {
    {
        // Everything into the main file, so that one copy holds it all.
        BareSql source(from);
        source.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const QString to = dir.filePath(QStringLiteral("window_bench.sqlite"));
    QFile::copy(from, to);
    return to;
}

// "2 dialogs shown: custom «title», warning «title»": what sign-in put in front of the user.
QString shownDialogs(const DialogRecorder& dialogs) {
    QStringList names;
    for (const ShownDialog& d : dialogs.shown)
        names << d.kind + QStringLiteral(" «") + d.title + QStringLiteral("»");
    return QStringLiteral("%1 dialogs shown").arg(dialogs.shown.size()) +
           (names.isEmpty() ? QString() : QStringLiteral(": ") + names.join(QStringLiteral(", ")));
}

struct Step {
    StallMeter& meter;
    QElapsedTimer clock;
    explicit Step(StallMeter& m) : meter(m) {
        if (g_project)
            g_stepStart = g_project->counts();
        meter.reset();
        clock.start();
    }
    double wallMs() const { return clock.nsecsElapsed() / 1e6; }
};

bool produceReport(HomeScreen* home, const std::function<QWidget*()>& top, StallMeter& meter,
                   DialogRecorder& dialogs, const QDir& dir) {
    auto* reports = qobject_cast<ReportsScreen*>(ScreenRegistry::open(QStringLiteral("reports"), home));
    // Slid in, its tiles faded in and its first (empty) preview made.
    runUntil([&] { return top() == reports; });
    runFor(600);
    runUntil([&] { return !reports->isGenerating(); });
    settle();
    auto* tile =
        reports->findChild<QWidget*>(QStringLiteral("reportTypeTile_%1").arg(int(ReportType::Monthly)));
    auto* share = reports->findChild<QAbstractButton*>(QStringLiteral("shareButton"));
    if (!tile || !share) {
        out << "  the reports screen has no month tile or share button\n";
        return false;
    }
    Step preview(meter);
    const QPointF centre = QRectF(tile->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, tile->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, tile->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(tile, &press);
    QCoreApplication::sendEvent(tile, &release);
    const bool shown = runUntil(
        [&] {
            return reports->selectedType() == int(ReportType::Monthly) && !reports->isGenerating() &&
                   reports->hasPreview();
        },
        120000);
    line(QStringLiteral("report: month's tile to its preview"), preview.wallMs(), meter.worstMs(), -1,
         shown ? QStringLiteral("%1 pages").arg(reports->previewPageCount()) : QStringLiteral("no preview"));

    FileChooserRecorder chooser;
    const QString file = dir.filePath(QStringLiteral("report.pdf"));
    chooser.files << file;
    const int asked = dialogs.count(QStringLiteral("question"));
    Step shared(meter);
    share->click();
    const bool written = runUntil([&] { return dialogs.count(QStringLiteral("question")) > asked; }, 60000);
    line(QStringLiteral("report: share to the file written"), shared.wallMs(), meter.worstMs(), -1,
         written ? QStringLiteral("%1 KB").arg(QFileInfo(file).size() / 1024)
                 : QStringLiteral("not written"));
    Navigator::pop(reports);
    runFor(50);
    return shown && written;
}

int runBenchmark(const QString& dataset, bool deductionDay, int hostedRttMs) {
    const QDateTime now = clockAt(deductionDay);
    QTemporaryDir dir;
    const QString file = copyDataset(dataset, QDir(dir.path()));
    BareSql bare(file);
    out << "Data: copy of " << dataset << "\n  members " << bare.run(QStringLiteral("SELECT id FROM members"))
        << ", payments " << bare.run(QStringLiteral("SELECT id FROM payments")) << "\n"
        << "Clock fixed at " << now.toString(Qt::ISODate) << (deductionDay ? " (the deduction day)" : "")
        << "; splash wait 0\n";
    std::unique_ptr<HostedBenchClient> project;
    if (hostedRttMs >= 0) {
        project = std::make_unique<HostedBenchClient>(file, kEmail, kPassword, hostedRttMs);
        if (!project->ready()) {
            out << "  " << project->error() << "\n";
            return 1;
        }
        out << "Hosted project (PostgreSQL gateway) behind a relay adding " << hostedRttMs
            << " ms of round trip; no floor\n";
    } else {
        LocalBackend setup(file);
        setup.adminCreateUser(kEmail, kPassword,
                              QJsonObject{{QStringLiteral("full_name"), QStringLiteral("Bench")},
                                          {QStringLiteral("role"), QStringLiteral("admin")}});
    }
    Clock::setFixed(now);
    if (project) {
        qputenv("ORIBEL_BACKEND", "supabase");
        AppConfig::setCurrent(project->config());
        g_project = project.get();
    } else {
        qputenv("ORIBEL_BACKEND", "local");
        AppConfig::setCurrent(AppConfig::load(QString(), file));
    }
    // The bare SQL floor is the embedded file's; a hosted step has none.
    const auto floorOf = [&](const QStringList& sqls) { return project ? -1.0 : bare.time(sqls); };
    SplashScreen::setWaitMs(0);
    DialogRecorder dialogs;
    // The automatic deductions' list and other notes are closed at once.
    dialogs.onModal = [](QDialog* d) {
        if (d->objectName() != QLatin1String("addBalanceDialog"))
            QTimer::singleShot(0, d, &QDialog::reject);
    };
    StallMeter meter;
    heading();

    // Start-up: the backend opened, the window shown, up to the login form.
    std::unique_ptr<OribelApp> root;
    bool started = false;
    Step startup(meter);
    StartupHooks hooks;
    // As the program starts (the daily backup aside: it would write to the user's data folder).
    hooks.startScheduledNotificationsChecker = [] { _startScheduledNotificationsChecker(); };
    hooks.startYearlyBalances = [] { startYearlyBalancesRefresh(); };
    hooks.runRoot = [&] {
        root = std::make_unique<OribelApp>();
        root->start();
        // The offscreen screen is 800 px wide: the window would open maximised on it.
        root->window()->setWindowState(Qt::WindowNoState);
        root->window()->resize(1280, 800);
        started = true;
    };
    [](StartupHooks h) -> QCoro::Task<void> {
        try {
            co_await runStartup(std::move(h));
        } catch (const std::exception& e) {
            QTextStream(stderr) << "start-up failed: " << e.what() << "\n";
        }
    }(hooks);
    auto top = [&]() -> QWidget* {
        return root && root->window() ? root->window()->pages()->top() : nullptr;
    };
    if (!runUntil(
            [&] {
                auto* login = qobject_cast<LoginScreen*>(top());
                return started && login && login->isFormSettled();
            },
            30000)) {
        QWidget* shown = top();
        if (auto* wrapper = qobject_cast<DesktopWindowWrapper*>(shown); wrapper && wrapper->child())
            shown = wrapper->child();
        out << "  the login screen did not show: " << (shown ? shown->metaObject()->className() : "nothing")
            << "\n";
        return 1;
    }
    line(QStringLiteral("start-up to the login form"), startup.wallMs(), meter.worstMs());

    // Sign-in: typed and clicked, up to the dashboard's figures, then everything it loads.
    auto* login = qobject_cast<LoginScreen*>(top());
    login->emailField()->setText(kEmail);
    login->passwordField()->setText(kPassword);
    Step signIn(meter);
    login->loginButton()->click();
    HomeScreen* home = nullptr;
    bool homeLoaded = false;
    runUntil([&] {
        if (!home && (home = qobject_cast<HomeScreen*>(top())))
            QObject::connect(home, &HomeScreen::loaded, home, [&] { homeLoaded = true; });
        return home && !OribelApp::store<PaymentsProvider>().isLoading() &&
               !OribelApp::store<PaymentsProvider>().monthlyPayments().isEmpty();
    });
    const double figuresMs = signIn.wallMs();
    const double figuresStall = meter.worstMs();
    const double dashboardFloorMs = floorOf(dashboardFloor());
    line(QStringLiteral("sign-in to the dashboard's figures"), figuresMs, figuresStall, dashboardFloorMs,
         home ? home->summaryTexts().join(QStringLiteral(" | ")).left(60) : QString());
    runUntil([&] { return homeLoaded; });
    settle();
    line(QStringLiteral("sign-in to the dashboard loaded, settled"), signIn.wallMs(), meter.worstMs(), -1,
         shownDialogs(dialogs));
    {
        Step idle(meter);
        runFor(3000);
        line(QStringLiteral("dashboard left alone 3 s (feeds, timers)"), idle.wallMs(), meter.worstMs());
    }

    // Every menu screen, opened from the dashboard and closed again.
    const bool admin = OribelApp::store<AuthProvider>().isAdmin();
    for (const auto& entry : HomeScreen::menuEntries()) {
        if (entry.adminOnly && !admin)
            continue;
        Step open(meter);
        QWidget* page = ScreenRegistry::open(entry.key, home, entry.title);
        runUntil([&] { return top() == page; });
        settle();
        const double wall = open.wallMs();
        const double stall = meter.worstMs();
        line(QStringLiteral("open ") + entry.key, wall, stall, floorOf(screenFloor(entry.key)));
        if (entry.key == QLatin1String("payment") || entry.key == QLatin1String("balance"))
            continue; // used below, closed afterwards
        root->window()->pages()->pop();
        runFor(50);
    }
    while (root->window()->pages()->depth() > 1 && !qobject_cast<PaymentScreen*>(top()))
        root->window()->pages()->pop();
    runFor(100);
    line(QStringLiteral("after opening every screen"), 0, 0);

    // A payment through the payment screen: member chosen, amount typed, click.
    auto* payment = qobject_cast<PaymentScreen*>(ScreenRegistry::open(QStringLiteral("payment"), home));
    runUntil([&] { return top() == payment; });
    settle();
    // A member without a balance (no question asked) who has not paid this month.
    QString payerId;
    if (project) {
        payerId = project->value(
            QStringLiteral("select id from public.members m where balance = 0 and not exists (select 1 "
                           "from public.payments p where p.member_id = m.id and p.year = %1 and "
                           "p.month = 12) order by id limit 1")
                .arg(kYear));
    } else {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* stmt = nullptr;
        const QByteArray sql =
            QStringLiteral("SELECT id FROM members m WHERE balance = 0 AND NOT EXISTS (SELECT 1 "
                           "FROM payments p WHERE p.member_id = m.id AND p.year = %1 AND "
                           "p.month = 12) LIMIT 1")
                .arg(kYear)
                .toUtf8();
        sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            payerId = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    const auto found = OribelApp::store<MembersProvider>().getMemberById(payerId);
    if (!found) {
        out << "  no member left to pay December\n";
        return 1;
    }
    const Member payer = *found;
    payment->memberPicker()->choose(payer);
    runFor(50);
    settle();
    payment->amountField()->setText(QStringLiteral("100"));
    const int successBefore = dialogs.count(QStringLiteral("success"));
    Step pay(meter);
    payment->payButton()->click();
    const bool paid =
        runUntil([&] { return dialogs.count(QStringLiteral("success")) > successBefore; }, 60000);
    const double payMs = pay.wallMs();
    const double payStall = meter.worstMs();
    runUntil([&] { return !payment->isProcessing(); });
    settle();
    line(QStringLiteral("payment: click to the success message"), payMs, payStall, -1,
         paid ? QString()
              : QStringLiteral("no success message: ") +
                    dialogs.messages(QStringLiteral("error")).join(QLatin1Char(' ')));
    line(QStringLiteral("payment: click to the screen settled"), pay.wallMs(), meter.worstMs());
    root->window()->pages()->pop();
    runFor(50);

    // A top-up through the balance screen's dialog.
    auto* balance = qobject_cast<BalanceScreen*>(ScreenRegistry::open(QStringLiteral("balance"), home));
    runUntil([&] { return top() == balance; });
    settle();
    bool toppedUp = false;
    QObject::connect(balance, &BalanceScreen::topUpFinished, balance, [&] { toppedUp = true; });
    balance->_showAddBalanceDialog(payer);
    runUntil([&] { return !dialogs.openModals().isEmpty(); });
    QDialog* dialog = dialogs.openModals().constLast();
    if (auto* amount = dialog->findChild<CustomTextField*>(QStringLiteral("amountField")))
        amount->setText(QStringLiteral("50"));
    Step topUp(meter);
    if (auto* submit = dialog->findChild<QAbstractButton*>(QStringLiteral("submitButton")))
        submit->click();
    runUntil([&] { return toppedUp; }, 60000);
    line(QStringLiteral("top-up: click to finished"), topUp.wallMs(), meter.worstMs());
    root->window()->pages()->pop();
    runFor(50);

    // Producing a report through the reports screen: the month's report of every member
    // chosen on its tile, up to its preview, then shared to a file.
    if (!produceReport(home, top, meter, dialogs, QDir(dir.path())))
        return 1;

    // A payment written by another connection, up to the payment screen's recent rows.
    payment = qobject_cast<PaymentScreen*>(ScreenRegistry::open(QStringLiteral("payment"), home));
    runUntil([&] { return top() == payment; });
    settle();
    const QString outsideId = QStringLiteral("bench-outside-1");
    Step outside(meter);
    QElapsedTimer writeClock;
    writeClock.start();
    const QString outsideRow =
        QStringLiteral(
            "INSERT INTO payments (id, member_id, member_name, amount, remaining_amount, year, month,"
            " payment_type, used_balance, balance_used, created_at) VALUES ('%1', '%2', 'outside',"
            " 50, 0, %3, 12, 'full', 0, 0, '%4')")
            .arg(outsideId, payer.id)
            .arg(kYear)
            .arg(QStringLiteral("2025-12-31T23:59:59.000")); // after every generated row
    if (project) {
        // Another workstation's write: the project's realtime feed brings it.
        project->exec(QString(outsideRow)
                          .replace(QStringLiteral("INTO payments"), QStringLiteral("INTO public.payments")));
    } else {
        bare.exec(outsideRow);
    }
    const double writeMs = writeClock.nsecsElapsed() / 1e6;
    const bool shown = runUntil(
        [&] {
            const auto& listed = OribelApp::store<PaymentsProvider>().payments();
            return std::any_of(listed.cbegin(), listed.cbegin() + std::min<qsizetype>(10, listed.size()),
                               [&](const Payment& p) { return p.id == outsideId; });
        },
        30000);
    line(QStringLiteral("outside payment: write to the store"), outside.wallMs(), meter.worstMs(), writeMs,
         shown ? QString() : QStringLiteral("not seen"));
    settle();
    line(QStringLiteral("outside payment: write to settled"), outside.wallMs(), meter.worstMs());

    root.reset();
    OribelApp::disposeStores();
    SupabaseService::setClient(nullptr);
    g_project = nullptr;
    return 0;
}

// Processes that keep a core busy each, for as long as the benchmark runs.
class BusyProcesses {
public:
    explicit BusyProcesses(int count) {
        for (int i = 0; i < count; ++i) {
            auto process = std::make_unique<QProcess>();
            process->start(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            m_processes.push_back(std::move(process));
        }
        if (count > 0)
            out << count << " busy processes run beside the window\n";
    }
    ~BusyProcesses() {
        for (auto& process : m_processes) {
            process->kill();
            process->waitForFinished(2000);
        }
    }

private:
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace

int main(int argc, char** argv) {
    Clock::readLocalTimeZoneOnce(); // as the program does
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Q_INIT_RESOURCE(assets);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("oribel-bench"));
    QApplication::setLayoutDirection(Qt::RightToLeft);
    const QStringList args = app.arguments().mid(1);
    QString file = QCoreApplication::applicationDirPath() + QStringLiteral("/ledger_bench.sqlite");
    bool deductionDay = false;
    bool hosted = false;
    int rttMs = 80;
    int load = 0;
    bool usable = true;
    for (int i = 0; i < args.size() && usable; ++i) {
        if (args.at(i) == QLatin1String("--database") && i + 1 < args.size())
            file = args.at(++i);
        else if (args.at(i) == QLatin1String("--deduction-day"))
            deductionDay = true;
        else if (args.at(i) == QLatin1String("--hosted"))
            hosted = true;
        else if (args.at(i) == QLatin1String("--rtt") && i + 1 < args.size())
            rttMs = args.at(++i).toInt(&usable);
        else if (args.at(i) == QLatin1String("--load") && i + 1 < args.size())
            load = args.at(++i).toInt(&usable);
        else
            usable = false;
    }
    // The hosted project's clock is the server's: its deduction day cannot be staged.
    if (!usable || rttMs < 0 || load < 0 || (hosted && deductionDay)) {
        QTextStream(stderr) << "usage: bench_window [--database FILE] [--deduction-day | --hosted [--rtt MS]]"
                               " [--load N]\n";
        return 2;
    }
    if (!QFileInfo::exists(file)) {
        QTextStream(stderr) << "no data set at " << file << ": run bench_ledger first (scripts/bench)\n";
        return 1;
    }
    BusyProcesses busy(load);
    try {
        return runBenchmark(file, deductionDay, hosted ? rttMs : -1);
    } catch (const std::exception& e) {
        QTextStream(stderr) << "error: " << e.what() << "\n";
        return 1;
    }
}
