/*
 * Exposes the generic ledger store to donation screens: the accessors and tasks forward to
 * LedgerEntriesProvider, and no state or logic is added. Q_OBJECT sits on this concrete class
 * because moc cannot process the template beneath it.
 */
#pragma once

#include "models/donation.h"
#include "providers/ledger_entries_provider.h"
#include "services/donation_service.h"

// The donations store under the names the screens use.
class DonationsProvider : public LedgerEntriesProvider<Donation, DonationService> {
    Q_OBJECT
public:
    explicit DonationsProvider(QObject* parent = nullptr) : LedgerEntriesProvider(parent) {}

    const QList<Donation>& donations() const { return entries(); }
    Money totalDonations() const { return total(); }
    const QMap<int, Money>& monthlyDonations() const { return monthly(); }

    QCoro::Task<void> loadDonations() { return loadAll(); }
    // Of the two loads, only this one refreshes totalDonations() and monthlyDonations();
    // loadDonations() replaces the list alone.
    QCoro::Task<void> loadDonationsForYear(int year) { return loadForYear(year); }
    // The donor's name fills the generic name argument of add().
    QCoro::Task<WriteResult> addDonation(QDate date, QString donorName, std::optional<QString> note,
                                         std::optional<QString> userId, std::optional<QString> userName,
                                         Money amount) {
        return add(date, std::move(donorName), std::move(note), std::move(userId), std::move(userName),
                   amount);
    }
    QCoro::Task<WriteResult> updateDonation(Donation record) { return update(std::move(record)); }
    QCoro::Task<WriteResult> deleteDonation(QString id, int year) { return remove(std::move(id), year); }
};
