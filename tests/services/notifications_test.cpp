/*
 * Drives the notification code from stored row to HTTP request and back, using a local database
 * fixture and small HTTP servers on the loopback address in place of the push service. A typical
 * test seeds accounts and notification rows, points AppConfig at its server, runs
 * NotificationService or NotificationsProvider, then checks the requests received, the rows left
 * behind and the console lines. AppConfig, the push timeout and the claim renewal interval are
 * shared by the whole process, so the suites that change them put them back in cleanup. Time comes
 * from the fixture's clock, which lets a test step past a due date or a claim's lifetime without
 * waiting.
 */
#include "backend/backend.h"
#include "backend/local/local_backend.h"
#include "config/app_config.h"
#include "console_capture.h"
#include "providers/notifications_provider.h"
#include "services/notification_service.h"
#include "support/async.h"
#include "support/http_test_server.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <ctime>

using testsupport::await;
using testsupport::HttpTestServer;

namespace {

// Distinctive enough to search for: the tests build the expected Authorization header from it and
// check that it does not turn up in the console output.
const QString kKey = QStringLiteral("rest-key-SECRET");

// Replaces the process-wide configuration, keeping the fields it does not name. A suite must save
// the old configuration before calling this, or it cannot restore it.
void useHost(const QString& host) {
    AppConfig config = AppConfig::current();
    config.onesignalAppId = QStringLiteral("app-123");
    config.onesignalRestApiKey = kKey;
    config.onesignalApiHost = host;
    AppConfig::setCurrent(config);
}

// playerId and active are JSON values so that a test can store null. The default email is built
// from the member id, so a test that gives one member two accounts passes separate emails to keep
// them apart.
void addAccount(testsupport::LocalFixture& fx, const QString& memberId, const QJsonValue& playerId,
                const QJsonValue& active = true, const QString& email = {}) {
    fx.insertRow("member_accounts", {{"member_id", memberId},
                                     {"email", email.isEmpty() ? memberId + "@example.com" : email},
                                     {"onesignal_player_id", playerId},
                                     {"is_active", active}});
}

// Takes 100 as the full monthly amount: 30 gives remaining_amount 70 and type "partial", while 100
// gives 0 and "full".
void addPayment(testsupport::LocalFixture& fx, const QString& memberId, int year, int month, double amount) {
    // Static, so the ids go on counting across tests and stay distinct within a fixture. No test
    // may rely on a particular payment id.
    static int next = 1;
    fx.insertRow("payments", {{"id", QString::number(next++)},
                              {"member_id", memberId},
                              {"member_name", memberId},
                              {"amount", amount},
                              {"remaining_amount", 100 - amount},
                              {"year", year},
                              {"month", month},
                              {"payment_type", amount >= 100 ? "full" : "partial"},
                              {"used_balance", false},
                              {"balance_used", 0.0}});
}

// Reads the row from the database again, so a check sees what was stored and not a copy held by a
// provider. The row must exist, because first() may not be called on an empty list.
AppNotification storedNotification(testsupport::LocalFixture& fx, const QString& id) {
    return AppNotification::fromJson(fx.rows("notifications", "id", id).first());
}

// Takes the list by value and sorts the copy, so that a comparison does not depend on the order in
// which ids come back.
QStringList sorted(QStringList list) {
    list.sort();
    return list;
}

// A push service that reads each request and closes the connection without a
// word, as when the connection is lost after the request went out.
class ClosingServer : public QObject {
public:
    // The class declares no signals or slots of its own and connects lambdas with a context
    // object, so it needs no Q_OBJECT.
    ClosingServer() {
        // Port 0 lets the system choose a free port, so url() has to ask the server for the
        // number.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Several connections may be waiting when the signal arrives, so the loop takes them
            // until none is left.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                // A request may arrive in several pieces. The buffer belongs to one connection and
                // lives as long as the lambda that collects into it.
                auto buffer = std::make_shared<QByteArray>();
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    *buffer += socket->readAll();
                    // The blank line ends the headers. The length is read from the 12 bytes after
                    // the 15 characters of "Content-Length:", cut at the carriage return:
                    // "Content-Length: 42" gives 42. Until the headers are complete this number
                    // may be meaningless, which the test of end below covers.
                    const qsizetype end = buffer->indexOf("\r\n\r\n");
                    const qsizetype length = buffer->mid(buffer->indexOf("Content-Length:") + 15, 12)
                                                 .split('\r')
                                                 .first()
                                                 .trimmed()
                                                 .toLongLong();
                    // Waits for the whole body: with end at 100 and a length of 42, nothing
                    // happens before 146 bytes have arrived, the 4 being the blank line's own
                    // characters.
                    if (end < 0 || buffer->size() < end + 4 + length)
                        return;
                    // Recorded before the connection is dropped, so a test can see what went out
                    // although the sender got no answer.
                    bodies << buffer->mid(end + 4, length);
                    // Drops the connection at once and writes no response, so the sender cannot
                    // tell whether its request was acted on.
                    socket->abort();
                    // The socket is still emitting the signal being handled here, so it may not be
                    // deleted directly.
                    socket->deleteLater();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // One entry for each complete request, in order of arrival. A request that the network layer
    // repeats by itself adds an entry too.
    QList<QByteArray> bodies;

private:
    QTcpServer m_server;
};

// A body that is not JSON, or has no such field, gives an empty string and no error, so a missing
// key shows up as a failed comparison in the caller.
QString keyOf(const QByteArray& body) {
    return QJsonDocument::fromJson(body).object().value(QStringLiteral("idempotency_key")).toString();
}

} // namespace

// Covers a single push at HTTP level: the exact request, which answers count as delivery, and how
// that result reaches the stored row through sendNow.
class PushDeliveryTest : public QObject {
    Q_OBJECT

    HttpTestServer* m_server = nullptr;
    // Holds the configuration found before the test. Without the restore, later suites would keep
    // pointing at a server that is gone.
    AppConfig m_savedConfig;

private Q_SLOTS:
    // Saving must come before useHost, which overwrites the configuration. A new server for each
    // test makes the request counts start at zero.
    void init() {
        m_savedConfig = AppConfig::current();
        m_server = new HttpTestServer(this);
        useHost(m_server->url("/api/v1"));
    }
    void cleanup() {
        // Deleted here and not left to the parent object, which would keep the servers of earlier
        // tests listening until the whole suite ends.
        delete m_server;
        AppConfig::setCurrent(m_savedConfig);
    }

