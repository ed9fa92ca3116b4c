#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

// The signal half of ListStore (moc does not read templates).
class ListStoreSignals : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool isLoading() const { return m_isLoading; }

Q_SIGNALS:
    // The list or the loading flag changed; also after a failed write, so that a
    // screen waiting on the store settles.
    void changed();

protected:
    void setLoading(bool loading) {
        m_isLoading = loading;
        Q_EMIT changed();
    }

private:
    bool m_isLoading = false;
};

// A store that loads one list from its service, keeps it for the screens and
// tells them of every change. Writes go through attempt() or busyWrite(); a
// store that is destroyed while one waits is never touched again.
template <class Record> class ListStore : public ListStoreSignals {
public:
    using ListStoreSignals::ListStoreSignals;

    const QList<Record>& items() const { return m_items; }

    // Reads the list anew; a failed read keeps the previous list.
    QCoro::Task<void> load() {
        QPointer<ListStoreSignals> self(this);
        setLoading(true);
        try {
            auto list = co_await readAll();
            if (self)
                m_items = std::move(list);
        } catch (...) {
            // The previous list stays.
        }
        if (self)
            co_await readAlongside();
        if (self)
            setLoading(false);
    }

protected:
    using Write = std::function<QCoro::Task<void>()>;
    using Keep = std::function<void()>;

    // The full list from the service (raises on failure).
    virtual QCoro::Task<QList<Record>> readAll() = 0;
    // What a store reads with its list, still marked loading (must not raise).
    virtual QCoro::Task<void> readAlongside() { co_return; }

    // Runs a write; on success `keep` updates the list, on failure the screens
    // are told (the list is unchanged). True when the write went through.
    QCoro::Task<bool> attempt(Write write, Keep keep = {}) {
        QPointer<ListStoreSignals> self(this);
        try {
            co_await write();
        } catch (...) {
            if (self)
                Q_EMIT changed();
            co_return false;
        }
        if (self && keep)
            keep();
        co_return true;
    }

    // Runs a write that answers true or false with the store marked loading; a
    // true answer is followed by a fresh read of the list. A failure is false.
    QCoro::Task<bool> busyWrite(std::function<QCoro::Task<bool>()> write) {
        QPointer<ListStoreSignals> self(this);
        setLoading(true);
        bool result = false;
        try {
            result = co_await write();
            if (result && self)
                co_await load();
        } catch (...) {
            result = false;
        }
        if (self)
            setLoading(false);
        co_return result;
    }

    // List edits after a write, each telling the screens.
    void prepend(const Record& record) {
        m_items.prepend(record);
        Q_EMIT changed();
    }
    template <class Pred> void removeWhere(Pred pred) {
        m_items.removeIf(pred);
        Q_EMIT changed();
    }
    // Replaces the first record that matches; tells only when one did.
    template <class Pred, class Change> void replaceFirst(Pred pred, Change change) {
        for (auto& record : m_items) {
            if (pred(record)) {
                record = change(record);
                Q_EMIT changed();
                return;
            }
        }
    }

private:
    QList<Record> m_items;
};
