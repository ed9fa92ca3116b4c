#include "backend/backend_error.h"
#include "support/async.h"
#include "support/test_registry.h"
#include "utils/aside.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <stdexcept>

using testsupport::awaitError;

// Work on thousands of rows runs on a worker; what fails there reaches the caller as raised.
class AsideTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void workRunsOffTheWindowsThread() {
        auto where = [] { return QThread::currentThread(); };
        QThread* worker = testsupport::await(Aside::run(std::move(where)));
        QVERIFY(worker);
        QVERIFY(worker != QCoreApplication::instance()->thread());
    }

    void errorsArriveAsRaised() {
        auto refused = []() -> int { throw BackendError(QStringLiteral("permission denied"), "42501", 403); };
        try {
            testsupport::await(Aside::run(std::move(refused)));
            QFAIL("no error");
        } catch (const BackendError& e) {
            QCOMPARE(e.message(), QStringLiteral("permission denied"));
            QCOMPARE(e.code(), QStringLiteral("42501"));
        }
        auto invalid = []() -> int { throw std::invalid_argument("invalid row: column balance"); };
        QCOMPARE(awaitError(Aside::run(std::move(invalid))).value_or(QString()),
                 QStringLiteral("invalid row: column balance"));
    }
};

ORIBEL_TEST(AsideTest)
#include "aside_test.moc"
