#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTextStream>
#include <algorithm>
#include <ctime>

// Wall and CPU time of each run of one measurement, and the lines that print them.
namespace bench {

inline QTextStream& out() {
    static QTextStream stream(stdout);
    return stream;
}

inline double cpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

inline double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

class Figures {
public:
    void start() {
        m_wall.start();
        m_cpuStart = cpuMs();
    }
    void stop() {
        m_wallMs << m_wall.nsecsElapsed() / 1e6;
        m_cpuMs << cpuMs() - m_cpuStart;
    }
    double wall() const { return median(m_wallMs); }
    double cpu() const { return median(m_cpuMs); }

private:
    QElapsedTimer m_wall;
    double m_cpuStart = 0;
    QList<double> m_wallMs, m_cpuMs;
};

// One line: what was measured (padded to `width`), median wall and CPU time, a note.
inline void report(const QString& what, const Figures& f, const QString& note = {}, int width = 54) {
    out() << "  " << what.leftJustified(width) << QString::number(f.wall(), 'f', 1).rightJustified(9) << " ms"
          << QString::number(f.cpu(), 'f', 1).rightJustified(10) << " ms";
    if (!note.isEmpty())
        out() << "   " << note;
    out() << "\n";
    out().flush();
}

} // namespace bench
