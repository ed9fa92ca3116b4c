/*
 * Keeps the rows of one live feed in step with the server. A full fetch replaces the list through
 * reset, and each later change message is folded in by apply. Both find existing rows by key with
 * indexOf and end in sort, because visible cuts the list at the limit and relies on it being in
 * order.
 */
#include "backend/supabase/stream_rows.h"

#include "backend/supabase/postgrest.h"
#include "utils/name_order.h"

#include <algorithm>

StreamRows::StreamRows(QString primaryKey, QString orderColumn, int limit)
    : m_primaryKey(std::move(primaryKey)), m_orderColumn(std::move(orderColumn)), m_limit(limit) {
    if (m_primaryKey.isEmpty())
        m_primaryKey = QStringLiteral("id");
}

void StreamRows::reset(const QList<QJsonObject>& rows) {
    // A key that comes twice in one fetch leaves a single row, with the content of the later one.
    m_rows.clear();
    for (const auto& row : rows) {
        const int i = indexOf(row.value(m_primaryKey));
        if (i >= 0)
            m_rows[i] = row;
        else
            m_rows.append(row);
    }
    sort();
}

void StreamRows::apply(const QJsonObject& data) {
    const QString type = data.value(QLatin1String("type")).toString().toUpper();
    if (type == QLatin1String("INSERT") || type == QLatin1String("UPDATE")) {
        const QJsonObject record = data.value(QLatin1String("record")).toObject();
        const int i = indexOf(record.value(m_primaryKey));
        if (i >= 0)
            m_rows[i] = record;
        else
            m_rows.append(record);
    } else if (type == QLatin1String("DELETE")) {
        // Under row-level security old_record holds only the primary key.
        const QJsonObject old = data.value(QLatin1String("old_record")).toObject();
        const int i = indexOf(old.value(m_primaryKey));
        if (i >= 0)
            m_rows.removeAt(i);
    } else {
        return;
    }
    // An update may change the order column, so a replaced row can have to move as well.
    sort();
}

QList<QJsonObject> StreamRows::visible() const {
    if (m_limit > 0 && m_rows.size() > m_limit)
        return m_rows.mid(0, m_limit);
    return m_rows;
}

int StreamRows::indexOf(const QJsonValue& key) const {
    // A missing or null key matches nothing, so a delete without a key removes no row.
    if (key.isUndefined() || key.isNull())
        return -1;
    const QString wanted = PostgRest::valueText(key);
    for (int i = 0; i < m_rows.size(); ++i)
        if (PostgRest::valueText(m_rows[i].value(m_primaryKey)) == wanted)
            return i;
    return -1;
}

namespace {
// The higher rank sorts first, so a column of mixed types puts text before numbers and numbers
// before booleans.
int typeRank(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Bool:
        return 1;
    case QJsonValue::Double:
        return 2;
    case QJsonValue::String:
        return 3;
    default:
        return 4;
    }
}
} // namespace

bool StreamRows::before(const QJsonValue& a, const QJsonValue& b, bool names) {
    const bool aNull = a.isNull() || a.isUndefined();
    const bool bNull = b.isNull() || b.isUndefined();
    // 5 against null gives true, null against 5 false, and two nulls false in both directions,
    // which is the strict ordering stable_sort requires.
    if (aNull || bNull)
        return !aNull && bNull;
    if (a.type() != b.type())
        return typeRank(a) > typeRank(b);
    switch (a.type()) {
    case QJsonValue::Bool:
        return a.toBool() && !b.toBool();
    case QJsonValue::Double:
        return a.toDouble() > b.toDouble();
    case QJsonValue::String:
        if (names)
            return NameOrder::compare(a.toString(), b.toString()) > 0;
        return QString::compare(a.toString(), b.toString(), Qt::CaseSensitive) > 0;
    default:
        return false;
    }
}

void StreamRows::sort() {
    if (m_orderColumn.isEmpty())
        return;
    const bool names = NameOrder::appliesTo(m_orderColumn);
    // Rows with equal order values keep their present sequence, so they do not swap places on
    // every change.
    std::stable_sort(m_rows.begin(), m_rows.end(), [this, names](const QJsonObject& x, const QJsonObject& y) {
        return before(x.value(m_orderColumn), y.value(m_orderColumn), names);
    });
}
