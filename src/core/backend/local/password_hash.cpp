/*
 * Makes and checks salted PBKDF2-SHA256 password hashes, and creates random tokens with their
 * SHA-256 digests. One process-wide iteration count feeds new hashes, while verifyPassword takes
 * the count from the stored text, so changing the setting leaves older hashes valid. The final
 * comparison goes through constantTimeEquals.
 */
#include "backend/local/password_hash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

namespace localdb {

namespace {

int& hashIterations() {
    static int iterations = kDefaultPasswordHashIterations;
    return iterations;
}

} // namespace

int passwordHashIterations() {
    return hashIterations();
}

void setPasswordHashIterations(int iterations) {
    // Zero or a negative count restores the default of 200000.
    hashIterations() = iterations > 0 ? iterations : kDefaultPasswordHashIterations;
}

QString randomToken(int bytes) {
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    // The default 32 bytes are filled as 8 random words and come out as 43 characters: base64
    // gives 44, and the one trailing "=" is dropped.
    return QString::fromLatin1(data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString sha256Hex(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

bool constantTimeEquals(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length instead of stopping at the first, so the time
    // taken does not tell how many leading bytes match.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QString hashPassword(const QString& password) {
    QByteArray salt(16, Qt::Uninitialized);
    // Four 32-bit words fill the 16 salt bytes exactly.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
    const int iterations = hashIterations();
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                                              salt, iterations, 32);
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

QString unknownUserHash() {
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(hashIterations())
        .arg(QString::fromLatin1(QByteArray(16, '\0').toBase64()),
             QString::fromLatin1(QByteArray(32, '\0').toBase64()));
}

bool verifyPassword(const QString& password, const QString& stored) {
    // Base64 never contains "$", so a well-formed hash splits into exactly four parts; other text
    // is refused before any derivation.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256"))
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1)
        return false;
    const QByteArray salt = QByteArray::fromBase64(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromBase64(parts[3].toLatin1());
    const QByteArray key = QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(),
                                                              salt, iterations, expected.size());
    return constantTimeEquals(key, expected);
}

} // namespace localdb
