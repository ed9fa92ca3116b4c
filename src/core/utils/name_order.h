#pragma once

#include <QString>

// Names are ordered by the Unicode collation (ICU's root order: case and
// accents break ties only, Latin before Arabic), the order the hosted
// database gives the same columns through their "und-x-icu" collation. Both
// backends and the live lists use it, so a list reads the same everywhere.
namespace NameOrder {

// The columns ordered this way; other text columns keep code-unit order.
bool appliesTo(const QString& column);

// Negative, zero or positive as a sorts before, with or after b.
int compare(const QString& a, const QString& b);

// The collation registered on every embedded database connection.
inline constexpr const char* kSqliteCollation = "oribel_name";

} // namespace NameOrder