    // Compares the request byte for byte, so the order of the JSON fields counts as well as their
    // values. A direct call like this one has no stored notification behind it, and the expected
    // body has no idempotency key.
    void requestIsExact() {
        testsupport::LocalFixture fx;
        m_server->setDefaultResponse({200, "{\"id\":\"abc\"}"});
        ConsoleCapture console;
        NotificationService service(fx.backend());
        QVERIFY(await(service._sendViaOneSignalApi("رسالة \"مهمة\"", {"p1", "p2"}, "تذكير")));

        QCOMPARE(m_server->requestCount(), 1);
        const auto& request = m_server->requests().first();
        // Title and message appear under both "ar" and "en" with the same text. Arabic stays as
        // plain UTF-8, while the quotes inside the message are escaped for JSON.
        const QByteArray expected = "{\"app_id\":\"app-123\",\"include_subscription_ids\":[\"p1\",\"p2\"],"
                                    "\"headings\":{\"ar\":\"تذكير\",\"en\":\"تذكير\"},\"contents\":{\"ar\":"
                                    "\"رسالة \\\"مهمة\\\"\",\"en\":\"رسالة \\\"مهمة\\\"\"},"
                                    "\"priority\":10,\"android_sound\":\"default\",\"ios_sound\":\"default\","
                                    "\"small_icon\":\"ic_stat_onesignal_default\"}";
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.path, QByteArray("/api/v1/notifications"));
        QCOMPARE(request.body, expected);
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
        // The key follows "Basic " just as it is configured, with no encoding step in between.
        QCOMPARE(request.header("Authorization"), "Basic " + kKey.toUtf8());

        // The whole list is compared, so an added, missing or reordered log line fails the test.
        QCOMPARE(console.lines(), (QStringList{
                                      "Sending notification to player IDs: [p1, p2]",
                                      "Request body: " + QString::fromUtf8(expected),
                                      "Response status: 200",
                                      "Response body: {\"id\":\"abc\"}",
                                      "Notification sent successfully",
                                  }));
        // The request body is logged in full, but the key travels in a header, and headers must
        // stay out of the log.
        QVERIFY(!console.text().contains(kKey));
    }

    // The 201 row matters most: its body looks like a success, yet the push counts as not
    // delivered. On failure the last console line repeats the response body.
    void onlyStatus200Counts_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("delivered");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("200") << 200 << true << "Notification sent successfully";
        QTest::newRow("201") << 201 << false << "Failed to send notification: {\"id\":\"x\"}";
        QTest::newRow("400") << 400 << false << "Failed to send notification: {\"errors\":[\"bad\"]}";
    }
    void onlyStatus200Counts() {
        QFETCH(int, status);
        QFETCH(bool, delivered);
        QFETCH(QString, lastLine);
        testsupport::LocalFixture fx;
        // The body follows the status so that it matches the text expected in lastLine.
        m_server->setDefaultResponse({status, status == 400 ? "{\"errors\":[\"bad\"]}" : "{\"id\":\"x\"}"});
        ConsoleCapture console;
        QCOMPARE(await(NotificationService(fx.backend())._sendViaOneSignalApi("m", {"p"}, "t")), delivered);
        QVERIFY(console.has(QStringLiteral("Response status: %1").arg(status)));
        QCOMPARE(console.lines().last(), lastLine);
    }

    void bodyIsDecodedInItsDeclaredCharset() {
        testsupport::LocalFixture fx;
        // The byte E9 is "é" in ISO-8859-1 but is not valid UTF-8 on its own, so a decoder that
        // ignored the declared charset could not produce the expected line.
        m_server->setDefaultResponse({200, "caf\xe9", "text/plain; charset=iso-8859-1"});
        ConsoleCapture console;
        QVERIFY(await(NotificationService(fx.backend())._sendViaOneSignalApi("m", {"p"}, "t")));
        QVERIFY(console.has(QStringLiteral("Response body: café")));
    }

    void refusedConnectionIsAFailure() {
        testsupport::LocalFixture fx;
        // Overrides the host that init has set, so the server created there plays no part in this
        // test.
        useHost(QStringLiteral("http://127.0.0.1:%1").arg(testsupport::refusedPort()));
        ConsoleCapture console;
        QVERIFY(!await(NotificationService(fx.backend())._sendViaOneSignalApi("m", {"p"}, "t")));
        QCOMPARE(console.count("Error calling OneSignal API: "), 1);
        // With no connection there is no response, so the status line must be absent and the error
        // line has to tell the whole story.
        QCOMPARE(console.count("Response status: "), 0);
        QVERIFY(!console.text().contains(kKey));
    }

    void missingConfigurationSendsNothing() {
        testsupport::LocalFixture fx;
        // Only the key is cleared. The host still leads to a working server, so a request count of
        // zero shows that the call stopped before sending.
        AppConfig config = AppConfig::current();
        config.onesignalRestApiKey.clear();
        AppConfig::setCurrent(config);
        ConsoleCapture console;
        QVERIFY(!await(NotificationService(fx.backend())._sendViaOneSignalApi("m", {"p"}, "t")));
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(console.count("Error calling OneSignal API: "), 1);
    }

    void sendNowDependsOnDelivery_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("result");
        QTest::newRow("delivered") << 200 << true;
        QTest::newRow("refused") << 400 << false;
    }
    // The row is stored whether or not the push is accepted. Delivery decides the return value,
    // the row's isSent flag and whether the provider reloads its list.
    void sendNowDependsOnDelivery() {
        QFETCH(int, status);
        QFETCH(bool, result);
        testsupport::LocalFixture fx;
        addAccount(fx, "m1", "p1");
        m_server->setDefaultResponse({status, "{}"});
        NotificationsProvider provider;
        QCOMPARE(await(provider.sendNow("t", "m", NotificationTargetGroup::all, std::nullopt, std::nullopt)),
                 result);
        QCOMPARE(m_server->requestCount(), 1);
        const auto rows = fx.rows("notifications");
        QCOMPARE(rows.size(), 1);
        const AppNotification n = AppNotification::fromJson(rows.first());
        QCOMPARE(n.isSent, result);
        // A message sent at once has no send date even when it failed, which keeps it out of the
        // scheduled ones.
        QCOMPARE(n.sendDate, std::nullopt);
        // Reloaded only after a success.
        QCOMPARE(provider.notifications().size(), result ? 1 : 0);
        // The loading flag must drop after a refused push as well as after a delivered one.
        QVERIFY(!provider.isLoading());
    }
};

