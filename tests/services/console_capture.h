/*
 * Swaps the ConsoleLog sink for one that stores the lines it receives, and puts the former sink
 * back on destruction, so nested captures must end in reverse order.
 */
#pragma once

#include "utils/console_log.h"

#include <QStringList>

// Collects console lines for the life of the object.
class ConsoleCapture {
public:
    ConsoleCapture() {
        m_previous = ConsoleLog::setSink([this](const QString& line) { m_lines.append(line); });
    }
    ~ConsoleCapture() { ConsoleLog::setSink(m_previous); }
    // The sink holds this object's address, so a copy would not be the one receiving lines.
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;

    const QStringList& lines() const { return m_lines; }
    QString text() const { return m_lines.join(QLatin1Char('\n')); }
    bool has(const QString& line) const { return m_lines.contains(line); }
    int count(const QString& prefix) const {
        int n = 0;
        for (const auto& l : m_lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
    void clear() { m_lines.clear(); }

private:
    ConsoleLog::Sink m_previous;
    QStringList m_lines;
};
