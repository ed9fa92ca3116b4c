#pragma once

#include "backend/query.h"
#include "backend/row_cursor.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QVariant>

// The rows of a select in a compact form for reads of many rows: the column names
// once, then every row's values in that order. Text is a QString, a number a
// double or qint64, a boolean a bool and null an invalid QVariant. The fields of
// the embedded object appear as columns "embed.field", null when the row has no
// related object.
class RowSet {
public:
    RowSet() = default;
    explicit RowSet(QStringList columns) : m_columns(std::move(columns)) {}

    const QStringList& columns() const { return m_columns; }
    int columnCount() const { return int(m_columns.size()); }
    qsizetype size() const { return m_rows; }
    bool isEmpty() const { return m_rows == 0; }
    // Position of a column, or -1.
    int indexOf(const QString& column) const { return int(m_columns.indexOf(column)); }
    const QVariant& value(qsizetype row, int column) const {
        return m_blocks.at(row / kBlockRows).at((row % kBlockRows) * m_columns.size() + column);
    }

    // Values go in row by row, columnCount() values to a row.
    void append(QVariant value);
    // Hands every row to `visit`, in order, through a RowCursor.
    void forEachRow(const RowVisitor& visit) const;

    // The rows execute() gave for `req`, in this form.
    static RowSet fromObjects(const QList<QJsonObject>& rows, const QueryRequest& req);

private:
    // Rows are kept in blocks of modest size: a list of tens of thousands of rows
    // then grows without copying itself and is freed in small pieces.
    static constexpr qsizetype kBlockRows = 128;
    QStringList m_columns;
    QList<QList<QVariant>> m_blocks;
    qsizetype m_rows = 0;
    qsizetype m_filled = 0; // values in the last block
};

// A RowSet's rows seen one at a time through the RowCursor interface.
class RowSetCursor : public RowCursor {
public:
    explicit RowSetCursor(const RowSet& rows) : m_rows(rows) {}
    void moveTo(qsizetype row) { m_row = row; }

    const QStringList& columns() const override { return m_rows.columns(); }
    Kind kind(int column) const override;
    QString text(int column) const override;
    QAnyStringView textView(int column) const override;
    double number(int column) const override;
    bool boolean(int column) const override;

private:
    const QVariant& value(int column) const { return m_rows.value(m_row, column); }
    const RowSet& m_rows;
    qsizetype m_row = 0;
};
