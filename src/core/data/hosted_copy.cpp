/*
 * Copies the embedded database into an empty hosted project and returns the row counts and money
 * sums of both sides for comparison. run() first makes the checks that can refuse the copy: the
 * administrator, an empty target, its columns and the source's own rows. It then sends the tables
 * one after another in pages, each row reshaped to what the server takes, and reads the totals
 * again. The list of TablePlan entries drives both the order and the way of writing, while
 * m_rowsWritten tells a failed copy whether the project was left partly filled. openSnapshot()
 * supplies a source that does not change meanwhile.
 */
#include "data/hosted_copy.h"

#include "backend/error_messages.h"
#include "backend/local/local_backend.h"
#include "backend/local/local_schema.h"
#include "backend/supabase/postgrest.h"
#include "backend/supabase/supabase_backend.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "services/auth_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <optional>

// One table of the copy. The same name is used on both sides; the label is what messages show.
struct HostedCopy::TablePlan {
    // The constructor keeps no trace of serverFunction: writeBatch recognises it by a writer that
    // is not empty. An entry of that kind without a writer would go through the plain insert.
    enum class Write { insert, upsert, serverFunction };

    TablePlan(QString name, QString label, Write how = Write::insert, QString writer = {})
        : name(std::move(name)), label(std::move(label)), upsert(how == Write::upsert),
          writer(std::move(writer)) {}

    QString name;
    QString label;
    bool upsert = false; // the settings row may already be there
    QString writer;      // server function that writes a batch, for tables staff may not write
};

