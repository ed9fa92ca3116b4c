#include "app/cli/cli_command.h"
#include "backend/backend.h"
#include "services/auth_service.h"
#include "services/supabase_service.h"

namespace {

void printUser(CliContext& ctx, const AppUser& user) {
    ctx.out << user.email << " (" << user.fullName.value_or(QString()) << ", " << user.role << ")\n";
}

// Signs the command-line tool in (its own saved session, beside the database),
// so that a timer can run the jobs with that account's rights.
QCoro::Task<int> signIn(CliContext& ctx) {
    QString email;
    if (!cliTakeOption(ctx, QStringLiteral("--email"), email, true) || !cliNoExtraArguments(ctx))
        co_return 2;
    const QString password = cliReadPassword(ctx);
    if (password.isEmpty()) {
        ctx.err << "error: " << QStringLiteral("لم تُعط كلمة مرور")
                << " (no password given: it is read from standard input)\n";
        co_return 1;
    }
    AuthService auth(SupabaseService::client());
    std::optional<AppUser> user;
    try {
        user = co_await auth.signIn(email.trimmed(), password);
    } catch (const BackendError& e) {
        // A refusal names the credentials; a server out of reach says so instead.
        ctx.err << cliErrorLine(e) << "\n";
        co_return 1;
    }
    if (!user) {
        // An account without a profile may do nothing here: leave no session behind.
        co_await auth.signOut();
        ctx.err << "error: this account has no user profile in the program\n";
        co_return 1;
    }
    ctx.out << "Signed in: ";
    printUser(ctx, *user);
    co_return 0;
}

QCoro::Task<int> signOut(CliContext& ctx) {
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    co_await SupabaseService::client().signOut();
    ctx.out << "Signed out\n";
    co_return 0;
}

QCoro::Task<int> whoami(CliContext& ctx) {
    if (!cliNoExtraArguments(ctx))
        co_return 2;
    Backend& backend = SupabaseService::client();
    const auto account = backend.currentUser();
    if (!account) {
        ctx.err << "Not signed in\n";
        co_return 1;
    }
    AuthService auth(backend);
    // Raises when the profile cannot be read: "no profile" only on the server's word.
    const auto profile = co_await auth.fetchUserProfile(account->id);
    if (!profile) {
        ctx.out << account->email << " (no user profile)\n";
        co_return 1;
    }
    printUser(ctx, *profile);
    co_return 0;
}

const CliCommandRegistrar signInCommand(CliCommand{
    QStringLiteral("sign-in"),
    QStringLiteral("sign-in --email E  (password on standard input)"),
    QStringLiteral("sign the command-line tool in (its own session, kept beside the database)"),
    signIn,
});

const CliCommandRegistrar signOutCommand(CliCommand{
    QStringLiteral("sign-out"),
    QStringLiteral("sign-out"),
    QStringLiteral("end the command-line tool's session"),
    signOut,
});

const CliCommandRegistrar whoamiCommand(CliCommand{
    QStringLiteral("whoami"),
    QStringLiteral("whoami"),
    QStringLiteral("print the account the command-line tool is signed in as (exit 1 when none)"),
    whoami,
});

} // namespace
