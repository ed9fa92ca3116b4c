#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>
#include <vector>

class ReportGenerator;
struct ReportDocument;

// The eight reports, in the order the reports screen lists them; the number is
// the type everywhere.
enum class ReportType : int {
    MemberYearly = 0,
    Monthly = 1,
    Financial = 2,
    Donations = 3,
    Supports = 4,
    Expenses = 5,
    Balances = 6,
    Arrears = 7,
};

// What the user picked on the reports screen (or on the command line).
struct ReportSelection {
    int type = 0;
    int year = 0;
    int month = 1;      // 1 to 12
    QString memberId;   // empty: no member chosen
    QString memberName; // the chosen member's full name
    bool hasMember() const { return !memberId.isEmpty(); }
};

// What a report reads from a selection. The screen shows these inputs and no
// others, and the command line asks for them.
enum class ReportInput : unsigned {
    Year = 1,   // --year Y (required)
    Month = 2,  // --month M (the current month when not given)
    Member = 4, // --member ID (required; no document without one)
};

using ReportBuilder = QCoro::Task<ReportDocument> (*)(ReportGenerator&, const ReportSelection&);

// One report type, described once: the screen's tile and inputs, the document's
// file name, the command line's name, checks and help, and the builder.
struct ReportTypeInfo {
    ReportType type;
    QString title;
    QString description;
    QColor color;
    QString icon;       // Material icon name
    QString cliName;    // oribel-cli report TYPE
    QString cliSummary; // one English line for --help and the README
    unsigned inputs;    // ReportInput flags
    // The file name without ".pdf": {year}, {month} (the reports' month name) and
    // {member} (the member's full name, "منخرط" when none is chosen).
    QString fileName;
    ReportBuilder build;

    bool needs(ReportInput input) const { return (inputs & unsigned(input)) != 0; }
    // The command-line options of the inputs, as --help shows them.
    QString cliOptions() const;
};

const std::vector<ReportTypeInfo>& reportTypes();
// Null for a number outside the list.
const ReportTypeInfo* reportTypeInfo(int type);
// Null for an unknown name.
const ReportTypeInfo* reportTypeByCliName(const QString& name);
// The command-line names, in the screen's order.
QStringList reportCliNames();
// One line per type: name, options and summary, aligned; --help prints them under
// "Report types:" and README.md lists the same lines.
QStringList reportTypesHelp();