namespace {

using TablePlan = HostedCopy::TablePlan;

const QString kAdminOnly = QStringLiteral(
    "النسخ إلى المشروع المستضاف يتطلب حساب مدير. سجّل الدخول بحساب مدير المشروع ثم أعد المحاولة.");
// Added to a refusal only where no row has been sent yet; once m_rowsWritten is above 0,
// kPartlyWritten takes its place.
const QString kNothingWritten = QStringLiteral("لم يُكتب شيء في المشروع المستضاف.");
const QString kNeedsTotals =
    QStringLiteral("المشروع المستضاف لا يحتوي على الدالة table_totals: نفّذ ملفات "
                   "supabase/migrations كلها بالترتيب (حتى 0014_copied_movements.sql) "
                   "ثم أعد المحاولة.");
const QString kNeedsMovementCopy =
    QStringLiteral("المشروع المستضاف لا يستطيع بعد استقبال حركات الأرصدة: نفّذ ملفات supabase/migrations كلها "
                   "بالترتيب (حتى 0014_copied_movements.sql) ثم أعد المحاولة.");
const QString kSchemaBehind = QStringLiteral("ينقص المشروع المستضاف بعض أعمدة «%1» (%2): نفّذ ملفات "
                                             "supabase/migrations كلها بالترتيب ثم أعد المحاولة.");
const QString kTargetNotEmpty =
    QStringLiteral("المشروع المستضاف يحتوي على بيانات (%1). لا تُنسخ البيانات إلا إلى مشروع فارغ.");
const QString kAppRows = QStringLiteral(
    "قاعدة البيانات المحلية تحتوي على %1 صف من الدردشة الخاصة والجماعية، ولا يقبلها المشروع المستضاف إلا "
    "من تطبيق المنخرطين. احذف هذه الرسائل ثم أعد المحاولة.");
const QString kDuplicateAccounts =
    QStringLiteral("لبعض المنخرطين أكثر من حساب في تطبيق المنخرطين (%1)، والمشروع المستضاف يقبل حساباً "
                   "واحداً لكل منخرط. احذف الحسابات الزائدة ثم أعد المحاولة.");
// Filled in two rounds: label, table and error together, then the rows copied and the total.
const QString kTableFailed = QStringLiteral("تعذر نسخ «%1» (%2): %3\nنُسخ %4 من %5 صف من هذا الجدول.");
const QString kPartlyWritten = QStringLiteral(
    "صار المشروع المستضاف يحتوي على جزء من البيانات: أفرغه (الإعدادات ← حذف جميع البيانات) قبل إعادة "
    "المحاولة.");
const QString kNotCompared = QStringLiteral("نُسخت الجداول كلها، لكن تعذرت مقارنتها بالمشروع المستضاف: ");
const QString kBadTotals = QStringLiteral("لم يُفهم جواب المشروع المستضاف عن عدد الصفوف والمبالغ.");
const QString kLogoUrl = QStringLiteral("logo_url");
const QString kNoSource = QStringLiteral("لا توجد قاعدة بيانات محلية في %1");
const QString kNotADatabase =
    QStringLiteral("الملف %1 ليس قاعدة بيانات صالحة لهذا البرنامج، أو هو من إصدار أحدث منه.");

// The money tables take rows as stored (ids, receipt numbers, who and when)
// only from this administrator's function; staff never write them directly.
const QString kCopyRows = QStringLiteral("copy_rows");

// In dependency order: members before everything that names them, but after
// their balance movements, so that each member arrives with its history rather
// than an opening movement. The settings row last, so that a copy refused at its
// first batch has written nothing.
const QList<TablePlan>& copiedTables() {
    // Entries without a write mode, member_accounts and notifications, use the plain insert. The
    // list is static because copyTable and writeBatch hold references to its entries while they
    // are suspended.
    static const QList<TablePlan> tables = {
        {QStringLiteral("balance_movements"), QStringLiteral("حركات الأرصدة"),
         TablePlan::Write::serverFunction, QStringLiteral("copy_balance_movements")},
        {QStringLiteral("members"), QStringLiteral("المنخرطون"), TablePlan::Write::serverFunction, kCopyRows},
        {QStringLiteral("payments"), QStringLiteral("المدفوعات"), TablePlan::Write::serverFunction,
         kCopyRows},
        {QStringLiteral("donations"), QStringLiteral("المساهمات"), TablePlan::Write::serverFunction,
         kCopyRows},
        {QStringLiteral("supports"), QStringLiteral("الدعم"), TablePlan::Write::serverFunction, kCopyRows},
        {QStringLiteral("expenses"), QStringLiteral("المصاريف"), TablePlan::Write::serverFunction, kCopyRows},
        {QStringLiteral("yearly_balances"), QStringLiteral("الأرصدة السنوية"),
         TablePlan::Write::serverFunction, kCopyRows},
        {QStringLiteral("activity_logs"), QStringLiteral("سجل العمليات"), TablePlan::Write::serverFunction,
         kCopyRows},
        {QStringLiteral("member_accounts"), QStringLiteral("حسابات المنخرطين")},
        {QStringLiteral("notifications"), QStringLiteral("الإشعارات")},
        {QStringLiteral("settings"), QStringLiteral("الإعدادات"), TablePlan::Write::upsert},
    };
    return tables;
}

// The members' app's own tables: row security lets the program only read and
// empty them, so they are never written by a copy.
const QStringList& appTables() {
    // These tables must be empty on both sides before a copy starts. They are still counted, and
    // they appear in the final comparison.
    static const QStringList tables = {QStringLiteral("conversations"), QStringLiteral("messages"),
                                       QStringLiteral("group_messages"), QStringLiteral("member_last_read")};
    return tables;
}
const QString kAppTablesLabel = QStringLiteral("الدردشة الخاصة والجماعية");

// Columns that are `timestamptz` on a hosted project. The embedded database keeps
// some of these as local time without an offset, which the server would read as
// its own zone: they are sent as UTC so the moment stays the same.
bool isInstantColumn(const QString& table, const QString& column) {
    // Keyed by table and column, since the same column name elsewhere may be stored in another
    // way. A column not listed here is sent as it stands.
    static const QSet<QString> columns = {
        QStringLiteral("member_accounts.created_at"), QStringLiteral("member_accounts.last_login_at"),
        QStringLiteral("notifications.send_date"),    QStringLiteral("notifications.created_at"),
        QStringLiteral("notifications.claimed_at"),   QStringLiteral("notifications.unknown_since"),
    };
    return columns.contains(table + QLatin1Char('.') + column);
}

// Columns the hosted project declares not null with a default, which the
// embedded one leaves nullable: null there reads as the default everywhere.
bool needsValueOnHosted(const QString& table, const QString& column) {
    // hostedValue fills a money column with zero and any other with false, so a column added here
    // must be one of money or a boolean.
    static const QSet<QString> columns = {
        QStringLiteral("members.balance"),
        QStringLiteral("yearly_balances.total_income"),
        QStringLiteral("yearly_balances.total_expenses"),
        QStringLiteral("yearly_balances.net_balance"),
        QStringLiteral("yearly_balances.closing_balance"),
        QStringLiteral("notifications.is_sent"),
    };
    return columns.contains(table + QLatin1Char('.') + column);
}

// The name must exist in the local schema. The assertion is checked in debug builds only, and the
// result is dereferenced right after it.
const localdb::TableDef& tableDef(const QString& name) {
    const localdb::TableDef* def = localdb::findPublicTable(name);
    Q_ASSERT(def);
    return *def;
}

// Taken from the schema, so a new money column is summed and compared without a change here.
// targetTotals then expects the server to give its sum as well.
QStringList moneyColumns(const QString& table) {
    QStringList names;
    for (const auto& column : tableDef(table).columns)
        if (column.money)
            names << column.name;
    return names;
}

QJsonValue instantValue(const QJsonValue& value) {
    if (!value.isString())
        return value;
    const QDateTime moment = Format::parseIsoDateTime(value.toString());
    // Only a moment without an offset is converted. On a computer one hour ahead of UTC, 10:00 is
    // sent as 09:00 UTC, while a text that already names its zone, or cannot be parsed, goes out
    // unchanged.
    if (!moment.isValid() || moment.timeSpec() != Qt::LocalTime)
        return value;
    return Format::isoUtcTimestamp(moment);
}

QJsonValue hostedValue(const QString& table, const localdb::ColumnDef& column, const QJsonValue& value) {
    // A column missing from the row is treated like a stored null. This test comes first, so the
    // conversions below deal with real values only.
    if (value.isNull() || value.isUndefined()) {
        if (!needsValueOnHosted(table, column.name))
            return QJsonValue::Null;
        return column.money ? Money().toJson() : QJsonValue(false);
    }
    if (column.money) {
        // An amount Money cannot read is sent as stored rather than replaced by zero, which would
        // hide it.
        const auto amount = Money::fromJson(value);
        return amount ? amount->toJson() : value;
    }
    if (isInstantColumn(table, column.name))
        return instantValue(value);
    return value;
}

// Every column, always: a batch's rows must all name the same columns.
QJsonObject hostedRow(const QString& table, const QJsonObject& row) {
    QJsonObject out;
    // Walks the schema, not the row: a column the row lacks still gets a value, and a key the
    // schema does not know is left out.
    for (const auto& column : tableDef(table).columns)
        out.insert(column.name, hostedValue(table, column, row.value(column.name)));
    return out;
}

// One page of a table by descending key, after the key `before` (none: the first page).
QueryRequest pageRequest(const QString& table, const QString& before) {
    // Pages follow the key instead of an offset. If the last row had id m40, the next page asks
    // for ids below m40, so no row is taken twice or skipped. The table needs a unique `id` for
    // this.
    QueryRequest req;
    req.table = table;
    req.orderColumn = QStringLiteral("id");
    req.limit = HostedCopy::kBatchRows;
    if (!before.isEmpty())
        req.filters.append(Filter{QStringLiteral("id"), FilterOp::Lt, before});
    return req;
}

// The Arabic text is chosen from the error for the screen, while its code and HTTP status go into
// the details.
DataError fromBackend(const BackendError& e, const QString& context) {
    return DataError(
        arabicErrorMessage(e),
        QStringLiteral("%1: %2 (code %3, HTTP %4)").arg(context, e.message(), e.code()).arg(e.httpStatus()));
}

// 42501 is PostgreSQL's code for insufficient privilege; 401 and 403 are the same refusal at the
// HTTP level.
bool isPermissionError(const BackendError& e) {
    return e.code() == QLatin1String("42501") || e.httpStatus() == 401 || e.httpStatus() == 403;
}

// Covers a missing table as well as a missing column, each as reported by PostgreSQL itself or by
// PostgREST's schema cache. Both call for the same remedy, running the migrations.
bool isMissingColumn(const BackendError& e) {
    return e.code() == QLatin1String("42703") || e.code() == QLatin1String("PGRST204") ||
           e.code() == QLatin1String("42P01") || e.code() == QLatin1String("PGRST205");
}

QString countsText(const QList<QPair<QString, qint64>>& counts) {
    QStringList parts;
    for (const auto& [label, rows] : counts)
        parts << QStringLiteral("%1: %2").arg(label).arg(rows);
    return parts.join(QStringLiteral("، "));
}

} // namespace

