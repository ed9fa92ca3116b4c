#include "services/schema_version.h"

#include "backend/backend.h"
#include "utils/console_log.h"

#include <array>

namespace {

struct MigrationFile {
    int version;
    const char* file;
};

// Every versioned migration, oldest first; the last one is what the program needs.
constexpr std::array kFiles{
    MigrationFile{22, "0022_schema_versions.sql"},
};

const QString kFunction = QStringLiteral("schema_version");

} // namespace

namespace SchemaVersion {

int required() {
    return kFiles.back().version;
}

QString nextFile(int version) {
    for (const auto& f : kFiles)
        if (f.version > version)
            return QString::fromLatin1(f.file);
    return {};
}

QString behindMessage(int version) {
    return QStringLiteral("قاعدة البيانات المستضافة أقدم من هذا البرنامج: يجب تشغيل الملف %1 "
                          "(من المجلد supabase/migrations) ثم الملفات التي بعده في محرر SQL للمشروع، "
                          "ثم تسجيل الدخول من جديد")
        .arg(nextFile(version));
}

QCoro::Task<int> read(Backend& client) {
    try {
        const QJsonValue answer = co_await client.rpc(kFunction, QJsonObject());
        co_return answer.toInt();
    } catch (const BackendError& e) {
        // A project from before versions has no such function.
        if (e.code() == QLatin1String("PGRST202"))
            co_return 0;
        throw;
    }
}

QCoro::Task<void> require(Backend& client) {
    if (!client.hasServerFunctions())
        co_return;
    const int version = co_await read(client);
    if (version >= required())
        co_return;
    consoleLog(QStringLiteral("The hosted project is at version %1; this program needs %2")
                   .arg(version)
                   .arg(required()));
    throw BackendError(behindMessage(version), QStringLiteral("schema_behind"));
}

} // namespace SchemaVersion