// Covers who receives a push for each target group, what happens when nobody does, and how the
// group name is read back from a row.
class NotificationTargetsTest : public QObject {
    Q_OBJECT

    HttpTestServer* m_server = nullptr;
    AppConfig m_savedConfig;

    // m1 active with id; m2 inactive; m3 without subscription id; m4 paid part of
    // this month; m5 paid only last month; m6 paid this month in full. All joined
    // last month.
    static void addMembers(testsupport::LocalFixture& fx) {
        // The members exist apart from their accounts, because the late group depends on join
        // dates and payments while a push needs an account with a subscription id.
        for (const QString id : {"m1", "m2", "m3", "m4", "m5", "m6"})
            fx.insertRow("members", {{"id", id},
                                     {"full_name", id},
                                     {"join_date", "2025-05-01"},
                                     {"created_at", "2025-05-01T10:00:00.000"}});
        addAccount(fx, "m1", "p1");
        addAccount(fx, "m2", "p2", false);
        // A default QJsonValue is null, so this account is active but has nothing to push to.
        addAccount(fx, "m3", QJsonValue());
        addAccount(fx, "m4", "p4");
        addAccount(fx, "m5", "p5");
        // 30 of 100 leaves 70 owing for June, so m4 still counts as late.
        addPayment(fx, "m4", 2025, 6, 30);
        addPayment(fx, "m5", 2025, 5, 100);
        // m2 has paid June, but its account is inactive, which already keeps it out of each group.
        addPayment(fx, "m2", 2025, 6, 100);
        // The right month in the wrong year: m1 must still owe June 2025, which catches a query
        // that matches on the month alone.
        addPayment(fx, "m1", 2024, 6, 100);
        addAccount(fx, "m6", "p6");
        // With May and June both paid in full, m6 is the one active member here who owes nothing,
        // so it is in "all" but not in "late".
        addPayment(fx, "m6", 2025, 5, 100);
        addPayment(fx, "m6", 2025, 6, 100);
    }

private Q_SLOTS:
    void init() {
        m_savedConfig = AppConfig::current();
        m_server = new HttpTestServer(this);
        useHost(m_server->url());
    }
    void cleanup() {
        delete m_server;
        AppConfig::setCurrent(m_savedConfig);
    }

    // "all" leaves out m2, which is inactive, and m3, which has no subscription id. "late" drops
    // m6 as well. A single target that cannot be reached gives an empty list, not an error.
    void targetsOfEachGroup_data() {
        QTest::addColumn<NotificationTargetGroup>("group");
        QTest::addColumn<QString>("memberId");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("all") << NotificationTargetGroup::all << QString()
                             << QStringList{"p1", "p4", "p5", "p6"};
        QTest::newRow("late: whoever owes a month, a part of one too")
            << NotificationTargetGroup::late << QString() << QStringList{"p1", "p4", "p5"};
        QTest::newRow("single") << NotificationTargetGroup::single << "m1" << QStringList{"p1"};
        QTest::newRow("single inactive") << NotificationTargetGroup::single << "m2" << QStringList{};
        QTest::newRow("single without id") << NotificationTargetGroup::single << "m3" << QStringList{};
        QTest::newRow("single without account") << NotificationTargetGroup::single << "m9" << QStringList{};
        QTest::newRow("single without member")
            << NotificationTargetGroup::single << QString() << QStringList{};
    }
    void targetsOfEachGroup() {
        QFETCH(NotificationTargetGroup, group);
        QFETCH(QString, memberId);
        QFETCH(QStringList, expected);
        // Fixes today as 5 June 2025, so "this month" is June whatever day the tests run. The
        // payments in addMembers are chosen around that date.
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 5), QTime(10, 0)));
        addMembers(fx);
        NotificationService service(fx.backend());
        // The table column holds a plain QString, so a null string stands for no member at all and
        // becomes nullopt, while "m1" is passed on as a value.
        const auto ids = await(service._getTargetPlayerIds(
            group, memberId.isNull() ? std::nullopt : std::optional<QString>(memberId)));
        QCOMPARE(sorted(ids), expected);
    }

    void singleWithoutTargetIsMarkedSentWithoutRequest_data() {
        QTest::addColumn<QString>("memberId");
        QTest::newRow("no account") << "m9";
        QTest::newRow("inactive") << "m2";
        QTest::newRow("no subscription id") << "m3";
    }
    // Having nobody to push to counts as done: the call returns true and the row is marked sent,
    // though no request was made. This differs from an ambiguous member, which the next test
    // treats as a failure.
    void singleWithoutTargetIsMarkedSentWithoutRequest() {
        QFETCH(QString, memberId);
        testsupport::LocalFixture fx;
        addMembers(fx);
        ConsoleCapture console;
        NotificationService service(fx.backend());
        QVERIFY(
            await(service.sendNotificationNow("t", "m", NotificationTargetGroup::single, memberId, "اسم")));
        QCOMPARE(m_server->requestCount(), 0);
        QVERIFY(console.has("No player IDs found for target group"));
        const auto rows = fx.rows("notifications");
        QCOMPARE(rows.size(), 1);
        const AppNotification n = AppNotification::fromJson(rows.first());
        QVERIFY(n.isSent);
        // The member id is kept on the row even when, as with m9, no such member or account
        // exists.
        QCOMPARE(n.memberId, std::optional<QString>(memberId));
        QCOMPARE(n.targetGroup, NotificationTargetGroup::single);
    }

    // Two active accounts make a single target ambiguous. The sending fails before any request
    // goes out, so neither p7a nor p7b receives the message, and the stored row stays unsent.
    void twoAccountsForOneMemberFailTheSending() {
        testsupport::LocalFixture fx;
        addAccount(fx, "m7", "p7a", true, "a@example.com");
        addAccount(fx, "m7", "p7b", true, "b@example.com");
        ConsoleCapture console;
        NotificationService service(fx.backend());
        QVERIFY(!await(service.sendNotificationNow("t", "m", NotificationTargetGroup::single, "m7", "اسم")));
        QCOMPARE(m_server->requestCount(), 0);
        QCOMPARE(console.count("Error sending notification: "), 1);
        const AppNotification n = AppNotification::fromJson(fx.rows("notifications").first());
        QVERIFY(!n.isSent);
        QCOMPARE(n.sendDate, std::nullopt);
    }

    void storedGroupNamesReadBack_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<NotificationTargetGroup>("group");
        QTest::newRow("all") << "all" << NotificationTargetGroup::all;
        QTest::newRow("single") << "single" << NotificationTargetGroup::single;
        QTest::newRow("late") << "late" << NotificationTargetGroup::late;
        // Names are matched with their case. Text that is not recognised reads as the "all" group
        // instead of failing.
        QTest::newRow("other text") << "LATE" << NotificationTargetGroup::all;
    }
    void storedGroupNamesReadBack() {
        QFETCH(QString, stored);
        QFETCH(NotificationTargetGroup, group);
        // The row has no send_date and no is_sent, so reading it must cope with absent fields too.
        const QJsonObject row{{"id", "1"},
                              {"title", "t"},
                              {"message", "m"},
                              {"target_group", stored},
                              {"created_at", "2025-06-15T12:00:00.000"}};
        QCOMPARE(AppNotification::fromJson(row).targetGroup, group);
    }
};

