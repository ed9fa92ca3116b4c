/*
 * Runs one command of the oribel-cli tool and ends with its exit status. The main function takes
 * the configuration options off the command line, finds the command, loads the configuration and
 * checks the database path, then starts the handler as a coroutine inside Qt's event loop.
 * Handlers take their own options from the shared argument list through the cliTake functions, and
 * what is left at the end counts as an error. A timer ends the whole process if the job outlasts
 * its deadline.
 */
#include "app/cli/cli_command.h"
#include "backend/backend.h"
#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_config.h"
#include "data/data_error.h"
#include "services/supabase_service.h"
#include "utils/clock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

// The list is built on the first call, so static objects in other source files can fill it
// whatever order they are constructed in. It must not grow once findCommand has returned a pointer
// into it.
std::vector<CliCommand>& cliCommands() {
    static std::vector<CliCommand> commands;
    return commands;
}

// Accepts "--name value" and "--name=value" and removes what it used from the arguments. An absent
// option that is not required returns true and leaves the value untouched. Only the first
// occurrence is taken; a repeated one stays behind for cliNoExtraArguments to refuse.
bool cliTakeOption(CliContext& ctx, const QString& name, QString& value, bool required) {
    for (int i = 0; i < ctx.args.size(); ++i) {
        const QString a = ctx.args.at(i);
        if (a == name) {
            // A following word that starts with "--" is read as the next option, not as the value.
            // Such a value can still be given in the form with the equals sign.
            if (i + 1 >= ctx.args.size() || ctx.args.at(i + 1).startsWith(QLatin1String("--"))) {
                ctx.err << name << " needs a value\n";
                return false;
            }
            value = ctx.args.at(i + 1);
            ctx.args.remove(i, 2);
            return true;
        }
        // The equals sign is part of the match, so "--year" does not take "--yearly=3". For
        // "--year=2024" the value starts at position 7.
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
    // Without a text the number keeps what the caller put there, which serves as the default.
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

// Prompts and hides the typing only when standard input is a terminal; a password from a pipe is
// read without either. The prompt goes to standard error, which keeps standard output for results.
QString cliReadPassword(CliContext& ctx) {
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        ctx.err << "Password: ";
        ctx.err.flush();
        tcgetattr(STDIN_FILENO, &saved);
        // Works on a copy, so that the saved settings can be put back exactly after the line is
        // read.
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QString line = ctx.in.readLine();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The Enter key was not echoed, so the line is ended here.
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
    ctx.err << "error: " << QStringLiteral("لم يسجَّل الدخول إلى المشروع المستضاف")
            << " (not signed in to the hosted project; run: oribel-cli sign-in --email E)\n";
    return false;
}

QString cliErrorLine(const std::exception& e) {
    QString message;
    // DataError brings its own message and BackendError is translated. Any other exception is
    // wrapped in a BackendError first, so that it goes through the same translation.
    if (auto* data = dynamic_cast<const DataError*>(&e))
        message = data->userMessage();
    else if (auto* backend = dynamic_cast<const BackendError*>(&e))
        message = arabicErrorMessage(*backend);
    else
        message = arabicErrorMessage(BackendError(QString::fromUtf8(e.what())));
    const QString detail = technicalDetail(e);
    return QStringLiteral("error: ") + message +
           (detail.isEmpty() ? QString() : QStringLiteral(" (") + detail + QLatin1Char(')'));
}

// Call this after a command has taken its options: whatever remains was not understood.
bool cliNoExtraArguments(CliContext& ctx) {
    if (ctx.args.isEmpty())
        return true;
    ctx.err << "unexpected argument: " << ctx.args.first() << "\n";
    return false;
}

namespace {

using namespace std::chrono_literals;

// Jobs a timer starts every few minutes stop before the next run begins.
constexpr auto kTimerJobDeadline = 4min;
constexpr auto kJobDeadline = 30min;

std::chrono::milliseconds jobDeadline(const CliCommand& command, const AppConfig& config) {
    // A configured deadline applies to every command, the timer jobs included.
    if (const auto configured = config.jobDeadlineTime())
        return *configured;
    if (command.name == QLatin1String("deduct") || command.name == QLatin1String("notify-due"))
        return kTimerJobDeadline;
    return kJobDeadline;
}

// Only init-admin starts a new embedded database; any other command on a path
// that does not exist is a mistyped path, not an empty set of books.
bool createsDatabase(const CliCommand& command) {
    return command.name == QLatin1String("init-admin");
}

void printHelp(QTextStream& out) {
    out << "Usage: oribel-cli [--config FILE] [--database FILE] COMMAND [OPTIONS]\n\n"
        << "Options:\n"
        << "  --config FILE     read the configuration from FILE\n"
        << "  --database FILE   use FILE as the embedded database\n"
        << "  --version         print the version\n"
        << "  --help            print this help\n\n"
        << "Commands:\n";
    // Sorts a copy, which leaves the registered list and pointers into it alone.
    auto commands = cliCommands();
    std::sort(commands.begin(), commands.end(), [](auto& a, auto& b) { return a.name < b.name; });
    for (const auto& c : commands)
        out << "  " << c.usage.leftJustified(60) << " " << c.summary << "\n";
    for (const auto& c : commands)
        if (!c.details.isEmpty())
            out << "\n" << c.details << "\n";
    out << "\nExit status:\n"
        << "  0  everything the command was asked to do was done\n"
        << "  1  anything failed or was refused (the reason is on standard error)\n"
        << "  2  the command line itself is wrong; nothing was done\n\n"
        << "Deadlines: a request to the hosted server may take request_deadline seconds in all (60 by\n"
        << "default); a whole command job_deadline seconds (4 minutes for deduct and notify-due, 30\n"
        << "minutes otherwise). Both are configuration keys (ORIBEL_REQUEST_DEADLINE,\n"
        << "ORIBEL_JOB_DEADLINE), in seconds.\n";
}

// Stops a job that ran out of time. The process ends at once: requests in
// flight are abandoned, and the embedded database rolls back any unfinished
// transaction on its next opening, as after any interrupted run.
void armJobDeadline(std::chrono::milliseconds deadline, QTextStream* err) {
    // The timer fires only from the event loop, so a handler that blocks without returning to the
    // loop delays the deadline until it is done.
    auto* timer = new QTimer(QCoreApplication::instance());
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, [deadline, err] {
        const AppConfig& config = AppConfig::current();
        // Shows 240000 ms as "240" and 1500 ms as "1.5".
        const QString seconds = QString::number(double(deadline.count()) / 1000.0, 'g', 6);
        const QString where = config.isLocal() ? QStringLiteral("قاعدة البيانات %1").arg(config.serverName())
                                               : QStringLiteral("الخادم %1").arg(config.serverName());
        *err << "error: "
             << QStringLiteral("توقفت المهمة لانتهاء مهلتها (%1 ثانية) قبل أن تكتمل، وهي تنتظر %2. قد يكون "
                               "جزء مما طُلب قد تم.")
                    .arg(seconds, where)
             << " (job deadline of " << seconds << " s passed waiting for " << config.serverName()
             << "; part of the job may have been done)\n";
        // _Exit runs no destructors and flushes no buffers, so the message has to be written out
        // before it.
        err->flush();
        std::fflush(stdout);
        std::_Exit(1);
    });
    timer->start(deadline);
}

const CliCommand* findCommand(QStringList& args) {
    // Longest match first, so "balances refresh" wins over "balances".
    const CliCommand* best = nullptr;
    int bestWords = 0;
    for (const auto& c : cliCommands()) {
        const QStringList words = c.name.split(QLatin1Char(' '));
        // Passes over names with more words than were typed and names no longer than the best
        // match so far. For "balances refresh", the two-word name replaces "balances", whichever
        // was registered first.
        if (words.size() > args.size() || words.size() <= bestWords)
            continue;
        if (args.mid(0, words.size()) == words) {
            best = &c;
            bestWords = int(words.size());
        }
    }
    // Takes the command's words away, so the handler sees only its own arguments. Without a match
    // the arguments stay whole for the error message.
    if (best)
        args.remove(0, bestWords);
    return best;
}

// The coroutine keeps these pointers while it is suspended, so what they point to must live until
// it ends; main holds the context and the exit code until the event loop returns.
QCoro::Task<void> runCommand(const CliCommand* command, CliContext* ctx, int* exitCode) {
    try {
        // Comes before the handler, because commands reach their backend through
        // SupabaseService::client(). A failure here is reported like one of the command's own.
        co_await SupabaseService::initialize();
        *exitCode = co_await command->handler(*ctx);
    } catch (const BackendError& e) {
        // The database file's own states are told in Arabic first: read-only, damaged, locked.
        static const QStringList fileStates = {QStringLiteral("25006"), QStringLiteral("database_damaged"),
                                               QStringLiteral("55P03")};
        if (fileStates.contains(e.code()))
            ctx->err << arabicErrorMessage(e) << "\n";
        // The PostgreSQL code 42501 and the HTTP statuses 401 and 403 are treated alike, as the
        // account lacking permission, and get a hint saying so.
        if (e.code() == QLatin1String("42501") || e.httpStatus() == 401 || e.httpStatus() == 403) {
            const QString detail = technicalDetail(e);
            ctx->err << "error: " << arabicErrorMessage(e) << " (the signed-in account may not do this"
                     << (detail.isEmpty() ? QString() : QStringLiteral(": ") + detail) << ")\n";
        } else {
            ctx->err << cliErrorLine(e) << "\n";
        }
        *exitCode = 1;
    } catch (const std::exception& e) {
        ctx->err << cliErrorLine(e) << "\n";
        *exitCode = 1;
    }
    // Both streams are flushed before the loop is told to stop, so the output is complete by then.
    ctx->out.flush();
    ctx->err.flush();
    QCoreApplication::exit(*exitCode);
}

// Timers such as cron run jobs without XDG_RUNTIME_DIR; Qt then uses a private
// folder of its own, which serves the tool well, and says so on every run.
void quietRuntimeFolderWarning() {
    // Static because a message handler is a plain function pointer, and a lambda can become one
    // only if it captures nothing.
    static QtMessageHandler previous = nullptr;
    previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
                return;
            if (previous) {
                previous(type, context, text);
                return;
            }
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        });
}

} // namespace

