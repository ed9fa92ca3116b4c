/*
 * Keeps one table describing the kinds of report, and the lookups and command-line help drawn from
 * it. Each entry joins display texts, a colour, a command-line name and a file name pattern with
 * the inputs the report needs and a builder that starts it on a generator. Callers find an entry
 * by number or by name and then run its builder with their selection. The order of entries
 * matters, because the lookup by number uses the type as an index.
 */
#include "reports/report_types.h"

#include "reports/report_generator.h"

namespace {

// Plain unsigned copies of the flags, so that entries can combine them with | and use 0 for a
// report without inputs.
constexpr unsigned kYear = unsigned(ReportInput::Year);
constexpr unsigned kMonth = unsigned(ReportInput::Month);
constexpr unsigned kMember = unsigned(ReportInput::Member);

} // namespace

// Built on the first call and kept until the program ends, so pointers returned by the lookups
// stay valid.
const std::vector<ReportTypeInfo>& reportTypes() {
    // Builders are plain functions handing on the generator's task; the task keeps
    // its own copies of the arguments.
    static const std::vector<ReportTypeInfo> types{
        {ReportType::MemberYearly, QStringLiteral("تقرير للمنخرط"),
         QStringLiteral("عرض جميع مدفوعات منخرط معين خلال سنة"), QColor(0x42, 0x99, 0xE1),
         QStringLiteral("person"), QStringLiteral("member"),
         QStringLiteral("one member's payments and balance in a year"), kYear | kMember,
         QStringLiteral("تقرير_{member}_{year}"),
         [](ReportGenerator& g, const ReportSelection& s) {
             // The inputs listed in an entry should cover what its builder reads: here the member
             // and the year.
             return g.memberYearlyReport(s.memberId, s.memberName, s.year);
         }},
        {ReportType::Monthly, QStringLiteral("تقرير شهري للجميع"),
         QStringLiteral("قائمة الدافعين وغير الدافعين لشهر معين"), QColor(0x48, 0xBB, 0x78),
         QStringLiteral("group"), QStringLiteral("monthly"),
         QStringLiteral("payers and non-payers of a month (the current one by default)"), kYear | kMonth,
         QStringLiteral("تقرير_{month}_{year}"),
         [](ReportGenerator& g, const ReportSelection& s) { return g.monthlyReport(s.year, s.month); }},
        {ReportType::Financial, QStringLiteral("تقرير مالي سنوي"),
         QStringLiteral("إيرادات ومصاريف وصافي السنة"), QColor(0x9F, 0x7A, 0xEA),
         QStringLiteral("assessment"), QStringLiteral("financial"),
         QStringLiteral("income, expenses and net balance of a year"), kYear,
         QStringLiteral("التقرير_المالي_{year}"),
         [](ReportGenerator& g, const ReportSelection& s) { return g.financialReport(s.year); }},
        {ReportType::Donations, QStringLiteral("تقرير المساهمات"),
         QStringLiteral("تفاصيل المساهمات خلال سنة"), QColor(0xED, 0x89, 0x36),
         QStringLiteral("volunteer_activism"), QStringLiteral("donations"),
         QStringLiteral("the donations of a year"), kYear, QStringLiteral("تقرير_المساهمات_{year}"),
         [](ReportGenerator& g, const ReportSelection& s) { return g.donationsReport(s.year); }},
        {ReportType::Supports, QStringLiteral("تقرير الدعم"), QStringLiteral("تفاصيل الدعم المستلم خلال سنة"),
         QColor(0x38, 0xB2, 0xAC), QStringLiteral("handshake"), QStringLiteral("supports"),
         QStringLiteral("the supports received in a year"), kYear, QStringLiteral("تقرير_الدعم_{year}"),
         [](ReportGenerator& g, const ReportSelection& s) { return g.supportsReport(s.year); }},
        {ReportType::Expenses, QStringLiteral("تقرير المصاريف"), QStringLiteral("تفاصيل المصاريف خلال سنة"),
         QColor(0xE5, 0x3E, 0x3E), QStringLiteral("receipt_long"), QStringLiteral("expenses"),
         QStringLiteral("the expenses of a year"), kYear, QStringLiteral("تقرير_المصاريف_{year}"),
         [](ReportGenerator& g, const ReportSelection& s) { return g.expensesReport(s.year); }},
        {ReportType::Balances, QStringLiteral("تقرير الأرصدة"), QStringLiteral("أرصدة جميع المنخرطين"),
         QColor(0x80, 0x5A, 0xD5), QStringLiteral("account_balance_wallet"), QStringLiteral("balances"),
         QStringLiteral("every member's balance as of today"), 0, QStringLiteral("تقرير_الأرصدة"),
         [](ReportGenerator& g, const ReportSelection&) { return g.balancesReport(); }},
        {ReportType::Arrears, QStringLiteral("تقرير المتأخرات"),
         QStringLiteral("الأشهر غير المدفوعة والمبالغ المستحقة على كل منخرط"), QColor(0xDD, 0x6B, 0x20),
         QStringLiteral("pending_actions"), QStringLiteral("arrears"),
         QStringLiteral("the unpaid months and amounts owed by each member, as of today"), 0,
         QStringLiteral("تقرير_المتأخرات"),
         [](ReportGenerator& g, const ReportSelection&) { return g.arrearsReport(); }},
    };
    return types;
}

// Accepts any number and gives nullptr outside the table: with eight entries, -1 and 8 are refused
// and 7 is the last. A new entry must go at the position equal to its ReportType value.
const ReportTypeInfo* reportTypeInfo(int type) {
    const auto& types = reportTypes();
    return type >= 0 && type < int(types.size()) ? &types[size_t(type)] : nullptr;
}

// The match is exact, including case; an unknown name gives nullptr, which callers have to check.
const ReportTypeInfo* reportTypeByCliName(const QString& name) {
    for (const auto& t : reportTypes())
        if (t.cliName == name)
            return &t;
    return nullptr;
}

QStringList reportCliNames() {
    QStringList names;
    for (const auto& t : reportTypes())
        names << t.cliName;
    return names;
}

// Year and month together give "--year Y [--month M]", the brackets marking an option that may be
// left out. A report without inputs gives an empty string.
QString ReportTypeInfo::cliOptions() const {
    QStringList options;
    if (needs(ReportInput::Year))
        options << QStringLiteral("--year Y");
    if (needs(ReportInput::Month))
        options << QStringLiteral("[--month M]");
    if (needs(ReportInput::Member))
        options << QStringLiteral("--member ID");
    return options.join(QLatin1Char(' '));
}

QStringList reportTypesHelp() {
    QStringList lines;
    // Pads names to 10 and options to 21 characters so that the summaries line up; the longest
    // options here take 20. Trimming removes the indent along with trailing blanks, so the indent
    // is put back afterwards.
    for (const auto& t : reportTypes())
        lines << QStringLiteral("  %1 %2 %3")
                     .arg(t.cliName.leftJustified(10), t.cliOptions().leftJustified(21), t.cliSummary)
                     .trimmed()
                     .prepend(QStringLiteral("  "));
    return lines;
}
