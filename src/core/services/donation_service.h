#pragma once

#include "models/donation.h"
#include "services/ledger_entry_service.h"

// Queries on `donations` under the names the screens use.
class DonationService : public LedgerEntryService<Donation> {
public:
    // On the shared client; fails when it has not been opened.
    DonationService();
    explicit DonationService(Backend& client) : LedgerEntryService(client) {}

    std::unique_ptr<Subscription> getDonationsStream(RecordsCallback onData, ErrorCallback onError = {});
    QCoro::Task<QList<Donation>> getAllDonations() { return getAll(); }
    QCoro::Task<QList<Donation>> getDonationsByYear(int year) { return getByYear(year); }
    QCoro::Task<QMap<int, Money>> getMonthlyDonationsForYear(int year) { return getMonthlyForYear(year); }
    QCoro::Task<Money> getTotalDonationsForYear(int year) { return getTotalForYear(year); }

    QCoro::Task<Donation> addDonation(QDate date, QString donorName, std::optional<QString> note,
                                      std::optional<QString> userId, std::optional<QString> userName,
                                      Money amount) {
        return add(date, std::move(donorName), std::move(note), std::move(userId), std::move(userName),
                   amount);
    }
    QCoro::Task<void> updateDonation(Donation record) { return update(std::move(record)); }
    QCoro::Task<void> deleteDonation(QString id, int year) { return remove(std::move(id), year); }
};
