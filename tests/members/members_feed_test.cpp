/*
 * Checks that the members store follows its table with little work, whether a change comes from
 * another connection or from the store itself. A test fills the database file, loads a store,
 * makes one change and compares the lists by name and order. Two measures show the cost: the
 * address of each name's text tells whether a record was made again, and a hook on requests counts
 * reads of the whole table. The starting state has to be taken before the change, or there is
 * nothing to compare with.
 */
#include "members_test_helpers.h"

#include "backend/local/sqlite_connection.h"
#include "providers/members_provider.h"
#include "support/async.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "utils/clock.h"

#include <QHash>
#include <QTemporaryDir>
#include <QTest>

using namespace membertest;
using testsupport::await;
using testsupport::waitUntil;

namespace {
// Keeps the order of the list, so comparing names checks the sorting as well.
QStringList names(const QList<Member>& members) {
    QStringList out;
    for (const auto& m : members)
        out << m.fullName;
    return out;
}

// Where each record's name lives: a record made again from its row gets new text.
QHash<QString, const QChar*> nameData(const QList<Member>& members) {
    // Copies of a QString share their text, so a record carried over from list to list keeps its
    // address. The pointers serve for comparison and do not keep the text alive.
    QHash<QString, const QChar*> out;
    for (const auto& m : members)
        out.insert(m.id, m.fullName.constData());
    return out;
}

bool isWholeTableRead(const QueryRequest& req) {
    if (req.table != QLatin1String("members") || req.kind != QueryKind::Select)
        return false;
    // A read counts as whole unless it filters on the id. With no filters at all none_of is true,
    // and a filter on another column, such as the balance, still counts as whole.
    return std::none_of(req.filters.cbegin(), req.filters.cend(),
                        [](const Filter& f) { return f.column == QLatin1String("id"); });
}
} // namespace

// The members store on a database file that other connections write to: one feed
// of the table, records made again only for the rows that changed.
class MembersFeedTest : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    std::unique_ptr<testsupport::LocalFixture> m_fx;
    LocalBackend& db() { return m_fx->backend(); }
    QString file() const { return m_dir.filePath(QStringLiteral("feed.sqlite")); }

    // Returns once the load has finished, so a test can take its starting state at once.
    std::unique_ptr<MembersProvider> loadedStore() {
        auto store = std::make_unique<MembersProvider>();
        await(store->loadMembers());
        return store;
    }

