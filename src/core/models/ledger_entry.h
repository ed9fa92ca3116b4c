#pragma once

#include "models/money.h"

#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// What tells donations, supports and expenses apart; everything else about the
// three kinds is shared.
struct LedgerKind {
    QString table;          // "donations"
    const char* nameColumn; // "donor_name"
    QString actionType;     // activity action type, "donation"
    QString sentenceStart;  // activity description before the name, "مساهمة: "
    bool income = true;     // income or expense in the yearly balance
};

// The columns the three kinds share. The name column lives in each kind under
// its own field (`donorName`, `source`, `title`), reached generically by name().
struct LedgerEntry {
    QString id;
    Money amount;
    QDate date; // the entry's day; its year is the entry's year
    std::optional<QString> note;
    std::optional<QString> userId;
    std::optional<QString> userName;
    QDateTime createdAt;

protected:
    // Raises BackendError when a required column is missing or malformed.
    void readColumns(const QJsonObject& json, const LedgerKind& kind, QString& name);
    QJsonObject writeColumns(const LedgerKind& kind, const QString& name) const;
};

// Conversions of one kind's rows; Derived provides kind() and name().
template <class Derived> struct LedgerRecord : LedgerEntry {
    static Derived fromJson(const QJsonObject& json) {
        Derived record;
        record.readColumns(json, Derived::kind(), record.name());
        return record;
    }
    QJsonObject toJson() const {
        const auto& self = static_cast<const Derived&>(*this);
        return writeColumns(Derived::kind(), self.name());
    }
};
