#pragma once

// Sequences of ordinary amounts whose sum in binary floating point lands just off
// a cent, run through the services on any backend: the figures must be exact.

#include "backend/backend.h"
#include "models/payment.h"
#include "providers/members_provider.h"
#include "reports/report_generator.h"
#include "reports/report_model.h"
#include "services/auto_deduction_service.h"
#include "services/member_service.h"
#include "services/payment_service.h"
#include "services/settings_service.h"
#include "support/async.h"
#include "support/test_money.h"
#include "utils/formatting.h"

#include <QStringList>
#include <QTest>
#include <optional>

namespace moneysequences {

// Top-ups typed as a person types them, one after the other, onto a balance of 0.
struct TopUps {
    const char* name;
    QStringList typed;
    Money fee;
    Money balance; // after the top-ups
    std::optional<LowBalanceAlertType> alert;
    bool charged; // by the deduction run of the 20th
};

inline QList<TopUps> topUpSequences() {
    return {
        {"0.1 + 64.1 + 35.8 against a fee of 100",
         {"0.1", "64.1", "35.8"},
         100_dh,
         100_dh,
         std::nullopt,
         true},
        {"0.1 + 0.2 against a fee of 0.3", {"0.1", "0.2"}, 0.3_dh, 0.3_dh, std::nullopt, true},
        {"0.1 + 0.2 against a fee of 0.31", {"0.1", "0.2"}, 0.31_dh, 0.3_dh, LowBalanceAlertType::low, false},
        {"64.1 + 35.89 against a fee of 100",
         {"64.1", "35.89"},
         100_dh,
         99.99_dh,
         LowBalanceAlertType::low,
         false},
        {"typed with Arabic digits and a comma",
         {"٠٫١", "64,1", "35,80"},
         100_dh,
         100_dh,
         std::nullopt,
         true},
    };
}

inline void setFee(Backend& client, Money fee) {
    AppSettings settings = AppSettings::defaults();
    settings.annualFee = fee;
    testsupport::await(SettingsService(client).saveSettings(settings));
}

inline Money storedBalance(Backend& client, const QString& memberId) {
    const auto member = testsupport::await(MemberService(client).fetchMemberById(memberId));
    return member ? member->balance : Money::fromCents(-1);
}

// The member (balance 0, no payments) topped up as typed, then the low-balance
// alerts and the deduction run of the day, as the dashboard starts it.
inline void runTopUps(Backend& client, const TopUps& s, const QString& memberId) {
    setFee(client, s.fee);
    // As the top-up dialog does it: a hosted project's function, or the embedded transaction.
    MembersProvider members(client);
    testsupport::await(members.loadMembers());
    for (const QString& typed : s.typed) {
        const std::optional<Money> amount = Format::parseAmount(typed);
        QVERIFY2(amount, qPrintable(typed));
        const WriteResult added =
            testsupport::await(members.addBalance(memberId, *amount, std::nullopt, std::nullopt));
        QVERIFY2(added.ok, qPrintable(added.error));
    }
    QCOMPARE(storedBalance(client, memberId), s.balance);

    AutoDeductionService deductions(client);
    const QList<LowBalanceAlert> alerts = testsupport::await(deductions.getLowBalanceAlerts());
    QCOMPARE(alerts.size(), s.alert ? 1 : 0);
    if (s.alert)
        QCOMPARE(int(alerts.first().type), int(*s.alert));

    const QList<AutoDeductionResult> results = testsupport::await(deductions.processAutoDeductions());
    QCOMPARE(results.size(), s.charged ? 1 : 0);
    if (!s.charged) {
        QCOMPARE(storedBalance(client, memberId), s.balance);
        return;
    }
    QVERIFY(results.first().success);
    QCOMPARE(results.first().amount, s.fee);
    QCOMPARE(results.first().newBalance, std::optional<Money>(s.balance - s.fee));
    QCOMPARE(storedBalance(client, memberId), s.balance - s.fee);
    const QList<Payment> paid = testsupport::await(PaymentService(client).getPaymentsByMember(memberId));
    QCOMPARE(paid.size(), 1);
    QCOMPARE(paid.first().balanceUsed, std::optional<Money>(s.fee));
    QCOMPARE(paid.first().paymentType, QStringLiteral("full"));
}

// A balance that reads as the fee covers it: the deduction (by `client`) takes it
// all, and a payment of exactly the shown balance from it (by `paying`) is full.
inline void runBalanceOfTheFee(Backend& client, Backend& paying, const QString& deductedId,
                               const QString& payingId, const QString& userId) {
    setFee(client, 100_dh);
    AutoDeductionService deductions(client);
    QVERIFY(testsupport::await(deductions.getLowBalanceAlerts()).isEmpty());
    const auto result = testsupport::await(
        deductions.processAutoDeductionForMember(deductedId, QStringLiteral("Ali"), 6, 2025));
    QVERIFY(result && result->success);
    QCOMPARE(result->newBalance, std::optional<Money>(Money()));
    QCOMPARE(storedBalance(client, deductedId), Money());

    const Money shown = storedBalance(paying, payingId);
    QCOMPARE(shown.fixed2(), QStringLiteral("100.00"));
    const Payment p = testsupport::await(PaymentService(paying).makePayment(
        payingId, QStringLiteral("Omar"), 2025, 6, shown, 100_dh, true, userId, QStringLiteral("Staff")));
    QCOMPARE(p.paymentType, QStringLiteral("full"));
    QCOMPARE(p.remainingAmount, std::optional<Money>(Money()));
    QCOMPARE(p.amount, Money());
    QCOMPARE(p.balanceUsed, std::optional<Money>(100_dh));
    QCOMPARE(storedBalance(paying, payingId), Money());
}

inline QString textOf(const ReportDocument& doc, const char* key) {
    const ReportBlock* block = doc.find(QString::fromLatin1(key));
    return block ? block->text : QString();
}

// A thousand payments of 0.1 in 2025 (already stored): every total says 100.00.
inline void checkThousandTenths(Backend& client) {
    QCOMPARE(testsupport::await(PaymentService(client).getTotalPaymentsForYear(2025)), 100_dh);
    Money monthly;
    for (const Money m : testsupport::await(PaymentService(client).getMonthlyPaymentsForYear(2025)))
        monthly += m;
    QCOMPARE(monthly, 100_dh);
    const ReportDocument doc = testsupport::await(ReportGenerator(client).financialReport(2025));
    QCOMPARE(textOf(doc, "income"), QStringLiteral("100.00 د.م"));
}

} // namespace moneysequences