// Follows scheduled messages from storage to delivery: when a row is due, how runs claim rows so
// that two of them do not send the same one, what happens after a failure, and the timer that
// starts the runs. The suite changes the process's time zone for its whole duration.
class ScheduledNotificationsTest : public QObject {
    Q_OBJECT

    HttpTestServer* m_server = nullptr;
    AppConfig m_savedConfig;
    // A null array means that TZ was not set. An empty but non-null one means that it was set to
    // nothing, and setTimeZone treats the two differently.
    QByteArray m_savedTz;

    static void setTimeZone(const QByteArray& tz) {
        if (tz.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", tz);
        // The C library keeps the zone rules it has read, so it must be told to look at the
        // variable again.
        tzset();
    }

private Q_SLOTS:
    void initTestCase() {
        // Local time 9 hours ahead of UTC, so local and UTC texts differ.
        m_savedTz = qgetenv("TZ");
        // An empty result from qgetenv does not by itself tell an unset variable from an empty
        // one, so the unset case is recorded as a null array.
        if (!qEnvironmentVariableIsSet("TZ"))
            m_savedTz = QByteArray();
        // The sign in a TZ string is what must be added to local time to reach UTC, so -9 means
        // nine hours ahead: 09:00 local is 00:00 UTC.
        setTimeZone("JST-9");
    }
    void cleanupTestCase() { setTimeZone(m_savedTz); }
    void init() {
        m_savedConfig = AppConfig::current();
        m_server = new HttpTestServer(this);
        useHost(m_server->url());
    }
    void cleanup() {
        // Stops the timer first, so that it cannot fire after the server is gone. This also clears
        // up after a checker test that failed halfway.
        _stopScheduledNotificationsChecker();
        delete m_server;
        AppConfig::setCurrent(m_savedConfig);
    }

    // The clock starts at 08:00 local with a message scheduled for 09:00. It is then moved to one
    // second before and to the exact time, to find the edge at which the message becomes due.
    void sendDateIsStoredInUtcAndComparedAsAnInstant() {
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 15), QTime(8, 0)));
        addAccount(fx, "m1", "p1");
        NotificationsProvider provider;
        const QDateTime nineLocal(QDate(2025, 6, 15), QTime(9, 0), Qt::LocalTime);
        QVERIFY(await(provider.scheduleLater("t", "m", nineLocal, NotificationTargetGroup::all, std::nullopt,
                                             std::nullopt)));
        const auto rows = fx.rows("notifications");
        QCOMPARE(rows.size(), 1);
        // 09:00 local less nine hours is midnight UTC on the same date, written with a trailing Z.
        QCOMPARE(rows.first().value("send_date").toString(), QStringLiteral("2025-06-15T00:00:00.000Z"));
        QCOMPARE(provider.scheduledNotifications().size(), 1);
        QCOMPARE(provider.scheduledNotifications().first().sendDate->toMSecsSinceEpoch(),
                 nineLocal.toMSecsSinceEpoch());

        NotificationService service(fx.backend());
        // 08:59:59 local is still too early. At 09:00:00 the message goes out, so the due time
        // itself counts as past.
        fx.setNow(nineLocal.addSecs(-1));
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 0);
        fx.setNow(nineLocal);
        // Capturing starts after the early run, so the lines checked below belong to the run that
        // sends.
        ConsoleCapture console;
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 1);
        QVERIFY(console.has("Notification \"t\" scheduled for 2025-06-15T09:00:00.000 (local), now: "
                            "2025-06-15T09:00:00.000, isPast: true"));
        QVERIFY(console.has("Scheduled notification sent successfully: t"));
        QVERIFY(AppNotification::fromJson(fx.rows("notifications").first()).isSent);
    }

    void dueRuleComparesInstants_data() {
        QTest::addColumn<QString>("sendDate");
        QTest::addColumn<bool>("due");
        // Now is 09:00 local = 00:00 UTC.
        QTest::newRow("same instant, UTC") << "2025-06-15T00:00:00.000Z" << true;
        QTest::newRow("a second later, UTC") << "2025-06-15T00:00:01.000Z" << false;
        // 01:59 at +02:00 is 23:59 UTC on 14 June, one minute before now. Compared as text with
        // midnight UTC it would look later, and the message would be held back.
        QTest::newRow("earlier, other offset") << "2025-06-15T01:59:00+02:00" << true;
        QTest::newRow("later, other offset") << "2025-06-15T02:00:01+02:00" << false;
        // Text without an offset is read as local time: 08:59 here is 23:59 UTC the day before, so
        // it is due.
        QTest::newRow("local text, earlier") << "2025-06-15T08:59:00" << true;
        QTest::newRow("local text, later") << "2025-06-15T09:00:01" << false;
    }
    void dueRuleComparesInstants() {
        QFETCH(QString, sendDate);
        QFETCH(bool, due);
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 15), QTime(9, 0)));
        // Inserted straight into the table, because scheduling through the provider stores UTC and
        // could not produce the other notations.
        fx.insertRow("notifications", {{"id", "1"},
                                       {"title", "t"},
                                       {"message", "m"},
                                       {"target_group", "all"},
                                       {"send_date", sendDate},
                                       {"is_sent", false}});
        await(NotificationService(fx.backend()).processScheduledNotifications());
        // No accounts: a due message is marked sent without a request.
        QCOMPARE(storedNotification(fx, "1").isSent, due);
        QCOMPARE(m_server->requestCount(), 0);
    }

    // The second run uses another service object and still ends without printing the "Checking"
    // line, so what keeps two runs apart must not be tied to one object.
    void overlappingRunsSendOnce() {
        testsupport::LocalFixture fx;
        addAccount(fx, "m1", "p1");
        NotificationService service(fx.backend());
        QVERIFY(await(service.scheduleNotification(
            "t", "m", Clock::now().addSecs(-60), NotificationTargetGroup::all, std::nullopt, std::nullopt)));
        // Keeps the push unanswered until release(), which holds the first run in the middle of
        // its work.
        m_server->hold();
        ConsoleCapture console;
        auto first = service.processScheduledNotifications();
        // Only when the request has arrived is the first run certain to be under way. Starting the
        // second run earlier would not test the overlap.
        QVERIFY(testsupport::waitUntil([&] { return m_server->pendingCount() == 1; }));
        // A tick while the first run waits for the push service.
        NotificationService other(fx.backend());
        await(other.processScheduledNotifications());
        m_server->release();
        await(std::move(first));
        QCOMPARE(m_server->requestCount(), 1);
        QCOMPARE(console.count("Checking scheduled notifications at: "), 1);
        QVERIFY(AppNotification::fromJson(fx.rows("notifications").first()).isSent);

        // With the first run over, a further run does its work as usual but finds the row already
        // sent.
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 1);
    }

    void failedDeliveryIsRetriedByTheNextRun() {
        testsupport::LocalFixture fx;
        addAccount(fx, "m1", "p1");
        NotificationService service(fx.backend());
        QVERIFY(await(service.scheduleNotification(
            "t", "m", Clock::now().addSecs(-60), NotificationTargetGroup::all, std::nullopt, std::nullopt)));
        // Answers the first request alone. The second one gets the server's default response,
        // which counts as delivered.
        m_server->enqueueResponse({500, "down"});
        ConsoleCapture console;
        await(service.processScheduledNotifications());
        QVERIFY(console.has("Failed to send scheduled notification: t"));
        QVERIFY(!AppNotification::fromJson(fx.rows("notifications").first()).isSent);

        // The clock has not been moved on, so a row whose push was refused must be free for the
        // next run at once, without waiting for a claim to run out.
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 2);
        QVERIFY(AppNotification::fromJson(fx.rows("notifications").first()).isSent);
    }

    void oneBadRowDoesNotBlockTheOthers_data() {
        QTest::addColumn<QJsonObject>("bad");
        QTest::addColumn<QString>("reason");
        // Due an hour before the clock's 09:00, so the row is picked up for sending and its defect
        // comes to light there.
        const QJsonObject base{{"id", "1"},        {"title", "bad"},
                               {"message", "m"},   {"target_group", "all"},
                               {"is_sent", false}, {"send_date", "2025-06-15T08:00:00"}};
        // The date cannot be read, so the row itself is incomplete. The second case has a readable
        // date but a member with two active accounts.
        QJsonObject unreadable = base;
        unreadable["send_date"] = "not a date";
        QJsonObject twoAccounts = base;
        twoAccounts["target_group"] = "single";
        twoAccounts["member_id"] = "twice";
        QTest::newRow("unreadable date") << unreadable << QStringLiteral("بيانات الإشعار غير مكتملة");
        QTest::newRow("two active accounts") << twoAccounts << QStringLiteral("للعضو أكثر من حساب مفعل");
    }
    // A row that cannot be processed gets its reason stored and stays unsent, while the good row
    // in the same run still goes out. The next run leaves both alone.
    void oneBadRowDoesNotBlockTheOthers() {
        QFETCH(QJsonObject, bad);
        QFETCH(QString, reason);
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 15), QTime(9, 0)));
        addAccount(fx, "m1", "p1");
        addAccount(fx, "twice", "p2", true, "a@example.com");
        addAccount(fx, "twice", "p3", true, "b@example.com");
        fx.insertRow("notifications", bad);
        fx.insertRow("notifications", {{"id", "2"},
                                       {"title", "good"},
                                       {"message", "m"},
                                       {"target_group", "all"},
                                       {"send_date", "2025-06-15T08:30:00"},
                                       {"is_sent", false}});
        NotificationService service(fx.backend());
        await(service.processScheduledNotifications());
        // The good row goes to the whole group in one request, and the bad row must not add
        // another.
        QCOMPARE(m_server->requestCount(), 1);
        QVERIFY(m_server->requests().first().body.contains("good"));
        QVERIFY(storedNotification(fx, "2").isSent);
        const QJsonObject failed = fx.rows("notifications", "id", "1").first();
        QCOMPARE(failed.value("failed_reason").toString(), reason);
        QVERIFY(!failed.value("is_sent").toBool());

        // A failed row is never tried again.
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 1);
    }

    // A claim left behind by a run that stopped must not block the message for good. It still
    // holds after 60 seconds, has run out after six minutes, and then the message is sent once
    // although two runs follow.
    void claimOfADeadRunRunsOutAndIsSentOnce() {
        const QDateTime start(QDate(2025, 6, 15), QTime(9, 0));
        testsupport::LocalFixture fx(start);
        addAccount(fx, "m1", "p1");
        NotificationService service(fx.backend());
        QVERIFY(await(service.scheduleNotification("t", "m", start.addSecs(-60), NotificationTargetGroup::all,
                                                   std::nullopt, std::nullopt)));
        // A run claims the row and dies before sending.
        const QJsonValue claimed = await(fx.backend().rpc("claim_due_notifications", {{"p_token", "dead"}}));
        QCOMPARE(claimed.toArray().size(), 1);

        // One minute later the claim with the token "dead" is still in force, so the run leaves
        // the row alone.
        fx.setNow(start.addSecs(60));
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 0);

        // After 360 seconds the claim no longer counts. The first of the two runs sends the
        // message and the second finds nothing to do.
        fx.setNow(start.addSecs(6 * 60));
        await(service.processScheduledNotifications());
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 1);
        QVERIFY(AppNotification::fromJson(fx.rows("notifications").first()).isSent);
    }

    void deliveredButNotRecordedIsNeverSentAgain() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        addAccount(fx, "m1", "p1");
        NotificationService service(fx.client());
        QVERIFY(await(service.scheduleNotification(
            "t", "m", Clock::now().addSecs(-60), NotificationTargetGroup::all, std::nullopt, std::nullopt)));
        // Holding the answer gives the test a point between push and recording. The faults are
        // armed only then, so they hit the calls that follow the answer and not the ones that led
        // up to the push.
        m_server->hold();
        ConsoleCapture console;
        auto run = service.processScheduledNotifications();
        QVERIFY(testsupport::waitUntil([&] { return m_server->pendingCount() == 1; }));
        // The push service accepts it, then the database refuses every attempt to record it.
        fx.faults().injectOperationFailure("rpc", 3);
        m_server->release();
        await(std::move(run));
        QCOMPARE(m_server->requestCount(), 1);
        QVERIFY(console.has("Notification delivered but not recorded as sent; it will not be sent again: t"));
        // At this point the push service has the message but the row still says unsent, the state
        // in which an ordinary retry would push it twice.
        QVERIFY(!AppNotification::fromJson(fx.rows("notifications").first()).isSent);

        // Later runs, by this service or another, push nothing more and record it at last.
        fx.setNow(Clock::now().addSecs(10 * 60));
        // Ten minutes is longer than a claim lasts, so the row could be claimed afresh. The new
        // service object pushes nothing either, so the knowledge that the message was delivered
        // outlives the object that sent it.
        await(NotificationService(fx.client()).processScheduledNotifications());
        await(service.processScheduledNotifications());
        QCOMPARE(m_server->requestCount(), 1);
        QVERIFY(AppNotification::fromJson(fx.rows("notifications").first()).isSent);
    }

    // Starting the checker runs it at once, so the count of "Checking" lines rises without waiting
    // for the timer. A second start must replace the timer, since two timers would double the
    // runs.
    void checkerRunsAtOnceAndEvery300Seconds() {
        testsupport::LocalFixture fx;
        ConsoleCapture console;
        _startScheduledNotificationsChecker();
        QVERIFY(testsupport::waitUntil(
            [&] { return console.count("Checking scheduled notifications at: ") == 1; }));
        // QPointer turns null when the timer is destroyed, so the check after the second start
        // proves that the old timer is gone and not merely stopped.
        QPointer<QTimer> first = _scheduledNotificationsCheckerTimer();
        QVERIFY(first && first->isActive());
        QCOMPARE(first->interval(), 300 * 1000);

        _startScheduledNotificationsChecker();
        QVERIFY(testsupport::waitUntil(
            [&] { return console.count("Checking scheduled notifications at: ") == 2; }));
        QVERIFY(!first);
        QVERIFY(_scheduledNotificationsCheckerTimer()->isActive());

        _stopScheduledNotificationsChecker();
        QVERIFY(!_scheduledNotificationsCheckerTimer());
    }
};

