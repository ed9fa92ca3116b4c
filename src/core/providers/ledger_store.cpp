/*
 * Implements the notification, write and logging steps that the ledger stores share.
 */
#include "providers/ledger_store.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "utils/console_log.h"

void LedgerStore::setLoading(bool loading) {
    m_isLoading = loading;
    Q_EMIT changed();
}

QCoro::Task<WriteResult> LedgerStore::runWrite(std::function<QCoro::Task<void>()> write,
                                               std::function<QCoro::Task<void>()> reload) {
    try {
        co_await write();
    } catch (const std::exception& e) {
        Q_EMIT changed();
        co_return WriteResult::failure(userErrorText(e));
    }
    // Kept outside the try: the write has gone through by now, so an error while reloading is
    // raised to the caller and not returned as a failed write.
    co_await reload();
    co_return WriteResult::success();
}

void LedgerStore::logStreamError(const QString& table, const QString& error) {
    consoleLog(QStringLiteral("Error in the ") + table + QStringLiteral(" feed: ") + error);
}
