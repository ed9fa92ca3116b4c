#include "app/cli/cli_command.h"
#include "backend/backend.h"
#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_config.h"
#include "services/supabase_service.h"
#include "utils/clock.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

std::vector<CliCommand>& cliCommands() {
    static std::vector<CliCommand> commands;
    return commands;
}

bool cliTakeOption(CliContext& ctx, const QString& name, QString& value, bool required) {
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString a = ctx.args.at(i);
        if (a == name) {
            if (i + 1 >= ctx.args.size() || ctx.args.at(i + 1).startsWith(QLatin1String("--"))) {
                ctx.err << name << " needs a value\n";
                return false;
            }
            value = ctx.args.at(i + 1);
            ctx.args.remove(i, 2);
            return true;
        }
        if (a.startsWith(name + QLatin1Char('='))) {
            value = a.mid(name.size() + 1);
            ctx.args.removeAt(i);
            return true;
        }
    }
    if (required) {
        ctx.err << name << " is required\n";
        return false;
    }
    return true;
}

bool cliTakeIntOption(CliContext& ctx, const QString& name, int& value, bool required, int min, int max) {
    QString text;
    if (!cliTakeOption(ctx, name, text, required))
        return false;
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < min || v > max) {
        ctx.err << name << " must be a whole number from " << min << " to " << max << "\n";
        return false;
    }
    value = v;
    return true;
}

bool cliTakeFlag(CliContext& ctx, const QString& name) {
    const int i = ctx.args.indexOf(name);
    if (i < 0)
        return false;
    ctx.args.removeAt(i);
    return true;
}

QString cliReadPassword(CliContext& ctx) {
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

bool cliRequireSession(CliContext& ctx) {
    // The embedded database is the user's own file: no account is needed.
    if (AppConfig::current().isLocal() || SupabaseService::client().currentUser())
        return true;
    ctx.err << "error: not signed in to the hosted project; run: oribel-cli sign-in --email E\n";
    return false;
}

bool cliNoExtraArguments(CliContext& ctx) {
    if (ctx.args.isEmpty())
        return true;
    ctx.err << "unexpected argument: " << ctx.args.first() << "\n";
    return false;
}

namespace {

void printHelp(QTextStream& out) {
    out << "Usage: oribel-cli [--config FILE] [--database FILE] COMMAND [OPTIONS]\n\n"
        << "Options:\n"
        << "  --config FILE     read the configuration from FILE\n"
        << "  --database FILE   use FILE as the embedded database\n"
        << "  --version         print the version\n"
        << "  --help            print this help\n\n"
        << "Commands:\n";
    auto commands = cliCommands();
    std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (const auto& c : commands)
        out << "  " << c.usage.leftJustified(60) << " " << c.summary << "\n";
}

const CliCommand* findCommand(QStringList& args) {
    // Longest match first, so "balances refresh" wins over "balances".
    const CliCommand* best = nullptr;
    int bestWords = 0;
    for (const auto& c : cliCommands()) {
        const QStringList words = c.name.split(QLatin1Char(' '));
        if (words.size() > args.size() || words.size() <= bestWords)
            continue;
        if (args.mid(0, words.size()) == words) {
            best = &c;
            bestWords = int(words.size());
        }
    }
    if (best)
        args.remove(0, bestWords);
    return best;
}

QCoro::Task<void> runCommand(const CliCommand* command, CliContext* ctx, int* exitCode) {
    try {
        co_await SupabaseService::initialize();
        *exitCode = co_await command->handler(*ctx);
    } catch (const BackendError& e) {
        // The database file's own states are told in Arabic first: read-only, damaged, locked.
        static const QStringList fileStates = {QStringLiteral("25006"), QStringLiteral("database_damaged"),
                                               QStringLiteral("55P03")};
        if (fileStates.contains(e.code()))
            ctx->err << arabicErrorMessage(e) << "\n";
        if (e.code() == QLatin1String("42501") || e.httpStatus() == 401 || e.httpStatus() == 403)
            ctx->err << "error: the signed-in account may not do this (" << errorText(e) << ")\n";
        else
            ctx->err << "error: " << errorText(e) << "\n";
        *exitCode = 1;
    } catch (const std::exception& e) {
        ctx->err << "error: " << errorText(e) << "\n";
        *exitCode = 1;
    }
    ctx->out.flush();
    ctx->err.flush();
    QCoreApplication::exit(*exitCode);
}

} // namespace

int main(int argc, char** argv) {
    Clock::readLocalTimeZoneOnce();
    Q_INIT_RESOURCE(assets);
    // Reports shape Arabic text, which needs the GUI font machinery; no window is
    // ever shown, so the headless platform serves everywhere.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("oribel"));
    QCoreApplication::setOrganizationName(QStringLiteral("oribel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORIBEL_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);

    QStringList args = app.arguments().mid(1);
    QString configFile, databaseFile, error;
    if (!takeConfigArguments(args, configFile, databaseFile, error)) {
        err << "error: " << error << "\n";
        return 2;
    }
    if (args.isEmpty() || args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        printHelp(args.isEmpty() ? err : out);
        return args.isEmpty() ? 2 : 0;
    }
    if (args.contains(QLatin1String("--version"))) {
        out << "oribel-cli " << ORIBEL_VERSION << "\n";
        return 0;
    }
    const CliCommand* command = findCommand(args);
    if (!command) {
        if (args.first().startsWith(QLatin1Char('-')))
            err << "error: unknown option: " << args.first() << "\n";
        else
            err << "error: unknown command: " << args.join(QLatin1Char(' ')) << "\n";
        err << "Run oribel-cli --help for the list of commands.\n";
        return 2;
    }

    AppConfig config = AppConfig::load(configFile, databaseFile);
    // The tool keeps its own saved session: a window signing out never ends a timer's.
    config.sessionTag = QStringLiteral("cli");
    AppConfig::setCurrent(config);
    CliContext ctx{args, out, err, in};
    int exitCode = 0;
    QTimer::singleShot(0, [&] { runCommand(command, &ctx, &exitCode); });
    app.exec();
    return exitCode;
}
