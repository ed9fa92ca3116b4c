/*
 * These tests fill an embedded database with rows of known content, run HostedCopy or the
 * oribel-cli program against a hosted project behind a local gateway, and read the project back
 * with SQL. fillSource writes the source, whether through Source or directly in the command line
 * tests, and the expected values further down are worked out from its rows and formulas, so the
 * two change together. A test builds its gateway first, then the source, then signs in and copies.
 * Refusals are checked twice: by a fragment of the Arabic message and by counting the rows the
 * project holds afterwards. Because the gateway answers from this process, waiting has to keep the
 * event loop running.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "data/data_error.h"
#include "data/hosted_copy.h"
#include "services/balance_movement_service.h"
#include "utils/formatting.h"

#include <QFile>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <ctime>
#include <memory>
#include <optional>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// 2345 is also spelled out in the progress lines that
// theCommandLineCopiesAsTheSignedInAdministrator expects, so a new value has to be entered there
// as well.
constexpr int kPayments = 2345; // three batches

// Amounts whose sum in binary floating point misses a cent.
const double kPaymentAmounts[] = {0.1, 64.1, 35.8, 0.2, 250.75};

// A plain call with nothing to await, so it serves both inside the coroutine of fillSource and on
// its own, as when a test adds one more row to a filled source.
void insertInto(LocalBackend& db, const QString& table, const QJsonObject& row) {
    QueryRequest req;
    req.table = table;
    req.kind = QueryKind::Insert;
    req.values = row;
    db.executeNow(req);
}

// Pads the index to five digits, so paymentId(7) is "1700000000007" and the ids have one width for
// indexes up to 99999. The movement bm4 and the read-back query for payment 7 use it to name the
// same rows as the fill loop.
QString paymentId(int i) {
    return QStringLiteral("17000000%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Written to the source's logo file and later compared byte for byte with what the project's
// storage serves. Nothing here decodes it as an image.
const QByteArray kLogo = QByteArrayLiteral("\x89PNG\r\n\x1a\n a logo");

// An embedded database with a little of everything, as the program writes it;
// its logo a file in `folder`.
void fillSource(LocalBackend& db, const QString& folder) {
    const QString logo = folder + "/logo_1718000000000.png";
    QFile file(logo);
    // QVERIFY returns from the enclosing function when it fails, so this helper has to keep
    // returning void.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kLogo);
    file.close();
    // The lambda captures db and logo by reference. That holds because await does not return
    // before the coroutine has ended, so this frame and the lambda object outlive its use of them.
    await(db.atomically(
        [&db, &logo]() -> QCoro::Task<void> {
            // The colour goes in as a double because 0xFF1E88E5 is 4280191205, beyond the range of
            // a 32-bit int, where it would turn negative. The read-back expects that same positive
            // number.
            insertInto(db, "settings",
                       {{"id", "main"},
                        {"logo_url", QUrl::fromLocalFile(logo).toString()},
                        {"annual_fee", 150.5},
                        {"association_name", "جمعية النور"},
                        {"report_header", "سطر تحت الشعار"},
                        {"primary_color", double(0xFF1E88E5u)}});
            const QStringList names{"عبد الله الفاسي", "محمد بن علي", "فاطمة الزهراء"};
            // These have to agree with the movements below. For m2 they give 50.0 + 20.0 - 5.9 =
            // 64.1, and the read-back counts members whose balance differs from their movements
            // and expects 0.
            const double balances[] = {0.1, 64.1, 35.8};
            for (int i = 0; i < 3; ++i)
                insertInto(db, "members",
                           {{"id", QStringLiteral("m%1").arg(i + 1)},
                            {"full_name", names.at(i)},
                            {"phone", "0612345678"},
                            {"join_date", "2023-09-01"},
                            {"balance", balances[i]},
                            {"created_at", "2024-03-05T14:03:22.123"}});
            // Each balance is the sum of its member's movements, as the program keeps them.
            const QList<std::tuple<QString, QString, double, QString, QString>> movements{
                {"bm1", "m1", 0.1, "opening", "2024-03-05T14:03:22.123"},
                {"bm2", "m2", 50.0, "opening", "2024-03-05T14:03:22.123"},
                {"bm3", "m2", 20.0, "top_up", "2024-04-01T10:00:00.000"},
                {"bm4", "m2", -5.9, "payment", "2024-04-02T10:00:00.000"},
                {"bm5", "m3", 35.8, "correction", "2024-05-01T10:00:00.000"},
            };
            for (const auto& [id, member, amount, kind, at] : movements) {
                // The keys added below exist for one kind each. Rows without them leave the column
                // null, which the read-back query shows as '-'.
                QJsonObject row{{"id", id},     {"member_id", member},   {"amount", amount},
                                {"kind", kind}, {"user_name", "المدير"}, {"created_at", at}};
                // Payment 1 is a payment of m2 (1 % 3 + 1 = 2), the member that movement bm4
                // belongs to.
                if (kind == "payment")
                    row.insert("payment_id", paymentId(1));
                if (kind == "correction")
                    row.insert("reason", "رصيد دفتر قديم");
                insertInto(db, "balance_movements", row);
            }
            // The row's values follow from its index, so one can be predicted without reading the
            // database. For i = 7: member m2, amount kPaymentAmounts[2] = 35.8, nothing remaining,
            // year 2021, month 8, "full", and 0.1 taken from the balance since 7 % 7 is 0. The
            // read-back expects exactly this row. The creation time is the last millisecond of
            // January, so a shift between time zones or a rounding up would show as another month.
            for (int i = 0; i < kPayments; ++i)
                insertInto(db, "payments",
                           {{"id", paymentId(i)},
                            {"member_id", QStringLiteral("m%1").arg(i % 3 + 1)},
                            {"member_name", names.at(i % 3)},
                            {"amount", kPaymentAmounts[i % 5]},
                            {"remaining_amount", i % 2 ? 0.0 : 0.3},
                            {"year", 2020 + i % 6},
                            {"month", i % 12 + 1},
                            {"payment_type", i % 2 ? "full" : "partial"},
                            {"used_balance", i % 7 == 0},
                            {"balance_used", i % 7 == 0 ? 0.1 : 0.0},
                            {"user_name", "المدير"},
                            {"created_at", "2024-01-31T23:59:59.999"}});
            // The two donations lie on either side of a new year, where a date moved by one day
            // would also change the year. Their sum has to come out as exactly 0.30, a figure that
            // aDifferingTableEndsWithStatusOne looks for.
            insertInto(db, "donations",
                       {{"id", "d1"},
                        {"donor_name", "محسن"},
                        {"amount", 0.1},
                        {"date", "2024-12-31"},
                        {"created_at", "2024-12-31T10:00:00.000"}});
            insertInto(db, "donations",
                       {{"id", "d2"},
                        {"donor_name", "محسنة"},
                        {"amount", 0.2},
                        {"date", "2025-01-01"},
                        {"note", "زكاة"},
                        {"created_at", "2025-01-01T10:00:00.000"}});
            // 29 February exists in 2024 as a leap day, so the date has to arrive unchanged, along
            // with the cents of 1000.05.
            insertInto(db, "supports",
                       {{"id", "s1"},
                        {"source", "الجماعة"},
                        {"amount", 1000.05},
                        {"date", "2024-02-29"},
                        {"created_at", "2024-02-29T09:30:00.000"}});
            // With e2 below this makes 64.1 + 35.8 = 99.9, the total_expenses of the 2024 balance
            // row.
            insertInto(db, "expenses",
                       {{"id", "e1"},
                        {"title", "كهرباء"},
                        {"amount", 64.1},
                        {"date", "2024-05-10"},
                        {"created_at", "2024-05-10T08:00:00.000"}});
            insertInto(db, "expenses",
                       {{"id", "e2"},
                        {"title", "ماء"},
                        {"amount", 35.8},
                        {"date", "2024-05-11"},
                        {"created_at", "2024-05-11T08:00:00.000"}});
            // The figures agree among themselves: 1000.15 - 99.9 = 900.25. They are stored values
            // that the copy has to carry over as they are.
            insertInto(db, "yearly_balances",
                       {{"id", "y2024"},
                        {"year", 2024},
                        {"total_income", 1000.15},
                        {"total_expenses", 99.9},
                        {"net_balance", 900.25},
                        {"closing_balance", 900.25},
                        {"updated_at", "2025-01-01T00:00:00.000"}});
            insertInto(db, "activity_logs",
                       {{"id", "a1"},
                        {"action_type", "payment"},
                        {"description", "دفع محمد بن علي"},
                        {"amount", 64.1},
                        {"created_at", "2024-06-01T12:00:00.000"}});
            // Has no amount, unlike a1. The read-back expects null in the project, so a missing
            // amount must not arrive as 0.
            insertInto(db, "activity_logs",
                       {{"id", "a2"},
                        {"action_type", "member_add"},
                        {"description", "إضافة فاطمة"},
                        {"created_at", "2024-06-02T12:00:00.000"}});
            // This is the one account of m2. aSourceTheProjectCannotTakeIsRefused adds a second
            // one for the same member to provoke its refusal. The half second in last_login_at
            // makes a loss of milliseconds visible.
            insertInto(db, "member_accounts",
                       {{"id", "7b0d3f9e-2c41-4c8a-9d7e-3f1a2b4c5d6e"},
                        {"member_id", "m2"},
                        {"email", "0612345678@oribel.local"},
                        {"password_hash", "8d9caeac5a93e26669b2d5ad07f466b4917cbcd35cfb6ac113aeb16e17c32365"},
                        {"is_active", true},
                        {"created_at", "2024-07-01T09:15:00.000"},
                        {"last_login_at", "2025-01-02T18:45:30.500"}});
            // The send date ends in Z and so names an instant in UTC, while the creation times are
            // written without a zone. The read-back compares it as milliseconds since the epoch.
            insertInto(db, "notifications",
                       {{"id", "n1"},
                        {"title", "تذكير"},
                        {"message", "موعد الاشتراك"},
                        {"target_group", "all"},
                        {"send_date", "2025-07-01T08:00:00.000Z"},
                        {"is_sent", false},
                        {"created_at", "2025-06-01T08:00:00.000"}});
            // Covers the opposite case to n1: no send date, which must stay null, and a single
            // member as the recipient.
            insertInto(db, "notifications",
                       {{"id", "n2"},
                        {"title", "شكر"},
                        {"message", "شكراً"},
                        {"target_group", "single"},
                        {"member_id", "m2"},
                        {"member_name", "محمد بن علي"},
                        {"is_sent", true},
                        {"created_at", "2025-06-02T08:00:00.000"}});
            // Nothing in the body is awaited, so this statement is what makes the lambda a
            // coroutine, as its QCoro::Task return type needs.
            co_return;
        },
        {}));
    // These two logins are what staffToInvite has to report after a copy. They are not among the
    // tables compared, and the project's own users must not grow by them.
    db.adminCreateUser("chief@example.com", "secret123", {{"full_name", "الرئيس"}, {"role", "admin"}});
    db.adminCreateUser("clerk@example.com", "secret123", {{"full_name", "الكاتب"}, {"role", "editor"}});
}

// Rounds each amount to whole cents before adding, so no binary error builds up. Five payments
// make 10 + 6410 + 3580 + 20 + 25075 = 35095 cents, and 2345 payments are 469 such rounds:
// 16459555 cents, or 164595.55.
Money expectedPaymentSum() {
    qint64 cents = 0;
    for (int i = 0; i < kPayments; ++i)
        cents += Money::fromDouble(kPaymentAmounts[i % 5]).cents();
    return Money::fromCents(cents);
}

// The copy's Arabic refusal, or none when it went through.
std::optional<QString> copyRefusal(HostedCopy& copy, QList<TableComparison>* comparison = nullptr) {
    // capture turns an exception thrown by the copy into a value, so a refusal can be examined
    // here instead of ending the test.
    auto outcome = QCoro::waitFor(testsupport::capture(copy.run()));
    if (!outcome.error) {
        // The comparison is handed over just when the copy went through. After a refusal the
        // caller's list stays as it was.
        if (comparison)
            *comparison = *outcome.value;
        return std::nullopt;
    }
    // An exception_ptr does not reveal its type, so it is thrown again to let the catch clauses
    // sort it.
    try {
        std::rethrow_exception(outcome.error);
    } catch (const DataError& e) {
        return e.userMessage();
    } catch (const std::exception& e) {
        // Another kind of exception still counts as a refusal, but its text begins with words that
        // the expected Arabic fragments do not match, so the failing check prints what really
        // happened.
        return QStringLiteral("not a DataError: ") + QString::fromUtf8(e.what());
    }
}

// The number comes back as text, which is why callers compare it with QString("0") and the like.
// The query goes through the gateway fixture's own SQL, not through the signed-in client under
// test.
QString count(GatewayFixture& f, const QString& table) {
    return f.gateway.value("select count(*) from public." + table);
}

// A source database in a temporary folder.
struct Source {
    // Declared before db so that it is destroyed after it: the database is closed before its
    // folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<LocalBackend> db;

    Source() {
        // A static setting, not one of a single database. It comes before fillSource because that
        // creates the staff logins with their passwords.
        LocalBackend::setPasswordHashIterations(1000);
        db = std::make_unique<LocalBackend>(dir.filePath("oribel.sqlite"));
        fillSource(*db, dir.path());
    }
    QString file() const { return dir.filePath("oribel.sqlite"); }
};

// The computer's time zone for one test, restored afterwards.
class LocalZone {
public:
    // The initialisers read the old value before the body replaces it. m_had is needed because
    // qgetenv returns an empty array both for an unset variable and for an empty one.
    explicit LocalZone(const char* zone) : m_had(qEnvironmentVariableIsSet("TZ")), m_old(qgetenv("TZ")) {
        qputenv("TZ", zone);
        // The C library keeps its own reading of TZ. tzset makes it take up the new value, and the
        // destructor calls it again for the same reason.
        tzset();
    }
    ~LocalZone() {
        // Puts back the exact earlier state: an unset TZ is removed again and not left as an empty
        // string. Being a destructor, it also runs when a failed check returns from the test
        // early.
        if (m_had)
            qputenv("TZ", m_old);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

// Gives an empty string when the file cannot be opened. ORIBEL_SOURCE_DIR has to be a string
// literal, since it is joined to the path at compile time.
QString migrationText(const QString& name) {
    QFile file(QStringLiteral(ORIBEL_SOURCE_DIR "/supabase/migrations/") + name);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Takes the expected instant from the program's own parser, so it follows the program's reading of
// a time with or without a zone.
qint64 msecs(const QString& text) {
    return Format::parseIsoDateTime(text).toMSecsSinceEpoch();
}

// oribel-cli on the gateway's project, its session and database in `folder`.
class Cli {
public:
    // Starts from the real environment but drops the ORIBEL_ variables, so settings of whoever
    // runs the tests cannot steer the program. keys() returns a list of its own, so removing
    // entries does not disturb the loop.
    Cli(GatewayFixture& f, const QString& folder) : m_folder(folder) {
        m_env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : m_env.keys())
            if (key.startsWith(QLatin1String("ORIBEL_")))
                m_env.remove(key);
        // Home, configuration and data folders all point into the test's folder. Successive runs
        // of one Cli therefore share a session, while the user's own files stay out of it.
        m_env.insert("HOME", folder);
        m_env.insert("XDG_CONFIG_HOME", folder + "/config");
        m_env.insert("XDG_DATA_HOME", folder + "/data");
        m_env.insert("ORIBEL_BACKEND", "supabase");
        m_env.insert("ORIBEL_SUPABASE_URL", f.gateway.url());
        m_env.insert("ORIBEL_SUPABASE_ANON_KEY", f.gateway.anonKey());
    }

    struct Run {
        // Stays distinct from the statuses 0 and 1 that the tests expect. run also reports -1 when
        // the process crashed or was killed.
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Waits with the event loop running: the gateway answers from this process.
    Run run(const QStringList& args, const QByteArray& input = {}) const {
        // The fixed options come first and the command with its arguments after them. /dev/null
        // reads as an empty configuration file, and the database is the one that fillSource wrote
        // into the same folder.
        QProcess p;
        p.setProcessEnvironment(m_env);
        p.start(QString::fromUtf8(ORIBEL_CLI_PATH),
                QStringList{"--config", "/dev/null", "--database", m_folder + "/oribel.sqlite"} + args);
        p.write(input);
        // Closing the channel gives the program an end of input after the text passed in, or at
        // once when there is none, so it cannot wait for someone to type.
        p.closeWriteChannel();
        // A blocking wait for the process would stop the gateway in this process from answering
        // it, and both sides would be stuck until the timeout of two minutes.
        testsupport::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 120000);
        if (p.state() != QProcess::NotRunning) {
            // A process past the time limit is killed and then waited for, so it has ended before
            // its output is read. A kill is not a normal exit, so the result below is -1.
            p.kill();
            p.waitForFinished();
        }
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // Passes the password on standard input. The account has to exist already, which the tests
    // arrange with f.staff(role). A later sign-in replaces the earlier role for the runs that
    // follow.
    bool signIn(const QString& role) const {
        return run({"sign-in", "--email", role + "@oribel.test"}, "secret123\n").exitCode == 0;
    }

private:
    QString m_folder;
    QProcessEnvironment m_env;
};

} // namespace

// Moving an association's embedded database into an empty hosted project.
class CopyToHostedTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theAdministratorCopiesEveryRowAsStored() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // A hosted server runs in UTC; the association's computer does not.
        QVERIFY(f.gateway.sql("alter database " + f.gateway.database() + " set timezone to 'UTC'").ok);
        // Set before the source is filled and kept until the test ends, so writing, copying and
        // the calls to msecs share one zone that differs from the server's.
        const LocalZone zone("Africa/Casablanca");
        // Running the totals migrations again, in order, on a project from before
        // the versions is harmless.
        QVERIFY(f.gateway.sql("drop table private.schema_versions").ok);
        for (const QString name : {"0009_table_totals.sql", "0014_copied_movements.sql"}) {
            const QString sql = migrationText(name);
            // The check for an empty text comes first, so a migration file that cannot be read
            // fails under its own name.
            QVERIFY2(!sql.isEmpty() && f.gateway.sql(sql).ok, qPrintable(name));
        }
        Source source;
        auto admin = f.signedIn("admin");
        HostedCopy copy(*source.db, *admin);
        QList<TableComparison> comparison;
        const auto refusal = copyRefusal(copy, &comparison);
        QVERIFY2(!refusal, qPrintable(refusal.value_or(QString())));

        // Lists the empty tables too, with 0, because the copy reports on them as well. Staff
        // logins are not among the tables.
        const QMap<QString, qint64> rows{
            {"balance_movements", 5}, {"settings", 1},        {"members", 3},         {"payments", kPayments},
            {"donations", 2},         {"supports", 1},        {"expenses", 2},        {"yearly_balances", 1},
            {"activity_logs", 2},     {"member_accounts", 1}, {"notifications", 2},   {"conversations", 0},
            {"messages", 0},          {"group_messages", 0},  {"member_last_read", 0}};
        QCOMPARE(comparison.size(), rows.size());
        for (const auto& table : comparison) {
            QVERIFY2(table.matches(), qPrintable(table.table));
            // The default of -1 makes an unlisted table fail. With the usual default of 0 it would
            // pass as an empty one.
            QCOMPARE(table.target.rows, rows.value(table.table, -1));
        }
        const auto payments =
            std::find_if(comparison.begin(), comparison.end(), [](auto& t) { return t.table == "payments"; });
        QCOMPARE(payments->target.sums.value("amount"), expectedPaymentSum());

        // Read back as stored: ids, texts, dates, amounts and flags.
        const QList<std::pair<QString, QString>> readBack{
            {"select full_name || '|' || balance::text || '|' || join_date::text || '|' || "
             "to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS') from public.members where id = 'm1'",
             "عبد الله الفاسي|0.10|2023-09-01|2024-03-05T14:03:22.123"},
            {"select sum(amount)::text from public.payments", expectedPaymentSum().fixed2()},
            // Each member arrives with its own history, not an opening movement.
            {"select string_agg(id || ':' || member_id || ':' || amount::text || ':' || kind || ':' || "
             "coalesce(payment_id, '-') || ':' || coalesce(reason, '-') || ':' || "
             "to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS'), ',' order by id) from "
             "public.balance_movements",
             "bm1:m1:0.10:opening:-:-:2024-03-05T14:03:22.123,bm2:m2:50.00:opening:-:-:2024-03-05T14:03:22."
             "123,"
             "bm3:m2:20.00:top_up:-:-:2024-04-01T10:00:00.000,bm4:m2:-5.90:payment:" +
                 paymentId(1) +
                 ":-:2024-04-02T10:00:00.000,bm5:m3:35.80:correction:-:رصيد دفتر "
                 "قديم:2024-05-01T10:00:00.000"},
            {"select count(*) from public.members m where m.balance <> (select coalesce(sum(b.amount), 0) "
             "from "
             "public.balance_movements b where b.member_id = m.id)",
             "0"},
            {"select amount::text || '|' || remaining_amount::text || '|' || year || '/' || month || '|' || "
             "payment_type || '|' || used_balance || '|' || balance_used::text || '|' || "
             "to_char(created_at, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS') from public.payments where id = '" +
                 paymentId(7) + "'",
             "35.80|0.00|2021/8|full|true|0.10|2024-01-31T23:59:59.999"},
            {"select string_agg(id || ':' || amount::text || ':' || date::text, ',' order by id) from "
             "public.donations",
             "d1:0.10:2024-12-31,d2:0.20:2025-01-01"},
            {"select string_agg(title || ':' || amount::text, ',' order by id) from public.expenses",
             "كهرباء:64.10,ماء:35.80"},
            {"select amount::text || '|' || date::text from public.supports where id = 's1'",
             "1000.05|2024-02-29"},
            {"select total_income::text || '|' || total_expenses::text || '|' || closing_balance::text from "
             "public.yearly_balances where year = 2024",
             "1000.15|99.90|900.25"},
            {"select coalesce(amount::text, 'null') from public.activity_logs where id = 'a2'", "null"},
            {"select annual_fee::text || '|' || association_name || '|' || report_header || '|' || "
             "primary_color "
             "from public.settings where id = 'main'",
             "150.50|جمعية النور|سطر تحت الشعار|4280191205"},
            {"select id::text || '|' || member_id || '|' || password_hash || '|' || is_active from "
             "public.member_accounts",
             "7b0d3f9e-2c41-4c8a-9d7e-3f1a2b4c5d6e|m2|"
             "8d9caeac5a93e26669b2d5ad07f466b4917cbcd35cfb6ac113aeb16e17c32365|true"},
            {"select (extract(epoch from created_at) * 1000)::bigint || '|' || "
             "(extract(epoch from last_login_at) * 1000)::bigint from public.member_accounts",
             QString::number(msecs("2024-07-01T09:15:00.000")) + "|" +
                 QString::number(msecs("2025-01-02T18:45:30.500"))},
            {"select (extract(epoch from send_date) * 1000)::bigint || '|' || is_sent from "
             "public.notifications "
             "where id = 'n1'",
             QString::number(msecs("2025-07-01T08:00:00.000Z")) + "|false"},
            {"select coalesce(send_date::text, 'null') || '|' || is_sent || '|' || member_name from "
             "public.notifications where id = 'n2'",
             "null|true|محمد بن علي"},
        };
        // The comparison is between texts as the server prints them, so the format counts too: 0.1
        // has to read 0.10, and a flag joined into a text reads true or false.
        for (const auto& [sql, expected] : readBack)
            QCOMPARE(f.gateway.value(sql), expected);

        // The logo was a file of this computer: now in the project's storage.
        const QString logoUrl = f.gateway.value("select logo_url from public.settings");
        // The stored address must no longer point to a local file. The check covers the folder and
        // the start of the name and leaves the rest of the name open.
        QVERIFY2(logoUrl.startsWith(f.gateway.url() + "/storage/v1/object/public/assets/logos/logo_"),
                 qPrintable(logoUrl));
        // A fresh network manager and a bare request carry no session, so the logo has to be
        // served to a reader who is not signed in.
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(logoUrl))));
        // waitUntil keeps the event loop turning, which both the request and the gateway answering
        // it depend on.
        QVERIFY(testsupport::waitUntil([&] { return reply->isFinished(); }, 10000));
        QCOMPARE(reply->readAll(), kLogo);

        // The members' app signs in with the digest it computes, as before.
        QCOMPARE(f.gateway.value("select count(*) from public.member_app_sign_in('0612345678@oribel.local', "
                                 "'8d9caeac5a93e26669b2d5ad07f466b4917cbcd35cfb6ac113aeb16e17c32365')"),
                 QString("1"));

        // Staff logins stay behind, to be invited.
        const auto staff = copy.staffToInvite();
        QCOMPARE(staff.size(), 2);
        QCOMPARE(staff.at(0).email, QString("chief@example.com"));
        QCOMPARE(staff.at(0).role, QString("admin"));
        QCOMPARE(staff.at(1).fullName, QString("الكاتب"));
        // The single user is the administrator this test signed in as. The chief and the clerk of
        // the source were reported but not created.
        QCOMPARE(count(f, "users"), QString("1"));
    }

    // The function that takes copied movements cannot rewrite the history of a
    // member already in the project; deleting all data takes the movements of
    // the deleted members along and no other, and only for administrators.
    void movementsArriveOnlyAheadOfTheirMember() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // Inserting a member with a balance makes the project write an opening movement by itself,
        // as the next check shows. This is why copied movements have to arrive before their
        // member.
        f.insertRow("members", {{"id", "m1"}, {"full_name", "عضو"}, {"balance", "10.00"}});
        QCOMPARE(f.gateway.value(
                     "select string_agg(kind || ':' || amount::text, ',') from public.balance_movements"),
                 QString("opening:10.00"));
        auto admin = f.signedIn("admin");
        // The first row would be acceptable alone, since m2 is not in the project. The second
        // names m1, who is, and has to bring down the whole call: the count stays at 1, so b1 was
        // not written either.
        const QJsonArray forged{
            QJsonObject{{"id", "b1"}, {"member_id", "m2"}, {"amount", "1.00"}, {"kind", "top_up"}},
            QJsonObject{{"id", "b2"}, {"member_id", "m1"}, {"amount", "90.00"}, {"kind", "top_up"}}};
        QVERIFY(testsupport::awaitError(admin->rpc("copy_balance_movements", {{"p_rows", forged}})));
        QCOMPARE(count(f, "balance_movements"), QString("1"));

        // A member deleted before: its history is gone with it.
        f.insertRow("balance_movements",
                    {{"id", "old"}, {"member_id", "gone"}, {"amount", "3.00"}, {"kind", "top_up"}});
        for (const QString role : {"editor", "viewer"}) {
            auto staff = f.signedIn(role);
            QVERIFY2(
                testsupport::awaitError(BalanceMovementService(*staff).removeMovementsOfDeletedMembers()),
                qPrintable(role));
            // Two movements remain, the opening of m1 and the orphan of "gone", so a refused call
            // has deleted nothing.
            QCOMPARE(count(f, "balance_movements"), QString("2"));
        }
        // The result is the number of movements removed. That is the orphan alone, and the opening
        // of m1 has to survive.
        QCOMPARE(await(BalanceMovementService(*admin).removeMovementsOfDeletedMembers()), 1);
        QCOMPARE(
            f.gateway.value("select string_agg(member_id || ':' || kind, ',') from public.balance_movements"),
            QString("m1:opening"));
    }

    void aTargetHoldingDataIsRefusedAndNothingIsWritten() {
        // One row is enough for a refusal, and it may sit in a table other than members. Payments
        // and settings are absent here because the checks below expect both to be empty.
        const QList<std::pair<QString, QJsonObject>> held{
            {"members", {{"id", "x1"}, {"full_name", "عضو سابق"}}},
            {"notifications", {{"id", "x1"}, {"title", "t"}, {"message", "m"}, {"target_group", "all"}}},
            {"group_messages", {{"content", "سلام"}}},
        };
        for (const auto& [table, row] : held) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            Source source;
            f.insertRow(table, row);
            auto admin = f.signedIn("admin");
            HostedCopy copy(*source.db, *admin);
            const auto refusal = copyRefusal(copy);
            // The two fragments say that the project contains data and that nothing was written.
            // The counts below hold the second statement to its word.
            QVERIFY2(refusal && refusal->contains("يحتوي على بيانات"), qPrintable(table));
            QVERIFY(refusal->contains("لم يُكتب شيء"));
            QCOMPARE(count(f, "payments"), QString("0"));
            QCOMPARE(count(f, "settings"), QString("0"));
            QCOMPARE(count(f, table), QString("1"));
        }
    }

    void editorsAndViewersAreRefused() {
        for (const QString role : {"editor", "viewer"}) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            Source source;
            auto staff = f.signedIn(role);
            HostedCopy copy(*source.db, *staff);
            // The fragment expected in the refusal says that an administrator account is required.
            const auto refusal = copyRefusal(copy);
            QVERIFY2(refusal && refusal->contains("يتطلب حساب مدير"), qPrintable(role));
            QCOMPARE(count(f, "members"), QString("0"));
            // The server's totals answer administrators only, whatever the client checks.
            const auto error = testsupport::awaitError(staff->rpc("table_totals", {}));
            QVERIFY2(error, qPrintable(role));
            // Nor does it take movements from them.
            const QJsonArray rows{
                QJsonObject{{"id", "bx"}, {"member_id", "mx"}, {"amount", "5.00"}, {"kind", "top_up"}}};
            // The member mx does not exist in the project, so the rule about members already there
            // cannot be the cause: the role is.
            QVERIFY2(testsupport::awaitError(staff->rpc("copy_balance_movements", {{"p_rows", rows}})),
                     qPrintable(role));
            QCOMPARE(count(f, "balance_movements"), QString("0"));
        }
    }

    // The server refuses one table's batch: that batch writes nothing, and the
    // message names the table and says whether the project must be emptied.
    void aRefusedBatchNamesItsTable() {
        struct Case {
            const char* table;
            const char* label;
            const char* advice;
            // Kept as text because count() returns text.
            const char* membersAfter;
        };
        // The cases follow the order of writing. Movements go first, so when they are refused the
        // message can say that nothing was written. When members are refused the movements are
        // already in, so the advice is to empty the project. By the time of the expenses the 3
        // members are in too.
        const Case cases[] = {
            {"balance_movements", "حركات الأرصدة", "لم يُكتب شيء", "0"},
            {"members", "المنخرطون", "أفرغه", "0"},
            {"expenses", "المصاريف", "أفرغه", "3"},
        };
        for (const Case& c : cases) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            Source source;
            const QString table = QString::fromLatin1(c.table);
            // The trigger raises an error for any row inserted into the chosen table. It is put in
            // place before the copy starts, on a table that is still empty.
            QVERIFY(f.gateway
                        .sql("create function public.refuse_copy() returns trigger language plpgsql as $$ "
                             "begin raise exception 'refused by a test' using errcode = '23514'; end $$; "
                             "create trigger refuse_copy before insert on public." +
                             table + " for each row execute function public.refuse_copy();")
                        .ok);
            auto admin = f.signedIn("admin");
            HostedCopy copy(*source.db, *admin);
            const auto refusal = copyRefusal(copy);
            QVERIFY2(refusal, c.table);
            QVERIFY2(refusal->contains(QString::fromUtf8(c.label)) && refusal->contains(table),
                     qPrintable(*refusal));
            QVERIFY2(refusal->contains(QString::fromUtf8(c.advice)), qPrintable(*refusal));
            // The server's own wording must not reach the user. The message is built from the
            // table's Arabic label and its name.
            QVERIFY2(!refusal->contains("refused by a test"), qPrintable(*refusal));
            QCOMPARE(count(f, table), QString("0"));
            QCOMPARE(count(f, "members"), QString(c.membersAfter));
        }
    }

    void aProjectMissingAMigrationIsRefusedBeforeWriting() {
        // The second text is what the refusal has to mention: the migration file to run, or the
        // Arabic label of the table that lacks a column.
        const QList<std::pair<QString, QString>> cases{
            {"drop function public.table_totals()", "0014_copied_movements.sql"},
            // A project that stopped at 0011 neither counts nor takes movements.
            {"drop table private.schema_versions; " + migrationText("0009_table_totals.sql") +
                 "; drop function public.copy_balance_movements(jsonb)",
             "0014_copied_movements.sql"},
            {"alter table public.notifications drop column failed_reason", "الإشعارات"},
            {"alter table public.settings drop column report_header", "الإعدادات"},
        };
        for (const auto& [sql, fragment] : cases) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            Source source;
            // The project is changed before the copy looks at it, and the change itself has to
            // succeed, or the refusal would prove nothing.
            QVERIFY(f.gateway.sql(sql).ok);
            auto admin = f.signedIn("admin");
            HostedCopy copy(*source.db, *admin);
            const auto refusal = copyRefusal(copy);
            QVERIFY2(refusal && refusal->contains(fragment), qPrintable(sql));
            QCOMPARE(count(f, "members"), QString("0"));
            QCOMPARE(count(f, "settings"), QString("0"));
        }
    }

    // Rows the hosted project would refuse halfway are found before anything is written.
    void aSourceTheProjectCannotTakeIsRefused() {
        // The source already has an account for m2, so the first case gives that member two. The
        // second puts a message in the group chat. The last text of each case is a fragment of the
        // reason expected.
        const QList<std::tuple<QString, QJsonObject, QString>> cases{
            {"member_accounts",
             {{"member_id", "m2"},
              {"email", "second@oribel.local"},
              {"created_at", "2024-07-02T09:00:00.000"}},
             "أكثر من حساب"},
            {"group_messages", {{"content", "سلام"}, {"created_at", "2024-07-02T09:00:00.000"}}, "الدردشة"},
        };
        for (const auto& [table, row, fragment] : cases) {
            GatewayFixture f;
            QVERIFY2(f.ready(), f.whyNotReady().constData());
            Source source;
            // Added after fillSource, so it is the one difference from a source that copies
            // without trouble.
            insertInto(*source.db, table, row);
            auto admin = f.signedIn("admin");
            HostedCopy copy(*source.db, *admin);
            const auto refusal = copyRefusal(copy);
            QVERIFY2(refusal && refusal->contains(fragment), qPrintable(table));
            QCOMPARE(count(f, "members"), QString("0"));
        }
    }

    void theCommandLineCopiesAsTheSignedInAdministrator() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        QTemporaryDir dir;
        {
            LocalBackend::setPasswordHashIterations(1000);
            // The block closes this database before the program opens the same file in a process
            // of its own.
            LocalBackend db(dir.filePath("oribel.sqlite"));
            fillSource(db, dir.path());
        }
        // Creates the accounts in the project without signing in. The sessions come from the
        // program's own sign-in command.
        f.staff("admin");
        f.staff("editor");
        const Cli cli(f, dir.path());

        // Has to run before the first signIn, since the session is kept in the folder and later
        // runs would find it.
        const Cli::Run anonymous = cli.run({"copy-to-hosted"});
        QCOMPARE(anonymous.exitCode, 1);
        QVERIFY2(anonymous.err.contains("لم يتم تسجيل الدخول"), qPrintable(anonymous.err));

        QVERIFY(cli.signIn("editor"));
        const Cli::Run editor = cli.run({"copy-to-hosted"});
        QCOMPARE(editor.exitCode, 1);
        QVERIFY2(editor.err.contains("يتطلب حساب مدير"), qPrintable(editor.err));
        QCOMPARE(count(f, "members"), QString("0"));

        QVERIFY(cli.signIn("admin"));
        const Cli::Run done = cli.run({"copy-to-hosted"});
        QVERIFY2(done.exitCode == 0, qPrintable(done.out + done.err));
        // Looks for the first and last progress line of the payments, the closing statement that
        // the tables all match, and a staff login to invite with its name and role.
        for (const QString& line :
             {QString("members: 3/3"), QString("payments: 0/2345"), QString("payments: 2345/2345"),
              QString("تطابقت الجداول كلها"), QString("clerk@example.com (الكاتب، editor)")})
            QVERIFY2(done.out.contains(line), qPrintable(line + "\n" + done.out));
        QCOMPARE(count(f, "payments"), QString::number(kPayments));
        // The first run filled the project, so the same command is now refused for holding data.
        // The payments stay at 2345 and are not doubled.
        const Cli::Run again = cli.run({"copy-to-hosted"});
        QCOMPARE(again.exitCode, 1);
        QVERIFY2(again.err.contains("يحتوي على بيانات"), qPrintable(again.err));

        QCOMPARE(count(f, "payments"), QString::number(kPayments));
    }

    // Someone writing to the project during the copy: the comparison shows the
    // table that differs and the command ends with status 1.
    void aDifferingTableEndsWithStatusOne() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        QTemporaryDir dir;
        {
            LocalBackend::setPasswordHashIterations(1000);
            LocalBackend db(dir.filePath("oribel.sqlite"));
            fillSource(db, dir.path());
        }
        // Each member that arrives adds a donation of 1 under an id of its own, so three members
        // leave 3 more donations than the source has. With "security definer" the insert runs with
        // the rights of the function's owner and not those of the signed-in account.
        QVERIFY(f.gateway
                    .sql("create function public.extra_donation() returns trigger language plpgsql "
                         "security definer as $$ begin insert into public.donations (id, donor_name, amount, "
                         "date) values ('x' || new.id, 'x', 1, '2024-01-01'); return new; end $$; "
                         "create trigger extra_donation after insert on public.members for each row "
                         "execute function public.extra_donation();")
                    .ok);
        f.staff("admin");
        const Cli cli(f, dir.path());
        QVERIFY(cli.signIn("admin"));
        const Cli::Run run = cli.run({"copy-to-hosted"});
        // The rows were written and the members match. Status 1 comes from the comparison
        // afterwards.
        QCOMPARE(run.exitCode, 1);
        // The source stands left of the bar and the project right of it: 2 donations of 0.30
        // against 2 + 3 = 5 of 0.30 + 3.00 = 3.30. The marks in front mean "differs" and
        // "matches".
        for (const QString& line : {QString("مختلف  donations: 2 amount=0.30 | 5 amount=3.30"),
                                    QString("مطابق  members: 3"), QString("لم تتطابق")})
            QVERIFY2(run.out.contains(line), qPrintable(line + "\n" + run.out));
    }
};

// The test class is declared in a .cpp file with Q_OBJECT, so the moc output has to be included
// after it.
ORIBEL_TEST(CopyToHostedTest)
#include "copy_to_hosted_test.moc"
