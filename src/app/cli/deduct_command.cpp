#include "app/cli/cli_command.h"
#include "services/auto_deduction_service.h"
#include "services/supabase_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The batch deduction of the current month, for a server timer when no window is open.
QCoro::Task<int> deduct(CliContext& ctx) {
    const bool onlyOnDeductionDay = cliTakeFlag(ctx, QStringLiteral("--if-deduction-day"));
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    if (!cliRequireSession(ctx))
        co_return 1;
    AutoDeductionService service;
    QJsonArray results;
    bool allRecorded = true;
    if (!onlyOnDeductionDay || service.isDeductionDay()) {
        const auto done = co_await service.processAutoDeductions();
        for (const auto& result : done) {
            results.append(result.toJson());
            allRecorded = allRecorded && result.success;
        }
    }
    ctx.out << QString::fromUtf8(QJsonDocument(results).toJson(QJsonDocument::Indented));
    // A failed deduction makes the exit status say so, for the timer's log.
    co_return allRecorded ? 0 : 1;
}

const CliCommandRegistrar deductCommand(CliCommand{
    QStringLiteral("deduct"),
    QStringLiteral("deduct [--if-deduction-day]"),
    QStringLiteral("take this month's fee from the balances now; results as JSON (exit 1 if one failed)"),
    deduct,
});

} // namespace
