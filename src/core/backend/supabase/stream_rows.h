#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

// The local copy of one realtime feed: every known row keyed by primary key,
// sorted descending by the order column with nulls last, of which the first
// `limit` are shown. Rows past the limit are kept so that one can come back
// after a delete.
class StreamRows {
public:
    StreamRows(QString primaryKey, QString orderColumn, int limit);

    void reset(const QList<QJsonObject>& rows);
    // `data` is the payload of a postgres_changes message: type, record, old_record.
    void apply(const QJsonObject& data);
    QList<QJsonObject> visible() const;
    int size() const { return int(m_rows.size()); }

    // Descending with nulls (and missing values) last; numbers by value, text by
    // code units (names by their collation), booleans false before true.
    static bool before(const QJsonValue& a, const QJsonValue& b, bool names = false);

private:
    int indexOf(const QJsonValue& key) const;
    void sort();

    QString m_primaryKey;
    QString m_orderColumn;
    int m_limit;
    QList<QJsonObject> m_rows;
};
