#include "reports/report_types.h"

const std::vector<ReportTypeInfo>& reportTypes() {
    static const std::vector<ReportTypeInfo> types{
        {ReportType::MemberYearly, QStringLiteral("تقرير للمنخرط"),
         QStringLiteral("عرض جميع مدفوعات منخرط معين خلال سنة"), QColor(0x42, 0x99, 0xE1),
         QStringLiteral("person"), QStringLiteral("member")},
        {ReportType::Monthly, QStringLiteral("تقرير شهري للجميع"),
         QStringLiteral("قائمة الدافعين وغير الدافعين لشهر معين"), QColor(0x48, 0xBB, 0x78),
         QStringLiteral("group"), QStringLiteral("monthly")},
        {ReportType::Financial, QStringLiteral("تقرير مالي سنوي"),
         QStringLiteral("إيرادات ومصاريف وصافي السنة"), QColor(0x9F, 0x7A, 0xEA),
         QStringLiteral("assessment"), QStringLiteral("financial")},
        {ReportType::Donations, QStringLiteral("تقرير المساهمات"),
         QStringLiteral("تفاصيل المساهمات خلال سنة"), QColor(0xED, 0x89, 0x36),
         QStringLiteral("volunteer_activism"), QStringLiteral("donations")},
        {ReportType::Supports, QStringLiteral("تقرير الدعم"), QStringLiteral("تفاصيل الدعم المستلم خلال سنة"),
         QColor(0x38, 0xB2, 0xAC), QStringLiteral("handshake"), QStringLiteral("supports")},
        {ReportType::Expenses, QStringLiteral("تقرير المصاريف"), QStringLiteral("تفاصيل المصاريف خلال سنة"),
         QColor(0xE5, 0x3E, 0x3E), QStringLiteral("receipt_long"), QStringLiteral("expenses")},
        {ReportType::Balances, QStringLiteral("تقرير الأرصدة"), QStringLiteral("أرصدة جميع المنخرطين"),
         QColor(0x80, 0x5A, 0xD5), QStringLiteral("account_balance_wallet"), QStringLiteral("balances"),
         false},
        {ReportType::Arrears, QStringLiteral("تقرير المتأخرات"),
         QStringLiteral("الأشهر غير المدفوعة والمبالغ المستحقة على كل منخرط"), QColor(0xDD, 0x6B, 0x20),
         QStringLiteral("pending_actions"), QStringLiteral("arrears"), false},
    };
    return types;
}

const ReportTypeInfo* reportTypeInfo(int type) {
    const auto& types = reportTypes();
    return type >= 0 && type < int(types.size()) ? &types[size_t(type)] : nullptr;
}

const ReportTypeInfo* reportTypeByCliName(const QString& name) {
    for (const auto& t : reportTypes())
        if (t.cliName == name)
            return &t;
    return nullptr;
}