private Q_SLOTS:
    void init() {
        // The directory outlives the single test, so the file of the test before is removed before
        // the fixture opens it.
        QFile::remove(file());
        m_fx = std::make_unique<testsupport::LocalFixture>(QDateTime(QDate(2025, 3, 20), QTime(12, 0)),
                                                           file(), testsupport::Faults::Armable);
        // Badr starts at zero, which lets a top-up move him into the list of members with a
        // balance.
        insertMember(db(), "1", "Ali", 50);
        insertMember(db(), "2", "Badr", 0);
        insertMember(db(), "3", "Omar", 20);
    }
    void cleanup() {
        m_fx.reset();
        Clock::reset();
    }

    // The expected lists run in descending order of name. Renaming Omar to Aziz therefore moves
    // that record from the first place to the one between Badr and Ali.
    void changeFromAnotherConnection_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("withBalance");
        QTest::addColumn<QString>("changed"); // the one record made again
        QTest::newRow("top-up") << "UPDATE members SET balance = 75 WHERE id = '2'"
                                << QStringList{"Omar", "Badr", "Ali"} << QStringList{"Omar", "Badr", "Ali"}
                                << "2";
        // A balance of zero takes Ali out of the second list while he stays in the first.
        QTest::newRow("balance spent") << "UPDATE members SET balance = 0 WHERE id = '1'"
                                       << QStringList{"Omar", "Badr", "Ali"} << QStringList{"Omar"} << "1";
        // A deletion leaves no record to make again, so the two members that remain must both keep
        // theirs.
        QTest::newRow("deleted") << "DELETE FROM members WHERE id = '3'" << QStringList{"Badr", "Ali"}
                                 << QStringList{"Ali"} << "";
        // The new member has no earlier address to compare with, so it is named as the changed
        // one.
        QTest::newRow("added")
            << "INSERT INTO members (id, full_name, join_date, balance, created_at) VALUES "
               "('4', 'Zineb', '2024-02-01', 10, '2024-02-01T09:00:00.000')"
            << QStringList{"Zineb", "Omar", "Badr", "Ali"} << QStringList{"Zineb", "Omar", "Ali"} << "4";
        QTest::newRow("renamed") << "UPDATE members SET full_name = 'Aziz' WHERE id = '3'"
                                 << QStringList{"Badr", "Aziz", "Ali"} << QStringList{"Aziz", "Ali"} << "3";
    }
    void changeFromAnotherConnection() {
        QFETCH(QString, sql);
        QFETCH(QStringList, all);
        QFETCH(QStringList, withBalance);
        QFETCH(QString, changed);
        auto store = loadedStore();
        const auto before = nameData(store->allMembers());

        // Writes to the file directly, past the backend under test, which is then told to look for
        // changes made elsewhere.
        localdb::SqliteConnection other;
        other.open(file());
        other.exec(sql);
        db().pollExternalChanges();

        // Waits for each list in turn, as the change reaches the store asynchronously.
        QVERIFY(waitUntil([&] { return names(store->allMembers()) == all; }));
        QVERIFY(waitUntil([&] { return names(store->membersWithBalance()) == withBalance; }));
        QCOMPARE(names(store->members()), all);
        // Every other member keeps the record it had.
        const auto after = nameData(store->allMembers());
        // Goes through the members that are left, so a deleted one is not looked up. A record made
        // again without need shows up as a different address.
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (it.key() != changed)
                QVERIFY2(before.value(it.key()) == it.value(), qPrintable(it.key()));
        // The expected balance is read from the database, which spares the table of cases a column
        // for it.
        if (!changed.isEmpty())
            QCOMPARE(store->getMemberById(changed)->balance.toDouble(),
                     memberRow(db(), changed)->value("balance").toDouble());
    }

    // The store's own writes: the written member read again, never the whole table.
    void ownWriteReadsOneMember_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<QStringList>("withBalance");
        QTest::newRow("top-up") << "top-up" << QStringList{"Omar", "Badr", "Ali"}
                                << QStringList{"Omar", "Badr", "Ali"};
        QTest::newRow("rename") << "rename" << QStringList{"Badr", "Aziz", "Ali"}
                                << QStringList{"Aziz", "Ali"};
        // Badr has no balance, so deleting him changes the first list and leaves the second as it
        // was.
        QTest::newRow("delete") << "delete" << QStringList{"Omar", "Ali"} << QStringList{"Omar", "Ali"};
        // A member is added without a balance, so Zineb appears in the first list alone.
        QTest::newRow("add") << "add" << QStringList{"Zineb", "Omar", "Badr", "Ali"}
                             << QStringList{"Omar", "Ali"};
    }
    void ownWriteReadsOneMember() {
        QFETCH(QString, operation);
        QFETCH(QStringList, all);
        QFETCH(QStringList, withBalance);
        auto store = loadedStore();
        // The feed's own first read covers the whole table and would be counted if the hook were
        // set before it.
        QTest::qWait(100); // the feed's first list has come
        int wholeReads = 0;
        // The hook is used here to count requests as they pass.
        m_fx->faults().setFailureHook(
            [&](const QueryRequest& req) { wholeReads += isWholeTableRead(req) ? 1 : 0; });
        WriteResult result;
        if (operation == "top-up")
            result = await(store->addBalance(QStringLiteral("2"), 30_dh, std::nullopt, std::nullopt));
        else if (operation == "rename")
            result = await(store->updateMember(
                store->getMemberById(QStringLiteral("3"))->copyWith(QStringLiteral("Aziz")), std::nullopt,
                std::nullopt));
        else if (operation == "delete")
            result = await(
                store->deleteMember(QStringLiteral("2"), QStringLiteral("Badr"), std::nullopt, std::nullopt));
        else
            result = await(store->addMember(QStringLiteral("Zineb"), std::nullopt, std::nullopt,
                                            QDate(2025, 1, 2), std::nullopt, std::nullopt));
        QVERIFY2(result.ok, qPrintable(result.error));
        // Held at once, and unchanged once the feed has followed.
        QCOMPARE(names(store->allMembers()), all);
        QCOMPARE(names(store->membersWithBalance()), withBalance);
        // The lists are expected to stay as they are, which gives no condition to wait for, so a
        // fixed pause leaves the feed time to act.
        QTest::qWait(300);
        QCOMPARE(names(store->allMembers()), all);
        QCOMPARE(names(store->membersWithBalance()), withBalance);
        if (operation == "top-up")
            QCOMPARE(store->getMemberById(QStringLiteral("2"))->balance, 30_dh);
        QCOMPARE(wholeReads, 0);
        // The hook refers to wholeReads, a local variable, so it is taken off before that goes out
        // of scope.
        m_fx->faults().setFailureHook({});
    }

    // A list of many rows, as at sign-in, is made into records off the window's
    // thread; a later change of one row still keeps every other record.
    void manyMembersLoadAndFollowOneChange() {
        // Odd numbers get a balance of 1 and even ones 0, so 300 of the 600 have one. Padding the
        // number to four digits gives names such as "Member 0010".
        for (int i = 0; i < 600; ++i)
            insertMember(db(), QStringLiteral("m%1").arg(i),
                         QStringLiteral("Member %1").arg(i, 4, 10, QChar('0')), i % 2);
        auto store = loadedStore();
        // The three members from init count too: 603 in all, and Ali and Omar join the 300 with a
        // balance.
        QCOMPARE(store->totalCount(), 603);
        QCOMPARE(store->membersWithBalance().size(), 300 + 2);
        const auto before = nameData(store->allMembers());
        localdb::SqliteConnection other;
        other.open(file());
        // Member m10 has an even number and so a balance of zero; the update raises the count from
        // 302 to 303, which is what the wait looks for.
        other.exec(QStringLiteral("UPDATE members SET balance = 5 WHERE id = 'm10'"));
        db().pollExternalChanges();
        QVERIFY(waitUntil([&] { return store->membersWithBalance().size() == 303; }));
        const auto after = nameData(store->allMembers());
        int kept = 0;
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            kept += before.value(it.key()) == it.value() ? 1 : 0;
        // Of 603 records one is made again, so 602 keep their address.
        QCOMPARE(kept, 602);
    }
};

ORIBEL_TEST(MembersFeedTest)

#include "members_feed_test.moc"