// Covers the lists that the provider derives from its loaded rows, and what it keeps when the
// database fails. Nothing is pushed here, so the suite needs no server and no configuration.
class NotificationsProviderTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Rows 4 and 5 belong to neither list: they are unsent and have no date. Sent rows count with
    // or without a date, so the list of sent ones is 2 and 3.
    void derivedListsAndDeletion() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        // Date and flag are JSON values so that rows can hold null, as older or partly filled rows
        // might.
        auto add = [&](const QString& id, const QJsonValue& sendDate, const QJsonValue& sent) {
            fx.insertRow("notifications", {{"id", id},
                                           {"title", "t" + id},
                                           {"message", "m"},
                                           {"target_group", "all"},
                                           {"send_date", sendDate},
                                           {"is_sent", sent}});
        };
        add("1", "2025-06-20T10:00:00.000Z", false); // scheduled
        add("2", "2025-06-01T10:00:00.000Z", true);  // sent, dated
        add("3", QJsonValue(), true);                // sent at once
        add("4", QJsonValue(), false);               // failed at once
        add("5", QJsonValue(), QJsonValue());        // null flag: not sent

        NotificationsProvider provider;
        await(provider.loadNotifications());
        QCOMPARE(provider.notifications().size(), 5);
        auto ids = [](const QList<AppNotification>& list) {
            QStringList out;
            for (const auto& n : list)
                out << n.id;
            out.sort();
            return out;
        };
        QCOMPARE(ids(provider.sentNotifications()), (QStringList{"2", "3"}));
        QCOMPARE(ids(provider.scheduledNotifications()), (QStringList{"1"}));

        // The provider's own list must shrink along with the table, without the test loading it
        // again.
        QVERIFY(await(provider.deleteNotification("1")));
        QCOMPARE(provider.notifications().size(), 4);
        QVERIFY(provider.scheduledNotifications().isEmpty());
        QVERIFY(fx.rows("notifications", "id", "1").isEmpty());

        // When the database refuses the deletion, the list must keep the row, or the screen would
        // show something gone that is still stored.
        fx.failNext("notifications", QueryKind::Delete);
        QVERIFY(!await(provider.deleteNotification("2")));
        QCOMPARE(provider.notifications().size(), 4);
    }

    // A load that fails must leave the earlier rows in place and still lower the loading flag,
    // which would otherwise stay up for good.
    void failedLoadKeepsTheList() {
        testsupport::LocalFixture fx(testsupport::Faults::Armable);
        fx.insertRow("notifications",
                     {{"id", "1"}, {"title", "t"}, {"message", "m"}, {"target_group", "all"}});
        NotificationsProvider provider;
        await(provider.loadNotifications());
        QCOMPARE(provider.notifications().size(), 1);
        fx.setUnavailable(true);
        await(provider.loadNotifications());
        QCOMPARE(provider.notifications().size(), 1);
        QVERIFY(!provider.isLoading());
    }
};

