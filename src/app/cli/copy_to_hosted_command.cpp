/*
 * Copies the local database into a hosted project, then compares both sides table by table and
 * lists the staff accounts that must be added by hand. The handler checks the configuration, the
 * session and a temporary folder before it opens a snapshot of the local file, and the copy reads
 * from that snapshot. Failures of either stage are turned into a DataError and reported through
 * one function. The exit status is 0 only when the compared tables match.
 */
#include "app/cli/cli_command.h"
#include "backend/error_messages.h"
#include "backend/local/local_backend.h"
#include "backend/supabase/supabase_backend.h"
#include "config/app_config.h"
#include "data/data_error.h"
#include "data/hosted_copy.h"
#include "services/supabase_service.h"
#include "utils/console_log.h"

#include <QTemporaryDir>
#include <optional>

namespace {

const QString kNeedsHosted = QStringLiteral(
    "هذا الأمر ينسخ قاعدة البيانات المحلية إلى مشروع مستضاف: اضبط backend = supabase مع supabase_url و "
    "supabase_anon_key في ملف الإعدادات، ثم سجّل الدخول بحساب مدير المشروع.");
const QString kNotSignedIn =
    QStringLiteral("لم يتم تسجيل الدخول إلى المشروع المستضاف. سجّل الدخول أولاً بحساب مدير المشروع: "
                   "oribel-cli sign-in --email البريد");
const QString kNoFolder = QStringLiteral("تعذر إنشاء مجلد مؤقت لنسخة من قاعدة البيانات المحلية.");

// The technical details go to the console log and only the user's message to ctx.err, which is
// flushed so that the message appears at once.
void printFailure(CliContext& ctx, const DataError& e) {
    consoleLog(QStringLiteral("copy-to-hosted: ") + e.details());
    ctx.err << e.userMessage() << "\n";
    ctx.err.flush();
}

// The first and last calls for a table print whatever the batch size. If a batch were 500 rows, a
// table of 12000 would print at 0, 5000, 10000 and 12000.
void printProgress(CliContext& ctx, const QString& table, qint64 copied, qint64 total) {
    // A line per ten batches keeps a table of half a million rows readable.
    if (copied != 0 && copied != total && copied % (10 * HostedCopy::kBatchRows) != 0)
        return;
    ctx.out << table << ": " << copied << "/" << total << "\n";
    ctx.out.flush();
}

// Gives the row count followed by each sum as key=value: three rows whose "amount" adds up to 150
// read "3 amount=150.00".
QString totalsText(const TableTotals& totals) {
    QStringList parts{QString::number(totals.rows)};
    for (auto it = totals.sums.begin(); it != totals.sums.end(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value().fixed2();
    return parts.join(QLatin1Char(' '));
}

// Prints every table even after a mismatch, so that one run shows them all. The returned value
// decides the exit status of the command; an empty list counts as a match.
bool printComparison(CliContext& ctx, const QList<TableComparison>& comparison) {
    ctx.out << "\nالمقارنة (الصفوف والمبالغ: المحلي | المستضاف)\n";
    bool allMatch = true;
    for (const auto& table : comparison) {
        allMatch = allMatch && table.matches();
        ctx.out << (table.matches() ? "مطابق  " : "مختلف  ") << table.table << ": "
                << totalsText(table.source) << " | " << totalsText(table.target) << "\n";
    }
    ctx.out << (allMatch ? "اكتمل النسخ: تطابقت الجداول كلها.\n"
                         : "اكتمل النسخ لكن بعض الجداول لم تتطابق: راجع الأسطر الموسومة «مختلف».\n");
    return allMatch;
}

void printStaff(CliContext& ctx, const QList<StaffToInvite>& staff) {
    if (staff.isEmpty())
        return;
    ctx.out << "\nلا تُنسخ حسابات المستخدمين، فكلمات مرورها محفوظة في قاعدة البيانات المحلية وحدها. "
               "أضف كلاً منهم من شاشة المستخدمين في المشروع المستضاف:\n";
    for (const auto& user : staff)
        ctx.out << "  " << user.email << " (" << user.fullName << "، " << user.role << ")\n";
}

// Copies the embedded database (the configured file, or --database FILE) into
// the empty hosted project the tool is signed in to as its administrator.
QCoro::Task<int> copyToHosted(CliContext& ctx) {
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    const AppConfig config = AppConfig::current();
    // The pointer form of dynamic_cast gives null for another kind of backend instead of throwing,
    // so the test below covers both the configuration and the backend really in use.
    auto* target = dynamic_cast<SupabaseBackend*>(&SupabaseService::client());
    if (config.isLocal() || !target) {
        ctx.err << kNeedsHosted << "\n";
        co_return 1;
    }
    if (!target->currentUser()) {
        ctx.err << kNotSignedIn << "\n";
        co_return 1;
    }
    // QTemporaryDir deletes its folder when destroyed. It is declared before the snapshot's
    // backend because locals are destroyed in reverse order: the database opened inside the folder
    // goes first, then the folder.
    QTemporaryDir folder;
    if (!folder.isValid()) {
        ctx.err << kNoFolder << "\n";
        co_return 1;
    }

    std::unique_ptr<LocalBackend> source;
    // Carries an error out of the catch blocks, so that both stages report and exit in the same
    // way. It is still empty when the second stage starts, since a failed first stage has already
    // returned.
    std::optional<DataError> failure;
    try {
        // The DataError handler stands first to keep that error's own message and details; any
        // other standard exception gets a message from userErrorText and details from errorText.
        source = HostedCopy::openSnapshot(config.database, folder.path());
    } catch (const DataError& e) {
        failure = e;
    } catch (const std::exception& e) {
        failure = DataError(userErrorText(e), errorText(e));
    }
    if (failure) {
        printFailure(ctx, *failure);
        co_return 1;
    }

    consoleLog(
        QStringLiteral("Copying the embedded database %1 to %2").arg(config.database, config.supabaseUrl));
    HostedCopy copy(*source, *target);
    QList<TableComparison> comparison;
    // Capturing ctx by reference holds because the copy is awaited in this same coroutine, so the
    // callback is not needed after the handler ends.
    const HostedCopy::Progress progress = [&ctx](const QString& table, qint64 copied, qint64 total) {
        printProgress(ctx, table, copied, total);
    };
    try {
        comparison = co_await copy.run(progress);
    } catch (const DataError& e) {
        failure = e;
    } catch (const std::exception& e) {
        // Reading the embedded copy failed: the details go to the console.
        failure = DataError(userErrorText(e), errorText(e));
    }
    if (failure) {
        printFailure(ctx, *failure);
        co_return 1;
    }
    // The staff list is printed even when tables differ, because the copy itself has finished by
    // then; only the comparison affects the exit status.
    const bool allMatch = printComparison(ctx, comparison);
    printStaff(ctx, copy.staffToInvite());
    co_return allMatch ? 0 : 1;
}

const CliCommandRegistrar copyToHostedCommand(CliCommand{
    QStringLiteral("copy-to-hosted"),
    QStringLiteral("copy-to-hosted"),
    QStringLiteral(
        "copy the embedded database into the empty hosted project (signed in as its administrator)"),
    copyToHosted,
});

} // namespace
