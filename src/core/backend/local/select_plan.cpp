/*
 * Turns a query request into one SELECT and reads its rows as JSON objects or as a RowSet.
 * planSelect fixes the order of the result columns, and RowBuilder and StatementCursor count
 * through that same order, so a change to the select list must be made in all three.
 * collectObjects goes through RowBuilder, collectRows through stepSelect and StatementCursor.
 * RowBuilder keeps a reference to its plan and StatementCursor one to its statement, so these must
 * outlive them.
 */
#include "backend/local/select_plan.h"

#include "backend/backend_error.h"
#include "utils/name_order.h"

#include <QRegularExpression>
#include <string_view>

namespace localdb {

SelectPlan planSelect(const TableDef& table, const QueryRequest& req, PlanRowid rowid) {
    // Matches an embed such as "members(id, name)", capturing "members" and "id, name"; an entry
    // without parentheses falls through to the plain column look-up.
    static const QRegularExpression embedRe(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\((.*)\\)\\s*$"));
    SelectPlan plan;
    // A column asked for twice is read once, at its first place: "id,*" puts id first and does not
    // repeat it.
    auto addColumn = [&](const ColumnDef* c) {
        if (!plan.columns.contains(c))
            plan.columns << c;
    };
    auto addAll = [&] {
        for (const auto& c : table.columns)
            addColumn(&c);
    };
    if (req.columns.isEmpty())
        addAll();
    for (const QString& raw : req.columns) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        if (entry == QLatin1String("*")) {
            addAll();
            continue;
        }
        const auto m = embedRe.match(entry);
        if (m.hasMatch()) {
            plan.embedName = m.captured(1);
            plan.embedTable = findPublicTable(plan.embedName);
            // The join below is fixed to member_id, so members is the one table that can be
            // embedded, and just from a table with that column. The throw also comes before
            // embedTable is dereferenced, which is null for an unknown name.
            if (plan.embedName != QLatin1String("members") || !table.hasColumn(QStringLiteral("member_id")))
                throw BackendError(
                    QStringLiteral("Could not find a relationship between '%1' and '%2' in the "
                                   "schema cache")
                        .arg(table.name, plan.embedName),
                    QStringLiteral("PGRST200"), 400);
            // Splitting an empty list gives one empty name, so "members()" reads all the member's
            // columns, like "members(*)".
            for (const QString& inner : m.captured(2).split(QLatin1Char(','))) {
                const QString name = inner.trimmed();
                if (name == QLatin1String("*") || name.isEmpty()) {
                    for (const auto& c : plan.embedTable->columns)
                        plan.embedColumns << &c;
                } else {
                    plan.embedColumns << &requireColumn(*plan.embedTable, name);
                }
            }
            continue;
        }
        addColumn(&requireColumn(table, entry));
    }

    QStringList selectList;
    for (const auto* c : plan.columns)
        selectList << QLatin1String("t.") + quoted(c->name);
    QString from = QStringLiteral(" FROM %1 AS t").arg(quoted(table.name));
    if (plan.embedTable) {
        // The LEFT JOIN leaves this rowid null when no member matches, which tells a missing
        // member from one whose chosen columns are all null.
        selectList << QStringLiteral("e.rowid");
        for (const auto* c : plan.embedColumns)
            selectList << QLatin1String("e.") + quoted(c->name);
        from += QStringLiteral(" LEFT JOIN %1 AS e ON e.\"id\" = t.\"member_id\"")
                    .arg(quoted(plan.embedTable->name));
    }
    // Placed after everything else so that the positions of the other columns stay as they are
    // without it.
    if (rowid == PlanRowid::Last)
        selectList << QStringLiteral("t.rowid");
    // The plan's column lists stay filled although the statement now returns one value, so rows of
    // such a plan do not fit RowBuilder or StatementCursor.
    if (rowid == PlanRowid::Only)
        selectList = QStringList{QStringLiteral("t.rowid")};
    // Parameters bind by position: the filters' values are added here, before the one for LIMIT,
    // as their placeholders come first in the SQL.
    plan.sql = QLatin1String("SELECT ") + selectList.join(QLatin1String(", ")) + from +
               whereSql(table, req.filters, QStringLiteral("t."), plan.params);
    if (!req.orderColumn.isEmpty()) {
        const ColumnDef& order = requireColumn(table, req.orderColumn);
        // Text columns that NameOrder covers sort by its own collation, which SQLite must know on
        // the connection that prepares this statement.
        const QString collate = order.type == ColumnType::Text && NameOrder::appliesTo(order.name)
                                    ? QStringLiteral(" COLLATE ") + QLatin1String(NameOrder::kSqliteCollation)
                                    : QString();
        // Equal values fall back to the higher rowid first, so ties have a fixed order and a limit
        // cuts at a predictable row.
        plan.sql +=
            QStringLiteral(" ORDER BY t.%1%2 DESC NULLS LAST, t.rowid DESC").arg(quoted(order.name), collate);
    } else {
        plan.sql += QStringLiteral(" ORDER BY t.rowid");
    }
    // A negative limit means no limit; 0 is passed on and returns no rows.
    if (req.limit >= 0) {
        plan.sql += QStringLiteral(" LIMIT ?");
        plan.params << qint64(req.limit);
    }
    return plan;
}

RowBuilder::RowBuilder(const SelectPlan& plan) : m_plan(plan) {
    for (const auto* c : plan.columns)
        m_shape.insert(c->name, QJsonValue::Null);
    for (const auto* c : plan.embedColumns)
        m_embedShape.insert(c->name, QJsonValue::Null);
    if (plan.embedTable)
        m_shape.insert(plan.embedName, QJsonValue::Null);
    // Positions are taken after all keys are inserted, because QJsonObject keeps its keys sorted:
    // "name" is at 0 until "id" arrives, then at 1.
    for (const auto* c : plan.columns)
        m_slots << int(m_shape.constFind(c->name) - m_shape.constBegin());
    for (const auto* c : plan.embedColumns)
        m_embedSlots << int(m_embedShape.constFind(c->name) - m_embedShape.constBegin());
    if (plan.embedTable)
        m_embedSlot = int(m_shape.constFind(plan.embedName) - m_shape.constBegin());
}

QJsonObject RowBuilder::row(const SqliteStatement& stmt) const {
    QJsonObject row = m_shape;
    // Values are replaced but no key is added from here on, so the precomputed positions hold. A
    // null cell needs no work, since the shape already holds null there.
    auto begin = row.begin();
    int i = 0;
    for (qsizetype k = 0; k < m_plan.columns.size(); ++k, ++i) {
        if (!stmt.isNull(i))
            (begin + m_slots[k]).value() = fromSql(*m_plan.columns[k], stmt, i);
    }
    // The increment steps over the related row's rowid to the first embedded column. When that
    // rowid is null the embed's key stays null instead of becoming an object full of nulls.
    if (m_plan.embedTable && !stmt.isNull(i++)) {
        QJsonObject embedded = m_embedShape;
        auto embedBegin = embedded.begin();
        for (qsizetype k = 0; k < m_plan.embedColumns.size(); ++k, ++i)
            if (!stmt.isNull(i))
                (embedBegin + m_embedSlots[k]).value() = fromSql(*m_plan.embedColumns[k], stmt, i);
        (begin + m_embedSlot).value() = embedded;
    }
    return row;
}

QString TextColumn::read(const SqliteStatement& stmt, int col) {
    const QByteArray bytes = stmt.rawText(col);
    if (!m_sharing)
        return QString::fromUtf8(bytes);
    if (m_slots.empty())
        m_slots.resize(kSlots);
    // The hash picks one slot, and a different text landing there replaces the old one. The mask
    // works because kSlots is a power of two: 8192 gives 8191.
    Slot& slot = m_slots[qHash(bytes) & (kSlots - 1)];
    ++m_reads;
    if (slot.bytes == std::string_view(bytes.constData(), size_t(bytes.size()))) {
        ++m_hits;
        return slot.text;
    }
    slot.bytes.assign(bytes.constData(), size_t(bytes.size()));
    slot.text = QString::fromUtf8(bytes);
    // A miss on read 2048 with fewer than 512 hits so far ends sharing for this column and frees
    // the table.
    if (m_reads == kTrial && m_hits < kTrial / 4) {
        m_sharing = false;
        // Copied out first, because slot refers into the vector that the next line empties.
        QString text = slot.text;
        m_slots = {};
        return text;
    }
    return slot.text;
}

StatementCursor::StatementCursor(const SelectPlan& plan, const SqliteStatement& stmt) : m_stmt(stmt) {
    int at = 0;
    for (const auto* c : plan.columns)
        add(c->name, c, at++);
    // With three own columns the related rowid is at 3 and the first embedded column at 4, so from
    // there on a cursor column and its place in the statement differ by one.
    if (plan.embedTable) {
        ++at; // the related row's rowid: its columns read null when there is none
        for (const auto* c : plan.embedColumns)
            add(plan.embedName + QLatin1Char('.') + c->name, c, at++);
    }
    // One text cache per cursor column, indexed by cursor column and not by place in the
    // statement.
    m_texts.resize(m_columns.size());
}

RowCursor::Kind StatementCursor::kind(int column) const {
    const Column& c = m_columns[size_t(column)];
    // Null is a matter of the row, the other kinds of the declared type, so this test comes first.
    if (m_stmt.isNull(c.at))
        return Kind::Null;
    switch (c.def->type) {
    case ColumnType::Text:
        return Kind::Text;
    case ColumnType::Real:
    case ColumnType::Integer:
        return Kind::Number;
    case ColumnType::Bool:
        return Kind::Bool;
    }
    return Kind::Other;
}

QString StatementCursor::text(int column) const {
    return m_texts[size_t(column)].read(m_stmt, m_columns[size_t(column)].at);
}

QAnyStringView StatementCursor::textView(int column) const {
    const QByteArray bytes = m_stmt.rawText(m_columns[size_t(column)].at);
    return QUtf8StringView(bytes.constData(), bytes.size());
}

double StatementCursor::number(int column) const {
    const Column& c = m_columns[size_t(column)];
    // A double holds whole numbers exactly up to 2^53; variant() keeps the full 64-bit integer.
    return c.def->type == ColumnType::Integer ? double(m_stmt.integer(c.at)) : m_stmt.real(c.at);
}

bool StatementCursor::boolean(int column) const {
    return m_stmt.integer(m_columns[size_t(column)].at) != 0;
}

// A null cell gives an invalid QVariant, and text goes through the column's cache, so repeated
// values in a RowSet can share one string.
QVariant StatementCursor::variant(int column) const {
    const Column& c = m_columns[size_t(column)];
    switch (kind(column)) {
    case Kind::Text:
        return text(column);
    case Kind::Number:
        return c.def->type == ColumnType::Integer ? QVariant(m_stmt.integer(c.at))
                                                  : QVariant(m_stmt.real(c.at));
    case Kind::Bool:
        return boolean(column);
    default:
        return {};
    }
}

void StatementCursor::add(const QString& name, const ColumnDef* def, int at) {
    m_names << name;
    m_columns.push_back({def, at});
}

RowSet collectRows(SqliteConnection& db, const SelectPlan& plan) {
    // The column names are set before the first step, so a select without rows still returns a set
    // that knows its columns.
    RowSet set;
    stepSelect(
        db, plan, [&](const StatementCursor& cursor) { set = RowSet(cursor.columns()); },
        [&](const StatementCursor& row) {
            for (int c = 0; c < set.columnCount(); ++c)
                set.append(row.variant(c));
        });
    return set;
}

QList<QJsonObject> collectObjects(SqliteConnection& db, const SelectPlan& plan) {
    auto stmt = db.prepare(plan.sql);
    bindAll(stmt, plan.params);
    const RowBuilder builder(plan);
    QList<QJsonObject> rows;
    while (stmt.step())
        rows << builder.row(stmt);
    return rows;
}
// Expects the row's own columns at the start of the statement, in the order of the list. Each
// value is hashed with the previous result as seed, so the same values in another order count as a
// change.
size_t rowHash(const QList<const ColumnDef*>& columns, const SqliteStatement& stmt) {
    size_t hash = 0;
    for (int i = 0; i < columns.size(); ++i) {
        if (stmt.isNull(i)) {
            hash = qHash(quint8(0xff), hash);
            continue;
        }
        switch (columns[i]->type) {
        case ColumnType::Text: {
            const QByteArray bytes = stmt.rawText(i);
            // The length goes in before the bytes, so "ab","c" and "a","bc" feed different input
            // although their joined text is the same.
            hash = qHashBits(bytes.constData(), size_t(bytes.size()), qHash(bytes.size(), hash));
            break;
        }
        case ColumnType::Real:
            hash = qHash(stmt.real(i), hash);
            break;
        case ColumnType::Integer:
        case ColumnType::Bool:
            hash = qHash(stmt.integer(i), hash);
            break;
        }
    }
    return hash;
}

} // namespace localdb
