#pragma once

#include "delay_proxy.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

struct AppConfig;

// The window benchmark's side of bench_gateway: starts it (the data set copied
// into a hosted project behind a delaying relay, in a process of its own) and
// asks it for the relay's counts and for superuser reads and writes.
class HostedBenchClient {
public:
    HostedBenchClient(const QString& datasetFile, const QString& email, const QString& password,
                      int roundTripMs);
    ~HostedBenchClient();

    bool ready() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // The window's configuration: the project behind the relay.
    AppConfig config() const;
    DelayProxy::Counts counts();
    // The first column of the first row of a one-line query, run as the superuser.
    QString value(const QString& sql);
    // Runs one line of SQL as the superuser; its changes reach the realtime followers.
    void exec(const QString& sql);

private:
    QString ask(const QString& line, int timeoutMs = 60000);
    QString readLine(int timeoutMs);

    QProcess m_process;
    QTemporaryDir m_dir;
    QString m_url;
    QString m_anonKey;
    QString m_error;
};
