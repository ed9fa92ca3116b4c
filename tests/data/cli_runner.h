/*
 * Starts the command-line tool as a child process in a private environment and gathers what it
 * printed. startCli hands back the running process, finishCli waits for it and turns it into a
 * CliRun, and runCli does both in turn.
 */
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <memory>

// Runs the built oribel-cli on a private home, configuration and database.
namespace datatest {

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the tool without waiting (for processes that race one another);
// `input` is its whole standard input.
inline std::unique_ptr<QProcess> startCli(const QString& home, const QString& database,
                                          const QStringList& args, const QByteArray& input = {}) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The caller's own ORIBEL_ variables must not steer the tool. keys() returns a copy of the
    // names, so removing entries inside the loop is fine.
    for (const QString& key : env.keys())
        if (key.startsWith(QLatin1String("ORIBEL_")))
            env.remove(key);
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    p->setProcessEnvironment(env);
    p->start(QStringLiteral(ORIBEL_CLI_PATH),
             QStringList{QStringLiteral("--config"), QStringLiteral("/dev/null"),
                         QStringLiteral("--database"), database} +
                 args);
    // Closing the channel after the write gives the tool an end of input; with the default empty
    // `input` it sees that at once instead of waiting.
    p->write(input);
    p->closeWriteChannel();
    return p;
}

inline CliRun finishCli(QProcess& p) {
    // After two minutes the process is killed and waited for again, so it counts as crashed and
    // the result carries -1.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

inline CliRun runCli(const QString& home, const QString& database, const QStringList& args) {
    return finishCli(*startCli(home, database, args));
}

} // namespace datatest
