/*
 * Holds one suite of backend tests that runs against whatever backend the given factory creates,
 * so that different implementations are held to the same behaviour. A test creates its own
 * backend, fills it through the public query interface and checks what reads, streams, sign-in
 * calls or uploads give back. Tasks run through await, or through errorOf where the error itself
 * is examined. Stream and listener results arrive from the event loop, so tests poll for them with
 * waitUntil instead of expecting them straight after a write. Functions ending in _data list the
 * cases that the test of the same name fetches.
 */
#include "support/backend_contract.h"

#include "support/async.h"

#include <QJsonArray>
#include <QTest>
#include <algorithm>

namespace testsupport {

namespace {

// Turns a raised error into a value that a test can inspect, with nullopt for success. A
// BackendError keeps its code and message, while another standard exception is wrapped with its
// text alone. Anything else thrown passes on to the caller.
std::optional<BackendError> errorOf(QCoro::Task<void> task) {
    try {
        await(std::move(task));
    } catch (const BackendError& e) {
        return e;
    } catch (const std::exception& e) {
        return BackendError(QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// The counterpart for tasks that yield a value. The value is dropped, since callers ask only
// whether the task failed and how.
template <typename T> std::optional<BackendError> errorOf(QCoro::Task<T> task) {
    try {
        await(std::move(task));
    } catch (const BackendError& e) {
        return e;
    } catch (const std::exception& e) {
        return BackendError(QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

// Keeps the order of the rows, so comparing the result checks sorting as well as content. A key
// that is absent or not a string gives an empty string.
QStringList ids(const QList<QJsonObject>& rows, const QString& key = QStringLiteral("id")) {
    QStringList out;
    for (const auto& r : rows)
        out << r.value(key).toString();
    return out;
}

// For reads that ask for no order, where the sequence of the rows is not part of the contract.
QStringList sortedIds(const QList<QJsonObject>& rows) {
    QStringList out = ids(rows);
    out.sort();
    return out;
}

// Builds a members row in which an omitted phone is stored as null. An undefined phone is turned
// into null as well, because a QJsonObject drops a key whose value is undefined. The updated_at
// column is left out, which lets tests see whether an update reached the row.
QJsonObject member(const QString& id, const QJsonValue& name, double balance = 0,
                   const QJsonValue& phone = {}, const QString& joinDate = QStringLiteral("2024-01-01")) {
    return {{"id", id},
            {"full_name", name},
            {"phone", phone.isUndefined() ? QJsonValue() : phone},
            {"address", {}},
            {"join_date", joinDate},
            {"balance", balance},
            {"created_at", "2024-01-01T10:00:00.000"}};
}

// The creation date takes its month from the argument but its year is fixed: year 2025 with month
// 3 still gives 2024-03-01. Ordering payments by created_at therefore orders them by month,
// whatever year they are booked for.
QJsonObject payment(const QString& id, const QString& memberId, int year, int month, double amount,
                    const QJsonValue& usedBalance, const QJsonValue& balanceUsed) {
    return {{"id", id},
            {"member_id", memberId},
            {"member_name", QJsonValue()},
            {"amount", amount},
            {"remaining_amount", 0.0},
            {"year", year},
            {"month", month},
            {"payment_type", "full"},
            {"used_balance", usedBalance},
            {"balance_used", balanceUsed},
            {"user_id", QJsonValue()},
            {"user_name", QJsonValue()},
            {"created_at", QStringLiteral("2024-%1-01T10:00:00.000").arg(month, 2, 10, QLatin1Char('0'))}};
}

// Shared starting data: three members with a positive, a zero and a negative balance, and three
// payments. Null and zero both occur, in m2's phone, p2's balance_used and p3's balance_used. The
// expected ids in filters_data and several row counts elsewhere rest on these exact values, so a
// change here must be carried over to them.
void seedLedger(Backend& b) {
    await(b.from("members").insert(member("m1", "Ali", 50, "0611", "2024-01-10")));
    await(b.from("members").insert(member("m2", "Badr", 0, QJsonValue(), "2024-03-05")));
    await(b.from("members").insert(member("m3", "Omar", -20, "0622", "2025-01-01")));
    await(b.from("payments").insert(payment("p1", "m1", 2024, 1, 100, true, 30)));
    await(b.from("payments").insert(payment("p2", "m2", 2024, 2, 60, false, QJsonValue())));
    await(b.from("payments").insert(payment("p3", "m3", 2025, 3, 100, false, 0)));
}

// Turns the operator name of a test case into the matching query call, which lets the cases travel
// as JSON. The query is changed in place. Any name not tested here ends as notNull, so a new
// operator needs its own branch, and the two null checks ignore the value.
Query& applyFilter(Query& q, const QString& column, const QString& op, const QJsonValue& v) {
    if (op == "eq")
        return q.eq(column, v);
    if (op == "neq")
        return q.neq(column, v);
    if (op == "gt")
        return q.gt(column, v);
    if (op == "gte")
        return q.gte(column, v);
    if (op == "lt")
        return q.lt(column, v);
    if (op == "lte")
        return q.lte(column, v);
    if (op == "isNull")
        return q.isNull(column);
    return q.notNull(column);
}

// The role is a request made at sign-up; which role the profile really gets is decided by the
// backend and checked in the sign-up test.
QJsonObject metadata(const QString& name, const QString& role) {
    return {{"full_name", name}, {"role", role}};
}

// Uses single(), so a missing profile raises instead of returning an empty object. Tests that
// expect no profile query with maybeSingle() instead.
QJsonObject profileOf(Backend& b, const QString& id) {
    return await(b.from("users").eq("id", id).single());
}

} // namespace

BackendContract::BackendContract(BackendContractFactory factory) : m_factory(std::move(factory)) {}

BackendContract::~BackendContract() = default;

// --- Reads ---------------------------------------------------------------------------------------

void BackendContract::filters_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QJsonArray>("filters"); // [[column, op, value], ...]
    QTest::addColumn<QStringList>("expected");
    // Packs the conditions of one case into a nested array, one inner array for each. Expected ids
    // must be written in sorted order, because filters() compares them with the sorted ids of the
    // result.
    auto row = [](const char* name, const char* table, const QList<QJsonArray>& filters,
                  QStringList expected) {
        QJsonArray all;
        for (const auto& f : filters)
            all.append(f);
        QTest::newRow(name) << QString::fromLatin1(table) << all << expected;
    };
    row("text eq", "members", {QJsonArray{"full_name", "eq", "Badr"}}, {"m2"});
    row("text neq", "members", {QJsonArray{"full_name", "neq", "Badr"}}, {"m1", "m3"});
    // The names sort as Ali, Badr, Omar, so a bound of Badr leaves one member on either side and
    // shows whether the bound itself is included.
    row("text gt", "members", {QJsonArray{"full_name", "gt", "Badr"}}, {"m3"});
    row("text gte", "members", {QJsonArray{"full_name", "gte", "Badr"}}, {"m2", "m3"});
    row("text lt", "members", {QJsonArray{"full_name", "lt", "Badr"}}, {"m1"});
    row("text lte", "members", {QJsonArray{"full_name", "lte", "Badr"}}, {"m1", "m2"});
    // A null phone is neither equal nor unequal to a value, as in SQL. So m2 drops out along with
    // m1, whose phone is the one excluded.
    row("neq leaves out null", "members", {QJsonArray{"phone", "neq", "0611"}}, {"m3"});
    row("number eq", "members", {QJsonArray{"balance", "eq", 0}}, {"m2"});
    row("number neq", "members", {QJsonArray{"balance", "neq", 0}}, {"m1", "m3"});
    row("number gt", "members", {QJsonArray{"balance", "gt", 0}}, {"m1"});
    row("number gte", "members", {QJsonArray{"balance", "gte", 0}}, {"m1", "m2"});
    row("number lt", "members", {QJsonArray{"balance", "lt", 0}}, {"m3"});
    row("number lte", "members", {QJsonArray{"balance", "lte", 0}}, {"m2", "m3"});
    // The bound lies just under m3's balance of -20. If it were cut to the whole number -20, the
    // strict comparison would lose m3.
    row("number fractional bound", "members", {QJsonArray{"balance", "gt", -20.5}}, {"m1", "m2", "m3"});
    row("number compares as number", "members", {QJsonArray{"balance", "gt", 5}}, {"m1"});
    row("integer eq", "payments", {QJsonArray{"year", "eq", 2024}}, {"p1", "p2"});
    // A number may be given as text for a numeric column and must still match the stored integer
    // 2024.
    row("integer given as text", "payments", {QJsonArray{"year", "eq", "2024"}}, {"p1", "p2"});
    row("integer gt", "payments", {QJsonArray{"year", "gt", 2024}}, {"p3"});
    row("integer lte", "payments", {QJsonArray{"month", "lte", 2}}, {"p1", "p2"});
    row("bool eq true", "payments", {QJsonArray{"used_balance", "eq", true}}, {"p1"});
    row("bool eq false", "payments", {QJsonArray{"used_balance", "eq", false}}, {"p2", "p3"});
    row("bool neq true", "payments", {QJsonArray{"used_balance", "neq", true}}, {"p2", "p3"});
    // The bound is the very day m2 joined, so this also checks that gte includes it.
    row("date gte", "members", {QJsonArray{"join_date", "gte", "2024-03-05"}}, {"m2", "m3"});
    row("date lte", "members", {QJsonArray{"join_date", "lte", "2024-12-31"}}, {"m1", "m2"});
    row("date gt", "members", {QJsonArray{"join_date", "gt", "2024-01-10"}}, {"m2", "m3"});
    row("date lt", "members", {QJsonArray{"join_date", "lt", "2025-01-01"}}, {"m1", "m2"});
    // Several filters must hold together. The member who joined on 2025-01-01 falls outside this
    // range by one day.
    row("year range", "members",
        {QJsonArray{"join_date", "gte", "2024-01-01"}, QJsonArray{"join_date", "lte", "2024-12-31"}},
        {"m1", "m2"});
    row("isNull text", "members", {QJsonArray{"phone", "isNull", QJsonValue()}}, {"m2"});
    row("notNull text", "members", {QJsonArray{"phone", "notNull", QJsonValue()}}, {"m1", "m3"});
    row("isNull number", "payments", {QJsonArray{"balance_used", "isNull", QJsonValue()}}, {"p2"});
    // p3 stores 0 here and must count as not null; p2 alone holds a real null.
    row("notNull number", "payments", {QJsonArray{"balance_used", "notNull", QJsonValue()}}, {"p1", "p3"});
    row("combined", "payments", {QJsonArray{"year", "eq", 2024}, QJsonArray{"used_balance", "eq", false}},
        {"p2"});
    // A filter that meets no row gives an empty list and no error.
    row("matches nothing", "payments", {QJsonArray{"member_id", "eq", "nobody"}}, {});
}

// Applies each triple of the case to one query and compares ids only. The read asks for no order,
// hence the sorted comparison.
void BackendContract::filters() {
    QFETCH(QString, table);
    QFETCH(QJsonArray, filters);
    QFETCH(QStringList, expected);
    auto b = m_factory.create();
    seedLedger(*b);
    Query q = b->from(table).select();
    for (const auto& f : filters) {
        const QJsonArray parts = f.toArray();
        applyFilter(q, parts[0].toString(), parts[1].toString(), parts[2]);
    }
    QCOMPARE(sortedIds(await(q.rows())), expected);
}

// Rows are inserted out of order, with the null in the middle, so neither insertion order nor its
// reverse could pass. PostgreSQL by itself puts nulls first in a descending sort, so a backend
// built on it has to ask for nulls last.
void BackendContract::orderIsDescendingWithNullsLast() {
    auto b = m_factory.create();
    await(b->from("members").insert(member("a", "Badr")));
    await(b->from("members").insert(member("b", QJsonValue())));
    await(b->from("members").insert(member("c", "Ali")));
    await(b->from("members").insert(member("d", "Omar")));
    const auto rows = await(b->from("members").select().orderDesc("full_name").rows());
    QCOMPARE(ids(rows), (QStringList{"d", "a", "c", "b"}));
    QVERIFY(rows.last().value("full_name").isNull());
}

// Case and accents only break ties, Latin comes before Arabic, a hamza on the
// alef does not move it: the order of the hosted database's collation. Code
// units would put "Omar" before "ali" and "Émile" after "zaid".
void BackendContract::namesOrderByTheirCollation() {
    const QStringList names{"ali", "Zaid", "أحمد", "Omar", "ahmed", "عمر", "Émile", "zaid", "Badr"};
    // Zaid and zaid differ by case alone: the lower-case form sorts first going up, so it comes
    // second in this descending list.
    const QStringList descending{"عمر", "أحمد", "Zaid", "zaid", "Omar", "Émile", "Badr", "ali", "ahmed"};
    auto b = m_factory.create();
    for (int i = 0; i < names.size(); ++i)
        await(b->from("members").insert(member(QString::number(i), names[i])));
    const auto rows = await(b->from("members").select().orderDesc("full_name").rows());
    QStringList read;
    for (const auto& row : rows)
        read << row.value("full_name").toString();
    QCOMPARE(read, descending);

    // The live list sorts its own copy the same way.
    QList<QJsonObject> streamed;
    StreamRequest req;
    req.table = "members";
    req.orderColumn = "full_name";
    // The returned handle must stay in scope, since dropping it ends the feed, as
    // cancelledStreamGetsNothingMore shows.
    auto s = b->stream(req, [&](const QList<QJsonObject>& rows) { streamed = rows; });
    // The first delivery has to arrive before the insert below. Otherwise the new name could
    // already be part of the initial read, and the sorting of a live change would go untested.
    QVERIFY(waitUntil([&] { return streamed.size() == names.size(); }));
    await(b->from("members").insert(member("late", "Amine")));
    QVERIFY(waitUntil([&] { return streamed.size() == names.size() + 1; }));
    QStringList live;
    for (const auto& row : streamed)
        live << row.value("full_name").toString();
    QStringList expected = descending;
    // Amine follows ali going up, so in the descending list it belongs directly before it: ali
    // moves from index 7 to index 8.
    expected.insert(expected.indexOf("ali"), "Amine");
    QCOMPARE(live, expected);
}

// The five entries are dated one day apart, with the highest id the newest.
void BackendContract::limitCutsTheOrderedList() {
    auto b = m_factory.create();
    for (int i = 1; i <= 5; ++i)
        await(b->from("activity_logs")
                  .insert({{"id", QString::number(i)},
                           {"action_type", "member_add"},
                           {"description", "d"},
                           {"amount", QJsonValue()},
                           {"user_id", QJsonValue()},
                           {"user_name", "u"},
                           {"created_at", QStringLiteral("2025-06-0%1T10:00:00.000").arg(i)}}));
    // The limit applies after the sort. Cutting first could keep entries 1 and 2 and give 2, 1
    // instead of 5, 4.
    QCOMPARE(ids(await(b->from("activity_logs").select().orderDesc("created_at").limit(2).rows())),
             (QStringList{"5", "4"}));
    // Without an order it is open which three rows come back, so only their number is checked.
    QCOMPARE(await(b->from("activity_logs").select().limit(3).rows()).size(), 3);
    QCOMPARE(await(b->from("activity_logs").select().rows()).size(), 5);
}

// Zero, one and two matches cover the outcomes that tell the two calls apart; two stands for any
// larger number.
void BackendContract::singleAndMaybeSingle_data() {
    QTest::addColumn<int>("matching");
    QTest::newRow("none") << 0;
    QTest::newRow("one") << 1;
    QTest::newRow("two") << 2;
}

// Both calls accept exactly one match and refuse several. They differ on zero matches, where
// single() raises and maybeSingle() gives an empty optional.
void BackendContract::singleAndMaybeSingle() {
    QFETCH(int, matching);
    auto b = m_factory.create();
    for (int i = 0; i < matching; ++i)
        await(b->from("members").insert(member(QStringLiteral("x%1").arg(i), "Same")));
    // This row never matches the filter, so the table holds one row more than the filter finds. A
    // backend that counted the whole table would fail.
    await(b->from("members").insert(member("other", "Other")));

    const auto singleError = errorOf(b->from("members").select().eq("full_name", "Same").single());
    const auto maybeError = errorOf(b->from("members").select().eq("full_name", "Same").maybeSingle());
    if (matching == 1) {
        QVERIFY(!singleError);
        QVERIFY(!maybeError);
        QCOMPARE(await(b->from("members").select().eq("full_name", "Same").single()).value("id").toString(),
                 QStringLiteral("x0"));
        QCOMPARE(
            await(b->from("members").select().eq("full_name", "Same").maybeSingle())->value("id").toString(),
            QStringLiteral("x0"));
        return;
    }
    QVERIFY(singleError);
    // This is the code PostgREST gives when one object was asked for and the result holds none or
    // several, so one code serves both cases.
    QCOMPARE(singleError->code(), QStringLiteral("PGRST116"));
    if (matching == 0) {
        QVERIFY(!maybeError);
        QVERIFY(!await(b->from("members").select().eq("full_name", "Same").maybeSingle()).has_value());
    } else {
        QVERIFY(maybeError);
        QCOMPARE(maybeError->code(), QStringLiteral("PGRST116"));
    }
}

// Covers the two forms of a column list: plain names, which narrow the row to those keys, and an
// embed, which nests columns of the related member under the key members.
void BackendContract::selectedColumnsAndMemberEmbed() {
    auto b = m_factory.create();
    seedLedger(*b);
    // The member this payment names does not exist. The embed must then give null and keep the
    // payment, as a left join does.
    await(b->from("payments").insert(payment("orphan", "gone", 2024, 4, 10, false, 0)));

    // Blanks after the commas belong to the case: a backend that reads the list itself has to trim
    // the names.
    const auto slim =
        await(b->from("payments").select("month, amount, balance_used").eq("id", "p1").single());
    QStringList keys = slim.keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"amount", "balance_used", "month"}));
    QCOMPARE(slim.value("month").toInt(), 1);
    QCOMPARE(slim.value("balance_used").toDouble(), 30.0);

    const auto joined =
        await(b->from("payments").select("*, members(full_name)").orderDesc("created_at").rows());
    // The three seeded payments and the orphan. An embed that worked as an inner join would leave
    // three.
    QCOMPARE(joined.size(), 4);
    for (const auto& row : joined) {
        QVERIFY(row.contains("amount"));
        QVERIFY(row.contains("members"));
        if (row.value("id").toString() == "orphan") {
            QVERIFY(row.value("members").isNull());
        } else {
            const QString expected = row.value("member_id").toString() == "m1"   ? "Ali"
                                     : row.value("member_id").toString() == "m2" ? "Badr"
                                                                                 : "Omar";
            QCOMPARE(row.value("members").toObject().value("full_name").toString(), expected);
        }
    }
}

// The empty list marks the cases in which the column set is not compared name by name, so a new
// table column does not break them.
void BackendContract::compactRowsMatchTheRows_data() {
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QStringList>("expectedColumns"); // empty: every column of the table
    QTest::newRow("every column") << "*" << QStringList{};
    QTest::newRow("with the member's name") << "*, members(full_name)" << QStringList{};
    QTest::newRow("a few columns") << "month, amount, balance_used"
                                   << QStringList{"month", "amount", "balance_used"};
}

// Reads the same result in three forms, as JSON objects, as a RowSet and through a row visitor,
// and requires equal values cell by cell. One query object serves all three reads, so running it
// must not use up its filters or its order.
void BackendContract::compactRowsMatchTheRows() {
    QFETCH(QString, columns);
    QFETCH(QStringList, expectedColumns);
    auto b = m_factory.create();
    seedLedger(*b);
    await(b->from("payments").insert(payment("orphan", "gone", 2024, 4, 10, false, 0)));

    Query query = b->from("payments");
    // Month 2 and later drops p1 and leaves the orphan, p3 and p2 in that order. In the case with
    // a few columns the sort column is not selected, yet it must still decide the order.
    query.select(columns).gte("month", 2).orderDesc("created_at");
    const auto rows = await(query.rows());
    const RowSet set = await(query.rowSet());

    if (!expectedColumns.isEmpty())
        QCOMPARE(set.columns(), expectedColumns);
    else
        QVERIFY(set.columns().contains("created_at"));
    // The embed becomes a flat column with a dotted name in the RowSet and must be absent when it
    // was not asked for.
    QCOMPARE(set.columns().contains("members.full_name"), columns.contains("members("));
    QCOMPARE(set.size(), rows.size());
    QCOMPARE(set.size(), 3);
    for (qsizetype i = 0; i < set.size(); ++i) {
        for (int c = 0; c < set.columnCount(); ++c) {
            const QString column = set.columns().at(c);
            // A dotted column is looked up inside the nested object: members.full_name reads
            // full_name from the value under members. For the orphan that value is null, which
            // toObject turns into an empty object, so the lookup gives undefined.
            const QJsonValue expected =
                column.contains('.')
                    ? rows[i].value(column.section('.', 0, 0)).toObject().value(column.section('.', 1))
                    : rows[i].value(column);
            const QJsonValue actual = QJsonValue::fromVariant(set.value(i, c));
            // Numbers are compared as doubles, because the two forms may hold the same value as
            // different numeric types. Undefined counts as null here, which covers the missing
            // member name of the orphan.
            const bool same = expected.isDouble() && actual.isDouble()
                                  ? expected.toDouble() == actual.toDouble()
                                  : (expected.isUndefined() ? QJsonValue() : expected) == actual;
            QVERIFY2(same, qPrintable(QStringLiteral("row %1, column %2").arg(i).arg(column)));
        }
    }
    // The same rows handed over one at a time.
    qsizetype visited = 0;
    // The checks return from this lambda alone when they fail. In that case visited does not
    // advance either, so the count after the walk falls short as well.
    const RowVisitor compare = [&](const RowCursor& row) {
        QCOMPARE(row.columns(), set.columns());
        for (int c = 0; c < set.columnCount(); ++c) {
            const QVariant& expected = set.value(visited, c);
            const QString where = QStringLiteral("row %1, column %2").arg(visited).arg(set.columns()[c]);
            // The kind reported for a cell decides which accessor may be used, so the kind is
            // tested along with the value.
            switch (row.kind(c)) {
            case RowCursor::Kind::Null:
                QVERIFY2(expected.isNull(), qPrintable(where));
                break;
            case RowCursor::Kind::Text:
                QVERIFY2(row.text(c) == expected.toString(), qPrintable(where));
                // The view must hold the same characters as the text returned by value.
                QVERIFY2(row.textView(c).toString() == expected.toString(), qPrintable(where));
                break;
            case RowCursor::Kind::Number:
                QVERIFY2(row.number(c) == expected.toDouble(), qPrintable(where));
                break;
            case RowCursor::Kind::Bool:
                // The type is checked first, because a stored 0 or 1 would also convert to a bool
                // and hide that the column lost its type.
                QVERIFY2(expected.typeId() == QMetaType::Bool && row.boolean(c) == expected.toBool(),
                         qPrintable(where));
                break;
            // None of the columns in these cases should have a value beyond null, text, number or
            // bool.
            case RowCursor::Kind::Other:
                QFAIL(qPrintable(where));
            }
        }
        ++visited;
    };
    await(query.eachRow(compare));
    // Without this count, a visitor that was never called would pass, as the checks inside it
    // would not have run.
    QCOMPARE(visited, set.size());

    if (columns.contains("members(")) {
        const int id = set.indexOf("id");
        const int name = set.indexOf("members.full_name");
        // The comparison works both ways: the orphan must have no name and each other row must
        // have one.
        for (qsizetype i = 0; i < set.size(); ++i)
            QCOMPARE(set.value(i, name).isNull(), set.value(i, id).toString() == "orphan");
    }
}

// --- Writes --------------------------------------------------------------------------------------

void BackendContract::insertReturningGivesTheStoredRow() {
    auto b = m_factory.create();
    // The fractional 30.5 shows whether balance_used keeps its decimals, and the true flag whether
    // a bool survives storage.
    const QJsonObject sent = payment("p9", "m1", 2025, 6, 70, true, 30.5);
    const QJsonObject stored = await(b->from("payments").insertReturning(sent));
    QCOMPARE(stored.value("id").toString(), QStringLiteral("p9"));
    // The type is tested apart from the value, so a flag stored as a number is reported as such
    // and not merely as a wrong value.
    QVERIFY(stored.value("used_balance").isBool());
    QCOMPARE(stored.value("used_balance").toBool(), true);
    QVERIFY(stored.value("amount").isDouble());
    QCOMPARE(stored.value("amount").toDouble(), 70.0);
    QCOMPARE(stored.value("balance_used").toDouble(), 30.5);
    QCOMPARE(stored.value("year").toInt(), 2025);
    QVERIFY(stored.value("user_id").isNull());
    QCOMPARE(stored.value("created_at").toString(), sent.value("created_at").toString());
    // Reading the row back must give the same object in full, including columns the caller did not
    // send.
    QCOMPARE(await(b->from("payments").select().eq("id", "p9").single()), stored);
}

// Rows are sent without an id or without a creation time, and the returned row must already carry
// what the backend filled in.
void BackendContract::backendFillsIdAndCreatedAt() {
    auto b = m_factory.create();
    const auto a = await(b->from("member_accounts")
                             .insertReturning({{"member_id", "m1"},
                                               {"email", "ali@example.com"},
                                               {"password_hash", "abc"},
                                               {"is_active", true}}));
    const auto c = await(b->from("member_accounts")
                             .insertReturning({{"member_id", "m2"},
                                               {"email", "badr@example.com"},
                                               {"password_hash", "abc"},
                                               {"is_active", true}}));
    QVERIFY(!a.value("id").toString().isEmpty());
    QVERIFY(a.value("id").toString() != c.value("id").toString());
    QVERIFY(!a.value("created_at").toString().isEmpty());
    // isNull is false for an absent key, so the unsent column must be present in the returned row
    // and hold null.
    QVERIFY(a.value("onesignal_player_id").isNull());
    // The nil identifier lower bound matches every generated id.
    QCOMPARE(
        await(b->from("member_accounts").select().gte("id", "00000000-0000-0000-0000-000000000000").rows())
            .size(),
        2);

    // The id is given this time, so the creation time must be filled in independently of it.
    const auto note = await(b->from("notifications")
                                .insertReturning({{"id", "n1"},
                                                  {"title", "t"},
                                                  {"message", "m"},
                                                  {"target_group", "all"},
                                                  {"member_id", QJsonValue()},
                                                  {"member_name", QJsonValue()},
                                                  {"send_date", QJsonValue()},
                                                  {"is_sent", false}}));
    QVERIFY(!note.value("created_at").toString().isEmpty());
    // The default of true makes the check fail when the flag is missing or is not a bool.
    QCOMPARE(note.value("is_sent").toBool(true), false);
}

// An upsert with a new key creates a row. With a known key it changes the columns it names and
// leaves the others as they were.
void BackendContract::upsertCreatesThenMerges() {
    auto b = m_factory.create();
    await(b->from("settings")
              .upsert({{"id", "main"},
                       {"annual_fee", 120.0},
                       {"logo_url", ""},
                       {"association_name", "جمعية"},
                       {"primary_color", 4280191205.0},
                       {"secondary_color", 4280723098.0},
                       {"accent_color", 4294930499.0}}));
    auto row = await(b->from("settings").select().eq("id", "main").single());
    QCOMPARE(row.value("annual_fee").toDouble(), 120.0);
    // The colours exceed 2147483647, the largest signed 32-bit integer, so a narrower column or
    // conversion would change them.
    QCOMPARE(row.value("primary_color").toDouble(), 4280191205.0);

    await(b->from("settings").upsert({{"id", "main"}, {"logo_url", "file:///logo.png"}}));
    const auto rows = await(b->from("settings").select().rows());
    // A second row here would mean that the upsert inserted instead of merging on the id main.
    QCOMPARE(rows.size(), 1);
    row = rows.first();
    QCOMPARE(row.value("logo_url").toString(), QStringLiteral("file:///logo.png"));
    QCOMPARE(row.value("annual_fee").toDouble(), 120.0);
    QCOMPARE(row.value("association_name").toString(), QStringLiteral("جمعية"));
    QCOMPARE(row.value("accent_color").toDouble(), 4294930499.0);

    // A row made by a partial upsert leaves the other columns null.
    await(b->from("settings").upsert({{"id", "other"}, {"logo_url", "x"}}));
    const auto other = await(b->from("settings").select().eq("id", "other").single());
    QVERIFY(other.value("annual_fee").isNull());
    QVERIFY(other.value("association_name").isNull());
}

// Updates one of three members by key, then a yearly balance by a column that is not its key.
void BackendContract::updateTouchesOnlyMatchingRows() {
    auto b = m_factory.create();
    seedLedger(*b);
    await(b->from("members")
              .eq("id", "m1")
              .update({{"balance", 80.0}, {"updated_at", "2025-06-15T12:00:00.000"}}));
    const auto rows = await(b->from("members").select().rows());
    for (const auto& r : rows) {
        if (r.value("id").toString() == "m1") {
            QCOMPARE(r.value("balance").toDouble(), 80.0);
            QCOMPARE(r.value("updated_at").toString(), QStringLiteral("2025-06-15T12:00:00.000"));
            QCOMPARE(r.value("full_name").toString(), QStringLiteral("Ali"));
        } else {
            // The seed never sets updated_at, so a value here would mean that the update reached a
            // row outside its filter.
            QVERIFY(r.value("updated_at").isNull());
        }
    }
    await(b->from("yearly_balances")
              .insert({{"id", "balance_2024"}, {"year", 2024}, {"total_income", 0.0}, {"updated_at", "x"}}));
    // The filter value is a number on an integer column, and closing_balance was absent from the
    // insert, so the update has to fill a null.
    await(b->from("yearly_balances").eq("year", 2024).update({{"closing_balance", 12.5}}));
    QCOMPARE(await(b->from("yearly_balances").select().eq("id", "balance_2024").single())
                 .value("closing_balance")
                 .toDouble(),
             12.5);
}

// Goes from deleting one row by key to emptying a table with a filter that each of its rows meets.
void BackendContract::deleteWithFiltersEveryRowMeets() {
    auto b = m_factory.create();
    seedLedger(*b);
    await(b->from("payments").eq("id", "p2").remove());
    QCOMPARE(sortedIds(await(b->from("payments").select().rows())), (QStringList{"p1", "p3"}));
    // No stored id is the empty string, so this condition covers the whole table while the query
    // still carries a filter.
    await(b->from("payments").neq("id", "").remove());
    QVERIFY(await(b->from("payments").select().rows()).isEmpty());
    QCOMPARE(await(b->from("members").select().rows()).size(), 3);
    // This table is keyed by two columns and has no id in the row sent, so the filter that empties
    // it uses one of the key columns.
    await(b->from("member_last_read").insert({{"member_id", "m1"}, {"conversation_id", "c1"}}));
    await(b->from("member_last_read").neq("member_id", "").remove());
    QVERIFY(await(b->from("member_last_read").select().rows()).isEmpty());
}

void BackendContract::aWriteByKeyThatReachesNoRowRaises_data() {
    QTest::addColumn<QString>("table");
    QTest::addColumn<QStringList>("eqColumns"); // each filtered with eq "nobody"
    QTest::addColumn<bool>("remove");
    QTest::addColumn<bool>("raises");
    // A write raises when its eq filters name the whole primary key. The caller then meant one
    // particular row, and reaching none is a failure. Filters on another column, or on half of a
    // two-column key, describe a set that may well be empty, so those writes succeed quietly.
    const QStringList byId{"id"};
    const QStringList byName{"full_name"};
    const QStringList fullKey{"member_id", "conversation_id"};
    const QStringList halfKey{"member_id"};
    QTest::newRow("update by id") << "members" << byId << false << true;
    QTest::newRow("delete by id") << "members" << byId << true << true;
    QTest::newRow("update by another column") << "members" << byName << false << false;
    QTest::newRow("delete by another column") << "members" << byName << true << false;
    QTest::newRow("delete by a whole two-column key") << "member_last_read" << fullKey << true << true;
    QTest::newRow("delete by half of the key") << "member_last_read" << halfKey << true << false;
}

// Each case filters its columns for a value that no row holds, so the write reaches nothing
// whether it raises or not.
void BackendContract::aWriteByKeyThatReachesNoRowRaises() {
    QFETCH(QString, table);
    QFETCH(QStringList, eqColumns);
    QFETCH(bool, remove);
    QFETCH(bool, raises);
    auto b = m_factory.create();
    seedLedger(*b);
    // Gives the two-column table a row of its own, so that a delete which ignored its filters
    // would be noticed in the final comparison.
    await(b->from("member_last_read").insert({{"member_id", "m1"}, {"conversation_id", "c1"}}));
    const auto rowsBefore = await(b->from(table).select().rows());
    auto query = b->from(table);
    for (const QString& column : eqColumns)
        query.eq(column, "nobody");
    // The phone column exists in members, the one table used by the update cases. A new update
    // case on another table would need another column.
    const auto error = remove ? errorOf(query.remove()) : errorOf(query.update({{"phone", "0600"}}));
    QCOMPARE(error.has_value(), raises);
    if (error) {
        QCOMPARE(error->code(), QStringLiteral("no_rows"));
        QVERIFY(!error->message().isEmpty());
    }
    // Raising or not, the write must leave the table as it was.
    QCOMPARE(await(b->from(table).select().rows()), rowsBefore);
}

// The number selects a branch of the switch in errorsCarryPostgrestCodes, so the two lists must be
// changed together. Codes of five characters are PostgreSQL's own, and those starting with PGRST
// come from PostgREST.
void BackendContract::errorsCarryPostgrestCodes_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("code");
    QTest::newRow("unknown table") << 0 << "42P01";
    QTest::newRow("unknown column in filter") << 1 << "42703";
    QTest::newRow("unknown column in select") << 2 << "42703";
    QTest::newRow("duplicate primary key") << 3 << "23505";
    QTest::newRow("duplicate unique e-mail") << 4 << "23505";
    QTest::newRow("missing key") << 5 << "23502";
    QTest::newRow("unknown procedure") << 6 << "PGRST202";
}

// Inserts two members without an id and expects the backend to supply increasing numbers, returned
// as text.
void BackendContract::rowsWithoutAnIdAreNumbered() {
    auto b = m_factory.create();
    seedLedger(*b);
    const QJsonObject first =
        await(b->from("members").insertReturning({{"full_name", "No id"}, {"balance", 0.0}}));
    const QJsonObject second =
        await(b->from("members").insertReturning({{"full_name", "Nor this"}, {"balance", 0.0}}));
    const QString one = first.value("id").toString();
    const QString two = second.value("id").toString();
    // toLongLong gives 0 for text that is not a number, so the second condition rejects an id of
    // 13 characters that are not digits.
    QVERIFY2(one.size() == 13 && one.toLongLong() > 0, qPrintable(one));
    // The two inserts follow each other at once, and the second id must still be larger, not
    // equal.
    QVERIFY2(two.toLongLong() > one.toLongLong(), qPrintable(two));
}

// Provokes one kind of error for each case and checks that callers can tell them apart by code,
// whichever backend raised them.
void BackendContract::errorsCarryPostgrestCodes() {
    QFETCH(int, which);
    QFETCH(QString, code);
    auto b = m_factory.create();
    seedLedger(*b);
    // Case 4 needs this account: it inserts the same e-mail for another member and must hit the
    // unique rule.
    await(b->from("member_accounts").insert({{"member_id", "m1"}, {"email", "a@b.c"}, {"is_active", true}}));
    std::optional<BackendError> error;
    switch (which) {
    case 0:
        error = errorOf(b->from("no_such_table").select().rows());
        break;
    case 1:
        error = errorOf(b->from("members").select().eq("no_such_column", 1).rows());
        break;
    case 2:
        error = errorOf(b->from("members").select("id, no_such_column").rows());
        break;
    case 3:
        // The seed already holds m1, so the clash is on the primary key although the name is new.
        error = errorOf(b->from("members").insert(member("m1", "Again")));
        break;
    case 4:
        error = errorOf(b->from("member_accounts").insert({{"member_id", "m2"}, {"email", "a@b.c"}}));
        break;
    case 5:
        // Members and the ledger are numbered by the database; a yearly balance is not.
        error = errorOf(b->from("yearly_balances").insert({{"year", 2030}}));
        break;
    case 6:
        error = errorOf(b->rpc("no_such_procedure", {}));
        break;
    }
    // Also catches a case number without a branch, since error then stays empty.
    QVERIFY(error);
    QCOMPARE(error->code(), code);
    QVERIFY(!error->message().isEmpty());
    // Still the three seeded members, so the refused insert of case 3 stored nothing and the other
    // failures did no damage.
    QCOMPARE(await(b->from("members").select().rows()).size(), 3);
}

// Values with a meaning in SQL, in LIKE patterns, in URLs or in the PostgREST filter syntax. Each
// must be treated as plain text both when it is stored and when it is compared.
void BackendContract::hostileValuesAreStoredAndMatchedLiterally_data() {
    QTest::addColumn<QString>("value");
    QTest::newRow("quote") << "O'Brien";
    QTest::newRow("double quote") << "say \"hi\"";
    QTest::newRow("injection") << "'); DROP TABLE members; --";
    QTest::newRow("semicolons") << "a;b;c";
    QTest::newRow("arabic") << "محمد بن عبد الله";
    // Read as a pattern, this would also match the decoy named 100 percent.
    QTest::newRow("percent") << "100%";
    // Read as a pattern, the underscore stands for any one character, and the decoy axb would
    // match.
    QTest::newRow("underscore") << "a_b";
    // As a pattern this fits any text that is not empty, so all three decoys would come back.
    QTest::newRow("wildcards only") << "%_%";
    QTest::newRow("reserved url characters") << "a&b=c#d+e?f/g,h.(i):j";
    QTest::newRow("backslash") << "C:\\path\\n";
    QTest::newRow("filter syntax") << "eq.x";
}

// Stores the value beside three decoys and then uses it in an equality filter, in an inequality
// filter, as the filter of an update and as the value that update writes.
void BackendContract::hostileValuesAreStoredAndMatchedLiterally() {
    QFETCH(QString, value);
    auto b = m_factory.create();
    await(b->from("members").insert(member("decoy1", "axb")));
    await(b->from("members").insert(member("decoy2", "100 percent")));
    await(b->from("members").insert(member("decoy3", "anything")));
    await(b->from("members").insert(member("target", value)));

    const auto hit = await(b->from("members").select().eq("full_name", value).rows());
    QCOMPARE(ids(hit), QStringList{"target"});
    QCOMPARE(hit.first().value("full_name").toString(), value);
    // The opposite filter must give exactly the other three rows, which shows that the value is
    // also read literally when it is excluded.
    QCOMPARE(sortedIds(await(b->from("members").select().neq("full_name", value).rows())),
             (QStringList{"decoy1", "decoy2", "decoy3"}));
    await(b->from("members").eq("full_name", value).update({{"phone", value}}));
    QCOMPARE(await(b->from("members").select().eq("phone", value).single()).value("id").toString(),
             QStringLiteral("target"));
    // Four rows remain, so no part of the value was carried out as a command and the update added
    // nothing.
    QCOMPARE(await(b->from("members").select().rows()).size(), 4);
}

// Checks a group of writes once when it succeeds and once when its last step throws. The first
// callable does the work and the second one undoes it.
void BackendContract::atomicallyKeepsAllOrNothing() {
    auto b = m_factory.create();
    // A plain pointer goes into the lambdas while b keeps ownership. Both groups are awaited
    // inside this function, so the backend outlives them.
    Backend* raw = b.get();
    await(raw->atomically(
        [raw]() -> QCoro::Task<void> {
            co_await raw->from("members").insert(member("a", "A"));
            co_await raw->from("members").insert(member("b", "B"));
        },
        [raw]() -> QCoro::Task<void> { co_await raw->from("members").neq("id", "").remove(); }));
    // The undo step deletes every member, so finding two shows that it did not run after a
    // success.
    QCOMPARE(await(b->from("members").select().rows()).size(), 2);

    // The work raises a's balance from 0 to 10 and adds a payment before it throws, so two tables
    // have to be put back. The result is checked and not the means, so a backend may use a
    // transaction or the undo callable.
    const auto failure = errorOf(raw->atomically(
        [raw]() -> QCoro::Task<void> {
            const QJsonObject spent{{"balance", 10.0}};
            co_await raw->from("members").eq("id", "a").update(spent);
            co_await raw->from("payments").insert(payment("p", "a", 2025, 6, 10, true, 10));
            throw BackendError(QString::fromLatin1("second step failed"));
        },
        [raw]() -> QCoro::Task<void> {
            // Undoes the steps in reverse order: first the payment, then the balance.
            co_await raw->from("payments").eq("id", "p").remove();
            const QJsonObject restored{{"balance", 0.0}};
            co_await raw->from("members").eq("id", "a").update(restored);
        }));
    QVERIFY(failure);
    // The caller must receive the error of the failed step itself, not one produced while undoing
    // it.
    QCOMPARE(failure->message(), QStringLiteral("second step failed"));
    QVERIFY(await(b->from("payments").select().rows()).isEmpty());
    QCOMPARE(await(b->from("members").select().eq("id", "a").single()).value("balance").toDouble(), 0.0);
}

// --- Realtime ------------------------------------------------------------------------------------

void BackendContract::streamFollowsInsertUpdateDelete() {
    auto b = m_factory.create();
    await(b->from("members").insert(member("m1", "Ali")));
    QList<QJsonObject> last;
    int emissions = 0;
    // The request names an order but no limit or filter, so the feed carries the whole table in
    // descending order of name.
    StreamRequest req;
    req.table = "members";
    req.orderColumn = "full_name";
    auto sub = b->stream(req, [&](const QList<QJsonObject>& rows) {
        last = rows;
        ++emissions;
    });
    // The first delivery brings the rows already stored, before anything has changed.
    QVERIFY(waitUntil([&] { return emissions >= 1; }));
    QCOMPARE(ids(last), QStringList{"m1"});

    await(b->from("members").insert(member("m2", "Omar")));
    // The waits look at the content and not at the number of emissions, since a backend may
    // deliver more than once for a change. Omar sorts above Ali in descending order, so m2 leads.
    QVERIFY(waitUntil([&] { return ids(last) == QStringList({"m2", "m1"}); }));
    // Renaming Ali to Zaid must also move the row: m1 goes from last to first place.
    await(b->from("members").eq("id", "m1").update({{"full_name", "Zaid"}}));
    QVERIFY(waitUntil([&] { return ids(last) == QStringList({"m1", "m2"}); }));
    QCOMPARE(last.first().value("full_name").toString(), QStringLiteral("Zaid"));
    await(b->from("members").eq("id", "m2").remove());
    QVERIFY(waitUntil([&] { return ids(last) == QStringList({"m1"}); }));
}

// Runs two feeds side by side, one limited to the newest two log entries and one restricted to a
// single settings row.
void BackendContract::streamRespectsOrderLimitAndEquality() {
    auto b = m_factory.create();
    for (int i = 1; i <= 4; ++i)
        await(b->from("activity_logs")
                  .insert({{"id", QString::number(i)},
                           {"action_type", "x"},
                           {"description", "d"},
                           {"created_at", QStringLiteral("2025-06-0%1T10:00:00.000").arg(i)}}));
    await(b->from("settings").upsert({{"id", "main"}, {"annual_fee", 100.0}}));
    await(b->from("settings").upsert({{"id", "other"}, {"annual_fee", 5.0}}));

    QList<QJsonObject> recent, settings;
    StreamRequest limited;
    limited.table = "activity_logs";
    limited.orderColumn = "created_at";
    limited.limit = 2;
    auto a = b->stream(limited, [&](const QList<QJsonObject>& rows) { recent = rows; });
    StreamRequest filtered;
    filtered.table = "settings";
    filtered.eqColumn = "id";
    filtered.eqValue = "main";
    auto s = b->stream(filtered, [&](const QList<QJsonObject>& rows) { settings = rows; });
    QVERIFY(waitUntil([&] {
        return ids(recent) == QStringList({"4", "3"}) && ids(settings) == QStringList{"main"};
    }));

    // Entry 5 is the newest, so it enters at the top and pushes entry 3 out: the list goes from 4,
    // 3 to 5, 4 and keeps its length of two.
    await(b->from("activity_logs")
              .insert({{"id", "5"},
                       {"action_type", "x"},
                       {"description", "d"},
                       {"created_at", "2025-06-09T10:00:00.000"}}));
    await(b->from("settings").eq("id", "main").update({{"annual_fee", 150.0}}));
    QVERIFY(waitUntil([&] {
        // The emptiness test comes before first(), which must not be called on an empty list.
        return ids(recent) == QStringList({"5", "4"}) && !settings.isEmpty() &&
               settings.first().value("annual_fee").toDouble() == 150.0;
    }));
    // The row other exists from the start, so a feed that ignored its equality filter would show
    // two rows.
    QCOMPARE(settings.size(), 1);
}

// Writes through one client and watches through another, which shows that a feed follows the
// shared data and not merely the writes of its own client.
void BackendContract::streamSeesWritesOfAnotherClient() {
    // openAnother is optional in the factory. A backend without it skips this test and does not
    // fail.
    if (!m_factory.openAnother)
        QSKIP("This backend cannot open a second client on the same data");
    auto b = m_factory.create();
    auto other = m_factory.openAnother(*b);
    QList<QJsonObject> last;
    bool delivered = false;
    StreamRequest req;
    req.table = "members";
    req.orderColumn = "full_name";
    auto sub = b->stream(req, [&](const QList<QJsonObject>& rows) {
        last = rows;
        delivered = true;
    });
    // The flag is needed because last starts out empty, and the first delivery of an empty table
    // looks the same as no delivery.
    QVERIFY(waitUntil([&] { return delivered; }));
    QVERIFY(last.isEmpty());
    await(other->from("members").insert(member("elsewhere", "From another window")));
    // Changes from another client get ten seconds, twice the default wait.
    QVERIFY(waitUntil([&] { return ids(last) == QStringList{"elsewhere"}; }, 10000));
    await(other->from("members").eq("id", "elsewhere").remove());
    QVERIFY(waitUntil([&] { return last.isEmpty(); }, 10000));
}

// Opens two feeds on the same request and cancels one. The feed that remains shows when a change
// has come through, which the silent one cannot tell.
void BackendContract::cancelledStreamGetsNothingMore() {
    auto b = m_factory.create();
    StreamRequest req;
    req.table = "members";
    QList<QJsonObject> control;
    int controlEmissions = 0, cancelledEmissions = 0;
    auto keep = b->stream(req, [&](const QList<QJsonObject>& rows) {
        control = rows;
        ++controlEmissions;
    });
    auto cancelled = b->stream(req, [&](const QList<QJsonObject>&) { ++cancelledEmissions; });
    // Both feeds must have delivered once, so that the cancelled one is known to have been working
    // before.
    QVERIFY(waitUntil([&] { return controlEmissions >= 1 && cancelledEmissions >= 1; }));

    // The write queues an emission for both feeds; once cancelled, the feed must
    // not run. (On a hosted backend the change may arrive before the write's own
    // answer, and so before the cancel: that emission is allowed.)
    await(b->from("members").insert(member("m1", "Ali")));
    cancelled.reset();
    // Taken after the cancel, so the emission allowed above is already counted and any later one
    // shows up as a difference.
    const int before = cancelledEmissions;
    QVERIFY(waitUntil([&] { return ids(control) == QStringList{"m1"}; }));
    await(b->from("members").insert(member("m2", "Badr")));
    // By now the remaining feed has delivered both inserts, so the cancelled one has had its
    // chance to run wrongly.
    QVERIFY(waitUntil([&] { return control.size() == 2; }));
    QCOMPARE(cancelledEmissions, before);
}

// --- Authentication ------------------------------------------------------------------------------

void BackendContract::signUpMakesProfileAndRoleRule() {
    auto b = m_factory.create();
    // The first account in an empty backend gets the administrator role it asks for. Its address
    // is given in mixed case and must be stored in lower case.
    const auto first = await(b->signUp("First@Example.com", "secret123", metadata("First Admin", "admin")));
    QVERIFY(first);
    QVERIFY(!first->id.isEmpty());
    // Signing up while nobody is signed in also opens a session for the new account.
    QCOMPARE(b->currentUser()->id, first->id);
    auto profile = profileOf(*b, first->id);
    QCOMPARE(profile.value("email").toString(), QStringLiteral("first@example.com"));
    QCOMPARE(profile.value("full_name").toString(), QStringLiteral("First Admin"));
    QCOMPARE(profile.value("role").toString(), QStringLiteral("admin"));
    QVERIFY(!profile.value("created_at").toString().isEmpty());
    QVERIFY(profile.value("photo_url").isNull());
    await(b->signOut());

    // Anyone may sign up, but asking for a role grants nothing.
    const auto self = await(b->signUp("self@example.com", "secret123", metadata("Self", "admin")));
    // Backends may differ here: one gives an uninvited account a viewer profile, another gives it
    // none. The factory states which applies, and in neither case is the requested admin role
    // granted.
    if (m_factory.uninvitedSignUpGetsProfile)
        QCOMPARE(profileOf(*b, self->id).value("role").toString(), QStringLiteral("viewer"));
    else
        QVERIFY(!await(b->from("users").select().eq("id", self->id).maybeSingle()));
    QCOMPARE(b->currentUser()->id, self->id);
    await(b->signOut());

    // An administrator creating an account gives it the role asked for, and
    // stays signed in.
    await(b->signInWithPassword("first@example.com", "secret123"));
    const auto editor = await(b->signUp("editor@example.com", "secret123", metadata("Editor", "editor")));
    QCOMPARE(profileOf(*b, editor->id).value("role").toString(), QStringLiteral("editor"));
    // The new account must not replace the session of the administrator who created it.
    QCOMPARE(b->currentUser()->id, first->id);
    await(b->signOut());

    // The address differs from the first one by case alone and must count as already taken.
    const auto again = errorOf(b->signUp("FIRST@example.com", "another1", metadata("X", "viewer")));
    QVERIFY(again);
    QCOMPARE(again->message(), QStringLiteral("User already registered"));
    // Five characters, one short of the minimum of six.
    const auto weak = errorOf(b->signUp("weak@example.com", "12345", metadata("W", "viewer")));
    QVERIFY(weak);
    QCOMPARE(weak->message(), QStringLiteral("Password should be at least 6 characters"));
    // The first administrator and the editor have profiles, and the self-registered user adds a
    // third where the backend grants one. The two refused sign-ups add nothing.
    QCOMPARE(await(b->from("users").select().rows()).size(), m_factory.uninvitedSignUpGetsProfile ? 3 : 2);
}

// A failed sign-in must leave nobody signed in, and a later correct one must find the same user
// again.
void BackendContract::signInFailuresAndSignOut() {
    auto b = m_factory.create();
    const auto user = await(b->signUp("ali@example.com", "secret123", metadata("Ali", "admin")));
    await(b->signOut());
    QVERIFY(!b->currentUser());
    QVERIFY(!b->currentSession());

    // A wrong password and an unknown address must give the same message, so the answer does not
    // tell whether an account exists.
    for (const auto& [email, password] : {std::pair<QString, QString>{"ali@example.com", "wrong-password"},
                                          std::pair<QString, QString>{"nobody@example.com", "secret123"}}) {
        const auto error = errorOf(b->signInWithPassword(email, password));
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Invalid login credentials"));
        QVERIFY(!b->currentUser());
    }
    const auto signedIn = await(b->signInWithPassword("ALI@example.com", "secret123"));
    QCOMPARE(signedIn->id, user->id);
    // The metadata given at sign-up is kept with the account and returns with a later sign-in.
    QCOMPARE(signedIn->userMetadata.value("full_name").toString(), QStringLiteral("Ali"));
    QCOMPARE(b->currentUser()->email, QStringLiteral("ali@example.com"));
    await(b->signOut());
    QVERIFY(!b->currentUser());
}

// A refresh needs a session: it raises before the first sign-in and again after signing out.
void BackendContract::sessionExpiryAndRefresh() {
    auto b = m_factory.create();
    QVERIFY(errorOf(b->refreshSession()));
    await(b->signUp("ali@example.com", "secret123", metadata("Ali", "admin")));
    const auto session = b->currentSession();
    QVERIFY(session);
    QVERIFY(!session->accessToken.isEmpty());
    QVERIFY(!session->refreshToken.isEmpty());
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // The session must last more than 3000 seconds, that is 50 minutes, from now.
    QVERIFY(session->expiresAt > now + 3000);
    QVERIFY(!b->isSessionExpired());
    await(b->refreshSession());
    QCOMPARE(b->currentUser()->email, QStringLiteral("ali@example.com"));
    // Equality is allowed, because a refresh within the same second can give the same expiry.
    QVERIFY(b->currentSession()->expiresAt >= session->expiresAt);
    await(b->signOut());
    QVERIFY(errorOf(b->refreshSession()));
}

// A listener first receives the current state and then each change, with an empty optional meaning
// that nobody is signed in.
void BackendContract::authStateFeed() {
    auto b = m_factory.create();
    QList<std::optional<AuthSession>> states;
    auto listener = b->onAuthStateChange([&](const std::optional<AuthSession>& s) { states << s; });
    QVERIFY(waitUntil([&] { return states.size() == 1; }));
    QVERIFY(!states.first());
    const auto user = await(b->signUp("ali@example.com", "secret123", metadata("Ali", "admin")));
    // Looks at the latest state and not at a count, so extra notifications on the way do not
    // matter.
    QVERIFY(
        waitUntil([&] { return !states.isEmpty() && states.last() && states.last()->user.id == user->id; }));
    await(b->signOut());
    QVERIFY(waitUntil([&] { return !states.last(); }));

    // A late listener gets the latest state first.
    await(b->signInWithPassword("ali@example.com", "secret123"));
    // The outer optional tells whether the listener has run, the inner one whether there is a
    // session. With one level, a report of being signed out would look like no report at all.
    std::optional<std::optional<AuthSession>> late;
    auto second = b->onAuthStateChange([&](const std::optional<AuthSession>& s) { late = s; });
    QVERIFY(waitUntil([&] { return late.has_value(); }));
    QVERIFY(late->has_value());
    QCOMPARE((*late)->user.id, user->id);
}

// The procedure is tried as a viewer, then signed out, then as an administrator. The first two
// attempts aim at the administrator's own password.
void BackendContract::passwordProcedureIsForAdministrators() {
    auto b = m_factory.create();
    const auto admin = await(b->signUp("admin@example.com", "secret123", metadata("Admin", "admin")));
    await(b->signOut());
    // Nobody is signed in at this point, so the sign-up makes the viewer the current user for the
    // refused call below.
    const auto viewer = await(b->signUp("viewer@example.com", "secret123", metadata("Viewer", "viewer")));
    const QJsonObject args{{"user_id", admin->id}, {"new_password", "taken-over"}};

    const auto refused = errorOf(b->rpc("admin_change_user_password", args));
    QVERIFY(refused);
    // PostgreSQL's code for insufficient privilege.
    QCOMPARE(refused->code(), QStringLiteral("42501"));
    await(b->signOut());
    QVERIFY(errorOf(b->rpc("admin_change_user_password", args)));
    // The old password still works, so neither refused call changed it. This sign-in also provides
    // the administrator session that the next calls need.
    QVERIFY(!errorOf(b->signInWithPassword("admin@example.com", "secret123")));

    // Administrators are held to the minimum length too: this password has five characters.
    QVERIFY(
        errorOf(b->rpc("admin_change_user_password", {{"user_id", viewer->id}, {"new_password", "short"}})));
    await(b->rpc("admin_change_user_password", {{"user_id", viewer->id}, {"new_password", "new-secret"}}));
    await(b->signOut());
    // The change must replace the old password, not merely add a second one that works.
    QVERIFY(errorOf(b->signInWithPassword("viewer@example.com", "secret123")));
    QCOMPARE(await(b->signInWithPassword("viewer@example.com", "new-secret"))->id, viewer->id);
}

// --- Storage -------------------------------------------------------------------------------------

void BackendContract::storageUploadDuplicateAndBadPaths_data() {
    // An accepted path is relative and stays below the root of the storage. The others climb out
    // of it, start at the file system root, use backslashes as separators or name nothing.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("logo") << "logos/logo_1718445600000.png" << true;
    QTest::newRow("user photo") << "users/user_42_1718445600000.jpg" << true;
    QTest::newRow("parent") << "../escape.png" << false;
    // The first step up returns from logos to the root and the second one leaves it, so checking
    // just the start of the path is not enough.
    QTest::newRow("nested parent") << "logos/../../escape.png" << false;
    QTest::newRow("absolute") << "/tmp/escape.png" << false;
    QTest::newRow("backslash") << "logos\\..\\escape.png" << false;
    QTest::newRow("empty") << "" << false;
}

// A refused path must raise. An accepted one must be stored, appear at the end of its public
// address and not be replaceable by a second upload.
void BackendContract::storageUploadDuplicateAndBadPaths() {
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    auto b = m_factory.create();
    // Signed in as an administrator, so that a refusal comes from the path and not from missing
    // rights.
    await(b->signUp("admin@example.com", "secret123", metadata("Admin", "admin")));
    // The length is given by hand: 8 signature bytes and 10 of text make 18. It must be kept in
    // step with the literal.
    const QByteArray bytes("\x89PNG\r\n\x1a\nfake image", 18);
    const auto first = errorOf(b->upload(path, bytes, "image/png"));
    if (!accepted) {
        QVERIFY(first);
        return;
    }
    QVERIFY2(!first, first ? qPrintable(first->message()) : "");
    QVERIFY(b->publicUrl(path).endsWith(path));
    // The second upload has different content, so the refusal rests on the path being taken and
    // not on equal bytes.
    const auto duplicate = errorOf(b->upload(path, "other", "image/png"));
    QVERIFY(duplicate);
    QCOMPARE(duplicate->message(), QStringLiteral("The resource already exists"));
}

} // namespace testsupport