HostedCopy::HostedCopy(LocalBackend& source, SupabaseBackend& target) : m_source(source), m_target(target) {}

// Gives the copy a source of its own. Rows counted and rows sent then come from one state even if
// the program goes on writing, and whatever opening the backend changes happens in the snapshot,
// not in the user's file.
std::unique_ptr<LocalBackend> HostedCopy::openSnapshot(const QString& databaseFile, const QString& folder) {
    if (!QFileInfo(databaseFile).isFile())
        throw DataError(kNoSource.arg(databaseFile), QStringLiteral("No file %1").arg(databaseFile));
    try {
        DatabaseBackup::checkBackupFile(databaseFile);
    } catch (const DataError& e) {
        // The message is replaced by one that names the file; it covers a foreign, a damaged and a
        // newer database alike, and the details keep the exact reason.
        throw DataError(kNotADatabase.arg(databaseFile), e.details());
    }
    const QString snapshot = QDir(folder).filePath(QStringLiteral("copy-source.sqlite"));
    // A snapshot left by an earlier attempt is replaced. It is not removed here, so the caller
    // decides how long `folder` lives.
    DatabaseBackup::backupNow(databaseFile, snapshot);
    try {
        return std::make_unique<LocalBackend>(snapshot);
    } catch (const BackendError& e) {
        throw DataError(kNotADatabase.arg(databaseFile), e.message());
    }
}

