/*
 * Describes the embedded database's tables as data and turns each description into SQL. Small
 * column builders feed table(), and publicTables() and internalTables() each keep one list, built
 * on first use. applyUpgrades() brings older rows in line by running the upgrades in order; it
 * needs the tables and columns described here to exist already. Receipt numbering is shared work:
 * an upgrade numbers old payments and fills receipt_counters, and the trigger from
 * receiptNumberStatements() goes on counting from there.
 */
#include "backend/local/local_schema.h"

#include "backend/local/record_ids.h"
#include "backend/local/sqlite_connection.h"
#include "models/money.h"
#include "utils/clock.h"
#include "utils/formatting.h"

#include <QList>
#include <utility>

namespace localdb {

namespace {

ColumnDef text(const QString& n, bool notNull = false) {
    return {n, ColumnType::Text, notNull, {}};
}
// An amount column: REAL in dirham, every value written rounded to the cent.
ColumnDef money(const QString& n, bool notNull = false, const QString& def = {}) {
    // The last value sets the money flag, which roundStoredAmounts() looks for; an amount declared
    // with another builder would be skipped there.
    return {n, ColumnType::Real, notNull, def, true};
}
ColumnDef integer(const QString& n, bool notNull = false) {
    return {n, ColumnType::Integer, notNull, {}};
}
ColumnDef boolean(const QString& n, const QString& def = {}) {
    return {n, ColumnType::Bool, false, def};
}
// NOT NULL is spelled out because SQLite otherwise accepts NULL in a primary key that is not an
// INTEGER one.
ColumnDef key(const QString& n = QStringLiteral("id")) {
    return {n, ColumnType::Text, true, {}};
}
TableDef table(const char* name, QList<ColumnDef> columns, QStringList key = {QStringLiteral("id")},
               QStringList unique = {}, bool uuid = false) {
    TableDef t;
    t.name = QString::fromLatin1(name);
    t.columns = std::move(columns);
    t.primaryKey = std::move(key);
    t.uniqueColumns = std::move(unique);
    t.generatedUuidId = uuid;
    return t;
}

// Without a default, an insert that leaves this column out fails. Receipt numbering takes the
// first four characters as the year, so the text has to begin with it, as in 2024-03-05.
ColumnDef createdAt() {
    return {QStringLiteral("created_at"), ColumnType::Text, true, {}};
}

QList<TableDef> makePublicTables() {
    const QStringList id{QStringLiteral("id")};
    QList<TableDef> t;
    t << table("members", {key(), text("full_name"), text("phone"), text("address"), text("join_date"),
                           money("balance", false, "0"), createdAt(), text("updated_at")});
    t << table("activity_logs", {key(), text("action_type", true), text("description", true), money("amount"),
                                 text("user_id"), text("user_name"), createdAt()});
    // receipt_number stays nullable because a payment may arrive without one; the insert trigger
    // fills it once the row exists.
    t << table("payments", {key(), text("member_id", true), text("member_name"), money("amount", true),
                            money("remaining_amount"), integer("year", true), integer("month", true),
                            text("payment_type", true), boolean("used_balance", "0"), money("balance_used"),
                            text("user_id"), text("user_name"), createdAt(), integer("receipt_number")});
    // Every change of a member's balance, with its sign; written with the change.
    t << table("balance_movements",
               {key(), text("member_id", true), money("amount", true), text("kind", true), text("payment_id"),
                text("reason"), text("user_id"), text("user_name"), createdAt()});
    t << table("donations", {key(), text("donor_name", true), money("amount", true), text("date", true),
                             text("note"), text("user_id"), text("user_name"), createdAt()});
    t << table("supports", {key(), text("source", true), money("amount", true), text("date", true),
                            text("note"), text("user_id"), text("user_name"), createdAt()});
    t << table("expenses", {key(), text("title", true), money("amount", true), text("date", true),
                            text("note"), text("user_id"), text("user_name"), createdAt()});
    t << table("yearly_balances", {key(), integer("year", true), money("total_income", false, "0"),
                                   money("total_expenses", false, "0"), money("net_balance", false, "0"),
                                   money("closing_balance", false, "0"), text("updated_at")});
    t << table("settings", {key(), money("annual_fee"), text("logo_url"), text("association_name"),
                            text("report_header"), text("arrears_start"), integer("primary_color"),
                            integer("secondary_color"), integer("accent_color"),
                            integer("hijri_adjustment"), text("reminder_template"), text("country_code")});
    t << table("users",
               {key(), text("email", true), text("full_name"), text("role"), text("photo_url"), createdAt()});
    t << table("member_accounts",
               {key(), text("member_id", true), text("email", true), text("password_hash"),
                text("onesignal_player_id"), boolean("is_active", "1"), createdAt(), text("last_login_at")},
               id, {QStringLiteral("email")}, true);
    t << table("notifications", {key(), text("title", true), text("message", true),
                                 text("target_group", true), text("member_id"), text("member_name"),
                                 text("send_date"), boolean("is_sent", "0"), createdAt(),
                                 // Who is sending it now, since when, and why it will never be sent.
                                 text("claim_token"), text("claimed_at"), text("failed_reason"),
                                 // Since when a push waits for an answer that never came.
                                 text("unknown_since")});
    // Who was reminded of the months owed, how and by whom; never changed.
    t << table("member_reminders",
               {key(), text("member_id", true), text("channel", true), text("user_id"), text("user_name"),
                createdAt()},
               id, {}, true);
    // Tables of the members' app; this program only empties them.
    t << table("member_last_read",
               {text("member_id", true), text("conversation_id", true), text("last_read_at")},
               {QStringLiteral("member_id"), QStringLiteral("conversation_id")});
    t << table("conversations",
               {key(), text("member_id"), text("subject"), text("last_message_at"), createdAt()}, id, {},
               true);
    t << table("messages",
               {key(), text("conversation_id"), text("sender_id"), text("sender_type"), text("content"),
                boolean("is_read", "0"), createdAt()},
               id, {}, true);
    t << table("group_messages",
               {key(), text("sender_id"), text("sender_name"), text("content"), createdAt()}, id, {}, true);
    return t;
}

// recordAttempt() names (scope, key) and the receipt upgrade names (year) in ON CONFLICT, and
// SQLite refuses such a statement when no unique key covers exactly those columns.
QList<TableDef> makeInternalTables() {
    QList<TableDef> t;
    t << table("auth_users",
               {key(), text("email", true), text("password_hash", true), text("user_metadata"), createdAt()},
               {QStringLiteral("id")}, {QStringLiteral("email")});
    t << table("auth_sessions",
               {key(), text("user_id", true), text("token_hash", true), integer("expires_at"), createdAt()});
    // Failed members' app sign-ins by e-mail ("email") or account id ("account");
    // times in milliseconds since 1970.
    t << table("member_app_attempts",
               {text("scope", true), text("key", true), integer("failures", true),
                integer("expires_at", true), integer("locked_until")},
               {QStringLiteral("scope"), QStringLiteral("key")});
    // The last receipt number handed out in each year.
    t << table("receipt_counters", {integer("year", true), integer("last_number", true)},
               {QStringLiteral("year")});
    // Marked in one pass at the end, so that a table added above cannot be left without the flag.
    for (auto& def : t)
        def.internal = true;
    return t;
}

QString sqlType(ColumnType type) {
    switch (type) {
    case ColumnType::Text:
        return QStringLiteral("TEXT");
    case ColumnType::Real:
        return QStringLiteral("REAL");
    case ColumnType::Integer:
    case ColumnType::Bool:
        return QStringLiteral("INTEGER");
    }
    return QStringLiteral("TEXT");
}

// Amounts written before they were rounded to the cent may carry binary noise
// (99.99999999999999 for 100): each stored amount is rounded to the cent.
void roundStoredAmounts(SqliteConnection& db) {
    for (const auto& table : publicTables()) {
        for (const auto& column : table.columns) {
            if (!column.money)
                continue;
            // Changes are collected first and written after the read statement has gone out of
            // scope, so that no row is updated while a SELECT still walks the same table.
            QList<std::pair<qint64, double>> rounded;
            {
                // rowid identifies a row whatever its key is; member_last_read, for one, has no id
                // column. The typeof test passes over NULL and text that SQLite could not turn
                // into a number.
                SqliteStatement read =
                    db.prepare(QStringLiteral("SELECT rowid, %1 FROM %2 WHERE typeof(%1) = 'real'")
                                   .arg(quoted(column.name), quoted(table.name)));
                while (read.step()) {
                    const double stored = read.real(1);
                    const double cents = Money::fromDouble(stored).toDouble();
                    // The comparison is exact: 0.30000000000000004 differs from its rounded 0.3
                    // and is queued, while 12.5 equals its own rounding and costs no write.
                    if (cents != stored)
                        rounded.append({read.integer(0), cents});
                }
            }
            SqliteStatement write = db.prepare(QStringLiteral("UPDATE %2 SET %1 = ? WHERE rowid = ?")
                                                   .arg(quoted(column.name), quoted(table.name)));
            for (const auto& [rowid, value] : rounded) {
                write.bindDouble(1, value);
                write.bindInt(2, rowid);
                write.run();
                write.reset();
            }
        }
    }
}

// Payments recorded before receipts existed get their numbers once, in the
// order they were recorded, and each year's counter starts after them.
void numberExistingReceipts(SqliteConnection& db) {
    QList<std::pair<qint64, qint64>> rows; // rowid, year
    {
        // Sorting by year first keeps the rows of a year together, which the loop below depends
        // on; created_at and then id, compared as text, settle the order within it.
        SqliteStatement read = db.prepare(QStringLiteral(
            "SELECT rowid, CAST(substr(\"created_at\", 1, 4) AS INTEGER) AS y FROM \"payments\" "
            "WHERE \"receipt_number\" IS NULL ORDER BY y, \"created_at\", \"id\""));
        while (read.step())
            rows.append({read.integer(0), read.integer(1)});
    }
    SqliteStatement last = db.prepare(QStringLiteral("SELECT MAX(\"receipt_number\") FROM \"payments\" WHERE "
                                                     "CAST(substr(\"created_at\", 1, 4) AS INTEGER) = ?"));
    SqliteStatement write =
        db.prepare(QStringLiteral("UPDATE \"payments\" SET \"receipt_number\" = ? WHERE rowid = ?"));
    SqliteStatement counter = db.prepare(
        QStringLiteral("INSERT INTO \"receipt_counters\" (\"year\", \"last_number\") VALUES (?, ?) "
                       "ON CONFLICT (\"year\") DO UPDATE SET \"last_number\" = max(\"last_number\", "
                       "excluded.\"last_number\")"));
    qint64 year = -1;
    qint64 number = 0;
    for (const auto& [rowid, rowYear] : rows) {
        // Numbering goes on from the highest number the year already has. Unnumbered payments of
        // 2023, 2023 and 2024 get 1, 2 and 1; if 2024 had already reached 7, its payment gets 8.
        if (rowYear != year) {
            year = rowYear;
            last.reset();
            last.bindInt(1, year);
            // MAX over no numbers still returns a row, holding NULL, so the null test is what
            // starts an unnumbered year from 0.
            number = last.step() && !last.isNull(0) ? last.integer(0) : 0;
        }
        write.reset();
        write.bindInt(1, ++number);
        write.bindInt(2, rowid);
        write.run();
        // The counter follows each number written, and max() keeps it from going back: a counter
        // at 9 stays at 9 when 4 is written.
        counter.reset();
        counter.bindInt(1, year);
        counter.bindInt(2, number);
        counter.run();
    }
}

// Balances kept before movements were written start with one opening movement
// each, so that every balance is the sum of its member's movements.
void openingMovements(SqliteConnection& db) {
    // Nothing here checks for movements that already exist: the name recorded by applyUpgrades()
    // prevents a second run, which would turn a balance of 50 into movements adding up to 100.
    QList<std::pair<QString, double>> balances;
    {
        SqliteStatement read = db.prepare(QStringLiteral("SELECT \"id\", \"balance\" FROM \"members\" WHERE "
                                                         "\"balance\" IS NOT NULL AND \"balance\" <> 0"));
        while (read.step())
            balances.append({read.text(0), read.real(1)});
    }
    const QString now = Format::isoLocalTimestamp(Clock::now());
    SqliteStatement write = db.prepare(
        QStringLiteral("INSERT INTO \"balance_movements\" (\"id\", \"member_id\", \"amount\", \"kind\", "
                       "\"created_at\") VALUES (?, ?, ?, 'opening', ?)"));
    // The first id is looked up once and then counted on in memory, so 500 is followed by 501 and
    // 502. This relies on the schema's transaction, where no other writer can slip a movement in
    // between.
    qint64 id = nextRecordId(db, QStringLiteral("balance_movements"));
    for (const auto& [memberId, balance] : balances) {
        write.bindText(1, QString::number(id++));
        write.bindText(2, memberId);
        write.bindDouble(3, Money::fromDouble(balance).toDouble());
        write.bindText(4, now);
        write.run();
        write.reset();
    }
}

// One change of the stored rows. The name is written into schema_upgrades, so a renamed upgrade
// would look new and run again on files that already have it.
struct Upgrade {
    const char* name;
    void (*apply)(SqliteConnection&);
};

// In the order they were introduced; names never change once released.
const Upgrade kUpgrades[] = {
    {"amounts_to_the_cent", roundStoredAmounts},
    {"receipt_numbers", numberExistingReceipts},
    {"balance_movements_opening", openingMovements},
};

} // namespace

// Over empty tables the upgrades change nothing but are recorded all the same, so they do not
// touch rows written later.
void applyUpgrades(SqliteConnection& db) {
    db.exec(QStringLiteral("CREATE TABLE IF NOT EXISTS \"schema_upgrades\" (\"name\" TEXT PRIMARY KEY)"));
    for (const Upgrade& upgrade : kUpgrades) {
        const QString name = QString::fromLatin1(upgrade.name);
        SqliteStatement done =
            db.prepare(QStringLiteral("SELECT 1 FROM \"schema_upgrades\" WHERE \"name\" = ?"));
        done.bindText(1, name);
        if (done.step())
            continue;
        // The work comes before the record: if it throws, the name is not written, and the
        // transaction around both can take back what was half done.
        upgrade.apply(db);
        SqliteStatement record =
            db.prepare(QStringLiteral("INSERT INTO \"schema_upgrades\" (\"name\") VALUES (?)"));
        record.bindText(1, name);
        record.run();
    }
}

// The trigger makes sure the year has a counter, moves it, then copies it into a payment that came
// without a number. With the counter at 7, such a payment gets 8. One that brings 12 keeps it and
// lifts the counter to 12, so the next gets 13; one that brings 3 leaves the counter alone. The
// trigger answers to inserts, so the updates of numberExistingReceipts() do not set it off.
QStringList receiptNumberStatements() {
    // The write transaction of the insert holds SQLite's one write lock, so
    // the counter moves one payment at a time whatever the number of processes.
    const QString year = QStringLiteral("CAST(substr(NEW.\"created_at\", 1, 4) AS INTEGER)");
    // A unique index in SQLite treats NULLs as different from each other, so a row can go in
    // unnumbered before the trigger fills it. A number already used in the same year is refused.
    return {
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS \"payments_receipt_number\" AFTER INSERT ON \"payments\" BEGIN "
            "INSERT OR IGNORE INTO \"receipt_counters\" (\"year\", \"last_number\") VALUES (%1, 0); "
            "UPDATE \"receipt_counters\" SET \"last_number\" = CASE WHEN NEW.\"receipt_number\" IS NULL "
            "THEN \"last_number\" + 1 ELSE max(\"last_number\", NEW.\"receipt_number\") END WHERE \"year\" = "
            "%1; "
            "UPDATE \"payments\" SET \"receipt_number\" = (SELECT \"last_number\" FROM \"receipt_counters\" "
            "WHERE \"year\" = %1) WHERE rowid = NEW.rowid AND NEW.\"receipt_number\" IS NULL; END")
            .arg(year),
        QStringLiteral(
            "CREATE UNIQUE INDEX IF NOT EXISTS \"payments_receipt_number_per_year\" ON \"payments\" "
            "(substr(\"created_at\", 1, 4), \"receipt_number\")"),
    };
}

