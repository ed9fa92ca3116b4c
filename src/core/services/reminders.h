#pragma once

#include <QString>
#include <QUrl>
#include <optional>

struct MemberArrears;

// Reminding a member of the months owed by a message of the association's own
// wording, sent from the treasurer's WhatsApp (or printed).
namespace Reminders {

// The placeholders a template may hold, replaced by fill().
inline constexpr const char* kName = "{الاسم}";
inline constexpr const char* kMonths = "{الأشهر}";
inline constexpr const char* kAmount = "{المبلغ}";
inline constexpr const char* kAssociation = "{الجمعية}";

// The wording used until an administrator writes the association's own.
QString defaultTemplate();

// The template with the member's name, the months owed ("من 06/2024 إلى 12/2024",
// a month paid in part with its rest), the amount owed and the association's name.
QString fill(const QString& templateText, const MemberArrears& member, const QString& associationName);

// A phone number as WhatsApp wants it: digits only, with the country code.
// "06 12-34 56 78" -> "212612345678" (country code 212); "+212…" and "00212…" are
// already international. Arabic-Indic digits are read as digits. nullopt for a
// number that cannot be read without guessing (too short, letters, no trunk 0).
std::optional<QString> internationalPhone(const QString& phone, const QString& countryCode);

// https://wa.me/<number>?text=<message>, the message encoded as UTF-8.
QUrl whatsAppLink(const QString& internationalNumber, const QString& message);

} // namespace Reminders
