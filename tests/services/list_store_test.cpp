#include "providers/list_store.h"
#include "support/async.h"
#include "support/test_registry.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <qcoro/qcorotimer.h>
#include <stdexcept>

using namespace std::chrono_literals;
using testsupport::await;

namespace {

// A store of numbers whose service answers what the test says, after a short wait.
class NumbersStore : public ListStore<int> {
public:
    QList<int> next;
    bool readFails = false;

    QCoro::Task<bool> add(int n, bool fails) {
        return attempt([fails]() -> QCoro::Task<void> { return service(fails); }, [this, n] { prepend(n); });
    }
    QCoro::Task<bool> removeEven(bool fails) {
        return attempt([fails]() -> QCoro::Task<void> { return service(fails); },
                       [this] { removeWhere([](int n) { return n % 2 == 0; }); });
    }
    QCoro::Task<bool> sendThenReload(bool reply) {
        return busyWrite([reply]() -> QCoro::Task<bool> { return answered(reply); });
    }

protected:
    // The answer is taken when asked, as a service takes its query.
    QCoro::Task<QList<int>> readAll() override { return answer(next, readFails); }

private:
    static QCoro::Task<QList<int>> answer(QList<int> rows, bool fails) {
        co_await QCoro::sleepFor(5ms);
        if (fails)
            throw std::runtime_error("read failed");
        co_return rows;
    }
    static QCoro::Task<void> service(bool fails) {
        co_await QCoro::sleepFor(5ms);
        if (fails)
            throw std::runtime_error("write failed");
    }
    static QCoro::Task<bool> answered(bool reply) {
        co_await QCoro::sleepFor(5ms);
        co_return reply;
    }
};

} // namespace

class ListStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A failed read keeps the list; the loading flag is raised, then lowered, each time told.
    void failedReadKeepsTheList() {
        NumbersStore store;
        QSignalSpy changes(&store, &ListStoreSignals::changed);
        store.next = {1, 2, 3};
        await(store.load());
        QCOMPARE(store.items(), (QList<int>{1, 2, 3}));
        QCOMPARE(changes.count(), 2);

        store.readFails = true;
        store.next = {9};
        await(store.load());
        QCOMPARE(store.items(), (QList<int>{1, 2, 3}));
        QVERIFY(!store.isLoading());
        QCOMPARE(changes.count(), 4);
    }

    // A write that goes through edits the list; one that fails leaves it and still tells.
    void writesKeepTheirOutcome_data() {
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QList<int>>("afterAdd");
        QTest::addColumn<QList<int>>("afterRemove");
        QTest::newRow("through") << false << QList<int>{4, 1, 2, 3} << QList<int>{1, 3};
        QTest::newRow("failed") << true << QList<int>{1, 2, 3} << QList<int>{1, 2, 3};
    }
    void writesKeepTheirOutcome() {
        QFETCH(bool, fails);
        QFETCH(QList<int>, afterAdd);
        QFETCH(QList<int>, afterRemove);
        NumbersStore store;
        store.next = {1, 2, 3};
        await(store.load());
        QSignalSpy changes(&store, &ListStoreSignals::changed);
        QCOMPARE(await(store.add(4, fails)), !fails);
        QCOMPARE(store.items(), afterAdd);
        QCOMPARE(await(store.removeEven(fails)), !fails);
        QCOMPARE(store.items(), afterRemove);
        QCOMPARE(changes.count(), 2);
    }

    // Only a true answer reads the list again.
    void busyWriteReloadsAfterTrue() {
        NumbersStore store;
        store.next = {5};
        QVERIFY(!await(store.sendThenReload(false)));
        QVERIFY(store.items().isEmpty());
        QVERIFY(await(store.sendThenReload(true)));
        QCOMPARE(store.items(), QList<int>{5});
        QVERIFY(!store.isLoading());
    }

    // A store destroyed while its read or write waits is left alone when the answer comes.
    void destroyedWhileWaiting() {
        auto* store = new NumbersStore;
        store->next = {1};
        auto load = store->load();
        auto add = store->add(2, false);
        delete store;
        QVERIFY(testsupport::waitUntil([&] { return load.isReady() && add.isReady(); }));
    }
};

ORIBEL_TEST(ListStoreTest)
#include "list_store_test.moc"
