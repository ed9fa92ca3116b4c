/*
 * Holds the parts of Backend that implementations inherit. Reads are layered, visitRows() on
 * selectRows() on execute(), so overriding a lower one also serves those above it. Sign-in
 * listeners sit in a map by id, shared by registration, cancelling and publishing.
 */
#include "backend/backend.h"

#include "utils/ids.h"

#include <QPointer>
#include <QTimer>

QCoro::Task<RowSet> Backend::selectRows(QueryRequest req) {
    // The request is copied, not moved, because fromObjects() still needs it.
    const auto rows = co_await execute(req);
    co_return RowSet::fromObjects(rows, req);
}

QCoro::Task<void> Backend::visitRows(QueryRequest req, RowVisitor visit) {
    const RowSet rows = co_await selectRows(std::move(req));
    rows.forEachRow(visit);
}

QCoro::Task<QString> Backend::newRecordId(QString table) {
    // A backend that serialises nothing here: the hosted money moves never come
    // this way, their functions number their own rows.
    Q_UNUSED(table);
    co_return Ids::next();
}

QCoro::Task<std::optional<AuthUser>> Backend::signUpFirstAdministrator(QString email, QString password,
                                                                       QJsonObject metadata) {
    co_return co_await signUp(std::move(email), std::move(password), std::move(metadata));
}

std::unique_ptr<Subscription> Backend::onAuthStateChange(AuthStateCallback callback) {
    const quint64 id = m_nextListenerId++;
    m_authListeners.emplace(id, callback);
    // Becomes null when the backend is destroyed, so a Subscription that outlives it cancels
    // harmlessly.
    QPointer<Backend> self(this);
    QTimer::singleShot(0, this, [self, id] {
        if (!self)
            return;
        // The listener may have been cancelled before the timer fired, hence the fresh lookup.
        auto it = self->m_authListeners.find(id);
        if (it != self->m_authListeners.end())
            it->second(self->m_latestAuthState);
    });
    return std::make_unique<Subscription>([self, id] {
        if (self)
            self->m_authListeners.erase(id);
    });
}

void Backend::publishAuthState(const std::optional<AuthSession>& session) {
    m_latestAuthState = session;
    m_authStateKnown = true;
    // Copy: a listener may unsubscribe while being called.
    auto listeners = m_authListeners;
    // A listener removed by an earlier callback in this round is skipped.
    for (auto& [id, cb] : listeners)
        if (m_authListeners.count(id))
            cb(session);
}
