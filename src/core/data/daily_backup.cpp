/*
 * Runs the daily copy of an embedded database without involving the caller. startIfEmbedded()
 * creates the object only when there is a database file and tries a copy at once; an hourly timer
 * then repeats runOnce(). The backup service does the copying, and results and failures go to the
 * console log.
 */
#include "data/daily_backup.h"

#include "backend/local/local_backend.h"
#include "data/data_error.h"
#include "data/database_backup.h"
#include "services/supabase_service.h"
#include "utils/console_log.h"

#include <QTimer>

namespace {
const QString kMade = QStringLiteral("Daily backup written to ");
const QString kFailed = QStringLiteral("Daily backup failed: ");
constexpr int kCheckEveryMs = 60 * 60 * 1000;
} // namespace

QString embeddedDatabaseFile() {
    // The cast yields null for any other backend, and an exception while obtaining the client also
    // ends in the empty text.
    try {
        auto* local = dynamic_cast<LocalBackend*>(&SupabaseService::client());
        if (local && !local->isInMemory())
            return local->databaseFile();
    } catch (const std::exception&) {
    }
    return {};
}

DailyBackup::DailyBackup(QString databaseFile, int keep, QObject* parent)
    : QObject(parent), m_service(new DatabaseBackupService(std::move(databaseFile), this)),
      m_timer(new QTimer(this)), m_keep(keep) {
    m_timer->setInterval(kCheckEveryMs);
    connect(m_timer, &QTimer::timeout, this, [this] { runOnce(); });
    m_timer->start();
}

DailyBackup* DailyBackup::startIfEmbedded(int keep, QObject* parent) {
    const QString file = embeddedDatabaseFile();
    if (file.isEmpty())
        return nullptr;
    auto* daily = new DailyBackup(file, keep, parent);
    // The timer first fires after an hour, hence this immediate run.
    daily->runOnce();
    return daily;
}

QCoro::Task<void> DailyBackup::runOnce() {
    // Awaiting the copy returns control to the event loop, so a timer tick can arrive meanwhile;
    // it is dropped.
    if (m_running)
        co_return;
    m_running = true;
    try {
        const QString made = co_await m_service->dailyBackup(m_keep);
        if (!made.isEmpty())
            consoleLog(kMade + made);
    } catch (const DataError& e) {
        consoleLog(kFailed + e.details());
    } catch (const std::exception& e) {
        consoleLog(kFailed + QString::fromUtf8(e.what()));
    }
    // Reached after success and after either handled exception, so a failed copy is tried again
    // next hour.
    m_running = false;
}