// The order matters: each check that can refuse runs before the first copyTable, so a refusal
// leaves the hosted project as it was. Only a failure during the copy itself can leave part of the
// data there.
QCoro::Task<QList<TableComparison>> HostedCopy::run(Progress progress) {
    co_await requireAdministrator();
    const Totals before = co_await targetTotals();
    QList<QPair<QString, qint64>> held;
    // A settings row does not count as data: a fresh project may already have one, and the copy
    // replaces it.
    for (const TablePlan& plan : copiedTables())
        if (!plan.upsert && before.value(plan.name).rows > 0)
            held.append({plan.label, before.value(plan.name).rows});
    // The four chat tables are added up into one entry, because the message has a single label for
    // them.
    qint64 appRows = 0;
    for (const QString& table : appTables())
        appRows += before.value(table).rows;
    if (appRows > 0)
        held.append({kAppTablesLabel, appRows});
    if (!held.isEmpty())
        throw DataError(kTargetNotEmpty.arg(countsText(held)) + QLatin1Char(' ') + kNothingWritten,
                        QStringLiteral("The hosted project already holds rows"));
    co_await requireTargetColumns();

    // Counted once from the source; the same totals serve the checks, the progress reports and the
    // final comparison.
    const Totals source = sourceTotals();
    requireCopyableSource(source);
    // Each table is awaited before the next begins, which is what makes the order of copiedTables
    // hold on the server.
    for (const TablePlan& plan : copiedTables())
        co_await copyTable(plan, source.value(plan.name).rows, progress);

    Totals after;
    // All tables are written by now, so an error here is not a failed copy. It is kept and raised
    // with a text that says the rows arrived but could not be compared.
    std::optional<DataError> unread;
    try {
        after = co_await targetTotals();
    } catch (const DataError& e) {
        unread = e;
    }
    if (unread)
        throw DataError(kNotCompared + unread->userMessage(), unread->details());
    QList<TableComparison> comparison;
    for (const TablePlan& plan : copiedTables()) {
        // A database whose settings were never saved has no row to compare.
        if (plan.upsert && source.value(plan.name).rows == 0)
            continue;
        // A difference is not an error here: both totals are returned, and judging them is left to
        // the caller.
        comparison.append({plan.name, plan.label, source.value(plan.name), after.value(plan.name)});
    }
    // The source side is zero here, since requireCopyableSource has refused anything else. Rows on
    // the hosted side must have arrived during the copy.
    for (const QString& table : appTables())
        comparison.append({table, kAppTablesLabel, source.value(table), after.value(table)});
    co_return comparison;
}

