/*
 * Stores query rows as flat values in fixed-size blocks and reads them back through a cursor.
 * fromObjects() first settles the column list from the request and the rows, then feeds append()
 * value by value in that same order. append() counts values into rows and value() finds them again
 * by arithmetic alone, so a row with too few or too many values would shift all that follow.
 */
#include "backend/row_set.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace {

QVariant toVariant(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Double:
        return value.toDouble();
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Object:
    case QJsonValue::Array:
        return QVariant::fromValue(value);
    // Null, and Undefined as a missing key gives it, both become the invalid QVariant that kind()
    // reports as Null.
    default:
        return {};
    }
}

} // namespace

void RowSet::append(QVariant value) {
    // A block holds whole rows only: with 3 columns it takes 384 values, so row 130 lies in block
    // 1 from offset 6, where value() looks for it.
    const qsizetype perBlock = kBlockRows * m_columns.size();
    if (m_blocks.isEmpty() || m_blocks.last().size() == perBlock) {
        m_blocks.append(QList<QVariant>());
        m_blocks.last().reserve(perBlock);
    }
    m_blocks.last().append(std::move(value));
    if (++m_filled == m_columns.size()) {
        m_filled = 0;
        ++m_rows;
    }
}

RowSet RowSet::fromObjects(const QList<QJsonObject>& rows, const QueryRequest& req) {
    static const QRegularExpression embedRe(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s*\\((.*)\\)\\s*$"));

    // Plain columns in the order the rows first show them; embeds by their fields.
    QStringList plain;
    QList<QPair<QString, QStringList>> embeds;
    bool everyColumn = req.columns.isEmpty();
    for (const QString& entry : req.columns) {
        const auto m = embedRe.match(entry);
        if (m.hasMatch()) {
            QStringList fields;
            for (const QString& field : m.captured(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
                fields << field.trimmed();
            embeds.append({m.captured(1), fields});
        } else if (entry.trimmed() == QLatin1String("*")) {
            everyColumn = true;
        } else {
            plain << entry.trimmed();
        }
    }
    auto isEmbed = [&](const QString& key) {
        for (const auto& e : embeds)
            if (e.first == key)
                return true;
        return false;
    };
    // Embeds are passed over because their fields get columns of their own. QJsonObject iterates
    // in key order, so the names a row adds come sorted.
    if (everyColumn)
        for (const auto& row : rows)
            for (auto it = row.begin(); it != row.end(); ++it)
                if (!plain.contains(it.key()) && !isEmbed(it.key()))
                    plain << it.key();
    // "members(*)" takes its fields from the objects found in all the rows; fields named beside
    // the star stay in front.
    for (auto& [name, fields] : embeds) {
        if (!fields.contains(QStringLiteral("*")))
            continue;
        fields.removeAll(QStringLiteral("*"));
        for (const auto& row : rows) {
            const QJsonObject embedded = row.value(name).toObject();
            for (auto it = embedded.begin(); it != embedded.end(); ++it)
                if (!fields.contains(it.key()))
                    fields << it.key();
        }
    }

    QStringList columns = plain;
    for (const auto& [name, fields] : embeds)
        for (const QString& field : fields)
            columns << name + QLatin1Char('.') + field;
    RowSet set(columns);
    // Same order as `columns`: plain values, then each embed's. A null embed reads as an empty
    // object and still appends one null per field, which keeps the row complete.
    for (const auto& row : rows) {
        for (const QString& column : plain)
            set.append(toVariant(row.value(column)));
        for (const auto& [name, fields] : embeds) {
            const QJsonObject embedded = row.value(name).toObject();
            for (const QString& field : fields)
                set.append(toVariant(embedded.value(field)));
        }
    }
    return set;
}

RowCursor::Kind RowSetCursor::kind(int column) const {
    const QVariant& v = value(column);
    if (!v.isValid() || v.isNull())
        return Kind::Null;
    switch (v.typeId()) {
    case QMetaType::QString:
        return Kind::Text;
    case QMetaType::Double:
    case QMetaType::LongLong:
    case QMetaType::Int:
        return Kind::Number;
    case QMetaType::Bool:
        return Kind::Bool;
    default:
        return Kind::Other;
    }
}

QString RowSetCursor::text(int column) const {
    return value(column).toString();
}

QAnyStringView RowSetCursor::textView(int column) const {
    // The view points into the QString the RowSet holds. Other types have no such string to point
    // to, so they give an empty view.
    const QVariant& v = value(column);
    if (v.typeId() != QMetaType::QString)
        return {};
    return *static_cast<const QString*>(v.constData());
}

// Null reads as 0 here; kind() tells it from a stored 0.
double RowSetCursor::number(int column) const {
    return value(column).toDouble();
}

bool RowSetCursor::boolean(int column) const {
    return value(column).toBool();
}

void RowSet::forEachRow(const RowVisitor& visit) const {
    RowSetCursor cursor(*this);
    for (qsizetype i = 0; i < m_rows; ++i) {
        cursor.moveTo(i);
        visit(cursor);
    }
}
