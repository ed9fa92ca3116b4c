#include "app/cli/cli_command.h"
#include "backend/backend.h"
#include "services/auth_service.h"
#include "services/supabase_service.h"

#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

// Reads one line from standard input without echoing it when it is a terminal.
QString readPassword(CliContext& ctx) {
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        ctx.err << "Password: ";
        ctx.err.flush();
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QString line = ctx.in.readLine();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        ctx.err << "\n";
        ctx.err.flush();
    }
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

QCoro::Task<int> initAdmin(CliContext& ctx) {
    QString email, name;
    if (!cliTakeOption(ctx, QStringLiteral("--email"), email, true) ||
        !cliTakeOption(ctx, QStringLiteral("--name"), name, true) || !cliNoExtraArguments(ctx))
        co_return 2;
    const QString password = readPassword(ctx);
    if (const auto refusal = AuthService::validateFirstAdmin(email, name, password)) {
        ctx.err << "error: " << *refusal << "\n";
        co_return 1;
    }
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