QCoro::Task<void> HostedCopy::requireAdministrator() {
    // Nobody signed in, an account without a profile and a profile that is not an administrator's
    // all end in the same refusal.
    const auto account = m_target.currentUser();
    std::optional<AppUser> profile;
    if (account) {
        AuthService auth(m_target);
        profile = co_await auth.getUserProfile(account->id);
    }
    if (!profile || !profile->isAdmin())
        throw DataError(kAdminOnly + QLatin1Char(' ') + kNothingWritten,
                        QStringLiteral("Copy refused: the signed-in account is not an administrator"));
}

QCoro::Task<HostedCopy::Totals> HostedCopy::targetTotals() {
    QJsonValue answer;
    // The error is carried out of the handler and sorted below, from the most specific cause to
    // the general one.
    std::optional<BackendError> failure;
    try {
        answer = co_await m_target.rpc(QStringLiteral("table_totals"), QJsonObject());
    } catch (const BackendError& e) {
        failure = e;
    }
    if (failure) {
        if (isPermissionError(*failure))
            throw DataError(kAdminOnly, failure->message());
        // PostgREST answers PGRST202 when it finds no function of that name. Here it means the
        // migrations have not been run, so the message names them.
        if (failure->code() == QLatin1String("PGRST202") || failure->httpStatus() == 404)
            throw DataError(kNeedsTotals, failure->message());
        throw fromBackend(*failure, QStringLiteral("table_totals"));
    }

    // An answer that is not an object turns into an empty one and is stopped by the next check.
    const QJsonObject all = answer.toObject();
    // Totals made before the movements were counted: the project also lacks the
    // function that copies them.
    if (!all.contains(QStringLiteral("balance_movements")))
        throw DataError(kNeedsMovementCopy + QLatin1Char(' ') + kNothingWritten,
                        QStringLiteral("table_totals does not count balance_movements"));
    QStringList tables = appTables();
    for (const auto& plan : copiedTables())
        tables << plan.name;
    Totals totals;
    for (const QString& table : tables) {
        const QJsonObject one = all.value(table).toObject();
        // A missing count is an error and not zero: read as zero, it would let a copy start into a
        // project that may hold data.
        if (!one.value(QStringLiteral("rows")).isDouble())
            throw DataError(kBadTotals, QStringLiteral("table_totals gave no count for %1").arg(table));
        TableTotals t;
        // JSON numbers are doubles, exact for whole numbers up to 2^53, far above any row count
        // expected here.
        t.rows = qint64(one.value(QStringLiteral("rows")).toDouble());
        const QJsonObject sums = one.value(QStringLiteral("sums")).toObject();
        // The server must give a sum for each money column of the local schema. A missing one
        // stops here instead of showing up later as a false difference.
        for (const QString& column : moneyColumns(table)) {
            const auto sum = Money::fromJson(sums.value(column));
            if (!sum)
                throw DataError(kBadTotals,
                                QStringLiteral("table_totals gave no sum of %1.%2").arg(table, column));
            t.sums.insert(column, *sum);
        }
        totals.insert(table, t);
    }
    co_return totals;
}

QCoro::Task<void> HostedCopy::requireTargetColumns() {
    // A project that missed a migration lacks columns: found now, before anything
    // is written, rather than halfway through the copy.
    for (const TablePlan& plan : copiedTables()) {
        std::optional<BackendError> failure;
        try {
            // Names the columns one by one, so the server reports a missing one even when the
            // table is empty. The row that may come back is ignored; only the error matters.
            co_await m_target.from(plan.name).select(tableDef(plan.name).columnNames()).limit(1).rows();
        } catch (const BackendError& e) {
            failure = e;
        }
        if (!failure)
            continue;
        // A missing column or table is answered with advice about migrations. Other errors keep
        // their own message.
        if (isMissingColumn(*failure))
            throw DataError(kSchemaBehind.arg(plan.label, plan.name) + QLatin1Char(' ') + kNothingWritten,
                            failure->message());
        throw fromBackend(*failure, plan.name);
    }
}

