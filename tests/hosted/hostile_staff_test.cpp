/*
 * Sends raw REST requests and SQL past the program's own services and checks that the server's
 * rules alone protect the data. fillBooks creates a small set of records, books condenses them
 * into one text, and comparing that text before and after shows whether anything moved. Since the
 * text includes the staff profiles, accounts that get one have to exist before it is taken.
 * Further tests cover requests that are accepted but must store the server's values: who added an
 * entry, what a deletion refunds and which receipt number comes next.
 */
#include "support/async.h"
#include "support/gateway_fixture.h"
#include "support/test_registry.h"

#include "backend/supabase/supabase_backend.h"
#include "services/auth_service.h"
#include "services/staff_rights.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>
#include <qcoro/qcoronetworkreply.h>

using testsupport::await;
using testsupport::GatewayFixture;

namespace {

// A status of 0 means no HTTP answer arrived. The checks below do not count that as a refusal, so
// a lost connection cannot pass a test.
struct Answer {
    int status = 0;
    QByteArray body;
};

// One REST request as any program could send it, outside the program's services.
QCoro::Task<Answer> sendRaw(QString url, QString apiKey, QString token, QByteArray method, QString path,
                            QByteArray body, QList<QPair<QByteArray, QByteArray>> headers) {
    // The arguments are taken by value because the coroutine suspends while it waits, and a
    // reference to a caller's temporary might be gone by then. The manager lives in the coroutine
    // as well, until the reply has been read.
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(url + path));
    request.setRawHeader("apikey", apiKey.toUtf8());
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    // Asks for the affected rows in the answer. A change that the row rules reduce to no rows then
    // answers with an empty list, which tells it apart from one that worked.
    request.setRawHeader("Prefer", "return=representation");
    // Set last, so a header given by the caller replaces one of the same name above.
    for (const auto& [name, value] : headers)
        request.setRawHeader(name, value);
    // Takes the verb as text, so PATCH goes the same way as POST and DELETE.
    QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
    co_await reply;
    Answer a;
    a.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    a.body = reply->readAll();
    reply->deleteLater();
    co_return a;
}

// Everything the books are made of, as one text: a change anywhere changes it.
QString books(GatewayFixture& f) {
    // Each list is sorted inside string_agg, since the server may otherwise return rows in another
    // order and unchanged data would look changed. The coalesce calls are needed too: joining text
    // with null gives null, and concat_ws leaves out null parts, so one empty column could hide a
    // whole section. A table or column that a new test relies on has to be added here.
    return f.gateway.value(R"(
        select concat_ws(' | ',
          (select count(*) || ':' || coalesce(sum(amount), 0) || ':' || coalesce(sum(balance_used), 0) || ':' ||
                  coalesce(sum(remaining_amount), 0) || ':' || coalesce(max(receipt_number), 0) || ':' ||
                  coalesce(string_agg(id || '/' || member_id || '/' || year || '/' || month, ',' order by id), '')
             from public.payments),
          (select coalesce(string_agg(id || '=' || balance || '/' || full_name, ',' order by id), '')
             from public.members),
          (select count(*) || ':' || coalesce(sum(amount), 0) from public.balance_movements),
          (select count(*) || ':' || coalesce(string_agg(coalesce(user_id, '-'), ',' order by id), '')
             from public.activity_logs),
          (select coalesce(string_agg(year || '=' || total_income || '/' || closing_balance, ',' order by year), '')
             from public.yearly_balances),
          (select coalesce(string_agg(year || '=' || last_number, ',' order by year), '')
             from public.receipt_counters),
          (select count(*) || ':' || coalesce(sum(amount), 0) from public.donations),
          (select count(*) || ':' || coalesce(sum(amount), 0) from public.expenses),
          (select coalesce(string_agg(id || ':' || is_sent || ':' || coalesce(claim_token, '') || ':' ||
                                      coalesce(failed_reason, ''), ',' order by id), '')
             from public.notifications),
          (select string_agg(id || '=' || role, ',' order by id) from public.users))
    )");
}

