#include "shell/single_instance.h"

#include "utils/console_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <chrono>
#include <memory>
#include <qcoro/qcorotimer.h>

namespace {
const QByteArray kActivate = QByteArrayLiteral("activate\n");
constexpr std::chrono::milliseconds kTimeout{1500};
constexpr std::chrono::milliseconds kPoll{50};
} // namespace

SingleInstance::SingleInstance(const QString& database, QObject* parent)
    : QObject(parent), m_name(serverNameFor(database)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::serverNameFor(const QString& database) {
    QString key = database;
    if (!database.contains(QLatin1String("://"))) {
        const QFileInfo info(database);
        key = info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
    }
    const QByteArray digest =
        QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    const QString name = QStringLiteral("oribel-") + QString::fromLatin1(digest);
    // In the user's own runtime folder, so that other users' windows are never reached.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty() && QDir().mkpath(runtime))
        return runtime + QLatin1Char('/') + name;
    return name + QLatin1Char('-') + qEnvironmentVariable("USER");
}

QCoro::Task<bool> SingleInstance::claim() {
    // Listening first: of two starts at the same moment only one can bind the name.
    if (listen())
        co_return true;
    if (co_await askToActivate())
        co_return false;
    consoleLog(QStringLiteral("A window that did not close left its socket behind; it is replaced"));
    QLocalServer::removeServer(m_name);
    if (!listen())
        consoleLog(QStringLiteral("Single window check unavailable: ") + m_server->errorString());
    co_return true;
}

bool SingleInstance::listen() {
    if (!m_server) {
        m_server = new QLocalServer(this);
        connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onConnection);
    }
    // Without socket options the name is bound in place, which fails while it exists
    // (with them Qt renames a new socket over the old one, and two starts both win).
    if (!m_server->listen(m_name))
        return false;
    QFile::setPermissions(m_server->fullServerName(), QFile::ReadOwner | QFile::WriteOwner);
    return true;
}

QCoro::Task<bool> SingleInstance::askToActivate() {
    auto socket = std::make_unique<QLocalSocket>();
    // A local connection is made or refused at once; it waits only while the other
    // window's queue is full. (QCoro's connectToServer resumes again at its timeout
    // after a refusal, so it is not used.)
    socket->connectToServer(m_name);
    for (auto waited = kPoll; socket->state() == QLocalSocket::ConnectingState && waited <= kTimeout;
         waited += kPoll)
        co_await QCoro::sleepFor(kPoll);
    if (socket->state() != QLocalSocket::ConnectedState)
        co_return false;
    // A few bytes on a local socket leave at once; disconnecting sends what is left.
    socket->write(kActivate);
    socket->flush();
    socket->disconnectFromServer();
    consoleLog(QStringLiteral("Another window is open on this database; it was brought to the front."));
    co_return true;
}

void SingleInstance::onConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto read = [this, socket] {
            if (socket->readAll().contains(kActivate.trimmed()))
                Q_EMIT activationRequested();
        };
        connect(socket, &QLocalSocket::readyRead, this, read);
        if (socket->bytesAvailable() > 0)
            read();
    }
}
