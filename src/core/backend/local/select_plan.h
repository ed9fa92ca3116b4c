#pragma once

#include "backend/local/local_schema.h"
#include "backend/local/sql_values.h"
#include "backend/local/sqlite_connection.h"
#include "backend/query.h"
#include "backend/row_cursor.h"
#include "backend/row_set.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <string>
#include <vector>

namespace localdb {

// A select as SQL: the table's columns it reads, in order, then (with an embed)
// the related row's rowid and the embed's columns, then (when asked) t.rowid.
struct SelectPlan {
    QString sql;
    QVariantList params;
    QList<const ColumnDef*> columns;
    QString embedName;
    const TableDef* embedTable = nullptr;
    QList<const ColumnDef*> embedColumns;
};

enum class PlanRowid { None, Last, Only };

// The select `req` asks of `table`, in the hosted project's terms (columns, one
// embedded member, filters, newest first, limit); table and column names are
// checked against the schema.
SelectPlan planSelect(const TableDef& table, const QueryRequest& req, PlanRowid rowid);

// Builds the JSON objects of a plan's rows. Every row has the same keys, so each
// starts as a copy of one object holding them all and gets its values by
// position, which spares the key look-up and sorting of QJsonObject::insert.
class RowBuilder {
public:
    explicit RowBuilder(const SelectPlan& plan);
    QJsonObject row(const SqliteStatement& stmt) const;

private:
    const SelectPlan& m_plan;
    QJsonObject m_shape, m_embedShape;
    QList<int> m_slots, m_embedSlots;
    int m_embedSlot = -1;
};

// The text of one column over a long read. Member and user names, ids and kinds
// repeat from row to row; equal texts then share one QString, which spares most
// of the allocations (and later frees) of a year's list. A column whose texts
// hardly repeat (ids, time stamps) soon goes back to plain conversion.
class TextColumn {
public:
    QString read(const SqliteStatement& stmt, int col);

private:
    static constexpr size_t kSlots = 8192;
    static constexpr int kTrial = 2048;
    struct Slot {
        std::string bytes;
        QString text;
    };
    std::vector<Slot> m_slots;
    int m_reads = 0, m_hits = 0;
    bool m_sharing = true;
};

// The rows of a select as the statement steps through them, in RowSet's columns.
class StatementCursor : public RowCursor {
public:
    StatementCursor(const SelectPlan& plan, const SqliteStatement& stmt);

    const QStringList& columns() const override { return m_names; }
    Kind kind(int column) const override;
    QString text(int column) const override;
    QAnyStringView textView(int column) const override;
    double number(int column) const override;
    bool boolean(int column) const override;
    // The value as RowSet holds it.
    QVariant variant(int column) const;

private:
    struct Column {
        const ColumnDef* def;
        int at; // in the statement's results
    };
    void add(const QString& name, const ColumnDef* def, int at);

    const SqliteStatement& m_stmt;
    QStringList m_names;
    std::vector<Column> m_columns;
    mutable std::vector<TextColumn> m_texts;
};

// Runs a select: `begin` sees the cursor before the first row, `row` on each row.
template <class Begin, class Row>
void stepSelect(SqliteConnection& db, const SelectPlan& plan, Begin begin, Row row) {
    auto stmt = db.prepare(plan.sql);
    bindAll(stmt, plan.params);
    const StatementCursor cursor(plan, stmt);
    begin(cursor);
    while (stmt.step())
        row(cursor);
}

// The plan's rows in the compact form, read with `db`.
RowSet collectRows(SqliteConnection& db, const SelectPlan& plan);
// The plan's rows as objects, read with `db`.
QList<QJsonObject> collectObjects(SqliteConnection& db, const SelectPlan& plan);

// A hash of the stored values of a row's own columns (a 64-bit digest: a changed
// row that hashes like its old self is vanishingly unlikely).
size_t rowHash(const QList<const ColumnDef*>& columns, const SqliteStatement& stmt);

} // namespace localdb
