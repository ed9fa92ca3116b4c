#pragma once

#include "models/donation.h"
#include "services/ledger_entry_service.h"

// Queries on `donations` (LedgerEntryService<Donation>).
class DonationService : public LedgerEntryService<Donation> {
public:
    // On the shared client; fails when it has not been opened.
    DonationService();
    explicit DonationService(Backend& client) : LedgerEntryService(client) {}

    QCoro::Task<Donation> addDonation(QDate date, QString donorName, std::optional<QString> note,
                                      std::optional<QString> userId, std::optional<QString> userName,
                                      Money amount) {
        return add(date, std::move(donorName), std::move(note), std::move(userId), std::move(userName),
                   amount);
    }
};
