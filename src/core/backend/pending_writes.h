#pragma once

#include <QObject>

// Writes sent to the backend and not answered yet. The window waits for them
// before it closes, so that nothing reported as recorded is cut off half-way.
class PendingWrites : public QObject {
    Q_OBJECT
public:
    static PendingWrites& instance();
    static int count();

    // Counts one write for its lifetime.
    class Scope {
    public:
        Scope();
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
    };

Q_SIGNALS:
    // The last write in flight finished.
    void idle();

private:
    PendingWrites() = default;
    int m_count = 0;
};
