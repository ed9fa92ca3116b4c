/*
 * Puts failures chosen by a test in front of a real backend. Most calls first pass a check that
 * may throw and are then forwarded with their arguments unchanged. Table queries go through
 * checkQuery and named operations through checkOperation; both consult the unavailable flag before
 * they consume entries from one shared list of armed failures. Feeds are forwarded too, but their
 * error callbacks are also kept here under an id, so that failStreams can call them later. Sign-in
 * changes of the wrapped backend are published again to this object's own listeners.
 */
#include "support/failing_backend.h"

#include <QPointer>
#include <QTimer>

namespace testsupport {

namespace {

const QString kInjected = QStringLiteral("Injected failure");

// Procedures that read the payments table count as a read of it, so that a
// test can fail them or count them like the query they replace.
std::optional<QueryRequest> paymentsReadOf(const QString& name, const QJsonObject& args) {
    // This request is never executed: rpc only hands it to checkQuery, then calls the real
    // procedure.
    QueryRequest read;
    read.table = QStringLiteral("payments");
    if (name == QLatin1String("paid_members_with_balance") || name == QLatin1String("depleted_members"))
        return read;
    if (name == QLatin1String("payment_month_sums")) {
        // The year travels as a filter so that a hook can tell years apart: p_year 2025 shows up
        // as year equal to 2025. A missing or non-numeric argument becomes 0.
        read.filters << Filter{QStringLiteral("year"), FilterOp::Eq,
                               args.value(QStringLiteral("p_year")).toInt()};
        return read;
    }
    return std::nullopt;
}

// Two signed-out states are equal, and signed in never equals signed out. For two sessions the
// token and expiry count as well as the user, so a refreshed session of the same user is a
// different state.
bool sameState(const std::optional<AuthSession>& a, const std::optional<AuthSession>& b) {
    if (!a || !b)
        return !a && !b;
    return a->accessToken == b->accessToken && a->expiresAt == b->expiresAt && a->user.id == b->user.id;
}

} // namespace

// The delegated constructor binds m_inner to the object itself, so moving the pointer afterwards
// leaves the reference valid. m_owned is declared before m_authFeed and is therefore destroyed
// after it, which keeps the wrapped backend alive while the subscription is taken down.
FailingBackend::FailingBackend(std::shared_ptr<Backend> inner, QObject* parent)
    : FailingBackend(*inner, parent) {
    m_owned = std::move(inner);
}

FailingBackend::FailingBackend(Backend& inner, QObject* parent) : Backend(parent), m_inner(inner) {
    // Listeners of this backend hear the sign-in state of the wrapped one.
    if (const auto state = m_inner.latestAuthState())
        publishAuthState(state);
    // Subscribing comes after the current state was published above, because republishAuthState
    // compares the first delivery with that state.
    m_authFeed = m_inner.onAuthStateChange(
        [this](const std::optional<AuthSession>& session) { republishAuthState(session); });
}

FailingBackend::~FailingBackend() = default;

// The exchange clears the flag on the first delivery whatever it holds, so only that one can be
// dropped. A first delivery that differs is published, and so is a later one that repeats the
// current state.
void FailingBackend::republishAuthState(const std::optional<AuthSession>& session) {
    // The wrapped backend's first delivery repeats what was taken over at construction.
    if (std::exchange(m_firstDelivery, false) && sameState(session, latestAuthState()))
        return;
    publishAuthState(session);
}

void FailingBackend::injectFailure(const QString& table, QueryKind kind, int count, const QString& message,
                                   const QString& code) {
    // The empty operation marks this entry as a table failure, which checkQuery requires.
    m_armed.append(Armed{table, kind, {}, count, message, code});
}

void FailingBackend::injectOperationFailure(const QString& operation, int count, const QString& message) {
    // Select is only a filler here: the non-empty operation keeps checkQuery from matching this
    // entry.
    m_armed.append(Armed{{}, QueryKind::Select, operation, count, message, {}});
}

void FailingBackend::setFailureHook(std::function<void(const QueryRequest&)> hook) {
    m_hook = std::move(hook);
}

void FailingBackend::setUnavailable(bool unavailable) {
    m_unavailable = unavailable;
}

void FailingBackend::failStreams(const QString& table, const QString& message) {
    QPointer<FailingBackend> self(this);
    // Delivery waits for the event loop, so callbacks never run inside the caller. Feeds are
    // looked up when the timer fires, which includes those opened after this call but before then.
    QTimer::singleShot(0, this, [self, table, message] {
        if (!self)
            return;
        // The ids are collected first because a callback may erase entries from m_feeds, which
        // would invalidate an iterator held across the call.
        QList<quint64> ids;
        for (const auto& [id, feed] : self->m_feeds)
            if (feed.table == table)
                ids << id;
        for (quint64 id : ids) {
            // A listener may cancel feeds, or close everything.
            if (!self)
                return;
            auto it = self->m_feeds.find(id);
            if (it == self->m_feeds.end() || !it->second.onError)
                continue;
            // The callback is copied out because it may cancel its own feed, which destroys the
            // stored function while it is still running.
            auto onError = it->second.onError;
            onError(message);
        }
    });
}

// Entries are tried in the order they were armed, and at most one is used per call. With a count
// of 2, the first match leaves 1 and the second reaches 0 and removes the entry.
void FailingBackend::raiseArmed(const std::function<bool(const Armed&)>& matches) {
    for (int i = 0; i < m_armed.size(); ++i) {
        Armed& armed = m_armed[i];
        if (!matches(armed))
            continue;
        // The error is built before the removal, since armed refers into the list and dangles once
        // its entry is gone.
        const BackendError error(armed.message.isEmpty() ? kInjected : armed.message, armed.code);
        if (--armed.remaining <= 0)
            m_armed.removeAt(i);
        throw error;
    }
}

// The order matters: while unavailable, armed failures keep their counts, and the hook sees only
// queries that neither earlier step rejected.
void FailingBackend::checkQuery(const QueryRequest& req) {
    if (m_unavailable)
        throw BackendError(QStringLiteral("Connection refused"));
    raiseArmed(
        [&](const Armed& a) { return a.operation.isEmpty() && a.table == req.table && a.kind == req.kind; });
    if (m_hook)
        m_hook(req);
}

void FailingBackend::checkOperation(const QString& operation) {
    // Signing out is exempt from the unavailable state only; a failure armed for it is still
    // raised.
    if (m_unavailable && operation != QLatin1String("signOut"))
        throw BackendError(QStringLiteral("Connection refused"));
    raiseArmed([&](const Armed& a) { return a.operation == operation; });
}

QCoro::Task<QList<QJsonObject>> FailingBackend::execute(QueryRequest req) {
    // The check runs inside the coroutine, so its exception reaches the caller through the awaited
    // task, and the wrapped backend is not called.
    checkQuery(req);
    co_return co_await m_inner.execute(std::move(req));
}

QCoro::Task<RowSet> FailingBackend::selectRows(QueryRequest req) {
    checkQuery(req);
    co_return co_await m_inner.selectRows(std::move(req));
}

QCoro::Task<void> FailingBackend::visitRows(QueryRequest req, RowVisitor visit) {
    checkQuery(req);
    co_await m_inner.visitRows(std::move(req), std::move(visit));
}

QCoro::Task<QJsonValue> FailingBackend::rpc(QString name, QJsonObject args) {
    // A procedure that reads payments passes two checks. The one for "rpc" comes first, so when
    // both have a failure armed, the payments entry keeps its count for a later call.
    checkOperation(QStringLiteral("rpc"));
    if (const auto read = paymentsReadOf(name, args))
        checkQuery(*read);
    co_return co_await m_inner.rpc(std::move(name), std::move(args));
}

QCoro::Task<void> FailingBackend::atomically(std::function<QCoro::Task<void>()> steps,
                                             std::function<QCoro::Task<void>()> undo) {
    // No check of its own: steps fail through the calls they make on this object, so a test can
    // break the work halfway and watch the wrapped backend's handling.
    co_await m_inner.atomically(std::move(steps), std::move(undo));
}

QCoro::Task<QString> FailingBackend::newRecordId(QString table) {
    co_return co_await m_inner.newRecordId(std::move(table));
}

QCoro::Task<std::optional<AuthUser>> FailingBackend::signInWithPassword(QString email, QString password) {
    checkOperation(QStringLiteral("signInWithPassword"));
    co_return co_await m_inner.signInWithPassword(std::move(email), std::move(password));
}

QCoro::Task<std::optional<AuthUser>> FailingBackend::signUp(QString email, QString password,
                                                            QJsonObject metadata) {
    checkOperation(QStringLiteral("signUp"));
    co_return co_await m_inner.signUp(std::move(email), std::move(password), std::move(metadata));
}

QCoro::Task<std::optional<AuthUser>> FailingBackend::signUpFirstAdministrator(QString email, QString password,
                                                                              QJsonObject metadata) {
    // Shares the name "signUp" with the ordinary sign-up, so one armed failure is used up by
    // whichever is called first.
    checkOperation(QStringLiteral("signUp"));
    co_return co_await m_inner.signUpFirstAdministrator(std::move(email), std::move(password),
                                                        std::move(metadata));
}

QCoro::Task<void> FailingBackend::signOut() {
    checkOperation(QStringLiteral("signOut"));
    co_await m_inner.signOut();
}

QCoro::Task<void> FailingBackend::refreshSession() {
    checkOperation(QStringLiteral("refreshSession"));
    co_await m_inner.refreshSession();
}

QCoro::Task<void> FailingBackend::upload(QString path, QByteArray bytes, QString contentType) {
    checkOperation(QStringLiteral("upload"));
    co_await m_inner.upload(std::move(path), std::move(bytes), std::move(contentType));
}

std::unique_ptr<Subscription> FailingBackend::stream(StreamRequest req, RowsCallback onData,
                                                     ErrorCallback onError) {
    const quint64 id = m_nextFeedId++;
    // Registered before the inner call, while req and onError are still intact; the next line
    // moves both away.
    m_feeds.emplace(id, Feed{req.table, onError});
    auto feed = m_inner.stream(std::move(req), std::move(onData), std::move(onError));
    QPointer<FailingBackend> self(this);
    // Shared: Subscription takes a copyable function.
    std::shared_ptr<Subscription> inner(std::move(feed));
    // The subscription may outlive this object, so the registration is erased only if the guard
    // still holds. The inner feed is cancelled either way.
    return std::make_unique<Subscription>([self, id, inner] {
        inner->cancel();
        if (self)
            self->m_feeds.erase(id);
    });
}

} // namespace testsupport