// A push goes out at most once: a sender keeps its claims while it works and
// checks each is still its own; a push that got no answer is sent again only
// under its idempotency key, and after a day is left to a person.
class PushAtMostOnceTest : public QObject {
    Q_OBJECT

    AppConfig m_savedConfig;
    // The due dates and clock jumps in this suite are counted from this instant.
    const QDateTime m_start{QDate(2025, 6, 15), QTime(9, 0)};

    // Uses the id as the title as well, so a test can tell from a request's body which row was
    // pushed.
    static void addDue(testsupport::LocalFixture& fx, const QString& id, const QDateTime& at) {
        fx.insertRow("notifications", {{"id", id},
                                       {"title", id},
                                       {"message", "m"},
                                       {"target_group", "all"},
                                       {"send_date", Format::isoUtcTimestamp(at)},
                                       {"is_sent", false}});
    }

private Q_SLOTS:
    void init() {
        m_savedConfig = AppConfig::current();
        // 300 milliseconds, so that a push without an answer is given up quickly. Tests that hold
        // the answer on purpose must raise this again.
        NotificationService::setPushTimeout(300);
    }
    // Both settings are static and would carry over into later suites. The renewal interval is
    // reset here too, because one test shortens it.
    void cleanup() {
        AppConfig::setCurrent(m_savedConfig);
        NotificationService::setPushTimeout(30 * 1000);
        NotificationService::setClaimRenewalInterval(60 * 1000);
    }

