/*
 * Hands small callables to ReportAside::run and checks that they execute on another thread than
 * the application's, and that an exception thrown there comes out of the await with its type and
 * details intact.
 */
#include "backend/backend_error.h"
#include "reports/report_aside.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <stdexcept>

using testsupport::awaitError;

// The rows of a big report are made on a worker; what fails there reaches the report as raised.
class ReportAsideTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void workRunsOffTheWindowsThread() {
        auto where = [] { return QThread::currentThread(); };
        QThread* worker = testsupport::await(ReportAside::run(std::move(where)));
        QVERIFY(worker);
        QVERIFY(worker != QCoreApplication::instance()->thread());
    }

    void errorsArriveAsRaised() {
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void.
        auto refused = []() -> int { throw BackendError(QStringLiteral("permission denied"), "42501", 403); };
        try {
            testsupport::await(ReportAside::run(std::move(refused)));
            QFAIL("no error");
        } catch (const BackendError& e) {
            // Catching BackendError by its own type is half of the check: an error flattened to a
            // general one would miss this handler and lose its code.
            QCOMPARE(e.message(), QStringLiteral("permission denied"));
            QCOMPARE(e.code(), QStringLiteral("42501"));
        }
        auto invalid = []() -> int { throw std::invalid_argument("invalid row: column balance"); };
        QCOMPARE(awaitError(ReportAside::run(std::move(invalid))).value_or(QString()),
                 QStringLiteral("invalid row: column balance"));
    }
};

ORIBEL_TEST(ReportAsideTest)
#include "report_aside_test.moc"
