/*
 * Checks what is particular to LocalBackend: the file and its permissions, added columns, sessions
 * on disk, password hashes, typed values, error codes, stored files, transactions and live feeds.
 * Most tests build a backend on a temporary file or take one from LocalFixture, run a task to its
 * end with await, and turn an expected failure into a value with errorOf. Some look at the file
 * through plain SQLite, so that the backend does not vouch for itself. The hash cost and the clock
 * are global, and cleanup resets both after each test.
 */
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_registry.h"

#include "backend/local/local_backend.h"
#include "services/supabase_service.h"
#include "utils/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <sqlite3.h>

using testsupport::await;

namespace {

// Runs the task to its end and gives back the BackendError it threw, or nullopt if it succeeded.
// Exceptions of other types pass through and fail the test.
std::optional<BackendError> errorOf(QCoro::Task<void> task) {
    try {
        await(std::move(task));
    } catch (const BackendError& e) {
        return e;
    }
    return std::nullopt;
}

// The same for tasks that return a value. The value is dropped, since callers only ask whether and
// how the task failed.
template <typename T> std::optional<BackendError> errorOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const BackendError& e) {
        return e;
    }
    return std::nullopt;
}

// Mode 0600 on Unix: nobody but the owner can read the members' data.
const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QFileDevice::Permissions permissionsOf(const QString& path) {
    // Qt adds the "user" bits mirroring the owner's; compare the owner/group/other ones.
    return QFileInfo(path).permissions() &
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

// Reads one text value straight from the file, past the backend.
QStringList rawColumn(const QString& file, const QString& sql) {
    // The connection is read-only, so a check can neither create nor change the file. If opening
    // or preparing fails, the list stays empty and the caller's comparison fails.
    sqlite3* db = nullptr;
    QStringList out;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                out << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
            sqlite3_finalize(stmt);
        }
    }
    // SQLite may hand out a handle even when opening fails, so it is closed on both paths. Closing
    // a null handle does nothing.
    sqlite3_close(db);
    return out;
}

QJsonObject meta(const QString& name, const QString& role) {
    return {{"full_name", name}, {"role", role}};
}

} // namespace

