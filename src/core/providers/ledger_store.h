#pragma once

#include "providers/write_result.h"

#include <QObject>
#include <functional>
#include <qcoro/qcorotask.h>

// What the ledger stores (payments, donations, supports, expenses) share: the
// loading flag, the change signal, and writes that report their outcome.
class LedgerStore : public QObject {
    Q_OBJECT
public:
    explicit LedgerStore(QObject* parent = nullptr) : QObject(parent) {}

    bool isLoading() const { return m_isLoading; }

Q_SIGNALS:
    void changed();

protected:
    // Sets the flag and notifies.
    void setLoading(bool loading);
    // Runs `write`, then `reload` (which notifies). On failure: nothing reloaded,
    // listeners notified once, and the error's text returned.
    QCoro::Task<WriteResult> runWrite(std::function<QCoro::Task<void>()> write,
                                      std::function<QCoro::Task<void>()> reload);
    // Console line for a feed emission that could not be read.
    static void logStreamError(const QString& table, const QString& error);

private:
    bool m_isLoading = false;
};