// A quote inside the name is doubled, so a"b becomes "a""b". SQLite can bind values to a statement
// but not table or column names, which is why they are written into the text.
QString quoted(const QString& identifier) {
    QString s = identifier;
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// Names are compared with their case, unlike in SQLite. The pointer leads into this object's own
// list and is valid as long as that list is unchanged.
const ColumnDef* TableDef::column(const QString& n) const {
    for (const auto& c : columns)
        if (c.name == n)
            return &c;
    return nullptr;
}

QStringList TableDef::columnNames() const {
    QStringList names;
    for (const auto& c : columns)
        names << c.name;
    return names;
}

// The default goes in as raw SQL, so a text default has to bring its own quotes; the members'
// balance gives "balance" REAL DEFAULT 0. SQLite's ADD COLUMN refuses NOT NULL without a non-null
// default, so a column meant for older files has to be nullable or have one.
QString TableDef::columnSql(const ColumnDef& c) const {
    QString def = quoted(c.name) + QLatin1Char(' ') + sqlType(c.type);
    if (c.notNull)
        def += QLatin1String(" NOT NULL");
    if (!c.defaultSql.isEmpty())
        def += QLatin1String(" DEFAULT ") + c.defaultSql;
    return def;
}

// IF NOT EXISTS leaves an existing table as it is, even when it lacks columns; those have to be
// added separately. The key is a constraint of its own, which serves one column and several alike.
QString TableDef::createSql() const {
    QStringList parts;
    for (const auto& c : columns)
        parts << columnSql(c);
    QStringList keyCols;
    for (const auto& k : primaryKey)
        keyCols << quoted(k);
    parts << QStringLiteral("PRIMARY KEY (%1)").arg(keyCols.join(QLatin1String(", ")));
    // One constraint per column: two names listed here would each be unique alone, not as a pair.
    for (const auto& u : uniqueColumns)
        parts << QStringLiteral("UNIQUE (%1)").arg(quoted(u));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)")
        .arg(quoted(name), parts.join(QLatin1String(", ")));
}

// Built at the first call and kept until the program ends, so pointers into it, such as those
// findPublicTable() returns, stay valid. C++ runs this initialisation once even when threads
// arrive together.
const QList<TableDef>& publicTables() {
    static const QList<TableDef> tables = makePublicTables();
    return tables;
}

const QList<TableDef>& internalTables() {
    static const QList<TableDef> tables = makeInternalTables();
    return tables;
}

// Searches the public list alone, so an internal name such as auth_users gives nullptr just as an
// unknown one does.
const TableDef* findPublicTable(const QString& name) {
    for (const auto& t : publicTables())
        if (t.name == name)
            return &t;
    return nullptr;
}

} // namespace localdb