// Adds up the source locally in the same shape as targetTotals, so that the two can be set side by
// side table by table.
HostedCopy::Totals HostedCopy::sourceTotals() const {
    Totals totals;
    QStringList tables = appTables();
    for (const auto& plan : copiedTables())
        tables << plan.name;
    for (const QString& table : tables) {
        const QStringList money = moneyColumns(table);
        QueryRequest req;
        req.table = table;
        // Only the money columns are read. A table without any is counted through its first key
        // column, which avoids loading whole rows.
        req.columns = money.isEmpty() ? QStringList{tableDef(table).primaryKey.first()} : money;
        TableTotals t;
        // Starting from zero means an empty table still lists its money columns, as the server's
        // answer does.
        for (const QString& column : money)
            t.sums.insert(column, Money());
        m_source.visitRowsNow(req, [&](const RowCursor& row) {
            ++t.rows;
            // Position i in the row is money column i, because the request asked for exactly these
            // columns in this order. When there are none, the loop does not run and the row is
            // just counted.
            for (int i = 0; i < money.size(); ++i) {
                // Amounts may be stored as numbers or as decimal text: 12.5, "7.50" and a null add
                // up to 20.00. A null adds nothing, and neither does a text Money cannot read.
                if (row.kind(i) == RowCursor::Kind::Number)
                    t.sums[money.at(i)] += Money::fromDouble(row.number(i));
                else if (row.kind(i) == RowCursor::Kind::Text)
                    t.sums[money.at(i)] += Money::fromDecimalText(row.text(i)).value_or(Money());
            }
        });
        totals.insert(table, t);
    }
    return totals;
}

// Finds rows the hosted project would refuse, while nothing has been sent. Met in the middle of
// the copy, they would leave the project partly filled.
void HostedCopy::requireCopyableSource(const Totals& source) const {
    qint64 appRows = 0;
    for (const QString& table : appTables())
        appRows += source.value(table).rows;
    if (appRows > 0)
        throw DataError(kAppRows.arg(appRows) + QLatin1Char(' ') + kNothingWritten,
                        QStringLiteral("The embedded database holds rows of the members' app tables"));

    // The hosted project takes one app account per member.
    QueryRequest req;
    req.table = QStringLiteral("member_accounts");
    req.columns = QStringList{QStringLiteral("member_id")};
    QHash<QString, int> accounts;
    // Counts accounts per member in one pass. Accounts of members a, b and a give a count of 2 for
    // a, which is then named in the message.
    m_source.visitRowsNow(req, [&](const RowCursor& row) { ++accounts[row.text(0)]; });
    QStringList twice;
    for (auto it = accounts.begin(); it != accounts.end(); ++it)
        if (it.value() > 1)
            twice << it.key();
    if (!twice.isEmpty()) {
        // QHash has no fixed order, so the names are sorted to keep the message the same from one
        // attempt to the next.
        twice.sort();
        throw DataError(kDuplicateAccounts.arg(twice.join(QStringLiteral("، "))) + QLatin1Char(' ') +
                            kNothingWritten,
                        QStringLiteral("Members with several app accounts: ") + twice.join(QLatin1Char(',')));
    }
}

// Both references stay valid across the suspensions: the plan lives in a static list, and run()
// awaits this task while it holds `progress`.
QCoro::Task<void> HostedCopy::copyTable(const TablePlan& plan, qint64 total, const Progress& progress) {
    // Reported before any row is read, so an empty table is announced too.
    if (progress)
        progress(plan.name, 0, total);
    qint64 copied = 0;
    QString lastKey;
    for (;;) {
        // Reads one page at a time, so memory use depends on the batch size and not on the size of
        // the table.
        const QList<QJsonObject> rows = m_source.executeNow(pageRequest(plan.name, lastKey));
        if (rows.isEmpty())
            break;
        std::optional<BackendError> failure;
        try {
            co_await writeBatch(plan, rows);
        } catch (const BackendError& e) {
            failure = e;
        }
        if (failure) {
            consoleLog(QStringLiteral("Copy of %1 failed after %2 of %3 rows: %4 (code %5, HTTP %6)")
                           .arg(plan.name)
                           .arg(copied)
                           .arg(total)
                           .arg(failure->message(), failure->code())
                           .arg(failure->httpStatus()));
            const QString what =
                kTableFailed.arg(plan.label, plan.name, arabicErrorMessage(*failure)).arg(copied).arg(total);
            // m_rowsWritten runs across tables while `copied` starts again for each one. If 500
            // movements were copied and the first batch of members fails, the text says 0 members
            // were copied, yet also that the project is partly filled.
            throw DataError(what + QLatin1Char('\n') + (m_rowsWritten > 0 ? kPartlyWritten : kNothingWritten),
                            failure->message());
        }
        // Both counters grow only after the server has accepted the whole batch, so a failed batch
        // does not count.
        copied += rows.size();
        m_rowsWritten += rows.size();
        if (progress)
            progress(plan.name, copied, total);
        // A short page is the last one and saves a further request. When the total is an exact
        // multiple of the batch size, one more read comes back empty and ends the loop above.
        if (rows.size() < kBatchRows)
            break;
        // Keys run downwards, so the last row holds the smallest id of the page and the next page
        // starts below it.
        lastKey = rows.last().value(QStringLiteral("id")).toString();
    }
}

