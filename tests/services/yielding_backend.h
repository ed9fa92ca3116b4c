#pragma once

#include "backend/backend.h"

#include <QCoroTimer>
#include <chrono>

// Wraps another backend and lets the event loop run before every table query,
// as a networked backend would, so that concurrent runs really interleave. With
// `compensate` set, atomically() runs the undo steps on failure instead of the
// wrapped backend's transaction (the way the hosted backend works).
class YieldingBackend : public Backend {
public:
    explicit YieldingBackend(Backend& inner, bool compensate = false)
        : m_inner(inner), m_compensate(compensate) {}

    // Called before each table query is passed on (tests play another process here).
    std::function<void(const QueryRequest&)> beforeExecute;

    QCoro::Task<QList<QJsonObject>> execute(QueryRequest req) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        if (beforeExecute)
            beforeExecute(req);
        co_return co_await m_inner.execute(std::move(req));
    }
    QCoro::Task<QJsonValue> rpc(QString name, QJsonObject args) override {
        co_return co_await m_inner.rpc(std::move(name), std::move(args));
    }
    QCoro::Task<void> atomically(std::function<QCoro::Task<void>()> steps,
                                 std::function<QCoro::Task<void>()> undo) override {
        if (!m_compensate) {
            co_await m_inner.atomically(std::move(steps), std::move(undo));
            co_return;
        }
        std::exception_ptr failure;
        try {
            co_await steps();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            co_await undo();
            std::rethrow_exception(failure);
        }
    }
    QCoro::Task<std::optional<AuthUser>> signInWithPassword(QString email, QString password) override {
        co_return co_await m_inner.signInWithPassword(std::move(email), std::move(password));
    }
    QCoro::Task<std::optional<AuthUser>> signUp(QString email, QString password,
                                                QJsonObject metadata) override {
        co_return co_await m_inner.signUp(std::move(email), std::move(password), std::move(metadata));
    }
    QCoro::Task<void> signOut() override { co_await m_inner.signOut(); }
    std::optional<AuthUser> currentUser() const override { return m_inner.currentUser(); }
    std::optional<AuthSession> currentSession() const override { return m_inner.currentSession(); }
    bool isSessionExpired() const override { return m_inner.isSessionExpired(); }
    QCoro::Task<void> refreshSession() override { co_await m_inner.refreshSession(); }
    QCoro::Task<void> upload(QString path, QByteArray bytes, QString contentType) override {
        co_await m_inner.upload(std::move(path), std::move(bytes), std::move(contentType));
    }
    QString publicUrl(const QString& path) const override { return m_inner.publicUrl(path); }
    std::unique_ptr<Subscription> stream(StreamRequest req, RowsCallback onData,
                                         ErrorCallback onError) override {
        return m_inner.stream(std::move(req), std::move(onData), std::move(onError));
    }

private:
    Backend& m_inner;
    bool m_compensate;
};
