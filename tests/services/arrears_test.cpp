/*
 * Checks which months a member owes, from the settings row, the member rows and the payment rows
 * up to the fixed clock in June 2025. Each test builds a fresh LocalFixture, inserts rows
 * directly, then asks ArrearsService for the list and compares months, sums and order. The first
 * month counted comes from the join date and from a start month, which is read from the settings
 * or derived from the first records. The last test follows the same rule into NotificationService,
 * whose late group must match the service's list.
 */
#include "backend/local/local_backend.h"
#include "services/arrears_service.h"
#include "services/notification_service.h"
#include "support/async.h"
#include "support/local_fixture.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QTest>

using testsupport::await;

namespace {

// The clock stands at 2025-06-15; the fee is 100 unless a case says otherwise.
const QDateTime kNow(QDate(2025, 6, 15), QTime(12, 0));

// An empty joined is stored as null, which makes the service fall back on created_at. That date is
// fixed in February 2023, well before the months the cases expect, so it does not cut any of them
// short.
void addMember(testsupport::LocalFixture& fx, const QString& id, const QString& name, const QString& joined) {
    fx.insertRow("members", {{"id", id},
                             {"full_name", name},
                             {"join_date", joined.isEmpty() ? QJsonValue() : QJsonValue(joined)},
                             {"balance", 0.0},
                             {"created_at", "2023-02-10T09:00:00.000"}});
}

void addPayment(testsupport::LocalFixture& fx, const QString& memberId, int year, int month, double cash,
                double fromBalance = 0) {
    // The counter is shared by all tests in the process, so payment ids stay unique even when one
    // case adds several rows.
    static int next = 1;
    fx.insertRow("payments", {{"id", QStringLiteral("p%1").arg(next++)},
                              {"member_id", memberId},
                              {"member_name", memberId},
                              {"amount", cash},
                              {"remaining_amount", 0.0},
                              {"year", year},
                              {"month", month},
                              {"payment_type", "full"},
                              {"used_balance", fromBalance > 0},
                              {"balance_used", fromBalance}});
}

// An empty start is stored as null, meaning that no start month was chosen and the service must
// derive one.
void setSettings(testsupport::LocalFixture& fx, double fee, const QString& start) {
    fx.insertRow("settings", {{"id", "main"},
                              {"annual_fee", fee},
                              {"arrears_start", start.isEmpty() ? QJsonValue() : QJsonValue(start)}});
}

// "2025-04:100" for each owed month, oldest first.
QStringList owedMonths(const MemberArrears& m) {
    // The month is padded to two digits and the sum has two decimals, so April 2025 with 100 owed
    // reads "2025-04:100.00", the form used in the expected columns.
    QStringList out;
    for (const auto& month : m.months)
        out << QStringLiteral("%1-%2:%3")
                   .arg(month.year)
                   .arg(month.month, 2, 10, QLatin1Char('0'))
                   .arg(month.owed.fixed2());
    return out;
}

// The pointer leads into list.members, so the list must outlive it: keep the list in a variable
// before calling. A member who owes nothing is not in the list and gives null.
const MemberArrears* find(const ArrearsList& list, const QString& id) {
    for (const auto& m : list.members)
        if (m.memberId == id)
            return &m;
    return nullptr;
}

} // namespace

class ArrearsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One member's months through the service, on a fresh database each time.
    void monthsOwedByOneMember_data() {
        QTest::addColumn<QString>("joined");
        QTest::addColumn<QString>("start");
        QTest::addColumn<double>("fee");
        QTest::addColumn<QStringList>("payments"); // "year-month:cash[+balance]"
        QTest::addColumn<QStringList>("expected");

        // The settings have no start month, so counting begins with the earliest payment, March
        // 2025, which is also the month of joining. March is paid, and April to June remain.
        QTest::newRow("joined mid-year, paid the first month")
            << "2025-03-20" << QString() << 100.0 << QStringList{"2025-3:100"}
            << QStringList{"2025-04:100.00", "2025-05:100.00", "2025-06:100.00"};
        // May has 60 of 100, so 40 is still owed for it, and the paid months around it do not
        // appear.
        QTest::newRow("a partial month owes the rest")
            << "2025-04-01" << QString() << 100.0 << QStringList{"2025-4:100", "2025-5:60", "2025-6:100"}
            << QStringList{"2025-05:40.00"};
        // May adds up over two rows: 60 cash, then 10 cash and 30 from the balance, makes 100.
        // June is paid from the balance alone, with no cash.
        QTest::newRow("a month paid in two parts, cash and balance, is paid")
            << "2025-05-01" << QString() << 100.0 << QStringList{"2025-5:60", "2025-5:10+30", "2025-6:0+100"}
            << QStringList{};
        // With neither a start month nor a payment, the members' created_at of February 2023 sets
        // the beginning. The join month, November 2024, is later and therefore decides.
        QTest::newRow("no payments at all")
            << "2024-11-05" << QString() << 100.0 << QStringList{}
            << QStringList{"2024-11:100.00", "2024-12:100.00", "2025-01:100.00", "2025-02:100.00",
                           "2025-03:100.00", "2025-04:100.00", "2025-05:100.00", "2025-06:100.00"};
        // The later of the join month and the start month wins: November to March are dropped, and
        // April is the first month owed.
        QTest::newRow("start month later than the join date")
            << "2024-11-05"
            << "2025-04" << 100.0 << QStringList{"2025-5:100"}
            << QStringList{"2025-04:100.00", "2025-06:100.00"};
        // The same rule the other way round: a start in January 2024 does not charge months before
        // the member joined in May 2025.
        QTest::newRow("start month earlier than the join date")
            << "2025-05-02"
            << "2024-01" << 100.0 << QStringList{} << QStringList{"2025-05:100.00", "2025-06:100.00"};
        // The fee is 120.50 and 100 was paid, so 20.50 is left.
        QTest::newRow("the current fee counts, cents included")
            << "2025-06-01" << QString() << 120.5 << QStringList{"2025-6:100"}
            << QStringList{"2025-06:20.50"};
        // The 50 paid above the fee in May is not carried over, so June is owed in full.
        QTest::newRow("overpaid month covers only itself")
            << "2025-05-01" << QString() << 100.0 << QStringList{"2025-5:150"}
            << QStringList{"2025-06:100.00"};
        QTest::newRow("joined after today owes nothing")
            << "2025-07-01" << QString() << 100.0 << QStringList{} << QStringList{};
        // Without a join date the member counts from created_at, February 2023, but the start
        // month of May 2025 is later and limits the result to May and June.
        QTest::newRow("no join date counts from the day entered")
            << QString() << "2025-05" << 100.0 << QStringList{}
            << QStringList{"2025-05:100.00", "2025-06:100.00"};
    }
    void monthsOwedByOneMember() {
        QFETCH(QString, joined);
        QFETCH(QString, start);
        QFETCH(double, fee);
        QFETCH(QStringList, payments);
        QFETCH(QStringList, expected);
        testsupport::LocalFixture fx(kNow);
        setSettings(fx, fee, start);
        addMember(fx, "m1", "عضو", joined);
        // Takes "2025-5:10+30" apart: the part before the colon is year and month, the part after
        // it is cash, then an optional amount from the balance. This gives May 2025 with 10 in
        // cash and 30 from the balance.
        for (const QString& p : payments) {
            const auto parts = p.split(':');
            const auto when = parts[0].split('-');
            const auto money = parts[1].split('+');
            addPayment(fx, "m1", when[0].toInt(), when[1].toInt(), money[0].toDouble(),
                       money.size() > 1 ? money[1].toDouble() : 0);
        }
        const ArrearsList list = await(ArrearsService(fx.backend()).getArrears());
        const MemberArrears* m = find(list, "m1");
        // Members without arrears are left out of the list, so a null m stands for an empty list
        // of months.
        QCOMPARE(m ? owedMonths(*m) : QStringList{}, expected);
        if (m) {
            // The member's total must equal the sum of the months, so that the two figures shown
            // to a reader cannot disagree.
            Money owed;
            for (const auto& month : m->months)
                owed += month.owed;
            QCOMPARE(m->owed, owed);
        }
    }

    // The list holds only members who owe, in name order, with its totals.
    void listAndTotals() {
        testsupport::LocalFixture fx(kNow);
        setSettings(fx, 100, "2025-01");
        // Inserted before "b" although its name sorts after it, so the order checked below must
        // come from the names and not from the order of insertion.
        addMember(fx, "a", "يوسف", "2025-05-01"); // May and June
        addMember(fx, "b", "أحمد", "2020-01-01"); // counted from January: six months, one half paid
        addMember(fx, "c", "زينب", "2025-06-01"); // paid
        addPayment(fx, "b", 2025, 2, 50);
        addPayment(fx, "b", 2025, 3, 100);
        addPayment(fx, "c", 2025, 6, 100);
        addPayment(fx, "a", 2024, 12, 100); // before anything counted: ignored

        const ArrearsList list = await(ArrearsService(fx.backend()).getArrears());
        // "c" has paid June, the only month counted for her, and is therefore absent.
        QCOMPARE(list.memberIds(), (QStringList{"b", "a"}));
        // January to June are six months. March is paid, and February has 50 of 100, which leaves
        // five owed months: four at 100 and one at 50, or 450.
        QCOMPARE(list.members[0].monthsOwed(), 5);
        QCOMPARE(list.members[0].owed, 450_dh);
        // January has no payment at all, so it is owed but not partial; February, half paid, is.
        QVERIFY(!list.members[0].months[0].isPartial());
        QVERIFY(list.members[0].months[1].isPartial());
        QCOMPARE(list.members[1].owed, 200_dh);
        // 450 for "b" and 200 for "a" make 650, over five and two months.
        QCOMPARE(list.totalOwed(), 650_dh);
        QCOMPARE(list.totalMonthsOwed(), 7);
        QCOMPARE(list.monthlyFee, 100_dh);
        // A month is represented by its first day, both for the start from the settings and for
        // the current month from the clock.
        QCOMPARE(list.startMonth, std::optional<QDate>(QDate(2025, 1, 1)));
        QCOMPARE(list.currentMonth, QDate(2025, 6, 1));
        QCOMPARE(await(ArrearsService(fx.backend()).lateMemberIds()), (QStringList{"b", "a"}));
    }

    // Without a start month in the settings, nothing is owed from before the books
    // began: long-standing members brought in by an import are not years late.
    void countedFromTheBooksBeginning_data() {
        QTest::addColumn<QString>("start");        // the settings' arrears_start
        QTest::addColumn<QString>("firstPayment"); // "YYYY-MM" of the earliest payment, or none
        QTest::addColumn<QString>("entered");      // the members' created_at
        QTest::addColumn<QStringList>("owed");     // member m1's owed months
        QTest::addColumn<QDate>("countedFrom");
        QTest::addColumn<bool>("booksBeginning");
        // The members were entered in February, but the earliest payment is for March. Payments
        // take precedence over created_at, so February is not owed.
        QTest::newRow("first payment for March")
            << ""
            << "2025-03"
            << "2025-02-20T10:00:00.000" << QStringList{"2025-04:100.00", "2025-05:100.00", "2025-06:100.00"}
            << QDate(2025, 3, 1) << true;
        // With no payment to go by, the month in which the members were entered is the beginning.
        QTest::newRow("no payment yet: the first member entered")
            << ""
            << ""
            << "2025-05-10T10:00:00.000" << QStringList{"2025-05:100.00", "2025-06:100.00"}
            << QDate(2025, 5, 1) << true;
        // September lies after the clock's June, so the beginning is held back to the current
        // month and June is still owed.
        QTest::newRow("entered ahead of this computer's clock")
            << ""
            << ""
            << "2025-09-01T10:00:00.000" << QStringList{"2025-06:100.00"} << QDate(2025, 6, 1) << true;
        // The start month from the settings is used even though it is earlier than the first
        // payment. The flag is then false, as the month was chosen and not derived.
        QTest::newRow("the settings' month overrides it")
            << "2025-01"
            << "2025-03"
            << "2025-02-20T10:00:00.000"
            << QStringList{"2025-01:100.00", "2025-02:100.00", "2025-04:100.00", "2025-05:100.00",
                           "2025-06:100.00"}
            << QDate(2025, 1, 1) << false;
    }
    void countedFromTheBooksBeginning() {
        QFETCH(QString, start);
        QFETCH(QString, firstPayment);
        QFETCH(QString, entered);
        QFETCH(QStringList, owed);
        QFETCH(QDate, countedFrom);
        QFETCH(bool, booksBeginning);
        testsupport::LocalFixture fx(kNow);
        setSettings(fx, 100, start);
        // Joined in 2010, imported with the program's first use.
        for (const char* id : {"m1", "m2"})
            fx.insertRow("members", {{"id", id},
                                     {"full_name", id},
                                     {"join_date", "2010-09-01"},
                                     {"balance", 0.0},
                                     {"created_at", entered}});
        if (!firstPayment.isEmpty()) {
            const QDate month = QDate::fromString(firstPayment + "-01", Qt::ISODate);
            addPayment(fx, "m1", month.year(), month.month(), 100);
            // A later payment by another member, so the beginning has to be the earliest month
            // over all payments, not the latest.
            addPayment(fx, "m2", 2025, 6, 100);
        }

        const ArrearsList list = await(ArrearsService(fx.backend()).getArrears());
        const MemberArrears* m1 = find(list, "m1");
        // Must come before the pointer is used; QVERIFY leaves the test function when it fails.
        QVERIFY(m1);
        QCOMPARE(owedMonths(*m1), owed);
        // Both members joined in 2010, long before the beginning, so the member's own first
        // counted month equals the list's start month.
        QCOMPARE(m1->countedFrom, countedFrom);
        QCOMPARE(list.startMonth, std::optional<QDate>(countedFrom));
        QCOMPARE(list.startIsBooksBeginning, booksBeginning);
    }

    // A list made on missing data would tell the treasurer that nobody owes.
    void failedReadsRaise_data() {
        QTest::addColumn<QString>("table");
        QTest::newRow("settings") << "settings";
        QTest::newRow("members") << "members";
        QTest::newRow("payments") << "payments";
    }
    void failedReadsRaise() {
        QFETCH(QString, table);
        testsupport::LocalFixture fx(testsupport::Faults::Armable, kNow);
        addMember(fx, "a", "يوسف", "2025-05-01");
        // Makes the next read of this one table fail. The error has to reach the caller, since a
        // swallowed one would give a short or empty list that looks like good news.
        fx.failNext(table, QueryKind::Select);
        QVERIFY(testsupport::awaitError(ArrearsService(fx.client()).getArrears()).has_value());
    }

    // The notifications' late group is exactly the members the rule lists.
    void lateGroupIsTheRulesMembers() {
        testsupport::LocalFixture fx(kNow);
        // No start month is set, so counting begins in April 2025, the month of the earliest
        // payment below.
        setSettings(fx, 100, {});
        addMember(fx, "paid", "أ", "2025-06-01");
        addMember(fx, "partial", "ب", "2025-06-01");
        addMember(fx, "older", "ج", "2025-04-01"); // paid June, owes May
        addMember(fx, "none", "د", "2025-06-01");
        addMember(fx, "noAccount", "ه", "2025-06-01");
        addPayment(fx, "paid", 2025, 6, 100);
        // 30 of 100 is not enough: a partly paid month still puts the member in the late group.
        addPayment(fx, "partial", 2025, 6, 30);
        addPayment(fx, "older", 2025, 4, 100);
        addPayment(fx, "older", 2025, 6, 100);
        for (const QString id : {"paid", "partial", "older", "none"})
            fx.insertRow("member_accounts", {{"member_id", id},
                                             {"email", id + "@example.com"},
                                             {"onesignal_player_id", "player-" + id},
                                             {"is_active", true}});

        const QStringList late = await(ArrearsService(fx.backend()).lateMemberIds());
        // The order follows the names. "noAccount" is late like the others but has no
        // member_accounts row, so it can appear only in this list and not among the players.
        QCOMPARE(late, (QStringList{"partial", "older", "none", "noAccount"}));
        NotificationService service(fx.backend());
        QStringList players = await(service._getTargetPlayerIds(NotificationTargetGroup::late, std::nullopt));
        // Sorted because only the set of recipients matters here, not the order in which they are
        // returned.
        players.sort();
        QCOMPARE(players, (QStringList{"player-none", "player-older", "player-partial"}));
    }
};

ORIBEL_TEST(ArrearsTest)
#include "arrears_test.moc"