    // Three ways to lose the answer: a timeout, a dropped connection, and a gateway's error page.
    // In none of them can the sender know whether the push service took the request.
    void unansweredPushIsSentAgainOnlyUnderItsKeyThenLeftToAPerson_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("no answer") << "no answer";
        QTest::newRow("connection closed after the request") << "closed";
        QTest::newRow("a gateway's 502 page") << "502";
    }
    void unansweredPushIsSentAgainOnlyUnderItsKeyThenLeftToAPerson() {
        QFETCH(QString, failure);
        testsupport::LocalFixture fx(m_start);
        addAccount(fx, "m1", "p1");
        addDue(fx, "n1", m_start.addSecs(-60));
        // Both servers exist in each case, but the configuration points at just one of them, so
        // the other collects nothing.
        HttpTestServer push;
        ClosingServer closing;
        if (failure == "no answer")
            push.hold();
        else if (failure == "502")
            push.setDefaultResponse({502, "<html><body>Bad Gateway</body></html>", "text/html"});
        useHost(failure == "closed" ? closing.url() : push.url());
        // Adds up the bodies from both servers at each call, so the checks below are the same for
        // the three cases.
        auto bodies = [&] {
            QList<QByteArray> list = closing.bodies;
            for (const auto& r : push.requests())
                list << r.body;
            return list;
        };
        NotificationService service(fx.backend());

        // An unknown outcome is neither sent nor failed: the report counts it on its own and the
        // run is not all done. The row also stops being a scheduled one.
        const NotificationRunReport first = await(service.runDueNotifications());
        QCOMPARE(first.unknown, 1);
        QVERIFY(!first.allDone());
        AppNotification n = storedNotification(fx, "n1");
        QVERIFY(!n.isSent);
        QVERIFY(n.isOutcomeUnknown());
        QVERIFY(!n.isScheduled());

        // The next run sends it again under the same key: the push service then
        // answers with the first request's result and pushes nothing twice.
        // (The network layer may itself send a request again once when the
        // connection drops: the key covers that too.)
        fx.setNow(m_start.addSecs(300));
        QCOMPARE(await(service.runDueNotifications()).unknown, 1);
        const qsizetype sent = bodies().size();
        // A lower bound, because the network layer may add a repeat of its own. The exact number
        // is kept to show later that nothing more went out.
        QVERIFY(sent >= 2);
        for (const QByteArray& body : bodies())
            QCOMPARE(keyOf(body), NotificationService::idempotencyKey("n1"));

        // After a day without an answer nothing goes out by itself.
        fx.setNow(m_start.addSecs(25 * 3600));
        // 25 hours after the start the one-day limit has passed. The row is no longer claimed, and
        // a run that finds nothing else to do reports itself all done.
        const NotificationRunReport later = await(service.runDueNotifications());
        QCOMPARE(later.claimed, 0);
        QVERIFY(later.allDone());
        QCOMPARE(bodies().size(), sent);
        NotificationsProvider provider(fx.backend());
        await(provider.loadNotifications());
        // The row must show up among the unknown ones and in neither of the other lists, or nobody
        // would see that it needs a decision.
        QCOMPARE(provider.unknownNotifications().size(), 1);
        QVERIFY(provider.scheduledNotifications().isEmpty());
        QVERIFY(provider.sentNotifications().isEmpty());
    }

    // The two ways out of an unknown outcome: u1 is pushed again, u2 is only recorded as sent.
    void aPersonSendsAgainOrRecordsAnUnansweredPush() {
        testsupport::LocalFixture fx(m_start);
        addAccount(fx, "m1", "p1");
        // Unknown since 1 June, two weeks before the clock's date, so these rows are far past the
        // point where a run would retry them.
        for (const QString id : {"u1", "u2"})
            fx.insertRow("notifications", {{"id", id},
                                           {"title", id},
                                           {"message", "m"},
                                           {"target_group", "all"},
                                           {"is_sent", false},
                                           {"unknown_since", "2025-06-01T08:00:00.000Z"}});
        HttpTestServer push;
        useHost(push.url());
        NotificationsProvider provider(fx.backend());
        await(provider.loadNotifications());
        QCOMPARE(provider.unknownNotifications().size(), 2);

        QCOMPARE(await(provider.resendNotification("u1")), PushOutcome::delivered);
        QCOMPARE(push.requestCount(), 1);
        // A push repeated by hand carries the same key as the automatic ones, so the push service
        // can still recognise a message it has already taken.
        QCOMPARE(keyOf(push.requests().first().body), NotificationService::idempotencyKey("u1"));
        QVERIFY(await(provider.markNotificationSent("u2")));
        // The count stays at 1: marking u2 as sent writes to the database and pushes nothing.
        QCOMPARE(push.requestCount(), 1);
        QVERIFY(storedNotification(fx, "u1").isSent);
        QVERIFY(storedNotification(fx, "u2").isSent);
        // The test does not load again, so the provider has to bring its own lists up to date
        // after both actions.
        QVERIFY(provider.unknownNotifications().isEmpty());
        QCOMPARE(provider.sentNotifications().size(), 2);
    }

    // Past the claim's lifetime while the push service holds the first answer:
    // the sender has renewed its claims, so another sender takes nothing.
    void aSlowPushServiceDoesNotLoseTheClaims() {
        testsupport::LocalFixture fx(m_start);
        addAccount(fx, "m1", "p1");
        addDue(fx, "a", m_start.addSecs(-120));
        addDue(fx, "b", m_start.addSecs(-60));
        // Raised above the 300 milliseconds from init, or the held answer would be taken for a
        // missing one and end the push.
        NotificationService::setPushTimeout(30 * 1000);
        // Renewal runs on real time while claims are dated by the fixture's clock. With 20
        // milliseconds between renewals, one soon follows the clock jump below.
        NotificationService::setClaimRenewalInterval(20);
        HttpTestServer push;
        useHost(push.url());
        push.hold();
        NotificationService service(fx.backend());
        auto run = service.runDueNotifications();
        QVERIFY(testsupport::waitUntil([&] { return push.pendingCount() == 1; }));

        // 310 seconds is more than a claim lasts, so without renewal both rows would now be free
        // for others.
        fx.setNow(m_start.addSecs(310));
        const QString now = Format::isoUtcTimestamp(Clock::now());
        // Waits until both rows carry the new time: the one being pushed and also the one still
        // waiting its turn. Asking for a claim sooner could find an outdated one.
        QVERIFY(testsupport::waitUntil([&] {
            const auto rows = fx.rows("notifications");
            return std::all_of(rows.begin(), rows.end(),
                               [&](const QJsonObject& r) { return r.value("claimed_at").toString() == now; });
        }));
        // Another process's run, as a five-minute timer starts it.
        QCOMPARE(await(fx.backend().rpc("claim_due_notifications", {{"p_token", "other"}})).toArray().size(),
                 0);

        push.release();
        const NotificationRunReport report = await(std::move(run));
        QCOMPARE(report.sent, 2);
        QVERIFY(report.allDone());
        // One request for each of the two rows, so the long wait led to no repeat.
        QCOMPARE(push.requestCount(), 2);
    }

    // A row taken by another sender meanwhile is not pushed by this one.
    void eachPushChecksTheClaimIsStillItsOwn() {
        testsupport::LocalFixture fx(m_start);
        addAccount(fx, "m1", "p1");
        addDue(fx, "a", m_start.addSecs(-120));
        addDue(fx, "b", m_start.addSecs(-60));
        // As above, the held answer must not run into the short timeout from init.
        NotificationService::setPushTimeout(30 * 1000);
        HttpTestServer push;
        useHost(push.url());
        push.hold();
        NotificationService service(fx.backend());
        auto run = service.runDueNotifications();
        // The run is now waiting on row a, which is dated a minute earlier, and has yet to push
        // row b.
        QVERIFY(testsupport::waitUntil([&] { return push.pendingCount() == 1; }));
        // Writes another token straight into the row, as a second sender's claim would, without
        // telling the running service.
        await(fx.backend().from("notifications").eq("id", "b").update({{"claim_token", "other"}}));
        push.release();
        const NotificationRunReport report = await(std::move(run));
        QCOMPARE(push.requestCount(), 1);
        QVERIFY(push.requests().first().body.contains("\"a\""));
        QCOMPARE(report.sent, 1);
        // The other sender's claim must stay untouched. Finishing or releasing b from here would
        // take the row away from its new holder.
        QCOMPARE(fx.rows("notifications", "id", "b").first().value("claim_token").toString(),
                 QStringLiteral("other"));
    }

    // Finishing a message or reading its targets needs the claim's token.
    void onlyTheHolderFinishesOrReadsTargets() {
        // Works on the database functions directly, without a NotificationService, so the rules
        // hold for whichever client calls them.
        testsupport::LocalFixture fx(m_start);
        addAccount(fx, "m1", "p1");
        addDue(fx, "a", m_start.addSecs(-60));
        QCOMPARE(await(fx.backend().rpc("claim_due_notifications", {{"p_token", "mine"}})).toArray().size(),
                 1);
        // A wrong token makes finish_notification answer false for each of the four outcomes. The
        // loop covers them all because a check missing from one branch would let a stranger change
        // the row.
        for (const QString outcome : {"sent", "failed", "release", "unknown"})
            QVERIFY(!await(fx.backend().rpc("finish_notification",
                                            {{"p_id", "a"}, {"p_token", "not-mine"}, {"p_outcome", outcome}}))
                         .toBool());
        // Reading the targets with a wrong token is an error and not an empty list, which a sender
        // would take to mean that there is nobody to push to.
        QVERIFY(testsupport::awaitError(
                    fx.backend().rpc("notification_targets", {{"p_id", "a"}, {"p_token", "not-mine"}}))
                    .has_value());
        const QJsonObject targets =
            await(fx.backend().rpc("notification_targets", {{"p_id", "a"}, {"p_token", "mine"}})).toObject();
        QCOMPARE(targets.value("player_ids").toArray(), QJsonArray{"p1"});
        // After the four refused attempts the row is as the claim left it: "release" has not
        // cleared the token, "sent" has not set the flag and "failed" has stored no reason.
        const QJsonObject row = fx.rows("notifications").first();
        QCOMPARE(row.value("claim_token").toString(), QStringLiteral("mine"));
        QVERIFY(!row.value("is_sent").toBool());
        QVERIFY(row.value("failed_reason").isNull());
    }
};

ORIBEL_TEST(PushDeliveryTest)
ORIBEL_TEST(NotificationTargetsTest)
ORIBEL_TEST(ScheduledNotificationsTest)
ORIBEL_TEST(NotificationsProviderTest)
ORIBEL_TEST(PushAtMostOnceTest)
#include "notifications_test.moc"
