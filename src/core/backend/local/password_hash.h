#pragma once

#include <QByteArray>
#include <QString>

namespace localdb {

constexpr int kDefaultPasswordHashIterations = 200000;

// PBKDF2 iterations for new password hashes (a stored hash records its own count).
int passwordHashIterations();
void setPasswordHashIterations(int iterations);

// "pbkdf2-sha256$<iterations>$<salt base64>$<key base64>" with a fresh salt.
QString hashPassword(const QString& password);
bool verifyPassword(const QString& password, const QString& stored);
// A stored hash in the usual form that no password is checked against in earnest:
// an unknown address costs the same work as a known one.
QString unknownUserHash();

// Tokens of sessions: random, stored only as their SHA-256.
QString randomToken(int bytes = 32);
QString sha256Hex(const QString& text);
bool constantTimeEquals(const QByteArray& a, const QByteArray& b);

} // namespace localdb
