// The hosted project of `bench_window --hosted`, in a process of its own so that
// its work never shows in the window's event loop: the tests' PostgreSQL gateway
// with the data set copied in, behind a relay that adds the round trip.
//
//   bench_gateway --dataset FILE --email E --password P --rtt MS
//
// Prints "ready URL ANON_KEY" once it serves, then answers lines on its input:
//   counts        -> "counts REQUESTS BYTES_IN REALTIME_FRAMES"
//   value SQL     -> "value RESULT" (the first column of the first row)
//   exec SQL      -> "done" once run, its changes sent to the realtime followers
// It ends when its input closes.

#include "hosted_bench_project.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString dataset, email, password;
    int rtt = 80;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        const QString& name = args.at(i);
        const QString& value = args.at(i + 1);
        if (name == QLatin1String("--dataset"))
            dataset = value;
        else if (name == QLatin1String("--email"))
            email = value;
        else if (name == QLatin1String("--password"))
            password = value;
        else if (name == QLatin1String("--rtt"))
            rtt = value.toInt();
    }
    QTextStream out(stdout);
    HostedBenchProject project(dataset, email, password, rtt);
    if (!project.ready()) {
        out << "failed " << project.error() << "\n";
        return 1;
    }
    out << "ready " << project.url() << " " << project.gateway().anonKey() << "\n";
    out.flush();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        if (!fgets(buffer, sizeof buffer, stdin)) {
            app.quit();
            return;
        }
        const QString line = QString::fromUtf8(buffer).trimmed();
        if (line == QLatin1String("counts")) {
            const DelayProxy::Counts c = project.counts();
            out << "counts " << c.requests << " " << c.bytesIn << " " << c.realtimeFrames << "\n";
        } else if (line.startsWith(QLatin1String("value "))) {
            out << "value " << project.gateway().value(line.mid(6)) << "\n";
        } else if (line.startsWith(QLatin1String("exec "))) {
            project.gateway().sql(line.mid(5));
            project.gateway().flushChanges();
            out << "done\n";
        } else {
            out << "unknown\n";
        }
        out.flush();
    });
    return app.exec();
}
