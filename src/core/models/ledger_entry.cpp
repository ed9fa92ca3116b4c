/*
 * Reads and writes the columns shared by the ledger kinds, for LedgerRecord's fromJson and toJson.
 */
#include "models/ledger_entry.h"

#include "models/ledger_fields.h"
#include "models/member.h"
#include "utils/formatting.h"

using namespace LedgerFields;

// `name` refers to the derived record's own field: for a donation, column "donor_name" is stored
// straight into donorName.
void LedgerEntry::readColumns(const QJsonObject& json, const LedgerKind& kind, QString& name) {
    id = RowRead::requiredString(json, "id");
    name = RowRead::requiredString(json, kind.nameColumn);
    amount = requiredMoney(json, QStringLiteral("amount"));
    date = requiredDate(json, QStringLiteral("date"));
    note = RowRead::optionalString(json, "note");
    userId = RowRead::optionalString(json, "user_id");
    userName = RowRead::optionalString(json, "user_name");
    // This is the LedgerFields reader, which tries the program's own 23-character form first, not
    // the RowRead function of the same name.
    createdAt = requiredDateTime(json, QStringLiteral("created_at"));
}

QJsonObject LedgerEntry::writeColumns(const LedgerKind& kind, const QString& name) const {
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QString::fromLatin1(kind.nameColumn), name},
        {QStringLiteral("amount"), amount.toJson()},
        {QStringLiteral("date"), Format::isoDate(date)},
        {QStringLiteral("note"), nullableString(note)},
        {QStringLiteral("user_id"), nullableString(userId)},
        {QStringLiteral("user_name"), nullableString(userName)},
        {QStringLiteral("created_at"), Format::isoLocalTimestamp(createdAt)},
    };
}
