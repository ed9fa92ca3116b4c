/*
 * Passes each diagnostic line through redact(), then to the open log file and to either the
 * installed sink or standard error. Opening a log file also installs a Qt message handler that
 * feeds Qt's own messages into the same path; closing it puts the former handler back. The file
 * and the registered secrets are shared by the whole process under one recursive mutex.
 */
#include "utils/console_log.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QStringList>
#include <cstdio>
#include <memory>

namespace {

ConsoleLog::Sink& currentSink() {
    static ConsoleLog::Sink sink;
    return sink;
}

// Recursive: a Qt warning raised while a line is written comes back through consoleLog.
QRecursiveMutex& logMutex() {
    static QRecursiveMutex mutex;
    return mutex;
}

QStringList& secrets() {
    static QStringList list;
    return list;
}

const QString kHidden = QStringLiteral("***");

// Values that follow a secret-named field: "password":"x", access_token=x, apikey: x.
// An unquoted value is ASCII: keys and tokens are, and the Arabic words of a
// message that follows (or a field named with nothing after it) must stay.
const QRegularExpression& namedSecret() {
    // Group 1 holds the field name and separator, which redact() writes back so that only the
    // value is lost: access_token=abc&next=1 becomes access_token=***&next=1.
    static const QRegularExpression re(
        QStringLiteral(R"((["']?\b[\w-]*(?:password|passwd|secret|token|api[_-]?key|apikey|authorization|)"
                       R"(rest_api_key|anon_key|password_hash|digest)\b["']?[ \t]*[:=][ \t]*))"
                       R"((?:"[^"]*"|'[^']*'|(?:(?![,&;}"'])[!-~])+))"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& bearer() {
    static const QRegularExpression re(QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& jwt() {
    static const QRegularExpression re(
        QStringLiteral(R"(\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"));
    return re;
}

// SHA-256 and longer digests in hex.
const QRegularExpression& hexDigest() {
    // Forty is the shortest run hidden. A UUID stays readable, as its hyphens break it into short
    // runs.
    static const QRegularExpression re(QStringLiteral(R"(\b[0-9A-Fa-f]{40,}\b)"));
    return re;
}

// One rotating file; every write is flushed so that a crash keeps what led to it.
class LogFile {
public:
    LogFile(QString folder, qint64 maxBytes, int files)
        : m_folder(std::move(folder)), m_maxBytes(maxBytes), m_files(qMax(1, files)) {}

    QString path() const { return m_folder + QStringLiteral("/oribel.log"); }

    bool open() {
        if (!QDir().mkpath(m_folder))
            return false;
        m_file.setFileName(path());
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        // Member names and amounts: for the user only.
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return true;
    }

    void write(const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        // Checked before writing, in UTF-8 bytes: with a limit of 100, a 20-byte line arriving at
        // 90 goes into a new file. The test for an empty file lets a line longer than the limit be
        // written without a pointless rotation.
        if (m_file.size() > 0 && m_file.size() + bytes.size() > m_maxBytes)
            rotate();
        // Rotation may have failed to reopen the file; the line then skips it, and consoleLog
        // still sends it on.
        if (!m_file.isOpen())
            return;
        m_file.write(bytes);
        m_file.flush();
    }

private:
    // With three files, .2 is deleted, .1 becomes .2 and the current log becomes .1. The highest
    // number goes first because QFile::rename does not overwrite an existing file. With one file
    // the log is simply deleted and started again.
    void rotate() {
        m_file.close();
        const QString base = path();
        auto numbered = [&base](int n) {
            return n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
        };
        QFile::remove(numbered(m_files - 1));
        for (int n = m_files - 2; n >= 0; --n)
            QFile::rename(numbered(n), numbered(n + 1));
        open();
    }

    QString m_folder;
    qint64 m_maxBytes;
    int m_files;
    QFile m_file;
};

QtMessageHandler& previousHandler() {
    static QtMessageHandler handler = nullptr;
    return handler;
}

std::unique_ptr<LogFile>& logFile() {
    static std::unique_ptr<LogFile> file;
    return file;
}

void qtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    consoleLog(qFormatLogMessage(type, context, message));
}

} // namespace

QString ConsoleLog::redact(const QString& line) {
    QString out = line;
    {
        QMutexLocker lock(&logMutex());
        // Registered values are replaced first, while still whole; a pattern that hid part of one
        // would keep it from matching.
        for (const QString& secret : std::as_const(secrets()))
            out.replace(secret, kHidden);
    }
    // Must precede namedSecret(), whose unquoted value ends at a space. "authorization: Bearer
    // abc" would otherwise lose only the word Bearer and keep abc; in this order it ends as
    // "authorization: *** ***".
    out.replace(bearer(), QStringLiteral("\\1 ") + kHidden);
    out.replace(namedSecret(), QStringLiteral("\\1") + kHidden);
    out.replace(jwt(), kHidden);
    out.replace(hexDigest(), kHidden);
    return out;
}

void ConsoleLog::addSecret(const QString& value) {
    // Short values would blank ordinary words.
    if (value.size() < 8)
        return;
    QMutexLocker lock(&logMutex());
    if (!secrets().contains(value))
        secrets().append(value);
}

void consoleLog(const QString& line) {
    const QString clean = ConsoleLog::redact(line);
    {
        QMutexLocker lock(&logMutex());
        if (auto& file = logFile())
            file->write(clean);
    }
    // Called after the lock is released, so a slow sink does not hold up other threads' file
    // writes. A sink takes the place of standard error, not of the file.
    if (auto& sink = currentSink()) {
        sink(clean);
        return;
    }
    const QByteArray bytes = clean.toUtf8();
    std::fprintf(stderr, "%s\n", bytes.constData());
    std::fflush(stderr);
}

ConsoleLog::Sink ConsoleLog::setSink(Sink sink) {
    return std::exchange(currentSink(), std::move(sink));
}

bool ConsoleLog::openLogFile(const QString& folder, qint64 maxBytes, int files) {
    auto file = std::make_unique<LogFile>(folder, maxBytes, files);
    // Opened before the shared slot is touched: on failure an earlier log file and the message
    // handler stay as they were.
    if (!file->open())
        return false;
    {
        QMutexLocker lock(&logMutex());
        logFile() = std::move(file);
    }
    QtMessageHandler previous = qInstallMessageHandler(qtMessage);
    // On a second call the handler being replaced is already qtMessage; storing it would make
    // closeLogFile() install it again instead of the original.
    if (previous != qtMessage)
        previousHandler() = previous;
    return true;
}

void ConsoleLog::closeLogFile() {
    {
        QMutexLocker lock(&logMutex());
        // With no file open the message handler is left alone, so closing twice does no harm.
        if (!logFile())
            return;
        logFile().reset();
    }
    qInstallMessageHandler(std::exchange(previousHandler(), nullptr));
}

QString ConsoleLog::logFilePath() {
    QMutexLocker lock(&logMutex());
    return logFile() ? logFile()->path() : QString();
}
