#pragma once

#include "data/table_reader.h"
#include "models/money.h"

#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>

class Backend;

// What a column of the file holds.
enum class ImportField { Ignore, Name, Phone, Address, JoinDate, OpeningBalance };

// One data row of the file and its verdict.
struct MemberImportRow {
    int line = 0;
    QString fullName;
    std::optional<QString> phone;
    std::optional<QString> address;
    QDate joinDate;
    Money balance;
    bool accepted = false;
    QString reason; // Arabic, empty when accepted
};

// A member list read from a file: the header row, the data rows, the guess of
// what each column holds and the verdict of every row.
class MemberImport {
public:
    explicit MemberImport(ImportTable table);          // the first row is the header
    static MemberImport fromFile(const QString& path); // raises DataError

    const QStringList& headers() const { return m_headers; }
    // The workbook sheet the rows come from (empty for CSV).
    const QString& sheetName() const { return m_sheetName; }
    const QList<ImportRow>& dataRows() const { return m_rows; }
    int columnCount() const;

    // Column meanings guessed from Arabic, French or English headers; a field is
    // given to one column at most.
    static QList<ImportField> guessMapping(const QStringList& headers);
    static QString fieldTitle(ImportField field);

    // Verdicts for every data row. `existingNames` are the names in the register;
    // names compare trimmed and lower-cased, as when adding a member. A row
    // without a join date joins on `today`.
    QList<MemberImportRow> judge(const QList<ImportField>& mapping, const QStringList& existingNames,
                                 const QDate& today) const;

    static std::optional<QDate> parseDate(const ImportCell& cell);
    static std::optional<Money> parseAmount(const ImportCell& cell);

private:
    QStringList m_headers;
    QList<ImportRow> m_rows;
    QString m_sheetName;
};

// Reads the register's names and writes accepted rows: every row and one
// activity row, or nothing.
class MemberImportService {
public:
    explicit MemberImportService(Backend& client);

    // Every member's name; raises on failure (a failed read must not look like an empty register).
    QCoro::Task<QStringList> existingNames();
    // Verdicts against the register as it is now.
    QCoro::Task<QList<MemberImportRow>> verdicts(const MemberImport& import, QList<ImportField> mapping);
    // Writes the accepted rows; returns how many. Raises DataError when a name
    // entered the register since the verdicts, or the backend's error; nothing is then written.
    QCoro::Task<int> importAccepted(QList<MemberImportRow> rows, QString sourceName,
                                    std::optional<QString> userId, std::optional<QString> userName);

private:
    QCoro::Task<int> importOnServer(QList<QJsonObject> members, QString sourceName);
    QCoro::Task<int> countImported(QList<QJsonObject> members);

    Backend* m_client;
};
