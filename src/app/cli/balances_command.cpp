#include "app/cli/cli_command.h"
#include "services/supabase_service.h"
#include "services/yearly_balance_service.h"
#include "utils/clock.h"

#include <QJsonDocument>
#include <algorithm>

namespace {

// Prints one JSON object per line, oldest year first, with the columns of
// `yearly_balances`.
QCoro::Task<int> refreshBalances(CliContext& ctx) {
    int year = 0;
    if (!cliTakeIntOption(ctx, QStringLiteral("--year"), year, false, 1000, 9999) ||
        !cliNoExtraArguments(ctx))
        co_return 2;
    if (!cliRequireSession(ctx))
        co_return 1;
    YearlyBalanceService service(SupabaseService::client());
    const int currentYear = Clock::today().year();
    int fromYear = YearlyBalanceService::firstYear;
    if (year != 0) {
        co_await service.updateYearBalance(year);
        fromYear = year;
    } else {
        co_await service.initializeAllYearsBalances();
    }
    const auto balances = co_await service.storedBalances(fromYear, std::max(currentYear, fromYear));
    for (const auto& balance : balances)
        ctx.out << QJsonDocument(balance.toJson()).toJson(QJsonDocument::Compact) << "\n";
    co_return 0;
}

const CliCommandRegistrar registrar(CliCommand{
    QStringLiteral("balances refresh"),
    QStringLiteral("balances refresh [--year Y]"),
    QStringLiteral("recompute the yearly balances (2020 to now, or Y and the years after it) and print them"),
    refreshBalances,
});

} // namespace