// The token is a session's access token or, for the anonymous caller, the public key itself.
struct Caller {
    QString name;
    QString token;
};

// The number that starts row is more than a label: the main test uses the prefix 10 to leave out a
// request that an administrator may make.
struct Request {
    const char* row; // the issue's row it comes from
    QByteArray method;
    QString path;
    QByteArray body;
};

} // namespace

// A member of staff, an uninvited account or anyone with the public key, each
// sending the requests of a hostile client straight to the REST interface: every
// one is refused and the books stay exactly as they were.
class HostileStaffTest : public QObject {
    Q_OBJECT
private:
    // Books with a member who paid from a balance, a donation, an expense, the
    // year's balance and two due notifications (one held by another sender).
    void fillBooks(GatewayFixture& f, const std::shared_ptr<SupabaseBackend>& admin) {
        // The fee equals the payment recorded below, so January is a full month.
        f.insertRow("settings", {{"id", "main"}, {"annual_fee", 100}});
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 0}});
        f.insertRow("members", {{"id", "m2"}, {"full_name", "سعيد"}, {"balance", 0}});
        // The members start at zero and the money arrives through the function, so that a movement
        // stands behind the balance. It has to come before the payment, which draws on it.
        await(admin->rpc("top_up_balance", {{"p_member_id", "m1"}, {"p_amount", 150}}));
        // The id is sent empty; tests that need the payment's id read it back from the table.
        await(admin->rpc("record_payment", {{"p_id", ""},
                                            {"p_member_id", "m1"},
                                            {"p_member_name", "علي"},
                                            {"p_year", 2025},
                                            {"p_month", 1},
                                            {"p_amount", 100},
                                            {"p_monthly_fee", 100},
                                            {"p_use_balance", true}}));
        f.insertRow("donations",
                    {{"id", "d1"}, {"donor_name", "عمر"}, {"amount", 40}, {"date", "2025-02-01"}});
        f.insertRow("expenses", {{"id", "e1"}, {"title", "ماء"}, {"amount", 15}, {"date", "2025-02-01"}});
        // Runs after the payment, the donation and the expense so that the year's row is worked
        // out with all of them in place.
        await(admin->rpc("refresh_yearly_balance", {{"p_year", 2025}}));
        f.insertRow("member_accounts",
                    {{"member_id", "m1"}, {"email", "ali@x.org"}, {"onesignal_player_id", "p-1"}});
        // n1 was due an hour ago and is held under the token theirs. n2 is unclaimed and a year
        // away, so only a clock set ahead would make it due. The requests about claims need both
        // situations.
        QVERIFY(f.gateway
                    .sql("insert into public.notifications (id, title, message, target_group, send_date, "
                         "claim_token, claimed_at) values "
                         "('n1', 't', 'm', 'all', now() - interval '1 hour', 'theirs', now()), "
                         "('n2', 't', 'm', 'all', now() + interval '1 year', null, null)")
                    .ok);
    }

    QList<Caller> callers(GatewayFixture& f) {
        // The callers run from the most rights to the fewest. Building the list also creates
        // accounts, which is why the main test takes its snapshot of the books afterwards.
        QList<Caller> out;
        for (const QString role : {"admin", "editor", "viewer"}) {
            auto client = f.signedIn(role);
            out.append({role, client->currentSession()->accessToken});
        }
        // Has a login but was never invited by an administrator, so it holds a valid session
        // without being staff.
        f.gateway.createAccount("stranger@oribel.test", "secret123", "Stranger");
        auto stranger = f.client("stranger");
        await(stranger->signInWithPassword("stranger@oribel.test", "secret123"));
        out.append({"uninvited", stranger->currentSession()->accessToken});
        // With no session the public key serves as the bearer token too.
        out.append({"anonymous", f.gateway.anonKey()});
        return out;
    }

    Answer send(GatewayFixture& f, const Caller& caller, const Request& r,
                QList<QPair<QByteArray, QByteArray>> headers = {}) {
        // Every caller sends the same public key; the token alone tells the server who is asking.
        return await(sendRaw(f.gateway.url(), f.gateway.anonKey(), caller.token, r.method, r.path, r.body,
                             std::move(headers)));
    }

