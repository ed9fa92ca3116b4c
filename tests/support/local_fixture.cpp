/*
 * Puts an in-memory or file database behind SupabaseService for one test and takes it away again.
 * The constructor fixes the clock and the hash cost, builds the backend and registers it, wrapped
 * in a FailingBackend when failures can be armed. The data shortcuts call the LocalBackend
 * directly and wait for its result, so armed failures hit the services under test but not the
 * test's own setup.
 */
#include "support/local_fixture.h"

#include "backend/local/local_backend.h"
#include "services/supabase_service.h"
#include "support/async.h"
#include "support/failing_backend.h"
#include "utils/clock.h"

namespace testsupport {

namespace {
// Hashing at full strength would make every sign-in in a suite cost a
// noticeable fraction of a second; the stored hash records the count used.
constexpr int kFixtureHashIterations = 1000;
} // namespace

// The clock and the hash count are process-wide and are set before the backend is built, so
// whatever it stamps or hashes uses them.
LocalFixture::LocalFixture(const QDateTime& now, const QString& databaseFile, Faults faults) {
    Clock::setFixed(now);
    LocalBackend::setPasswordHashIterations(kFixtureHashIterations);
    m_backend = std::make_shared<LocalBackend>(databaseFile);
    if (faults == Faults::Armable) {
        m_faults = std::make_shared<FailingBackend>(std::static_pointer_cast<Backend>(m_backend));
        SupabaseService::setClient(m_faults);
    } else {
        SupabaseService::setClient(m_backend);
    }
}

LocalFixture::LocalFixture(Faults faults, const QDateTime& now, const QString& databaseFile)
    : LocalFixture(now, databaseFile, faults) {}

LocalFixture::~LocalFixture() {
    // The slot is emptied first, so that SupabaseService no longer holds a backend while the
    // fixture lets go of its own pointers.
    SupabaseService::setClient(nullptr);
    m_faults.reset();
    m_backend.reset();
    LocalBackend::setPasswordHashIterations(LocalBackend::kDefaultPasswordHashIterations);
    Clock::reset();
}

QString LocalFixture::createUser(const QString& email, const QString& password, const QString& name,
                                 const QString& role) {
    return m_backend
        ->adminCreateUser(email, password,
                          QJsonObject{{QStringLiteral("full_name"), name}, {QStringLiteral("role"), role}})
        .id;
}

AuthUser LocalFixture::signInAs(const QString& role) {
    const QString email = role + QLatin1String("@oribel.test");
    const QString password = QStringLiteral("secret123");
    // The `users` row decides whether the account exists, so a second sign-in with the same role
    // reuses it. Role "editor" gives the name "Editor User".
    if (rows(QStringLiteral("users"), QStringLiteral("email"), email).isEmpty()) {
        QString name = role;
        // An empty role has no first character to capitalise.
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        createUser(email, password, name + QLatin1String(" User"), role);
    }
    auto user = await(m_backend->signInWithPassword(email, password));
    return *user;
}

void LocalFixture::signOut() {
    await(m_backend->signOut());
}

QJsonObject LocalFixture::insertRow(const QString& table, const QJsonObject& row) {
    return await(m_backend->from(table).insertReturning(row));
}

QList<QJsonObject> LocalFixture::rows(const QString& table) {
    return await(m_backend->from(table).select().rows());
}

QList<QJsonObject> LocalFixture::rows(const QString& table, const QString& eqColumn,
                                      const QJsonValue& value) {
    return await(m_backend->from(table).select().eq(eqColumn, value).rows());
}

Backend& LocalFixture::client() const {
    if (m_faults)
        return *m_faults;
    return *m_backend;
}

FailingBackend& LocalFixture::faults() const {
    // qFatal ends the process, so the dereference below is not reached with a null pointer.
    if (!m_faults)
        qFatal("This LocalFixture was made without Faults::Armable: nothing can be failed");
    return *m_faults;
}

void LocalFixture::failNext(const QString& table, QueryKind kind, int count, const QString& message) {
    faults().injectFailure(table, kind, count, message);
}

void LocalFixture::setUnavailable(bool unavailable) {
    faults().setUnavailable(unavailable);
}

void LocalFixture::setNow(const QDateTime& now) {
    Clock::setFixed(now);
}

} // namespace testsupport
