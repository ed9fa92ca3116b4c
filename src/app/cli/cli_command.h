#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

// One sub-command of oribel-cli. Commands register themselves from their own file
// under src/app/cli/ with a static CliCommandRegistrar. The backend is open
// (SupabaseService::client()) before a handler runs.
struct CliContext {
    QStringList args; // arguments after the command name, --config/--database removed
    QTextStream& out;
    QTextStream& err;
    QTextStream& in;
};

using CliHandler = std::function<QCoro::Task<int>(CliContext&)>;

struct CliCommand {
    QString name;    // e.g. "balances refresh" (words joined by one space)
    QString usage;   // e.g. "balances refresh [--year Y]"
    QString summary; // one line for --help
    CliHandler handler;
    QString details = {}; // a section printed after the commands, headed by its first line
};

std::vector<CliCommand>& cliCommands();

struct CliCommandRegistrar {
    explicit CliCommandRegistrar(CliCommand command) { cliCommands().push_back(std::move(command)); }
};

// Small argument helpers for handlers. Each returns false and writes a message to
// ctx.err when the value is missing or malformed.
bool cliTakeOption(CliContext& ctx, const QString& name, QString& value, bool required = false);
bool cliTakeIntOption(CliContext& ctx, const QString& name, int& value, bool required, int min, int max);
bool cliTakeFlag(CliContext& ctx, const QString& name);
// After taking options: anything left is an error.
bool cliNoExtraArguments(CliContext& ctx);
// One line of standard input, not echoed on a terminal. Passwords never come
// from the command line, where other users and the shell's history would see them.
QString cliReadPassword(CliContext& ctx);
// On a hosted project, false (with a message) unless `sign-in` left a session.
bool cliRequireSession(CliContext& ctx);

// "error: " + the Arabic message + " (" + the technical detail + ")": what a
// failed job prints. Never a server's web page or English text as the message.
QString cliErrorLine(const std::exception& e);
