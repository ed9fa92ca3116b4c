#pragma once

#include <QColor>
#include <QString>
#include <vector>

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

struct ReportTypeInfo {
    ReportType type;
    QString title;
    QString description;
    QColor color;
    QString icon;          // Material icon name
    QString cliName;       // oribel-cli report TYPE
    bool needsYear = true; // the balances and arrears are as of today, whatever the year
};

const std::vector<ReportTypeInfo>& reportTypes();
// Null for a number outside the list.
const ReportTypeInfo* reportTypeInfo(int type);
// Null for an unknown name.
const ReportTypeInfo* reportTypeByCliName(const QString& name);

// What the user picked on the reports screen (or on the command line).
struct ReportSelection {
    int type = 0;
    int year = 0;
    int month = 1;      // 1 to 12
    QString memberId;   // empty: no member chosen
    QString memberName; // the chosen member's full name
    bool hasMember() const { return !memberId.isEmpty(); }
};
