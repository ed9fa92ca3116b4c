/*
 * Checks that a hosted project has run the migrations listed in one ordered table. require() reads
 * the versions from the project, looks for the first gap and raises a message naming that file.
 * The version list, the file names and the gap search all come from the same table, so a new
 * requirement is a single new entry, placed in version order.
 */
#include "services/schema_version.h"

#include "backend/backend.h"
#include "utils/console_log.h"

#include <QJsonArray>
#include <array>

namespace {

struct MigrationFile {
    int version;
    const char* file;
};

// Every versioned migration the program calls into, oldest first.
constexpr std::array kFiles{
    MigrationFile{22, "0022_schema_versions.sql"},
    MigrationFile{23, "0023_books_written_by_the_server.sql"},
    MigrationFile{24, "0024_books_follow_up.sql"},
    MigrationFile{27, "0027_reminder_settings.sql"},
    MigrationFile{28, "0028_hijri_adjustment.sql"},
};

const QString kFunction = QStringLiteral("schema_versions");

// Used for the log line; an empty list reads as "none" instead of a blank.
QString versionsText(const QList<int>& versions) {
    QStringList parts;
    for (int v : versions)
        parts << QString::number(v);
    return parts.isEmpty() ? QStringLiteral("none") : parts.join(QLatin1Char(','));
}

} // namespace

namespace SchemaVersion {

QList<int> needed() {
    QList<int> versions;
    for (const auto& f : kFiles)
        versions << f.version;
    return versions;
}

// A version outside the table gives an empty name.
QString fileOf(int version) {
    for (const auto& f : kFiles)
        if (f.version == version)
            return QString::fromLatin1(f.file);
    return {};
}

// Looks for gaps, not the highest version: a project that ran 22, 23, 27 and 28 still gets 24.
// Versions the table does not list are ignored.
std::optional<int> firstMissing(const QList<int>& ran) {
    for (const auto& f : kFiles)
        if (!ran.contains(f.version))
            return f.version;
    return std::nullopt;
}

QString behindMessage(int missing) {
    return QStringLiteral("قاعدة البيانات المستضافة أقدم من هذا البرنامج: يجب تشغيل الملف %1 "
                          "(من المجلد supabase/migrations) والملفات التي بعده في محرر SQL للمشروع، "
                          "ثم تسجيل الدخول من جديد")
        .arg(fileOf(missing));
}

QCoro::Task<QList<int>> read(Backend& client) {
    QJsonValue answer;
    // PGRST202 is PostgREST's code for a function it cannot find. The answer then stays unset and
    // reads as an empty list, so require() reports 22, the oldest entry.
    try {
        answer = co_await client.rpc(kFunction, QJsonObject());
    } catch (const BackendError& e) {
        // A project from before versions has no such function.
        if (e.code() != QLatin1String("PGRST202"))
            throw;
    }
    QList<int> versions;
    for (const QJsonValue& v : answer.toArray())
        versions << v.toInt();
    co_return versions;
}

QCoro::Task<void> require(Backend& client) {
    if (!client.hasServerFunctions())
        co_return;
    const QList<int> ran = co_await read(client);
    const std::optional<int> missing = firstMissing(ran);
    if (!missing)
        co_return;
    // The log keeps the full list of versions, while the raised message names just the file to
    // start from.
    consoleLog(QStringLiteral("The hosted project ran the migrations %1; this program also needs %2")
                   .arg(versionsText(ran), fileOf(*missing)));
    throw BackendError(behindMessage(*missing), QStringLiteral("schema_behind"));
}

} // namespace SchemaVersion
