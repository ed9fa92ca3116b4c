/*
 * Empties the association's tables by one of two routes, depending on whether the backend has
 * server functions. With them, one remote call does the whole job; without them, administrator
 * rights are checked first, then the tables in kSteps are cleared in turn, followed by the balance
 * movements. Failed deletions are gathered as text for the user, while a refused rights check
 * raises.
 */
#include "services/data_deletion_service.h"

#include "backend/backend.h"
#include "backend/error_messages.h"
#include "services/balance_movement_service.h"
#include "services/staff_rights.h"
#include "utils/console_log.h"
#include "utils/formatting.h"

namespace {

const QString kDeleteAll = QStringLiteral("delete_all_data");
// Takes the place of a table name in the failure text when the single server call fails.
const QString kEverything = QStringLiteral("جميع البيانات");
const QString kMovements = QStringLiteral("balance_movements");
const char* const kNilUuid = "00000000-0000-0000-0000-000000000000";

struct Step {
    const char* table;
    const char* column;
    // Chooses which of the two filters deleteTableByTable puts on the column.
    bool uuid;
};

// Rows that name others first.
constexpr Step kSteps[] = {
    {"member_last_read", "member_id", false},
    {"messages", "id", true},
    {"conversations", "id", true},
    {"group_messages", "id", true},
    {"notifications", "id", false},
    {"member_accounts", "id", true},
    {"activity_logs", "id", false},
    {"payments", "id", false},
    {"expenses", "id", false},
    {"donations", "id", false},
    {"supports", "id", false},
    {"yearly_balances", "id", false},
    {"member_reminders", "id", true},
    {"members", "id", false},
};

QJsonObject deleteAllArgs() {
    return QJsonObject{{QStringLiteral("p_created_at"), Format::nowLocalTimestamp()}};
}

// Logs the technical error text but returns the user's wording, so a caught exception becomes one
// list entry.
QString failure(const QString& table, const std::exception& e) {
    consoleLog(QStringLiteral("✗ Error deleting ") + table + QStringLiteral(": ") + errorText(e));
    return table + QStringLiteral(": ") + userErrorText(e);
}

} // namespace

DataDeletionService::DataDeletionService(Backend& client) : m_client(client) {}

QCoro::Task<QStringList> DataDeletionService::deleteAllData() {
    if (!m_client.hasServerFunctions()) {
        // No server to refuse it here: only an administrator empties the books.
        co_await StaffRights::requireAdministrator(m_client);
        co_return co_await deleteTableByTable();
    }
    QStringList failures;
    try {
        co_await m_client.rpc(kDeleteAll, deleteAllArgs());
        consoleLog(QStringLiteral("✓ Deleted all data"));
    } catch (const std::exception& e) {
        failures << failure(kEverything, e);
    }
    co_return failures;
}

QCoro::Task<QStringList> DataDeletionService::deleteTableByTable() {
    QStringList failures;
    for (const Step& step : kSteps) {
        const QString table = QString::fromLatin1(step.table);
        // Caught per table, so a failure does not stop the later steps: if payments alone fails,
        // the other thirteen tables are still emptied and the list holds one entry for it.
        try {
            // A delete needs a filter; each of these holds for every row.
            Query query = m_client.from(table);
            if (step.uuid)
                query.gte(QString::fromLatin1(step.column), QString::fromLatin1(kNilUuid));
            else
                query.neq(QString::fromLatin1(step.column), QString());
            co_await query.remove();
            consoleLog(QStringLiteral("✓ Deleted ") + table);
        } catch (const std::exception& e) {
            failures << failure(table, e);
        }
    }
    // The balance histories of the members just deleted; a member whose deletion
    // failed keeps its own.
    try {
        // Has to follow the loop, because it removes only movements whose member is gone from the
        // register. The temporary service lives until the awaited call finishes.
        co_await BalanceMovementService(m_client).removeMovementsOfDeletedMembers();
        consoleLog(QStringLiteral("✓ Deleted balance_movements"));
    } catch (const std::exception& e) {
        failures << failure(kMovements, e);
    }
    co_return failures;
}