// QtTest calls init before and cleanup after every test and every data row, so no test depends on
// the order in which they run.
class LocalBackendTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A low iteration count makes each sign-up cheap. The setting is static and applies to
    // backends created later in the test.
    void init() { LocalBackend::setPasswordHashIterations(1000); }
    // Runs even when a check has failed and left the test early, so a fixed clock or a low hash
    // cost does not leak into the next test.
    void cleanup() {
        LocalBackend::setPasswordHashIterations(LocalBackend::kDefaultPasswordHashIterations);
        Clock::reset();
    }

    void fileDatabaseIsPrivateAndMadeWithItsFolder() {
        QTemporaryDir dir;
        // QTemporaryDir makes only its own folder. Both "nested" and "folder" are missing, so the
        // backend has to create them before SQLite can open the file.
        const QString file = dir.filePath("nested/folder/oribel.db");
        {
            // The inner scope closes the database before its file is examined and opened again.
            LocalBackend b(file);
            await(b.from("members").insert({{"id", "1"}, {"full_name", "Ali"}}));
        }
        QVERIFY(QFile::exists(file));
        QCOMPARE(permissionsOf(file), kOwnerOnly);
        // A file its owner opened to others keeps the permissions they gave it.
        QFile::setPermissions(file, kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        LocalBackend reopened(file);
        QCOMPARE(permissionsOf(file), kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QCOMPARE(await(reopened.from("members").select().rows()).size(), 1);
        // WAL mode is recorded in the database file itself, so a separate connection sees it too.
        QCOMPARE(rawColumn(file, "PRAGMA journal_mode"), QStringList{"wal"});
        // Commits wait for the disk, so a recorded payment survives a power cut.
        QCOMPARE(reopened.synchronousLevel(), 2);
    }

    // Builds a file with the current tables, takes two columns away through plain SQLite and
    // expects the next start to add them again.
    void fileOfAnOlderVersionGainsTheNewColumns() {
        QTemporaryDir dir;
        const QString file = dir.filePath("old.db");
        {
            // This instance must be closed before the tables are altered behind its back, so that
            // no open connection holds the old schema.
            LocalBackend b(file);
            await(b.from("members").insert({{"id", "1"}, {"full_name", "Ali"}}));
        }
        sqlite3* db = nullptr;
        QCOMPARE(sqlite3_open(file.toUtf8().constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "ALTER TABLE members DROP COLUMN updated_at", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "ALTER TABLE notifications DROP COLUMN is_sent", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);

        // The constructor has to bring the columns back. Without that, the update below would name
        // a column that is not in the table.
        LocalBackend reopened(file);
        await(reopened.from("members").eq("id", "1").update({{"updated_at", "2025-01-01T00:00:00"}}));
        const auto row = await(reopened.from("members").eq("id", "1").single());
        QCOMPARE(row.value("full_name").toString(), QStringLiteral("Ali"));
        QCOMPARE(row.value("updated_at").toString(), QStringLiteral("2025-01-01T00:00:00"));
        // An added column with a default gives it to the rows already there.
        await(reopened.from("notifications")
                  .insert({{"id", "n1"}, {"title", "t"}, {"message", "m"}, {"target_group", "all"}}));
        // The insert left is_sent out, so the value comes from the default of the added column,
        // and it is read back as a bool rather than a number.
        QCOMPARE(await(reopened.from("notifications").eq("id", "n1").single()).value("is_sent").toBool(),
                 false);
    }

    void sessionIsRestoredByANewInstance() {
        QTemporaryDir dir;
        const QString file = dir.filePath("oribel.db");
        QString userId;
        {
            // The backend is destroyed without a sign-out, as when the program is closed. The
            // session file therefore stays behind for the next instance.
            LocalBackend b(file);
            userId = await(b.signUp("ali@example.com", "secret123", meta("Ali", "admin")))->id;
            QVERIFY(QFile::exists(b.sessionFile()));
            QCOMPARE(b.sessionFile(), file + ".session");
            // The file holds a token that restores the session, so it gets the same owner-only
            // mode as the database.
            QCOMPARE(permissionsOf(b.sessionFile()), kOwnerOnly);
            // The raw bytes are searched rather than the parsed JSON, so the password would be
            // found under any key. The QFile closes when the lambda returns.
            const QByteArray content = [&] {
                QFile f(b.sessionFile());
                f.open(QIODevice::ReadOnly);
                return f.readAll();
            }();
            QVERIFY(!content.contains("secret123"));
        }
        // No sign-in happens here: the user, the metadata and the expiry must all come from what
        // the first instance left on disk.
        LocalBackend restored(file);
        QVERIFY(restored.currentUser());
        QCOMPARE(restored.currentUser()->id, userId);
        QCOMPARE(restored.currentUser()->userMetadata.value("full_name").toString(), QStringLiteral("Ali"));
        QVERIFY(!restored.isSessionExpired());
        // The restored state reaches a new listener.
        std::optional<std::optional<AuthSession>> state;
        // The outer optional tells whether the listener was called at all, the inner one whether
        // somebody is signed in. With a single optional, "not called yet" and "signed out" would
        // look alike.
        auto listener = restored.onAuthStateChange([&](const std::optional<AuthSession>& s) { state = s; });
        QVERIFY(testsupport::waitUntil([&] { return state.has_value(); }));
        QVERIFY(state->has_value());

        // Signing out must remove the file as well. If it stayed, the next instance would sign the
        // user in again.
        await(restored.signOut());
        QVERIFY(!QFile::exists(restored.sessionFile()));
        LocalBackend afterSignOut(file);
        QVERIFY(!afterSignOut.currentUser());
    }

    // Each row replaces one field of a genuine session file and leaves the others as they were, so
    // every field has to be checked by itself.
    void forgedOrStaleSessionFileIsRejected_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::newRow("wrong token") << "refresh_token"
                                     << "forged-token";
        QTest::newRow("other user") << "user_id"
                                    << "someone-else";
        QTest::newRow("unknown session") << "session_id"
                                         << "00000000-0000-0000-0000-000000000000";
    }
    void forgedOrStaleSessionFileIsRejected() {
        QFETCH(QString, field);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString file = dir.filePath("oribel.db");
        QString sessionFile;
        {
            // Creates a real account and session, then closes the backend so that the file can be
            // edited before the next start.
            LocalBackend b(file);
            await(b.signUp("ali@example.com", "secret123", meta("Ali", "admin")));
            sessionFile = b.sessionFile();
        }
        QFile f(sessionFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QJsonObject content = QJsonDocument::fromJson(f.readAll()).object();
        f.close();
        // insert replaces the value of an existing key. In the "other user" row, for example, the
        // token and the session id still match the database and only the user id is wrong.
        content.insert(field, value);
        // Truncate drops the old content first. Otherwise the end of a longer old file could
        // remain behind the new JSON and make it unreadable.
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(content).toJson());
        f.close();

        // A rejected file is also deleted, so it is not tried again at each start.
        LocalBackend b(file);
        QVERIFY(!b.currentUser());
        QVERIFY(!QFile::exists(sessionFile));
    }

    void expiredSessionIsRefreshedAtStartUp() {
        QTemporaryDir dir;
        const QString file = dir.filePath("oribel.db");
        // With a fixed clock the session's age is exactly what advance adds, however long the test
        // takes to run.
        Clock::setFixed(QDateTime(QDate(2025, 6, 15), QTime(12, 0)));
        {
            LocalBackend b(file);
            await(b.signUp("ali@example.com", "secret123", meta("Ali", "admin")));
        }
        // Two hours in milliseconds, 7,200,000, which is longer than a session lasts.
        Clock::advance(2 * 3600 * 1000);
        auto b = std::make_shared<LocalBackend>(file);
        // An expired session still restores the user. Only the refresh below makes it current
        // again, so the person need not type the password.
        QVERIFY(b->currentUser());
        QVERIFY(b->isSessionExpired());
        // The refresh works on the client held by the service, so the backend is installed for
        // this one call and taken out again before the checks.
        SupabaseService::setClient(b);
        await(SupabaseService::_refreshSessionIfNeeded());
        SupabaseService::setClient(nullptr);
        QVERIFY(!b->isSessionExpired());
        // expiresAt is in seconds and the clock in milliseconds, hence the division. The new
        // session must last more than 3000 seconds from the advanced time, not from the original
        // noon.
        QVERIFY(b->currentSession()->expiresAt > Clock::currentMSecsSinceEpoch() / 1000 + 3000);
    }

    // Without a file there is nowhere to restore from: the session lives in the object only, and
    // the path of the session file is empty.
    void inMemoryDatabaseKeepsNoSessionFile() {
        LocalBackend b(":memory:");
        QVERIFY(b.isInMemory());
        QVERIFY(b.sessionFile().isEmpty());
        await(b.signUp("ali@example.com", "secret123", meta("Ali", "admin")));
        QVERIFY(b.currentUser());
        // Each ":memory:" backend has a database of its own, so the second one sees neither the
        // user nor the session of the first.
        LocalBackend other(":memory:");
        QVERIFY(!other.currentUser());
        QVERIFY(await(other.from("users").select().rows()).isEmpty());
    }

    void passwordsAreSaltedAndStretched() {
        // Undoes the low count set by init, because this test checks the cost that is used outside
        // the tests.
        LocalBackend::setPasswordHashIterations(LocalBackend::kDefaultPasswordHashIterations);
        QVERIFY(LocalBackend::kDefaultPasswordHashIterations >= 100000);
        QTemporaryDir dir;
        const QString file = dir.filePath("oribel.db");
        {
            LocalBackend b(file);
            // Both accounts get the same password on purpose, so that equal hashes would reveal a
            // missing or shared salt.
            b.adminCreateUser("a@example.com", "same-password", meta("A", "admin"));
            b.adminCreateUser("b@example.com", "same-password", meta("B", "viewer"));
            // The authentication tables are not reachable through queries.
            QCOMPARE(errorOf(b.from("auth_users").select().rows())->code(), QStringLiteral("42P01"));
            QCOMPARE(errorOf(b.from("auth_sessions").select().rows())->code(), QStringLiteral("42P01"));
        }
        // The hashes are read past the backend, which refuses to query this table. Sorting by
        // email fixes the order of the two rows.
        const QStringList hashes = rawColumn(file, "SELECT password_hash FROM auth_users ORDER BY email");
        QCOMPARE(hashes.size(), 2);
        QVERIFY(hashes[0] != hashes[1]);
        for (const QString& h : hashes) {
            QVERIFY(!h.contains("same-password"));
            // A stored hash has four parts separated by '$'. The first names the scheme, the
            // second gives the iteration count, and the third decodes from Base64 to 16 bytes.
            const QStringList parts = h.split('$');
            QCOMPARE(parts.size(), 4);
            QCOMPARE(parts[0], QStringLiteral("pbkdf2-sha256"));
            QVERIFY(parts[1].toInt() >= 100000);
            QCOMPARE(QByteArray::fromBase64(parts[2].toLatin1()).size(), 16);
        }
        // Shows that rawColumn really reads this table and that both accounts were stored.
        QCOMPARE(rawColumn(file, "SELECT email FROM auth_users ORDER BY email"),
                 (QStringList{"a@example.com", "b@example.com"}));
    }

    void adminCreateUserHonoursRoleAndKeepsSession() {
        testsupport::LocalFixture fx;
        const AuthUser viewer = fx.signInAs("viewer");
        // Creating an account for someone else must not switch the session: the viewer is still
        // the current user afterwards.
        const QString id = fx.createUser("boss@example.com", "secret123", "Boss", "admin");
        QCOMPARE(fx.backend().currentUser()->id, viewer.id);
        QCOMPARE(fx.rows("users", "id", id).first().value("role").toString(), QStringLiteral("admin"));
        // A signed-in viewer who signs someone up cannot hand out a role.
        const auto made = await(fx.backend().signUp("x@example.com", "secret123", meta("X", "admin")));
        // The metadata asked for "admin", yet the profile row says "viewer". Taking the role from
        // the metadata would let any user make administrators.
        QCOMPARE(fx.rows("users", "id", made->id).first().value("role").toString(), QStringLiteral("viewer"));
    }

    // A null in "stored" marks input that must be refused. Text is converted only if it fits the
    // column exactly: "2024" becomes 2024, while 2024.5 is not rounded for an integer column and 1
    // is not taken for true.
    void typedValuesAndBadInput_data() {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("integer from text") << "year" << QJsonValue("2024") << QJsonValue(2024);
        QTest::newRow("bool from text") << "used_balance" << QJsonValue("true") << QJsonValue(true);
        QTest::newRow("real from text") << "amount" << QJsonValue("12.5") << QJsonValue(12.5);
        QTest::newRow("text from number") << "member_name" << QJsonValue(42) << QJsonValue("42");
        QTest::newRow("integer from fraction") << "year" << QJsonValue(2024.5) << QJsonValue();
        QTest::newRow("real from words") << "amount" << QJsonValue("abc") << QJsonValue();
        QTest::newRow("real from empty text") << "amount" << QJsonValue("") << QJsonValue();
        QTest::newRow("bool from number") << "used_balance" << QJsonValue(1) << QJsonValue();
    }
    void typedValuesAndBadInput() {
        QFETCH(QString, column);
        QFETCH(QJsonValue, value);
        QFETCH(QJsonValue, stored);
        testsupport::LocalFixture fx;
        // A row that is valid as it stands, so a refusal can only come from the one value replaced
        // below.
        QJsonObject row{{"id", "p"},  {"member_id", "m"},       {"amount", 1.0},        {"year", 2025},
                        {"month", 6}, {"payment_type", "full"}, {"used_balance", false}};
        // Replaces the column if it is in the row and adds it otherwise. "year" changes from 2025
        // to the tested value, while "member_name" is new.
        row.insert(column, value);
        const auto error = errorOf(fx.backend().from("payments").insert(row));
        if (stored.isNull()) {
            QVERIFY(error);
            // 22P02 is PostgreSQL's code for text that does not fit the type. The local backend
            // reports the same code, so callers can handle errors in one way.
            QCOMPARE(error->code(), QStringLiteral("22P02"));
            QVERIFY(fx.rows("payments").isEmpty());
            return;
        }
        QVERIFY(!error);
        // QJsonValue compares the type along with the content, so the number 42 would not pass for
        // the text "42".
        QCOMPARE(fx.rows("payments").first().value(column), stored);
    }

    // A remove or update with no filter would hit the whole table, so both fail with 21000. The
    // two checks after them cover an unknown column in a write and an embedded table in a select,
    // each with its own PostgREST code.
    void writesWithoutFiltersAreRefused() {
        testsupport::LocalFixture fx;
        fx.insertRow("members", {{"id", "1"}, {"full_name", "Ali"}});
        QCOMPARE(errorOf(fx.backend().from("members").remove())->code(), QStringLiteral("21000"));
        QCOMPARE(errorOf(fx.backend().from("members").update({{"balance", 1.0}}))->code(),
                 QStringLiteral("21000"));
        QCOMPARE(errorOf(fx.backend().from("members").insert({{"id", "2"}, {"nickname", "x"}}))->code(),
                 QStringLiteral("PGRST204"));
        QCOMPARE(errorOf(fx.backend().from("members").select("*, payments(amount)").rows())->code(),
                 QStringLiteral("PGRST200"));
        // Still one row: the remove deleted nothing and the refused insert left nothing behind.
        QCOMPARE(fx.rows("members").size(), 1);
    }

    void createdAtFollowsTheFixedClock() {
        // The fixture fixes the clock at this time, so the default of created_at can be compared
        // to the millisecond.
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 3, 20), QTime(9, 30)));
        const auto row = fx.insertRow("members", {{"id", "1"}, {"full_name", "Ali"}});
        QCOMPARE(row.value("created_at").toString(), QStringLiteral("2025-03-20T09:30:00.000"));
        // The insert gave no balance, so zero is the default of the column.
        QCOMPARE(row.value("balance").toDouble(), 0.0);
        // A value given by the caller is kept.
        QCOMPARE(fx.insertRow("members", {{"id", "2"}, {"created_at", "2024-01-01T00:00:00.000"}})
                     .value("created_at")
                     .toString(),
                 QStringLiteral("2024-01-01T00:00:00.000"));
    }

    void storageWritesFilesAndGivesFileUrls() {
        testsupport::LocalFixture fx;
        LocalBackend& b = fx.backend();
        // The length is given because the bytes contain a zero, where a plain C string would end.
        // Twelve characters of text and two binary bytes make 14.
        const QByteArray bytes("image bytes \x00\x01", 14);
        await(b.upload("users/user_42_1.jpg", bytes, "image/jpeg"));
        const QString stored = b.dataFolder() + "/storage/assets/users/user_42_1.jpg";
        QFile f(stored);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), bytes);
        const QUrl url(b.publicUrl("users/user_42_1.jpg"));
        QCOMPARE(url.scheme(), QStringLiteral("file"));
        // Canonical paths are compared because the temporary folder may be reached through a
        // symbolic link, which gives one file two spellings.
        QCOMPARE(QFileInfo(url.toLocalFile()).canonicalFilePath(), QFileInfo(stored).canonicalFilePath());
        // A second upload to the same path is refused instead of overwriting the first.
        const auto duplicate = errorOf(b.upload("users/user_42_1.jpg", "other", "image/jpeg"));
        QCOMPARE(duplicate->code(), QStringLiteral("409"));
        // The file was read to its end above, so the position goes back to the start before its
        // content is compared again.
        f.seek(0);
        QCOMPARE(f.readAll(), bytes);
        // Two steps up from storage/assets is the data folder itself, so the file would land at
        // "outside.png" there. The next check looks in exactly that place.
        QVERIFY(errorOf(b.upload("../../outside.png", "x", "image/png")));
        QVERIFY(!QFile::exists(QDir(b.dataFolder()).filePath("outside.png")));
    }

    // On a database file, reads of many rows run on the worker's connection: the
    // call returns before the rows arrive, and they arrive as a direct read gives
    // them. Inside a transaction they stay on the window's connection and see its
    // uncommitted rows; SQL errors reach the caller.
    void readsOfManyRowsRunOnTheWorker() {
        QTemporaryDir dir;
        LocalBackend b(dir.filePath("oribel.db"));
        // The ids run from 1000 to 1049. All have four digits, so sorting them as text gives the
        // same order as sorting by number.
        for (int i = 0; i < 50; ++i)
            await(b.from("members").insert(QJsonObject{{"id", QString::number(1000 + i)},
                                                       {"full_name", QStringLiteral("Member %1").arg(i)}}));
        // The request names no direction but is compared with orderDesc reads below, so descending
        // order is the default.
        QueryRequest req;
        req.table = "members";
        req.columns = QStringList{"id", "full_name"};
        req.orderColumn = "id";
        const RowSet direct = b.selectRowsNow(req);
        QCOMPARE(direct.size(), 50);

        bool done = false;
        RowSet aside;
        // The lambda has a name because a coroutine uses the captures of its closure after each
        // suspension. A temporary closure would be gone by then.
        const auto reader = [&]() -> QCoro::Task<void> {
            aside = co_await b.from("members").select("id, full_name").orderDesc("id").rowSet();
            done = true;
        };
        auto read = reader();
        QVERIFY(!done); // the window's thread goes on meanwhile
        QVERIFY(testsupport::waitUntil([&] { return done; }));
        QCOMPARE(aside.columns(), direct.columns());
        QCOMPARE(aside.size(), direct.size());
        // Compares cell by cell, so a difference in type or order between the two connections
        // shows up, not only a different number of rows.
        for (qsizetype r = 0; r < direct.size(); ++r)
            for (int c = 0; c < direct.columnCount(); ++c)
                QCOMPARE(aside.value(r, c), direct.value(r, c));
        // Plain selects go the same way and give the same objects.
        bool objectsDone = false;
        QList<QJsonObject> objects;
        const auto objectReader = [&]() -> QCoro::Task<void> {
            objects = co_await b.from("members").select("id, full_name").orderDesc("id").rows();
            objectsDone = true;
        };
        auto objectRead = objectReader();
        QVERIFY(!objectsDone);
        QVERIFY(testsupport::waitUntil([&] { return objectsDone; }));
        QCOMPARE(objects.size(), 50);
        // Descending order puts the last insert first: i = 49 gave the id 1049.
        QCOMPARE(objects.first(), (QJsonObject{{"id", "1049"}, {"full_name", "Member 49"}}));

        // eachRow must respect order and limit too: three rows, counted down from 1049.
        QStringList visited;
        await(b.from("members").select("id").orderDesc("id").limit(3).eachRow(
            [&](const RowCursor& row) { visited << row.text(0); }));
        QCOMPARE(visited, (QStringList{"1049", "1048", "1047"}));

        // Starts at -1 so that a body that never ran differs from a read that found no rows.
        qsizetype seenInside = -1;
        const auto undone = errorOf(b.atomically(
            [&b, &seenInside]() -> QCoro::Task<void> {
                QJsonObject inside;
                inside.insert("id", "2000");
                inside.insert("full_name", "Inside");
                co_await b.from("members").insert(inside);
                // The new row is not committed yet, so only the connection that wrote it can see
                // it. On the worker's connection this read would find nothing.
                const RowSet rows = co_await b.from("members").select("id").eq("id", "2000").rowSet();
                seenInside = rows.size();
                // An exception that leaves the body rolls the transaction back and then reaches
                // the caller, where errorOf catches it.
                throw BackendError(QString::fromLatin1("undo"));
            },
            {}));
        QVERIFY(undone);
        QCOMPARE(seenInside, 1);
        // After the rollback the same read finds no row, so the insert was really undone.
        QCOMPARE(await(b.from("members").select("id").eq("id", "2000").rowSet()).size(), 0);

        const auto badColumn = errorOf(b.from("members").select("nope").rowSet());
        QVERIFY(badColumn);
    }

    // A backend closed while the worker reads for it: the reader gets an error
    // (no crash, nothing touched of the closed backend).
    void closingWhileTheWorkerReads() {
        QTemporaryDir dir;
        // Held by a pointer so that the backend can be destroyed while the read is still pending.
        auto b = std::make_unique<LocalBackend>(dir.filePath("oribel.db"));
        await(b->from("members").insert(QJsonObject{{"id", "1"}, {"full_name", "Ali"}}));
        std::optional<QString> error;
        bool done = false;
        // done is set on both paths. If the read succeeded, the wait would end as well, and the
        // check on error would tell the two apart.
        const auto reader = [&]() -> QCoro::Task<void> {
            try {
                co_await b->from("members").select().rows();
            } catch (const BackendError& e) {
                error = e.message();
            }
            done = true;
        };
        auto read = reader();
        // The read has been started but its rows are not delivered. The coroutine still has to be
        // resumed, or its caller would wait for ever.
        b.reset();
        QVERIFY(testsupport::waitUntil([&] { return done; }));
        QVERIFY(error.has_value());
    }

    void feedsHearOfATransactionOnlyAfterCommit() {
        testsupport::LocalFixture fx;
        LocalBackend& b = fx.backend();
        QList<QList<QJsonObject>> emissions;
        StreamRequest req;
        req.table = "payments";
        // The feed lasts as long as the returned handle is held, so it is kept in a variable
        // although nothing reads it.
        auto sub = b.stream(req, [&](const QList<QJsonObject>& rows) { emissions << rows; });
        // The first emission gives the present state, an empty table. Waiting for it keeps it
        // apart from what the writes cause.
        QVERIFY(testsupport::waitUntil([&] { return emissions.size() == 1; }));

        const QJsonObject p{{"id", "p"},    {"member_id", "m"}, {"amount", 1.0},
                            {"year", 2025}, {"month", 6},       {"payment_type", "full"}};
        // A failed transaction: nothing stored, and no emission with the rolled-back row.
        const auto failed = errorOf(b.atomically(
            [&b, p]() -> QCoro::Task<void> {
                // The feed learns of this write while the transaction is open and must hold it
                // back until the outcome is known.
                co_await b.from("payments").insert(p);
                // As if a step waited: queued feed work runs while the transaction is open.
                QCoreApplication::processEvents();
                throw BackendError(QString::fromLatin1("later step failed"));
            },
            {}));
        QVERIFY(failed);
        // Gives any emission that is still queued a chance to arrive before the check. An extra
        // empty one is allowed, but none may contain the row that was rolled back.
        QCoreApplication::processEvents();
        for (const auto& e : emissions)
            QVERIFY(e.isEmpty());

        // Two writes in one transaction reach the feed once, after commit.
        await(b.atomically(
            [&b, p]() -> QCoro::Task<void> {
                co_await b.from("payments").insert(p);
                // A copy of the first payment under another id, since each row needs its own.
                QJsonObject second = p;
                second.insert("id", "q");
                co_await b.from("payments").insert(second);
            },
            {}));
        // Waits for the state after commit, with both rows present.
        QVERIFY(testsupport::waitUntil([&] { return emissions.last().size() == 2; }));
        // A size of 1 would mean that the feed had read between the two writes.
        for (const auto& e : emissions)
            QVERIFY(e.size() == 0 || e.size() == 2);
    }

    void writesInOneTurnReachAFeedOnce() {
        testsupport::LocalFixture fx;
        LocalBackend& b = fx.backend();
        QList<int> sizes;
        StreamRequest req;
        req.table = "members";
        // Only the number of rows is kept, which is enough to see how many emissions there were
        // and what each one covered.
        auto sub = b.stream(req, [&](const QList<QJsonObject>& rows) { sizes << int(rows.size()); });
        QVERIFY(testsupport::waitUntil([&] { return sizes.size() == 1; }));
        // The three inserts are made without waiting for the feed in between, so their notices
        // should be merged into a single read.
        for (int i = 0; i < 3; ++i)
            fx.insertRow("members", {{"id", QString::number(i)}, {"full_name", "M"}});
        QVERIFY(testsupport::waitUntil([&] { return sizes.size() >= 2; }));
        // Lets a surplus emission arrive, so that the exact comparison below would catch it.
        QCoreApplication::processEvents();
        // 0 is the empty start and 3 is the state after all the inserts. A list such as 0, 1, 2, 3
        // would mean one read per write.
        QCOMPARE(sizes, (QList<int>{0, 3}));
        // A write to another table does not wake the feed.
        fx.insertRow("donations",
                     {{"id", "d"}, {"donor_name", "X"}, {"amount", 5.0}, {"date", "2025-06-01"}});
        fx.insertRow("members", {{"id", "last"}, {"full_name", "M"}});
        QVERIFY(testsupport::waitUntil([&] { return sizes.size() >= 3; }));
        // An emission caused by the donation alone would have repeated the 3.
        QCOMPARE(sizes, (QList<int>{0, 3, 4}));
    }

    // Feeds read again only the rows this connection wrote (or everything after a
    // write by another process); what they deliver must always be what a fresh
    // read gives, with or without a limit.
    // On a database file the feeds read on the worker's connection.
    void feedAlwaysMatchesAFreshRead_data() {
        // A limit of 0 asks for the whole table. Each limit runs in memory and on a file, because
        // the feeds read over different connections there.
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("onFile");
        QTest::newRow("whole table") << 0 << false;
        QTest::newRow("newest three") << 3 << false;
        QTest::newRow("whole table, file") << 0 << true;
        QTest::newRow("newest three, file") << 3 << true;
    }
    void feedAlwaysMatchesAFreshRead() {
        QFETCH(int, limit);
        QFETCH(bool, onFile);
        // Declared before the fixture so that it is destroyed after it: the database closes before
        // its folder is removed.
        QTemporaryDir dir;
        testsupport::LocalFixture fx(QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                                     onFile ? dir.filePath("oribel.db") : QStringLiteral(":memory:"));
        LocalBackend& b = fx.backend();
        // The day is padded to two digits, so day 5 becomes 2025-01-05, and sorting the stored
        // text gives the order of the dates.
        auto payment = [](const QString& id, int day, double amount) {
            return QJsonObject{
                {"id", id},
                {"member_id", "m"},
                {"amount", amount},
                {"year", 2025},
                {"month", 1},
                {"payment_type", "full"},
                {"created_at", QStringLiteral("2025-01-%1T10:00:00.000").arg(day, 2, 10, QChar('0'))}};
        };
        // Id, day and amount are all equal to i, so at first the newest payment is 6 and the
        // oldest is 1.
        for (int i = 1; i <= 6; ++i)
            fx.insertRow("payments", payment(QString::number(i), i, i));
        StreamRequest req;
        req.table = "payments";
        req.orderColumn = "created_at";
        req.limit = limit;
        QList<QList<QJsonObject>> emissions;
        auto sub = b.stream(req, [&](const QList<QJsonObject>& rows) { emissions << rows; });
        QueryRequest fresh;
        fresh.table = "payments";
        fresh.orderColumn = "created_at";
        // A stream takes 0 for "no limit" where a direct query takes -1, so the value is
        // translated.
        fresh.limit = limit > 0 ? limit : -1;
        // Called right after a write: it notes how many emissions there are, waits for one more,
        // and compares the latest with a direct read of the table.
        auto expectFresh = [&] {
            const qsizetype before = emissions.size();
            QVERIFY(testsupport::waitUntil([&] { return emissions.size() > before; }));
            QCOMPARE(emissions.last(), b.executeNow(fresh));
        };
        QVERIFY(testsupport::waitUntil([&] { return !emissions.isEmpty(); }));
        QCOMPARE(emissions.last(), b.executeNow(fresh));

        // Day 20 comes after all the others, so this row goes to the top and pushes one out of the
        // newest three.
        fx.insertRow("payments", payment("newest", 20, 7));
        expectFresh();
        await(b.from("payments").eq("id", "5").update({{"amount", 50.5}})); // same place
        expectFresh();
        // Payment 6 now has the oldest date. With a limit of three it leaves the feed and payment
        // 4 must move in, a row that was not written at all.
        await(b.from("payments").eq("id", "6").update({{"created_at", "2024-12-31T10:00:00.000"}}));
        expectFresh(); // moved to the end
        // The limited feed shows newest, 5 and 4 at this point. Removing 4 has to bring in 3 from
        // beyond the limit.
        await(b.from("payments").eq("id", "4").remove());
        expectFresh();
        const QJsonObject undone{{"amount", 99.0}};
        // The update is rolled back, so payment 3 keeps its amount of 3. Had 99 remained, the
        // removal of amounts from 7 upwards would delete it as well.
        const auto failed = errorOf(b.atomically(
            [&b, undone]() -> QCoro::Task<void> {
                co_await b.from("payments").eq("id", "3").update(undone);
                throw BackendError(QString::fromLatin1("later step failed"));
            },
            {}));
        QVERIFY(failed);
        // With a limit of three this row lies outside the feed's rows, yet an emission is still
        // expected, with the same content as a direct read.
        await(b.from("payments").eq("id", "1").update({{"amount", 10.0}}));
        expectFresh();                                       // the rolled-back row reads as stored
        await(b.from("payments").gte("amount", 7).remove()); // several at once: 1, 5 and newest
        expectFresh();
        QStringList ids;
        for (const auto& row : b.executeNow(fresh))
            ids << row.value("id").toString();
        // What remains are the amounts 3, 2 and 6, all below 7. Payment 6 comes last because of
        // its changed date, not its amount.
        QCOMPARE(ids, (QStringList{"3", "2", "6"}));

        // A feed cancelled before its first rows arrive hears nothing; the others go on.
        int heard = 0;
        // Cancelled by dropping the handle while its first read may already be under way, so the
        // result must be thrown away when it arrives.
        auto cancelled = b.stream(req, [&](const QList<QJsonObject>&) { ++heard; });
        cancelled.reset();
        fx.insertRow("payments", payment("during", 25, 8));
        expectFresh();
        await(b.from("payments").select("id").rows()); // the worker has finished what it had
        QCoreApplication::processEvents();
        QCOMPARE(heard, 0);
    }

    // Names that try to break out of the quoting, add a statement or reach another table. The last
    // one is an ordinary word, but the column exists only in the table of accounts, not in
    // members.
    void hostileIdentifiersAreRejected_data() {
        QTest::addColumn<QString>("column");
        QTest::newRow("quote") << "full_name\" OR 1=1 --";
        QTest::newRow("statement") << "id; DROP TABLE members";
        QTest::newRow("qualified") << "members.id";
        QTest::newRow("internal table column") << "password_hash";
    }
    void hostileIdentifiersAreRejected() {
        QFETCH(QString, column);
        testsupport::LocalFixture fx;
        fx.insertRow("members", {{"id", "1"}, {"full_name", "Ali"}});
        Backend& b = fx.backend();
        // A column name can enter a query through the select list, a filter, the order and the
        // written values, and each of these is tried. 42703 is PostgreSQL's code for an unknown
        // column.
        QCOMPARE(errorOf(b.from("members").select(QStringList{column}).rows())->code(),
                 QStringLiteral("42703"));
        QCOMPARE(errorOf(b.from("members").select().eq(column, "x").rows())->code(), QStringLiteral("42703"));
        QCOMPARE(errorOf(b.from("members").select().orderDesc(column).rows())->code(),
                 QStringLiteral("42703"));
        QVERIFY(errorOf(b.from("members").eq("id", "1").update({{column, "x"}})));
        // The table name goes through a check of its own, with the code for an unknown table.
        QCOMPARE(errorOf(b.from("members\"; DROP TABLE members; --").select().rows())->code(),
                 QStringLiteral("42P01"));
        // The members table still exists and keeps its row, so none of the names ran as SQL.
        QCOMPARE(fx.rows("members").size(), 1);
    }

    void nestedTransactionsRollBackTheirOwnPart() {
        testsupport::LocalFixture fx;
        LocalBackend& b = fx.backend();
        // The inner transaction fails and undoes only its own insert. The outer one goes on and
        // commits what it wrote before.
        await(b.atomically(
            [&b]() -> QCoro::Task<void> {
                const QJsonObject outer{{"id", "outer"}, {"full_name", "Outer"}};
                co_await b.from("members").insert(outer);
                // The inner error is caught here on purpose. If it left the outer body, the whole
                // transaction would be rolled back and "outer" would be lost too.
                try {
                    co_await b.atomically(
                        [&b]() -> QCoro::Task<void> {
                            const QJsonObject inner{{"id", "inner"}, {"full_name", "Inner"}};
                            co_await b.from("members").insert(inner);
                            throw BackendError(QString::fromLatin1("inner failed"));
                        },
                        {});
                } catch (const BackendError&) {
                }
            },
            {}));
        QCOMPARE(fx.rows("members").size(), 1);
        QCOMPARE(fx.rows("members").first().value("id").toString(), QStringLiteral("outer"));
    }

    void fixtureSignsInByRole_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("admin") << "admin";
        QTest::newRow("editor") << "editor";
        QTest::newRow("viewer") << "viewer";
    }
    void fixtureSignsInByRole() {
        QFETCH(QString, role);
        testsupport::LocalFixture fx;
        // The services reach the backend through SupabaseService, so the fixture must have
        // installed its own instance. The cast makes both pointers of the same type.
        QCOMPARE(&SupabaseService::client(), static_cast<Backend*>(&fx.backend()));
        // The date of the fixture's clock when the test gives none.
        QCOMPARE(Clock::today(), QDate(2025, 6, 15));
        const AuthUser user = fx.signInAs(role);
        QCOMPARE(fx.backend().currentUser()->id, user.id);
        // The role is read from the stored profile, not only from the session that signInAs
        // returned.
        QCOMPARE(fx.rows("users", "id", user.id).first().value("role").toString(), role);
        fx.signOut();
        QCOMPARE(fx.signInAs(role).id, user.id); // the same account the second time
    }

    // Leaving the inner scope must take the client out of the service and let the clock run again.
    // Otherwise the next test would start with a destroyed fixture's state.
    void fixtureReleasesClientAndClock() {
        {
            testsupport::LocalFixture fx;
            QVERIFY(SupabaseService::isInitialized());
            QVERIFY(Clock::isFixed());
        }
        QVERIFY(!SupabaseService::isInitialized());
        QVERIFY(!Clock::isFixed());
    }
};

ORIBEL_TEST(LocalBackendTest)
#include "local_backend_test.moc"
