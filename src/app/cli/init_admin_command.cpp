/*
 * Creates the first administrator from an e-mail and name given as options and a password read
 * from standard input. The input is validated before the service is built, so a refused value
 * never reaches the backend.
 */
#include "app/cli/cli_command.h"
#include "backend/backend.h"
#include "services/auth_service.h"
#include "services/supabase_service.h"

namespace {

QCoro::Task<int> initAdmin(CliContext& ctx) {
    QString email, name;
    if (!cliTakeOption(ctx, QStringLiteral("--email"), email, true) ||
        !cliTakeOption(ctx, QStringLiteral("--name"), name, true) || !cliNoExtraArguments(ctx))
        co_return 2;
    // Read only once the options are valid, so a usage mistake ends the command without waiting
    // for a password.
    const QString password = cliReadPassword(ctx);
    if (password.isEmpty()) {
        ctx.err << "error: " << QStringLiteral("لم تُعط كلمة مرور")
                << " (no password given: it is read from standard input)\n";
        co_return 1;
    }
    if (const auto refusal = AuthService::validateFirstAdmin(email, name, password)) {
        ctx.err << "error: " << *refusal << "\n";
        co_return 1;
    }
    // Nothing is caught here: an exception from createFirstAdmin passes through the task to
    // whoever awaits it, and the success line is not printed.
    AuthService service(SupabaseService::client());
    const AppUser admin = co_await service.createFirstAdmin(email, name, password);
    ctx.out << "Administrator created: " << admin.email << " (" << admin.id << ")\n";
    co_return 0;
}

const CliCommandRegistrar initAdminCommand(CliCommand{
    QStringLiteral("init-admin"),
    QStringLiteral("init-admin --email E --name N  (password on standard input)"),
    QStringLiteral("create the first administrator of an installation without users"),
    initAdmin,
});

} // namespace