// Picks one of three ways: row by row with upsert for the settings, a server function where the
// plan names one, and a plain insert for the rest. Errors are left to copyTable, which knows how
// many rows went before.
QCoro::Task<void> HostedCopy::writeBatch(const TablePlan& plan, const QList<QJsonObject>& rows) {
    if (plan.upsert) {
        // The row the program or an earlier start made is replaced, not counted.
        for (const QJsonObject& row : rows) {
            QJsonObject hosted = hostedRow(plan.name, row);
            const QString logo = hosted.value(kLogoUrl).toString();
            // True for a file address only. A logo that already has a web address is copied as it
            // is.
            if (QUrl(logo).isLocalFile()) {
                const QString uploaded = co_await hostedLogo(logo);
                hosted.insert(kLogoUrl, uploaded);
            }
            // Sent after the logo, so the saved row does not point to a file that is not uploaded
            // yet.
            co_await m_target.from(plan.name).upsert(hosted);
        }
        co_return;
    }
    QJsonArray batch;
    for (const QJsonObject& row : rows)
        batch.append(hostedRow(plan.name, row));
    if (!plan.writer.isEmpty()) {
        QJsonObject args{{QStringLiteral("p_rows"), batch}};
        // copy_rows serves several tables and has to be told which one. The function for balance
        // movements takes the rows alone.
        if (plan.writer == kCopyRows)
            args.insert(QStringLiteral("p_table"), plan.name);
        // PostgREST runs a request in one transaction, so a batch is stored whole or not at all.
        // The counts in copyTable rely on this.
        co_await m_target.rpc(plan.writer, args);
        co_return;
    }
    co_await m_target.insertRows(plan.name, batch);
}

// A logo chosen on the embedded database is a file of this computer: it goes to
// the project's storage, so that every workstation shows it.
QCoro::Task<QString> HostedCopy::hostedLogo(const QString& localUrl) {
    QFile file(QUrl(localUrl).toLocalFile());
    // An unreadable logo does not stop the copy: the old address is kept and the reason goes to
    // the console.
    if (!file.open(QIODevice::ReadOnly)) {
        consoleLog(QStringLiteral("The logo %1 could not be read (%2): its address is copied as it is")
                       .arg(file.fileName(), file.errorString()));
        co_return localUrl;
    }
    const QByteArray bytes = file.readAll();
    // The time in milliseconds gives each upload its own name, so it does not collide with an
    // earlier logo. A file called Club.PNG is stored with the ending .png, and the content type is
    // then chosen from this path.
    const QString path = QStringLiteral("logos/logo_%1.%2")
                             .arg(Clock::currentMSecsSinceEpoch())
                             .arg(QFileInfo(file.fileName()).suffix().toLower());
    co_await m_target.upload(path, bytes, PostgRest::contentTypeForPath(path));
    co_return m_target.publicUrl(path);
}

// The users table is not among the copied ones. Its email, name and role are handed back instead,
// so that the caller can have these people invited to the hosted project.
QList<StaffToInvite> HostedCopy::staffToInvite() const {
    QueryRequest req;
    req.table = QStringLiteral("users");
    QList<StaffToInvite> staff;
    for (const QJsonObject& row : m_source.executeNow(req))
        staff.append({row.value(QStringLiteral("email")).toString(),
                      row.value(QStringLiteral("full_name")).toString(),
                      row.value(QStringLiteral("role")).toString()});
    // Gives the list a fixed order whatever the query returned. The comparison is by character
    // code, so capital letters come before small ones.
    std::sort(staff.begin(), staff.end(), [](const auto& a, const auto& b) { return a.email < b.email; });
    return staff;
}
