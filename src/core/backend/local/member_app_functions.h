#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

namespace localdb {

class SqliteConnection;

// The members' app functions of the hosted project, on the embedded database,
// with the same limit on password guessing: after 10 failures within 15 minutes
// on one e-mail address (sign-in) or account (push id), every attempt there is
// refused for 15 minutes with the answer of a wrong password. A success clears
// the count; a new password or an administrator lifts the lock.
class MemberAppFunctions {
public:
    static constexpr int kMaxFailures = 10;
    static constexpr qint64 kWindowMsecs = 15 * 60 * 1000;

    explicit MemberAppFunctions(SqliteConnection& db) : m_db(db) {}

    static bool handles(const QString& name);
    // The functions that only administrators may call.
    static bool isAdministrative(const QString& name);

    // Runs `name`; the caller holds the transaction and has checked the rights.
    // Raises SqliteError.
    QJsonValue call(const QString& name, const QJsonObject& args, qint64 nowMsecs);

    // What createSchema() adds for these functions (the trigger that unlocks on a
    // new password, the pruning index).
    static QStringList schemaStatements();

private:
    QJsonValue signIn(const QString& email, const QString& passwordHash);
    QJsonValue setPushId(const QString& accountId, const QString& passwordHash, const QString& playerId);
    QJsonValue locks();
    QJsonValue unlock(const QString& accountId);

    bool isLocked(const QString& scope, const QString& key);
    void recordAttempt(const QString& scope, const QString& key, bool succeeded);

    SqliteConnection& m_db;
    qint64 m_now = 0;
};

} // namespace localdb