int main(int argc, char** argv) {
    Clock::readLocalTimeZoneOnce();
    Q_INIT_RESOURCE(assets);
    // Reports shape Arabic text, which needs the GUI font machinery; no window is
    // ever shown, so the headless platform serves everywhere.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        quietRuntimeFolderWarning();
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("oribel"));
    QCoreApplication::setOrganizationName(QStringLiteral("oribel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ORIBEL_VERSION));

    QTextStream out(stdout);
    QTextStream err(stderr);
    QTextStream in(stdin);

    QStringList args = app.arguments().mid(1);
    QString configFile, databaseFile, error;
    // These options go first because findCommand matches only at the front of the arguments.
    if (!takeConfigArguments(args, configFile, databaseFile, error)) {
        err << "error: " << error << "\n";
        return 2;
    }
    // Checked before the command is looked up, so "backup --help" prints the help and runs
    // nothing. With no arguments at all, the same text goes to standard error with status 2.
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
    if (config.problem) {
        err << "error: " << config.problem->message << " (" << config.problem->detail << ")\n";
        return 1;
    }
    // Has to come before the backend opens the path, since opening a missing file would create it.
    // An in-memory database has no file to look for.
    if (config.isLocal() && !createsDatabase(*command) && config.database != QLatin1String(":memory:") &&
        !QFileInfo::exists(config.database)) {
        const QString path = config.databaseInUse();
        err << "error: " << QStringLiteral("لا توجد قاعدة بيانات في %1").arg(path) << " (no database at "
            << path << "; init-admin creates a new one)\n";
        return 1;
    }
    // The tool keeps its own saved session: a window signing out never ends a timer's.
    config.sessionTag = QStringLiteral("cli");
    // Set before the job starts: cliRequireSession and the deadline message read the current
    // configuration, not this local one.
    AppConfig::setCurrent(config);
    CliContext ctx{args, out, err, in};
    int exitCode = 0;
    armJobDeadline(jobDeadline(*command, config), &err);
    // Starts the command only once the event loop runs. QCoreApplication::exit has no effect
    // before that, so a command that finished at once would leave the loop waiting for the
    // deadline.
    QTimer::singleShot(0, [&] { runCommand(command, &ctx, &exitCode); });
    app.exec();
    return exitCode;
}
