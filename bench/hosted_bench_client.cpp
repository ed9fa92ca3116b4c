/*
 * Runs bench_gateway as a child process and talks to it in lines of text over its standard input
 * and output. The constructor waits for a greeting that carries the address and the key; after
 * that, each request line is answered by one reply line. Replies carry no number to match them to
 * requests, so one must be read before the next request goes out.
 */
#include "hosted_bench_client.h"

#include "config/app_config.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>

HostedBenchClient::HostedBenchClient(const QString& datasetFile, const QString& email,
                                     const QString& password, int roundTripMs) {
    // Only the error channel is passed through to the console; standard output stays readable
    // here, since the replies arrive on it.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_gateway"),
                    {QStringLiteral("--dataset"), datasetFile, QStringLiteral("--email"), email,
                     QStringLiteral("--password"), password, QStringLiteral("--rtt"),
                     QString::number(roundTripMs)});
    if (!m_process.waitForStarted()) {
        m_error = QStringLiteral("bench_gateway did not start: ") + m_process.errorString();
        return;
    }
    // The copy of the data set takes minutes.
    const QString first = readLine(60 * 60 * 1000);
    const QStringList parts = first.split(QLatin1Char(' '));
    if (parts.size() != 3 || parts.at(0) != QLatin1String("ready")) {
        m_error = first.isEmpty() ? QStringLiteral("bench_gateway ended without serving") : first;
        return;
    }
    m_url = parts.at(1);
    m_anonKey = parts.at(2);
}

HostedBenchClient::~HostedBenchClient() {
    // Ends the child's standard input. It then has ten seconds to finish before it is killed.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(10000))
        m_process.kill();
}

AppConfig HostedBenchClient::config() const {
    AppConfig c;
    c.backend = QStringLiteral("supabase");
    c.supabaseUrl = m_url + QStringLiteral("/");
    c.supabaseAnonKey = m_anonKey;
    c.database = m_dir.filePath(QStringLiteral("window/oribel.sqlite"));
    QDir(m_dir.path()).mkpath(QStringLiteral("window"));
    return c;
}

DelayProxy::Counts HostedBenchClient::counts() {
    // A reply of "counts 12 3400 5" gives 12 requests, 3400 bytes and 5 frames. Any other number
    // of words, such as the empty text of a timeout, leaves the counts at their defaults.
    const QStringList parts = ask(QStringLiteral("counts")).split(QLatin1Char(' '));
    DelayProxy::Counts c;
    if (parts.size() == 4) {
        c.requests = parts.at(1).toLongLong();
        c.bytesIn = parts.at(2).toLongLong();
        c.realtimeFrames = parts.at(3).toLongLong();
    }
    return c;
}

QString HostedBenchClient::value(const QString& sql) {
    // Drops the six characters of "value " from the front of the reply.
    return ask(QStringLiteral("value ") + sql).mid(6);
}

void HostedBenchClient::exec(const QString& sql) {
    ask(QStringLiteral("exec ") + sql);
}

QString HostedBenchClient::ask(const QString& line, int timeoutMs) {
    m_process.write(line.toUtf8() + '\n');
    m_process.waitForBytesWritten(timeoutMs);
    return readLine(timeoutMs);
}

QString HostedBenchClient::readLine(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        // Reached only when no whole line is buffered, so a last line written just before the
        // child ended is still returned.
        if (m_process.state() != QProcess::Running || deadline.hasExpired())
            return {};
        m_process.waitForReadyRead(
            int(std::min<qint64>(1000, std::max<qint64>(1, deadline.remainingTime()))));
    }
    return QString::fromUtf8(m_process.readLine()).trimmed();
}
