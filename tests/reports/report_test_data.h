/*
 * Fills the database for the report tests and reads finished reports back as plain values.
 * ReportTestData inserts its rows through a LocalFixture, and the id it returns for a member links
 * payments to that member. The free functions look up a block by its key in a ReportDocument and
 * give its text, colour or table rows. For a missing block they return a marker with the key in
 * it, so a failing comparison also names the block.
 */
#pragma once

#include "reports/report_generator.h"
#include "reports/report_model.h"
#include "support/async.h"
#include "support/local_fixture.h"

#include <QJsonObject>
#include <QString>

// Rows for report tests, written straight into the fixture's tables.
class ReportTestData {
public:
    // Keeps only a reference, so the fixture must outlive this object.
    explicit ReportTestData(testsupport::LocalFixture& fixture) : m_fixture(fixture) {}

    QString member(const QString& name, double balance = 0) {
        const QString id = nextId();
        m_fixture.insertRow(QStringLiteral("members"), {{"id", id},
                                                        {"full_name", name},
                                                        {"join_date", "2024-01-01"},
                                                        {"balance", balance},
                                                        {"created_at", "2024-01-01T10:00:00.000"}});
        return id;
    }

    // createdAt orders payments: later text = newer.
    void payment(const QString& memberId, int year, int month, double cash, double fromBalance = 0,
                 const QString& createdAt = QStringLiteral("2025-01-01T10:00:00.000")) {
        // Cash and the part taken from the balance go into separate columns, and used_balance
        // follows from the second: a fromBalance of 50 stores true and 50, the default stores
        // false and 0.
        m_fixture.insertRow(QStringLiteral("payments"), {{"id", nextId()},
                                                         {"member_id", memberId},
                                                         {"member_name", QJsonValue::Null},
                                                         {"amount", cash},
                                                         {"remaining_amount", 0},
                                                         {"year", year},
                                                         {"month", month},
                                                         {"payment_type", "full"},
                                                         {"used_balance", fromBalance > 0},
                                                         {"balance_used", fromBalance},
                                                         {"created_at", createdAt}});
    }

    // table: donations (donor_name), supports (source) or expenses (title).
    void entry(const QString& table, const QString& name, double amount, const QString& date) {
        // A table other than donations and supports gets the title column. The date must be in the
        // form yyyy-MM-dd, because a time is appended to it: 2025-05-07 gives a created_at of
        // 2025-05-07T09:00:00.000.
        const QString nameColumn = table == QLatin1String("donations")  ? QStringLiteral("donor_name")
                                   : table == QLatin1String("supports") ? QStringLiteral("source")
                                                                        : QStringLiteral("title");
        m_fixture.insertRow(table, {{"id", nextId()},
                                    {nameColumn, name},
                                    {"amount", amount},
                                    {"date", date},
                                    {"note", QJsonValue::Null},
                                    {"created_at", date + QStringLiteral("T09:00:00.000")}});
    }

    void logoUrl(const QString& url) {
        m_fixture.insertRow(QStringLiteral("settings"), {{"id", "main"}, {"logo_url", url}});
    }

private:
    // One counter serves all tables, so ids differ between tables too; the first is 1700000000001.
    // A second ReportTestData starts the same sequence again, so use a single instance for each
    // fixture.
    QString nextId() { return QString::number(1700000000000LL + ++m_counter); }

    testsupport::LocalFixture& m_fixture;
    qint64 m_counter = 0;
};

// One association's year in which every report type has names, amounts and
// dates; returns the id of the member with payments.
inline QString seedReportYear(ReportTestData& data) {
    // The report tests expect totals made from these amounts, so a change here changes them too:
    // the two payments make 350.75, the donation and the support 820.25.
    const QString ahmed = data.member(QStringLiteral("أحمد العلوي"), 150.5);
    data.member(QStringLiteral("فاطمة الزهراء"), 0);
    data.payment(ahmed, 2025, 5, 250.75, 0, QStringLiteral("2025-05-03T10:00:00.000"));
    data.payment(ahmed, 2025, 3, 100, 0, QStringLiteral("2025-03-09T10:00:00.000"));
    data.entry(QStringLiteral("expenses"), QStringLiteral("فاتورة الكهرباء"), 1234.5,
               QStringLiteral("2025-05-07"));
    data.entry(QStringLiteral("donations"), QStringLiteral("محسن كريم"), 500, QStringLiteral("2025-02-14"));
    data.entry(QStringLiteral("supports"), QStringLiteral("الجماعة القروية"), 320.25,
               QStringLiteral("2025-04-10"));
    return ahmed;
}

// Text of a keyed text block, or a marker that makes a comparison fail visibly.
inline QString textOf(const ReportDocument& doc, const QString& key) {
    const ReportBlock* b = doc.find(key);
    return b ? b->text : QStringLiteral("<no block %1>").arg(key);
}

inline QString colorOf(const ReportDocument& doc, const QString& key) {
    const ReportBlock* b = doc.find(key);
    return b ? reportColorName(b->color) : QStringLiteral("<no block %1>").arg(key);
}

// The texts of a table's body rows, each row right to left (the reading order).
inline QList<QStringList> tableRows(const ReportDocument& doc, const QString& key) {
    QList<QStringList> out;
    const ReportBlock* b = doc.find(key);
    // The marker counts as one row, so a missing table differs from a table without rows, which
    // gives an empty list.
    if (!b || b->kind != ReportBlock::Kind::Table)
        return {{QStringLiteral("<no table %1>").arg(key)}};
    for (const auto& row : b->table.rows) {
        QStringList cells;
        // Cells are stored from left to right and walked backwards here: balance, name, number
        // comes out as number, name, balance.
        for (auto it = row.cells.rbegin(); it != row.cells.rend(); ++it)
            cells.append(it->text);
        out.append(cells);
    }
    return out;
}