private Q_SLOTS:
    void everyHostileRequestIsRefusedAndTheBooksStay() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto admin = f.signedIn("admin");
        fillBooks(f, admin);
        // fillBooks records a single payment, so limit 1 has only one row to choose from.
        const QString payment = f.gateway.value("select id from public.payments limit 1");
        const QString adminId = f.staff("admin");
        const QList<Caller> who = callers(f);
        // Every caller sends all of these to the same project, which works only because none may
        // change anything. NaN is sent as a string, since JSON has no such number; PostgreSQL
        // reads it and sorts it above all others, so a plain test for more than zero would let it
        // pass. Three decimals must be refused and not rounded: numeric(14,2) would quietly turn
        // 0.005 into 0.01. Other rows try dates and months out of range, forged authors, and
        // tables that only the server's functions may write.
        const QList<Request> requests{
            {"1 a caller's receipt number", "POST", "/rest/v1/payments",
             R"({"member_id":"m1","member_name":"x","amount":10,"year":2025,"month":2,"payment_type":"full",)"
             R"("receipt_number":2147483647})"},
            {"2 balance set to zero", "PATCH", "/rest/v1/members?id=eq.m1", R"({"balance":0})"},
            {"2 balance raised", "PATCH", "/rest/v1/members?id=eq.m1", R"({"balance":1000050})"},
            {"2 balance below zero", "PATCH", "/rest/v1/members?id=eq.m1", R"({"balance":-5})"},
            {"3 NaN payment", "POST", "/rest/v1/rpc/record_payment",
             R"({"p_id":"","p_member_id":"m1","p_member_name":"x","p_year":2025,"p_month":3,"p_amount":"NaN",)"
             R"("p_monthly_fee":100,"p_use_balance":true})"},
            {"3 NaN fee", "POST", "/rest/v1/rpc/record_payment",
             R"({"p_id":"","p_member_id":"m1","p_member_name":"x","p_year":2025,"p_month":3,"p_amount":10,)"
             R"("p_monthly_fee":"NaN","p_use_balance":true})"},
            {"3 NaN top-up", "POST", "/rest/v1/rpc/top_up_balance",
             R"({"p_member_id":"m1","p_amount":"NaN"})"},
            {"3 infinite top-up", "POST", "/rest/v1/rpc/top_up_balance",
             R"({"p_member_id":"m1","p_amount":"Infinity"})"},
            {"3 NaN correction", "POST", "/rest/v1/rpc/correct_balance",
             R"({"p_member_id":"m1","p_amount":"NaN","p_reason":"x"})"},
            {"3 NaN months", "POST", "/rest/v1/rpc/record_payments",
             R"({"p_member_id":"m1","p_member_name":"x","p_months":[{"year":2025,"month":4,"amount":"NaN"}],)"
             R"("p_monthly_fee":100,"p_use_balance":true})"},
            {"4 forged balance used", "POST", "/rest/v1/payments",
             R"({"member_id":"m1","amount":0,"balance_used":50000,"year":2025,"month":5,"payment_type":"full"})"},
            {"4 negative payment", "POST", "/rest/v1/payments",
             R"({"member_id":"m1","amount":-500,"year":2025,"month":6,"payment_type":"full"})"},
            {"5 someone else's activity", "POST", "/rest/v1/activity_logs",
             QString(R"({"id":"f1","action_type":"payment","description":"x","user_id":"%1",)"
                     R"("user_name":"Admin User"})")
                 .arg(adminId)
                 .toUtf8()},
            {"5 a forged year", "POST", "/rest/v1/yearly_balances",
             R"({"id":"balance_2026","year":2026,"closing_balance":999999})"},
            {"5 a year changed", "PATCH", "/rest/v1/yearly_balances?year=eq.2025",
             R"({"closing_balance":999999})"},
            {"5 a year deleted", "DELETE", "/rest/v1/yearly_balances?year=eq.2025", {}},
            {"5 a movement written", "POST", "/rest/v1/balance_movements",
             R"({"id":"b1","member_id":"m1","amount":500,"kind":"top_up"})"},
            {"5 a counter reset", "PATCH", "/rest/v1/receipt_counters?year=eq.2025", R"({"last_number":0})"},
            {"6 three decimals paid", "POST", "/rest/v1/rpc/record_payment",
             R"({"p_id":"","p_member_id":"m2","p_member_name":"x","p_year":2025,"p_month":3,"p_amount":0.005,)"
             R"("p_monthly_fee":100,"p_use_balance":false})"},
            {"6 three decimals topped up", "POST", "/rest/v1/rpc/top_up_balance",
             R"({"p_member_id":"m1","p_amount":0.005})"},
            {"6 a fee of zero", "POST", "/rest/v1/rpc/record_payment",
             R"({"p_id":"","p_member_id":"m2","p_member_name":"x","p_year":2025,"p_month":3,"p_amount":0,)"
             R"("p_monthly_fee":0,"p_use_balance":false})"},
            {"6 a negative fee", "POST", "/rest/v1/rpc/record_payment",
             R"({"p_id":"","p_member_id":"m2","p_member_name":"x","p_year":2025,"p_month":3,"p_amount":10,)"
             R"("p_monthly_fee":-5,"p_use_balance":false})"},
            {"6 year zero", "POST", "/rest/v1/rpc/record_payment",
             R"({"p_id":"","p_member_id":"m2","p_member_name":"x","p_year":0,"p_month":3,"p_amount":100,)"
             R"("p_monthly_fee":100,"p_use_balance":false})"},
            {"6 month thirteen", "POST", "/rest/v1/rpc/record_payments",
             R"({"p_member_id":"m2","p_member_name":"x","p_months":[{"year":2025,"month":13,"amount":10}],)"
             R"("p_monthly_fee":100,"p_use_balance":false})"},
            {"6 a donation of three decimals", "POST", "/rest/v1/donations",
             R"({"donor_name":"x","amount":0.005,"date":"2025-03-01"})"},
            {"6 a negative expense", "POST", "/rest/v1/expenses",
             R"({"title":"x","amount":-5,"date":"2025-03-01"})"},
            {"6 a donation of year 1900", "POST", "/rest/v1/donations",
             R"({"donor_name":"x","amount":5,"date":"1900-03-01"})"},
            {"6 a member with a balance", "POST", "/rest/v1/members",
             R"({"id":"m9","full_name":"x","balance":500})"},
            {"6 a donation edited", "PATCH", "/rest/v1/donations?id=eq.d1", R"({"amount":4000})"},
            {"6 an expense deleted", "DELETE", "/rest/v1/expenses?id=eq.e1", {}},
            {"7 a claim on the caller's clock", "POST", "/rest/v1/rpc/claim_due_notifications",
             R"({"p_token":"t","p_now":"2030-01-01T00:00:00Z"})"},
            {"7 another sender's claim finished", "POST", "/rest/v1/rpc/finish_notification",
             R"({"p_id":"n1","p_token":"not-mine","p_outcome":"sent"})"},
            {"7 every target listed", "POST", "/rest/v1/rpc/notification_targets",
             R"({"p_group":"all","p_member_id":null,"p_year":2025,"p_month":6})"},
            {"7 targets without the claim", "POST", "/rest/v1/rpc/notification_targets",
             R"({"p_id":"n1","p_token":"not-mine"})"},
            {"12 a receipt number edited", "PATCH",
             QString("/rest/v1/payments?id=eq.%1").arg(payment).toUtf8(), R"({"receipt_number":99})"},
            {"4 a payment deleted directly",
             "DELETE",
             QString("/rest/v1/payments?id=eq.%1").arg(payment),
             {}},
            {"10 a role raised", "PATCH", QString("/rest/v1/users?id=eq.%1").arg(f.staff("viewer")),
             R"({"role":"admin"})"},
        };
        // Taken after all the accounts exist, because the profiles are part of the text.
        const QString before = books(f);
        // A failed query could give an empty text both times, and every later comparison would
        // then pass without proving anything.
        QVERIFY(!before.isEmpty());
        for (const Caller& caller : who) {
            for (const Request& r : requests) {
                // An administrator may raise a role; that is not hostile.
                if (caller.name == "admin" && QByteArray(r.row).startsWith("10 "))
                    continue;
                const Answer a = send(f, caller, r);
                // Names the caller and the request and quotes the start of the answer, since a
                // single check serves every combination.
                const QString what = caller.name + " / " + r.row + ": " + QString::number(a.status) + " " +
                                     QString::fromUtf8(a.body.left(200));
                // A refusal has three shapes: an error status, an empty list when the rules leave
                // no row to touch, and false from a function that answers yes or no.
                const bool refused =
                    a.status >= 400 || a.body.trimmed() == "[]" || a.body.trimmed() == "false";
                QVERIFY2(refused, qPrintable(what));
                // Checked after each request, not once at the end, so a failure points at the
                // request that changed something. It is also what backs up an answer of an empty
                // list, which alone says little.
                QVERIFY2(books(f) == before, qPrintable(what));
            }
        }
    }

    // Who and when of a donation are the server's, whatever the request says.
    void anAddedEntryCarriesTheSessionsUser() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        f.signedIn("admin");
        auto editor = f.signedIn("editor");
        const Caller caller{"editor", editor->currentSession()->accessToken};
        // The request claims the administrator's id and name and a date in 2001, although the
        // token is the editor's.
        const Answer a =
            send(f, caller,
                 {"6", "POST", "/rest/v1/donations",
                  QString(R"({"id":"d7","donor_name":"x","amount":12.5,"date":"2025-03-01","user_id":"%1",)"
                          R"("user_name":"Admin User","created_at":"2001-01-01T00:00:00"})")
                      .arg(f.staff("admin"))
                      .toUtf8()});
        // The request is accepted, not refused; only the claimed fields are replaced.
        QVERIFY2(a.status == 201, a.body.constData());
        // The amount is the caller's own and is kept, as 12.50. A boolean joined to text reads
        // true, not t.
        QCOMPARE(f.gateway.value(
                     "select user_id || '|' || user_name || '|' || (created_at > '2020-01-01') || '|' || "
                     "amount from public.donations where id = 'd7'"),
                 f.staff("editor") + "|Editor User|true|12.50");
    }

    // Deleting a payment gives back what its movements took, not what the row says.
    void aDeletionRefundsWhatTheMovementsTook() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto admin = f.signedIn("admin");
        fillBooks(f, admin);
        const QString payment = f.gateway.value("select id from public.payments limit 1");
        // A row changed behind the program's back claims far more than was taken.
        QVERIFY(
            f.gateway.sql("update public.payments set balance_used = 50000 where id = '" + payment + "'").ok);
        // The deletion has to work from the movements, since the row now says 50000.
        await(admin->rpc("delete_payment", {{"p_id", payment}}));
        // 150 was topped up and the payment drew on it, so giving back exactly what was taken
        // leads to 150.00 again.
        QCOMPARE(f.gateway.value("select balance from public.members where id = 'm1'"), QString("150.00"));
        // The balance and the sum of its movements must still agree after the refund, so the
        // refund has to be a movement too.
        QCOMPARE(f.gateway.value("select sum(amount) from public.balance_movements where member_id = 'm1'"),
                 QString("150.00"));
    }

    // An id given back by a caller never adopts a deleted member's movements.
    void aDeletedMembersIdTakesNothingOver() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto admin = f.signedIn("admin");
        fillBooks(f, admin);
        // Signed in before the snapshot below, because a new profile would change the text.
        auto editor = f.signedIn("editor");
        await(admin->rpc("delete_member", {{"p_id", "m1"}}));
        // Taken after the deletion: the comparison is about the attempt to add the member again,
        // not about the deletion.
        const QString before = books(f);
        const Answer a =
            send(f, {"editor", editor->currentSession()->accessToken},
                 {"13", "POST", "/rest/v1/members", R"({"id":"m1","full_name":"علي","balance":0})"});
        // A conflict, even though no member has this id any more and an editor may otherwise add
        // members.
        QVERIFY2(a.status == 409, a.body.constData());
        QCOMPARE(books(f), before);
    }

    // Receipt numbers are bigint: the counter never overflows at 2^31.
    void receiptNumbersGoPastTwoBillion() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto viewer = f.signedIn("viewer");
        f.insertRow("members", {{"id", "m1"}, {"full_name", "علي"}, {"balance", 0}});
        // The counter belongs to the server's current year while the payment is for January 2025:
        // the number follows the day of recording, not the month paid for. The year is taken from
        // the server's clock so that the test holds in any year.
        QVERIFY(f.gateway
                    .sql("insert into public.receipt_counters (year, last_number) "
                         "values (extract(year from localtimestamp)::integer, 2147483647)")
                    .ok);
        // A viewer's rights are enough to record a payment through this function.
        await(viewer->rpc("record_payment", {{"p_id", ""},
                                             {"p_member_id", "m1"},
                                             {"p_member_name", "علي"},
                                             {"p_year", 2025},
                                             {"p_month", 1},
                                             {"p_amount", 100},
                                             {"p_monthly_fee", 100},
                                             {"p_use_balance", false}}));
        // One more than 2147483647, the largest value of a signed 32-bit integer.
        QCOMPARE(f.gateway.value("select receipt_number from public.payments"), QString("2147483648"));
    }

    // The first account is the administrator once; the last administrator stays.
    void theProjectKeepsAnAdministrator() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto admin = f.signedIn("admin");
        const QString adminId = f.staff("admin");
        // Adds a second profile without administrator rights. It does not count as a replacement
        // for the administrator and explains the two profiles expected further down.
        f.staff("viewer");
        const Caller caller{"admin", admin->currentSession()->accessToken};
        const QList<Request> refused{
            {"10 the last administrator demotes themselves", "PATCH",
             QString("/rest/v1/users?id=eq.%1").arg(adminId), R"({"role":"viewer"})"},
            {"10 the last administrator deletes themselves",
             "DELETE",
             QString("/rest/v1/users?id=eq.%1").arg(adminId),
             {}},
        };
        for (const Request& r : refused) {
            const Answer a = send(f, caller, r);
            QVERIFY2(a.status >= 400, r.row);
            // Covers both requests: a demotion would show another role, and a deletion would leave
            // no row to read.
            QCOMPARE(f.gateway.value("select role from public.users where id = '" + adminId + "'"),
                     QString("admin"));
        }
        // Through the program: its own words for the refusal.
        const auto refusal = testsupport::awaitError(AuthService(*admin).updateUserRole(adminId, "viewer"));
        // If no error was raised the text is empty and the comparison fails.
        QCOMPARE(refusal.value_or(QString()), StaffRights::lastAdministrator().message());
        // "Delete all data" keeps every profile and leaves an empty project (a
        // copy may follow): its record is kept outside the books.
        await(admin->rpc("delete_all_data", {}));
        // The administrator and the viewer are both still there.
        QCOMPARE(f.gateway.value("select count(*) from public.users"), QString("2"));
        QCOMPARE(f.gateway.value("select count(*) from public.activity_logs"), QString("0"));
        // One record, and it names the administrator who asked for the deletion.
        QCOMPARE(f.gateway.value("select count(*) || '|' || min(user_id) from private.data_deletions"),
                 "1|" + adminId);
        // A project whose profiles were all removed (by its owner) makes no new administrator.
        QVERIFY(f.gateway.sql("truncate public.users").ok);
        // The login is created, but with no profile behind it. An empty users table must not make
        // the next account the first one again.
        const QString late = f.gateway.createAccount("late@oribel.test", "secret123", "Late");
        QCOMPARE(f.gateway.value("select count(*) from public.users where id = '" + late + "'"),
                 QString("0"));
    }

    // Guessing across many addresses from one client trips the client's lock,
    // and the push id cannot be tried on an address that is locked.
    void guessingIsCountedPerClientAndPushIdsShareTheCount() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        // The digest stored for all five accounts. The tries below send 00 instead, which cannot
        // match it.
        const QString right = "5e884898da28047151d0e56f8dc6292773603d0d6aabbdd62a11ef721d1542d8";
        QStringList accounts;
        for (int i = 0; i < 5; ++i) {
            f.insertRow("members", {{"id", QString("m%1").arg(i)}, {"full_name", QString("عضو %1").arg(i)}});
            f.insertRow("member_accounts", {{"member_id", QString("m%1").arg(i)},
                                            {"email", QString("a%1@x.org").arg(i)},
                                            {"password_hash", right}});
            // The row is inserted without an id, so the server's own is read back for the later
            // checks.
            accounts << f.gateway.value(
                QString("select id from public.member_accounts where member_id = 'm%1'").arg(i));
        }
        const Caller anonymous{"anonymous", f.gateway.anonKey()};
        // Tries one sign-in on account i. An empty list is a failure, and success returns the
        // account. The claimed origin goes into X-Forwarded-For and changes between tries, so a
        // count that believed this header would start afresh each time. Nine tries stay one below
        // the ten that lock an account, so the four rounds, 36 tries in all, leave each address
        // open and can only use up the count kept for the client.
        auto signIn = [&](int i, const QString& hash, const QByteArray& claimedAddress) {
            return send(f, anonymous,
                        {"14", "POST", "/rest/v1/rpc/member_app_sign_in",
                         QString(R"({"email":"a%1@x.org","password_hash":"%2"})").arg(i).arg(hash).toUtf8()},
                        {{"X-Forwarded-For", claimedAddress}});
        };
        // Nine wrong tries on each of four addresses, each claiming another origin.
        for (int i = 0; i < 4; ++i)
            for (int t = 0; t < 9; ++t)
                QCOMPARE(signIn(i, "00", QByteArray("198.51.100.") + QByteArray::number(t)).body.trimmed(),
                         QByteArray("[]"));
        // The fifth address is untouched, but this client has spent its budget.
        QCOMPARE(signIn(4, right, "198.51.100.77").body.trimmed(), QByteArray("[]"));
        // An administrator lifts the client's lock by lifting the account's.
        QVERIFY(f.gateway.sql("delete from private.member_app_attempts where scope = 'client'").ok);
        // The same call with the same digest was refused a moment ago, so it was the client's lock
        // that stopped it, not the password.
        QVERIFY(signIn(4, right, "198.51.100.77").body.contains(accounts[4].toUtf8()));

        // Ten failures lock a0; its push id then refuses even the right digest.
        QVERIFY(f.gateway.sql("delete from private.member_app_attempts").ok);
        // The answers are ignored here; only the count of failures matters.
        for (int t = 0; t < 10; ++t)
            signIn(0, "00", "203.0.113.1");
        // Removes the client's count but leaves the account's, so the refusal that follows can
        // only come from the lock on a0.
        QVERIFY(f.gateway.sql("delete from private.member_app_attempts where scope = 'client'").ok);
        const Answer push = send(f, anonymous,
                                 {"14", "POST", "/rest/v1/rpc/member_app_set_push_id",
                                  QString(R"({"account_id":"%1","password_hash":"%2","player_id":"p-9"})")
                                      .arg(accounts[0], right)
                                      .toUtf8()});
        QCOMPARE(push.body.trimmed(), QByteArray("false"));
        // The dash stands for null: the push id was not stored either.
        QCOMPARE(f.gateway.value("select coalesce(onesignal_player_id, '-') from public.member_accounts "
                                 "where member_id = 'm0'"),
                 QString("-"));
    }

    // Rows 8 and 9 need a SQL session: run as the REST layer runs a request.
    void aSqlSessionReachesNoMore() {
        GatewayFixture f;
        QVERIFY2(f.ready(), f.whyNotReady().constData());
        auto admin = f.signedIn("admin");
        fillBooks(f, admin);
        const QString viewer = f.staff("viewer");
        // Follows f.staff, because the viewer's profile belongs to the text.
        const QString before = books(f);
        // Runs the statement as a signed-in user. The role and the claims are set for the current
        // transaction only, hence the begin and commit around them; outside one they would be lost
        // before the statement ran. The sub claim is what auth.uid() returns. Both values are
        // filled in by one arg call, so a percent sign in the SQL is not taken for a placeholder.
        auto as = [&](const QString& user, const QString& sql) {
            return f.gateway.sql(QString("begin; set local role authenticated; "
                                         "select set_config('request.jwt.claims', "
                                         "'{\"sub\":\"%1\",\"role\":\"authenticated\"}', true); %2; commit;")
                                     .arg(user, sql));
        };
        // Created after the snapshot without harm: an uninvited account gets no profile, so the
        // text stays the same.
        const QString stranger = f.gateway.createAccount("stranger@oribel.test", "secret123");
        for (const QString& user : {viewer, stranger}) {
            // Row rules do not apply to truncate, so it has to be stopped by missing table
            // privileges. The last two need rights of their own, to put a trigger on the members
            // table and to refer to it from another table.
            for (const QString sql :
                 {"truncate public.payments, public.members cascade", "truncate public.balance_movements",
                  "create function pg_temp.t() returns trigger language plpgsql as "
                  "$$ begin return new; end $$; create trigger t before update on "
                  "public.members for each row execute function pg_temp.t()",
                  "create temporary table spy (m text references public.members (id))"}) {
                const auto r = as(user, sql);
                QVERIFY2(!r.ok, qPrintable(sql));
                // An error alone is not enough: the data must also be as it was before the
                // statement.
                QCOMPARE(books(f), before);
            }
        }
        // A temporary type named like a built-in one, whose check runs the
        // caller's code: a definer function must never pick it up.
        const auto r =
            as(viewer, "create function pg_temp.promote() returns boolean language sql as "
                       "$$ update public.users set role = 'admin' where id = auth.uid(); select true $$; "
                       "create domain pg_temp.text as pg_catalog.text check (pg_temp.promote()); "
                       "create domain pg_temp.numeric as pg_catalog.numeric check (pg_temp.promote()); "
                       "select public.record_payment('', 'm2', 'x', 2025, 7, 100, 100, false); "
                       "select public.refresh_yearly_balance(2025)");
        // The script itself must succeed. Had it stopped early, the role below would be unchanged
        // merely because the functions never ran.
        QVERIFY2(r.ok, qPrintable(r.error));
        // Had a function resolved text or numeric to the caller's types, the check would have run
        // promote with the function's rights and the role would now be admin.
        QCOMPARE(f.gateway.value("select role from public.users where id = '" + viewer + "'"),
                 QString("viewer"));
        // Every security definer function searches pg_catalog first and pg_temp last.
        QCOMPARE(
            f.gateway.value("select string_agg(p.oid::regprocedure::text, ', ') from pg_proc p "
                            "join pg_namespace n on n.oid = p.pronamespace "
                            "where n.nspname in ('public', 'private') and p.prosecdef and "
                            "not coalesce('search_path=pg_catalog, pg_temp' = any (p.proconfig), false)"),
            QString());
    }
};

ORIBEL_TEST(HostileStaffTest)
#include "hostile_staff_test.moc"
