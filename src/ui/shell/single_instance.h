#pragma once

#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class QLocalServer;

// One window per database. The first start listens on a local socket named after
// the database; a later start on the same database reaches it, asks it to come to
// the front and ends. A socket left behind by a crash answers nobody and is replaced.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `database` is the embedded file path or the hosted project's address.
    explicit SingleInstance(const QString& database, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process now owns the database's window; false when another
    // window was found (and told to come to the front).
    QCoro::Task<bool> claim();

    QString serverName() const { return m_name; }
    static QString serverNameFor(const QString& database);

Q_SIGNALS:
    // Another start asked for the window.
    void activationRequested();

private:
    bool listen();
    // True when a window answered on the name and was asked to come forward.
    QCoro::Task<bool> askToActivate();
    void onConnection();

    QString m_name;
    QLocalServer* m_server = nullptr;
};
