#pragma once

#include "models/money.h"

#include <QAnyStringView>
#include <QDate>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

// Readers of number and date columns shared by the ledger's record types (text
// columns go through RowRead). A required column that is missing or of the wrong
// kind raises BackendError, which makes the whole read containing the row fail.
namespace LedgerFields {

// Amounts: a JSON number or numeric text (a hosted numeric column may come as
// either), rounded to the cent.
Money requiredMoney(const QJsonObject& json, const QString& key);
int requiredInt(const QJsonObject& json, const QString& key);
QDateTime requiredDateTime(const QJsonObject& json, const QString& key);
QDate requiredDate(const QJsonObject& json, const QString& key);

// Null or missing -> nullopt; any other value that is no number reads as 0.
std::optional<Money> optionalMoney(const QJsonObject& json, const QString& key);

QJsonValue nullableString(const std::optional<QString>& value);
QJsonValue nullableMoney(const std::optional<Money>& value);

// Fast reader of the timestamps the program writes (2024-03-05T10:20:30.123, local);
// falls back to the general ISO-8601 reader for other forms.
QDateTime parseTimestamp(QAnyStringView text);
// The instant of a local date and time, made without a zone look-up per call.
QDateTime localDateTime(const QDate& date, const QTime& time);

} // namespace LedgerFields
