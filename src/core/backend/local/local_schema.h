#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The embedded database's tables: the same names and columns as the hosted
// project. Every column carries the JSON kind it is handed back as.
namespace localdb {

class SqliteConnection;

enum class ColumnType { Text, Real, Integer, Bool };

struct ColumnDef {
    QString name;
    ColumnType type = ColumnType::Text;
    bool notNull = false;
    QString defaultSql; // SQL literal used as DEFAULT, empty for none
    bool money = false; // an amount in dirham, always stored rounded to the cent
};

struct TableDef {
    QString name;
    QList<ColumnDef> columns;
    QStringList primaryKey;
    QStringList uniqueColumns;    // single-column unique constraints besides the key
    bool generatedUuidId = false; // `id` made here when an insert leaves it out
    bool internal = false;        // not reachable through queries (authentication)

    const ColumnDef* column(const QString& name) const;
    bool hasColumn(const QString& name) const { return column(name) != nullptr; }
    QStringList columnNames() const;
    QString createSql() const;
    // One column's definition as in CREATE TABLE and ALTER TABLE … ADD COLUMN.
    QString columnSql(const ColumnDef& c) const;
};

// Marks of a database file of this program: PRAGMA application_id, and
// PRAGMA user_version raised whenever a version changes the tables.
constexpr int kApplicationId = 0x4F524942; // "ORIB"
constexpr int kSchemaVersion = 1;

// Tables reachable through queries, in creation order.
const QList<TableDef>& publicTables();
// Authentication tables, never reachable through queries.
const QList<TableDef>& internalTables();
// A public table by name, or nullptr.
const TableDef* findPublicTable(const QString& name);

// Upgrades of database files made by earlier versions, each applied once and
// recorded by name in the table `schema_upgrades`; run inside the schema's
// transaction. Throws SqliteError.
void applyUpgrades(SqliteConnection& db);

// The trigger that numbers each new payment's receipt within the year of its
// `created_at`, and the index that keeps those numbers unique.
QStringList receiptNumberStatements();

// "column" quoted for SQL; only called with names checked against a TableDef.
QString quoted(const QString& identifier);

} // namespace localdb
