#pragma once

#include "backend/backend.h"
#include "support/failing_backend.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>

class LocalBackend;

namespace testsupport {

// Whether the services reach the database through a FailingBackend, on which a
// test arms failures.
enum class Faults { Off, Armable };

// A fresh LocalBackend (in memory unless `databaseFile` names a file) placed in
// SupabaseService, with the clock fixed (default 2025-06-15 12:00 local time). With
// Faults::Armable a FailingBackend around it takes its place in SupabaseService.
// Destruction empties the slot and releases the clock. One fixture at a time.
class LocalFixture {
public:
    explicit LocalFixture(const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                          const QString& databaseFile = QStringLiteral(":memory:"),
                          Faults faults = Faults::Off);
    explicit LocalFixture(Faults faults, const QDateTime& now = QDateTime(QDate(2025, 6, 15), QTime(12, 0)),
                          const QString& databaseFile = QStringLiteral(":memory:"));
    ~LocalFixture();
    LocalFixture(const LocalFixture&) = delete;
    LocalFixture& operator=(const LocalFixture&) = delete;

    // The database itself; failures armed on faults() do not reach its calls.
    LocalBackend& backend() const { return *m_backend; }
    std::shared_ptr<LocalBackend> sharedBackend() const { return m_backend; }
    // What SupabaseService holds: faults() when armable, else backend().
    Backend& client() const;
    // Where failures are armed (the fixture must be Faults::Armable).
    FailingBackend& faults() const;

    // Creates an account and its `users` profile with exactly this role ("admin",
    // "editor", "viewer" or any text), without touching the current session.
    // Returns the new user's id.
    QString createUser(const QString& email, const QString& password, const QString& name,
                       const QString& role = QStringLiteral("viewer"));
    // Creates (once) and signs in a user of that role: e-mail "<role>@oribel.test",
    // password "secret123", name "<Role> User". Returns the signed-in user.
    AuthUser signInAs(const QString& role);
    void signOut();

    // Synchronous table shortcuts (they raise BackendError like the backend).
    QJsonObject insertRow(const QString& table, const QJsonObject& row); // the stored row
    QList<QJsonObject> rows(const QString& table);                       // every row, insertion order
    QList<QJsonObject> rows(const QString& table, const QString& eqColumn, const QJsonValue& value);

    // The next `count` operations of `kind` on `table` fail with `message` (through faults()).
    void failNext(const QString& table, QueryKind kind, int count = 1,
                  const QString& message = QStringLiteral("Injected failure"));
    // While set, every query, procedure and upload fails ("Connection refused"; through faults()).
    void setUnavailable(bool unavailable);

    // Moves the fixed clock.
    void setNow(const QDateTime& now);

private:
    std::shared_ptr<LocalBackend> m_backend;
    std::shared_ptr<FailingBackend> m_faults;
};

} // namespace testsupport
