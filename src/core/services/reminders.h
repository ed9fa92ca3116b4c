#pragma once

#include "models/money.h"

#include <QString>
#include <QUrl>
#include <optional>

struct AppSettings;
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

// A country code as typed ("212", "+212", "00212", Arabic-Indic digits): one to
// four digits; nullopt for anything else.
std::optional<QString> countryCode(const QString& typed);

// What the settings say a reminder is: the wording, the country code and the
// association's name.
struct Wording {
    QString templateText;
    QString countryCode;
    QString associationName;

    static Wording of(const AppSettings& settings);
};

// One member's reminder: the filled text and the number WhatsApp takes (none
// when the member has no phone or it cannot be read).
struct Message {
    QString memberId;
    QString memberName;
    QString phone; // as written in the register
    int monthsOwed = 0;
    QString monthsText; // Arrears::monthsText
    Money owed;
    QString text;
    std::optional<QString> number;

    QUrl link() const; // empty without a number
    // Why there is no number, in Arabic (empty when there is one).
    QString whyNoNumber() const;
};
Message messageFor(const MemberArrears& member, const Wording& wording);

} // namespace Reminders
