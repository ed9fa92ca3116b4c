// Our side of the wire comparison: the same calls as compare.js makes with the
// official clients, in the same order, through SupabaseBackend.
// usage: wire_client <base address> <anonymous key>

#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

namespace {

// Holds characters that mean something in an address: & parts parameters, # starts the fragment, %
// starts an escape and + is often read as a space. Sent unescaped, the name filter would break off
// at the first &.
const QString kHostile = QStringLiteral("a+b & c=d #1 100% \"x\" 'y' محمد");
const QString kUserId = QStringLiteral("9f0c6a52-2f6b-4bd2-9a55-0d1d7b5d0e11");

// Each call is awaited before the next begins, so requests go out one at a time in a fixed order.
// Results are dropped; an exception skips the remaining calls and reaches run.
QCoro::Task<void> calls(SupabaseBackend& b) {
    co_await b.from("members").select().orderDesc("full_name").rows();
    co_await b.from("payments")
        .select("*, members(full_name)")
        .eq("year", 2024)
        .eq("month", 3)
        .orderDesc("created_at")
        .rows();
    co_await b.from("payments").select("month, amount, balance_used").eq("year", 2024).rows();
    co_await b.from("settings").select().eq("id", "main").single();
    co_await b.from("members").select().eq("full_name", kHostile).maybeSingle();
    // The time offset puts a + and colons into a filter value, so this value needs escaping as
    // well.
    co_await b.from("notifications")
        .select()
        .eq("is_sent", false)
        .notNull("send_date")
        .lte("send_date", "2024-03-05T10:20:30.123+01:00")
        .rows();

    const QJsonObject activity{{"id", "1709633000000"},
                               {"action_type", "payment"},
                               {"description", "دفع علي مبلغ 100.00 درهم"},
                               {"amount", 100.0},
                               {"user_id", kUserId},
                               {"user_name", "محرر"},
                               {"created_at", "2024-03-05T10:20:30.123"}};
    co_await b.from("activity_logs").insert(activity);
    const QJsonObject balance{{"balance", 50.5}, {"updated_at", "2024-03-05T10:20:30.123"}};
    co_await b.from("members").eq("id", "1").update(balance);
    // The colours are above 2147483647 and do not fit a 32-bit int, but a double holds them
    // exactly. QJsonValue() is null, so logo_url stays in the object as an explicit null instead
    // of being left out.
    const QJsonObject settings{{"id", "main"},
                               {"annual_fee", 120.0},
                               {"logo_url", QJsonValue()},
                               {"association_name", "جمعية أوريبل"},
                               {"primary_color", 4280191205.0},
                               {"secondary_color", 4280723098.0},
                               {"accent_color", 4294930499.0}};
    co_await b.from("settings").upsert(settings);
    co_await b.from("payments").neq("id", "").remove();
    const QJsonObject args{{"user_id", kUserId}, {"new_password", "new-secret-1"}};
    co_await b.rpc("admin_change_user_password", args);
    // The first byte, 0x89, is not valid UTF-8 by itself, so the content has to travel as raw
    // bytes and not as text.
    co_await b.upload("logos/logo_1.png", QByteArray("\x89PNG fake image"), "image/png");

    const QJsonObject metadata{{"full_name", "محرر"}, {"role", "editor"}};
    co_await b.signUp("editor@example.org", "secret-123", metadata);
    co_await b.signInWithPassword("editor@example.org", "secret-123");
    co_await b.signOut();
    // Signing in again after the sign-out means the feed that run opens next starts after a
    // sign-in.
    co_await b.signInWithPassword("editor@example.org", "secret-123");
}

QCoro::Task<void> run(SupabaseBackend& b, int& status) {
    try {
        co_await calls(b);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "wire_client: %s\n", qPrintable(errorText(e)));
        status = 1;
        QCoreApplication::exit(status);
        co_return;
    }
    // Last, the settings feed: done once its first list arrives.
    StreamRequest req;
    req.table = "settings";
    req.eqColumn = "id";
    req.eqValue = "main";
    // Static because run returns as soon as the stream is set up: a local pointer would destroy
    // the subscription before its first list came.
    static std::unique_ptr<Subscription> feed;
    // The content is not looked at, so an empty list ends the program with 0 too.
    feed = b.stream(
        req, [](const QList<QJsonObject>&) { QCoreApplication::exit(0); },
        [](const QString& error) {
            std::fprintf(stderr, "wire_client: feed: %s\n", qPrintable(error));
            QCoreApplication::exit(1);
        });
}

} // namespace

// The exit code tells the outcome: 0 when the feed delivered, 1 for a failed call or feed, 2 for
// missing arguments, 3 for the time limit.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: wire_client <base address> <anonymous key>\n");
        return 2;
    }
    // Declared before the backend and so destroyed after it: the folder with the database is
    // removed only once the backend is gone.
    QTemporaryDir dir;
    AppConfig config;
    config.backend = QStringLiteral("supabase");
    config.supabaseUrl = QString::fromLocal8Bit(argv[1]);
    config.supabaseAnonKey = QString::fromLocal8Bit(argv[2]);
    config.database = dir.filePath(QStringLiteral("oribel.sqlite"));
    SupabaseBackend backend(config);
    int status = 0;
    // Started from the event loop because QCoreApplication::exit does nothing before exec runs,
    // and an early failure would be lost. The references to backend and status hold because main
    // stays in exec meanwhile.
    QTimer::singleShot(0, &app, [&] { run(backend, status); });
    // Never hang a test run.
    QTimer::singleShot(120000, &app, [] {
        std::fprintf(stderr, "wire_client: timed out\n");
        QCoreApplication::exit(3);
    });
    return app.exec();
}
