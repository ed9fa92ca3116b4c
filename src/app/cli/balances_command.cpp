/*
 * Recomputes the stored yearly balances and compares member balances with their movements, as two
 * sub-commands that register themselves during static initialisation. Each handler refuses
 * leftover arguments with exit status 2, then asks for a session and ends with 1 without one, and
 * only then builds its service on the shared client. Rows go to ctx.out as compact JSON, one
 * object per line, while the count of mismatches goes to ctx.err.
 */
#include "app/cli/cli_command.h"
#include "services/balance_movement_service.h"
#include "services/supabase_service.h"
#include "services/yearly_balance_service.h"
#include "utils/clock.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace {

// Prints one JSON object per line, oldest year first, with the columns of
// `yearly_balances`.
QCoro::Task<int> refreshBalances(CliContext& ctx) {
    // Zero means that no --year was given; the accepted range starts at 1000, so a user's value
    // cannot be mistaken for it.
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
    // The upper bound is raised to fromYear so that a future year does not give a reversed range.
    // With a current year of 2025, --year 2022 prints 2022 to 2025, and --year 2030 prints 2030
    // alone.
    const auto balances = co_await service.storedBalances(fromYear, std::max(currentYear, fromYear));
    for (const auto& balance : balances)
        ctx.out << QJsonDocument(balance.toJson()).toJson(QJsonDocument::Compact) << "\n";
    co_return 0;
}

QJsonObject differenceJson(const BalanceDifference& d) {
    // The difference is the balance minus the movements, so a balance of 120.00 against movements
    // of 100.00 gives 20.00, and a negative value means the movements add up to more.
    return QJsonObject{{QStringLiteral("member_id"), d.memberId},
                       {QStringLiteral("full_name"), d.memberName},
                       {QStringLiteral("balance"), d.balance.fixed2()},
                       {QStringLiteral("movements"), d.movementsTotal.fixed2()},
                       {QStringLiteral("difference"), (d.balance - d.movementsTotal).fixed2()}};
}

// Exit 0 when every balance is the sum of its movements; otherwise 1, with one
// JSON object per member that differs.
QCoro::Task<int> checkBalances(CliContext& ctx) {
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    if (!cliRequireSession(ctx))
        co_return 1;
    BalanceMovementService service(SupabaseService::client());
    const QList<BalanceDifference> differences = co_await service.checkBalances();
    for (const BalanceDifference& d : differences)
        ctx.out << QJsonDocument(differenceJson(d)).toJson(QJsonDocument::Compact) << "\n";
    if (differences.isEmpty()) {
        ctx.out << "every balance matches its movements\n";
        co_return 0;
    }
    ctx.err << differences.size() << " balance(s) differ from their movements\n";
    co_return 1;
}

const CliCommandRegistrar checkRegistrar(CliCommand{
    QStringLiteral("balances check"),
    QStringLiteral("balances check"),
    QStringLiteral(
        "compare every member's balance with the sum of their movements; exit 1 listing those that differ"),
    checkBalances,
});

const CliCommandRegistrar registrar(CliCommand{
    QStringLiteral("balances refresh"),
    QStringLiteral("balances refresh [--year Y]"),
    QStringLiteral("recompute the yearly balances (2020 to now, or Y and the years after it) and print them"),
    refreshBalances,
});

} // namespace
