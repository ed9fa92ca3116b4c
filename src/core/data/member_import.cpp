/*
 * Reads a table of members, judges each row, and writes the accepted ones to the register. The
 * first row becomes the headers, guessMapping proposes a field for each column, and judge turns
 * the other rows into verdicts without touching the database. importAccepted takes those verdicts
 * later, so it reads the register again before writing. It then sends one server call where the
 * backend has server functions, or else runs insert steps paired with undo steps. Name comparison
 * rests on trimmed, lower-case names throughout, and the places that do it must fold names alike.
 */
#include "data/member_import.h"

#include "backend/backend.h"
#include "data/data_error.h"
#include "services/balance_movement_service.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/formatting.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <cmath>
#include <functional>

namespace {

// GCC 12 rejects QStringLiteral inside coroutine bodies, so names live here.
const QString kMembers = QStringLiteral("members");
const QString kFullName = QStringLiteral("full_name");
const QString kActivityLogs = QStringLiteral("activity_logs");
const QString kId = QStringLiteral("id");
const QString kBalance = QStringLiteral("balance");
const QString kUserId = QStringLiteral("user_id");
const QString kUserName = QStringLiteral("user_name");
// Raised from two places: the check just before writing, and a name conflict reported by the
// server when the register does not hold the whole list.
const QString kChanged = QStringLiteral("تغير سجل المنخرطين منذ المعاينة، أعد المعاينة قبل الاستيراد");
const QString kCreatedAt = QStringLiteral("created_at");
const QString kNothingWritten = QStringLiteral("تعذر الاستيراد، ولم يُكتب أي منخرط");
const QString kOutcomeUnknown =
    QStringLiteral("تعذر التأكد من نتيجة الاستيراد: راجع قائمة المنخرطين قبل إعادة المحاولة");

// The server answered with its own error: the transaction did not commit. A
// gateway's page or a lost connection says nothing about what the server did.
bool isServerRefusal(const BackendError& e) {
    // Either a five-character SQLSTATE such as 23505 or a code starting with PGRST. A 4xx answer
    // without such a code, like a 5xx one, leaves the outcome open, and the caller then looks in
    // the register.
    static const QRegularExpression sqlState(QStringLiteral("^[0-9A-Z]{5}$|^PGRST"));
    return e.httpStatus() >= 400 && e.httpStatus() < 500 && sqlState.match(e.code()).hasMatch();
}

// Lower case, Latin accents and Arabic vowel marks dropped, alef and ta marbuta
// forms joined, everything but letters and digits removed.
QString headerKey(const QString& header) {
    // Form D splits é into e and a combining accent, which lets the loop drop the accent and keep
    // the letter.
    const QString decomposed = header.toLower().normalized(QString::NormalizationForm_D);
    QString key;
    for (QChar c : decomposed) {
        // U+0640, the Arabic stretching stroke, counts as a letter in Unicode, so the
        // isLetterOrNumber test below would keep it.
        if (c.category() == QChar::Mark_NonSpacing || c == QChar(0x0640))
            continue;
        if (c == QChar(0x0623) || c == QChar(0x0625) || c == QChar(0x0622))
            c = QChar(0x0627);
        else if (c == QChar(0x0629))
            c = QChar(0x0647);
        else if (c == QChar(0x0649))
            c = QChar(0x064A);
        // Spaces, apostrophes and underscores fall here, so "Full Name" and "full_name" both
        // become "fullname", and "Date d'adhésion" becomes "datedadhesion". A header made of
        // punctuation alone gives an empty key.
        if (c.isLetterOrNumber())
            key += c;
    }
    return key;
}

// The header words that point to one field. Both lists hold headerKey forms once fieldWords has
// built them.
struct FieldWords {
    ImportField field;
    QStringList exact;    // whole headers
    QStringList contains; // parts of headers, tried after every exact match
};

// Built once, on first use. The order of the entries matters: guessMapping goes through them in
// turn, and a column claimed by an earlier field is closed to later ones.
const QList<FieldWords>& fieldWords() {
    static const QList<FieldWords> words = [] {
        QList<FieldWords> list = {
            {ImportField::Name,
             {"الاسم", "الاسم الكامل", "اسم المنخرط", "الاسم والنسب", "الاسم و النسب", "المنخرط", "nom",
              "nom complet", "nom et prenom", "prenom et nom", "name", "full name", "full_name", "member"},
             {"اسم", "nom", "name"}},
            {ImportField::Phone,
             {"الهاتف", "رقم الهاتف", "الجوال", "telephone", "tel", "gsm", "portable", "phone",
              "phone number", "mobile"},
             {"هاتف", "جوال", "tel", "phone", "gsm", "mobile"}},
            {ImportField::Address, {"العنوان", "adresse", "address"}, {"عنوان", "adress"}},
            {ImportField::JoinDate,
             {"تاريخ الانخراط", "تاريخ الانضمام", "تاريخ التسجيل", "date d'adhesion", "date d'inscription",
              "date", "join date", "join_date", "joined", "member since"},
             {"تاريخ", "date"}},
            {ImportField::OpeningBalance,
             {"الرصيد", "الرصيد الافتتاحي", "رصيد", "solde", "solde initial", "solde d'ouverture", "balance",
              "opening balance"},
             {"رصيد", "solde", "balance"}},
        };
        // The words go through the same folding as the headers. Without it, entries such as
        // "full_name" or "nom complet" would never equal a key, which holds no space or
        // underscore.
        for (auto& f : list) {
            for (auto& w : f.exact)
                w = headerKey(w);
            for (auto& w : f.contains)
                w = headerKey(w);
        }
        return list;
    }();
    return words;
}

// Arabic-Indic and Eastern Arabic-Indic digits as ASCII, Arabic separators as
// their Latin forms, spaces removed.
QString plainDigits(const QString& text) {
    // parseDate and parseAmount both work on this form. Dropping the spaces, no-break ones
    // included, joins numbers grouped by spaces: "1 234,50" becomes "1234,50". Letters and other
    // signs pass through, for the callers to refuse.
    QString out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u >= 0x0660 && u <= 0x0669)
            out += QChar('0' + (u - 0x0660));
        else if (u >= 0x06F0 && u <= 0x06F9)
            out += QChar('0' + (u - 0x06F0));
        else if (u == 0x066B)
            out += QLatin1Char('.');
        else if (u == 0x066C)
            out += QLatin1Char(',');
        else if (!c.isSpace())
            out += c;
    }
    return out;
}

// Spreadsheet serial day numbers count from 1899-12-30 (the 1900 leap-year slip included).
std::optional<QDate> fromSerial(double serial) {
    // NaN and infinity are refused before the cast to qint64, which is undefined for them.
    if (!std::isfinite(serial) || serial < 1 || serial >= 2958466)
        return std::nullopt;
    // The fraction of a serial is the time of day and is dropped: 45000.75 gives day 45000,
    // 2023-03-15.
    return QDate(1899, 12, 30).addDays(qint64(std::floor(serial)));
}

// The key for comparing names. Accents and inner spaces count, so "Ali  Omar" with two spaces is a
// different name from "Ali Omar". checkStillNew and countImported repeat this folding; change them
// together.
QString nameKey(const QString& name) {
    return name.trimmed().toLower();
}

// Blank text becomes nullopt, which textOrNull later writes as a JSON null instead of an empty
// string.
std::optional<QString> optionalText(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

} // namespace

// The first row is taken as headers whatever it holds. An empty table leaves m_headers empty,
// which fromFile turns into an error.
MemberImport::MemberImport(ImportTable table) : m_sheetName(table.sheetName) {
    if (table.rows.isEmpty())
        return;
    for (const ImportCell& cell : table.rows.first().cells)
        m_headers << cell.text.trimmed();
    m_rows = table.rows.mid(1);
}

// Raises DataError when no header cell was read. A file with headers and no other row is accepted
// and simply yields no verdicts.
MemberImport MemberImport::fromFile(const QString& path) {
    MemberImport import(TableReader::readFile(path));
    if (import.m_headers.isEmpty())
        throw DataError(QStringLiteral("الملف فارغ"), QStringLiteral("No rows in %1").arg(path));
    return import;
}

// Rows can be wider than the header row, so the widest one decides.
int MemberImport::columnCount() const {
    qsizetype columns = m_headers.size();
    for (const ImportRow& row : m_rows)
        columns = std::max(columns, row.cells.size());
    return int(columns);
}

// Returns one entry per header, and gives a field to at most one column, the leftmost that
// matches. Columns that match nothing stay Ignore.
QList<ImportField> MemberImport::guessMapping(const QStringList& headers) {
    QList<ImportField> mapping(headers.size(), ImportField::Ignore);
    QList<QString> keys;
    for (const QString& h : headers)
        keys << headerKey(h);
    // Does nothing when the field already has a column, and passes over columns claimed by another
    // field, so the second pass can only fill gaps left by the first.
    auto assign = [&](ImportField field, auto matches) {
        if (mapping.contains(field))
            return;
        for (qsizetype c = 0; c < keys.size(); ++c) {
            if (mapping[c] == ImportField::Ignore && !keys[c].isEmpty() && matches(keys[c])) {
                mapping[c] = field;
                return;
            }
        }
    };
    // Exact matches for all fields come before any partial match. With the headers "Prénom" and
    // "Nom", this pass gives Name to the second column; a partial search would have stopped at the
    // first, since "prenom" contains "nom".
    for (const FieldWords& f : fieldWords())
        assign(f.field, [&](const QString& key) { return f.exact.contains(key); });
    for (const FieldWords& f : fieldWords())
        assign(f.field, [&](const QString& key) {
            return std::any_of(f.contains.begin(), f.contains.end(),
                               [&](const QString& w) { return key.contains(w); });
        });
    return mapping;
}

QString MemberImport::fieldTitle(ImportField field) {
    switch (field) {
    case ImportField::Ignore:
        return QStringLiteral("تجاهل");
    case ImportField::Name:
        return QStringLiteral("الاسم الكامل");
    case ImportField::Phone:
        return QStringLiteral("الهاتف");
    case ImportField::Address:
        return QStringLiteral("العنوان");
    case ImportField::JoinDate:
        return QStringLiteral("تاريخ الانخراط");
    case ImportField::OpeningBalance:
        return QStringLiteral("الرصيد الافتتاحي");
    }
    return {};
}

// Tries the typed forms of a cell before its text: a date cell holds ISO text, a numeric cell a
// serial day number. Returns nullopt for whatever cannot be read as a real date; blank cells are
// dealt with by judge.
std::optional<QDate> MemberImport::parseDate(const ImportCell& cell) {
    if (cell.isDate) {
        const QDate date = QDate::fromString(cell.text, Qt::ISODate);
        return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
    }
    if (cell.number)
        return fromSerial(*cell.number);
    const QString text = plainDigits(cell.text);
    static const QRegularExpression isoWithTime(QStringLiteral("^(\\d{4}-\\d{2}-\\d{2})[T ]"));
    if (const auto m = isoWithTime.match(text); m.hasMatch())
        return parseDate(ImportCell{m.captured(1), std::nullopt, false});
    // A serial that arrived as text. Exactly five digits are required before the point, so a lone
    // year such as "2024" is not taken for a day number.
    static const QRegularExpression serial(QStringLiteral("^\\d{5}(\\.\\d+)?$"));
    if (serial.match(text).hasMatch())
        return fromSerial(text.toDouble());
    static const QRegularExpression yearFirst(QStringLiteral("^(\\d{4})[-/.](\\d{1,2})[-/.](\\d{1,2})$"));
    // With the year last, the day comes first: "05/03/2024" is 5 March. "03/25/2024" would need a
    // month 25 and is refused, not swapped. Years need four digits in both patterns.
    static const QRegularExpression dayFirst(QStringLiteral("^(\\d{1,2})[-/.](\\d{1,2})[-/.](\\d{4})$"));
    QDate date;
    if (const auto m = yearFirst.match(text); m.hasMatch())
        date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    else if (const auto d = dayFirst.match(text); d.hasMatch())
        date = QDate(d.captured(3).toInt(), d.captured(2).toInt(), d.captured(1).toInt());
    // QDate is invalid for days that do not exist, so 31/02/2024 ends as nullopt here.
    return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
}

// Gives nullopt for text that is not clearly an amount, and keeps the sign: refusing negative
// balances is left to judge. Text is turned into cents with integers only, with no floating-point
// rounding.
std::optional<Money> MemberImport::parseAmount(const ImportCell& cell) {
    if (cell.number) {
        if (!std::isfinite(*cell.number) || std::fabs(*cell.number) > 1e12)
            return std::nullopt;
        return Money::fromDouble(*cell.number);
    }
    QString text = plainDigits(cell.text);
    // A blank amount is zero, not an error. Rows without a balance column rely on this, as judge
    // then passes an empty cell.
    if (text.isEmpty())
        return Money();
    // Currency words are not stripped: "150 DH" arrives as "150DH" and is refused.
    static const QRegularExpression shape(QStringLiteral("^[+-]?[0-9.,]+$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    // The sign is set aside so that the size and grouping tests below see digits and separators
    // only; it returns when the cents are built.
    const bool negative = text.startsWith(QLatin1Char('-'));
    if (negative || text.startsWith(QLatin1Char('+')))
        text.remove(0, 1);
    const qsizetype lastDot = text.lastIndexOf(QLatin1Char('.'));
    const qsizetype lastComma = text.lastIndexOf(QLatin1Char(','));
    QString whole = text;
    QString fraction;
    static const QRegularExpression grouped(QStringLiteral("^\\d{1,3}([.,]\\d{3})+$"));
    const bool onlyOneKind = lastDot < 0 || lastComma < 0;
    const int separators = int(text.count(QLatin1Char('.')) + text.count(QLatin1Char(',')));
    // A lone comma followed by three characters groups thousands: in "1,234" the size 5 less the
    // position 1 is 4, giving 1234. A lone dot is always read as a decimal mark, so "1.500" goes
    // to the next branch and gives 1.50. Two or more separators of one kind can only be grouping.
    if (onlyOneKind &&
        (separators > 1 ||
         (separators == 1 && text.size() - std::max(lastDot, lastComma) == 4 && lastComma >= 0))) {
        // 1.234.567 or 1,234: thousands only.
        if (!grouped.match(text).hasMatch())
            return std::nullopt;
        whole.remove(QLatin1Char('.')).remove(QLatin1Char(','));
    } else if (separators > 0) {
        // The last separator marks the decimals; the other kind groups thousands.
        const qsizetype decimal = std::max(lastDot, lastComma);
        // In "1.234,50" the comma comes last, so the dot must be the grouping mark: whole is
        // "1.234", fraction "50", and the result 123450 cents.
        const QChar grouping = text[decimal] == QLatin1Char('.') ? QLatin1Char(',') : QLatin1Char('.');
        whole = text.left(decimal);
        fraction = text.mid(decimal + 1);
        // A decimal mark may occur once: "1.2,3.4" is refused here. The next test refuses uneven
        // groups, as in "12,34.50".
        if (whole.contains(text[decimal]))
            return std::nullopt;
        if (whole.contains(grouping) && !grouped.match(whole).hasMatch())
            return std::nullopt;
        whole.remove(grouping);
        // Extra zeros carry no value, so "12.5000" is read as 12.50. "12.345" keeps three decimals
        // and is refused instead of rounded, and "12." is refused for its empty fraction.
        while (fraction.size() > 2 && fraction.endsWith(QLatin1Char('0')))
            fraction.chop(1);
        if (fraction.isEmpty() || fraction.size() > 2)
            return std::nullopt;
    }
    // ".50" is refused for lack of a whole part. Twelve digits at most keep the multiplication by
    // 100 well within qint64.
    if (whole.isEmpty() || whole.size() > 12)
        return std::nullopt;
    // Padding on the right makes "5" into "50", so "12,5" gives 1250 cents, and an absent fraction
    // counts as "00".
    const qint64 cents = whole.toLongLong() * 100 + fraction.leftJustified(2, QLatin1Char('0')).toLongLong();
    return Money::fromCents(negative ? -cents : cents);
}

// Gives one verdict per data row, in file order, refused rows included. It works only from its
// arguments and the rows read, so the same input gives the same verdicts.
QList<MemberImportRow> MemberImport::judge(const QList<ImportField>& mapping,
                                           const QStringList& existingNames, const QDate& today) const {
    QSet<QString> registered;
    for (const QString& name : existingNames)
        registered.insert(nameKey(name));
    QHash<QString, int> seenAt; // name -> line of its first row in the file
    QList<MemberImportRow> verdicts;
    for (const ImportRow& row : m_rows) {
        MemberImportRow v;
        v.line = row.line;
        ImportCell dateCell, amountCell;
        // Both limits are needed, as a row can be shorter or longer than the mapping. If two
        // columns are mapped to the same field, the later one wins.
        for (qsizetype c = 0; c < row.cells.size() && c < mapping.size(); ++c) {
            const ImportCell& cell = row.cells[c];
            switch (mapping[c]) {
            case ImportField::Name:
                v.fullName = cell.text.trimmed();
                break;
            case ImportField::Phone:
                v.phone = optionalText(cell.text);
                break;
            case ImportField::Address:
                v.address = optionalText(cell.text);
                break;
            case ImportField::JoinDate:
                dateCell = cell;
                break;
            case ImportField::OpeningBalance:
                amountCell = cell;
                break;
            case ImportField::Ignore:
                break;
            }
        }
        const QString key = nameKey(v.fullName);
        // Only a blank date falls back to today; one that is present but unreadable refuses the
        // row.
        const auto date = dateCell.isBlank() ? std::optional<QDate>(today) : parseDate(dateCell);
        const auto balance = parseAmount(amountCell);
        // The first failing test gives the reason, so a row with a taken name and a bad date
        // reports the name. A negative balance shares the message for unreadable amounts.
        if (key.isEmpty())
            v.reason = QStringLiteral("الاسم فارغ");
        else if (registered.contains(key))
            v.reason = QStringLiteral("الاسم موجود مسبقاً في السجل");
        else if (seenAt.contains(key))
            v.reason = QStringLiteral("الاسم مكرر في الملف (السطر %1)").arg(seenAt.value(key));
        else if (!date)
            v.reason = QStringLiteral("تاريخ غير مقروء: %1").arg(dateCell.text.trimmed());
        else if (!balance || balance->isNegative())
            v.reason = QStringLiteral("مبلغ غير مقروء: %1").arg(amountCell.text.trimmed());
        if (!key.isEmpty() && !seenAt.contains(key))
            seenAt.insert(key, row.line);
        // In a refused row the date may be invalid and the balance zero merely because they could
        // not be read; only accepted rows may be written.
        v.joinDate = date.value_or(QDate());
        v.balance = balance.value_or(Money());
        v.accepted = v.reason.isEmpty();
        verdicts.append(v);
    }
    return verdicts;
}

// --- Writing ---------------------------------------------------------------------------

namespace {

QJsonValue textOrNull(const std::optional<QString>& s) {
    return s ? QJsonValue(*s) : QJsonValue(QJsonValue::Null);
}

// No ids: the database numbers each row where it writes it.
QJsonObject memberRow(const MemberImportRow& row, const QString& now) {
    // The steps after this read full_name and balance back out of the object by key, so renaming a
    // column here means changing the matching constants as well.
    return QJsonObject{
        {QStringLiteral("full_name"), row.fullName},
        {QStringLiteral("phone"), textOrNull(row.phone)},
        {QStringLiteral("address"), textOrNull(row.address)},
        {QStringLiteral("join_date"), Format::isoDate(row.joinDate)},
        {QStringLiteral("balance"), row.balance.toJson()},
        {QStringLiteral("created_at"), now},
    };
}

// One log entry stands for the whole import. A total of zero is stored as null. The file name is
// filled in by the last arg call, so a "%1" inside it is left as it is.
QJsonObject activityRow(int count, Money total, const QString& sourceName,
                        const std::optional<QString>& userId, const std::optional<QString>& userName) {
    return QJsonObject{
        {QStringLiteral("action_type"), QStringLiteral("member_add")},
        {QStringLiteral("description"),
         QStringLiteral("استيراد %1 منخرط من الملف: %2").arg(count).arg(sourceName)},
        {QStringLiteral("amount"), total.isPositive() ? total.toJson() : QJsonValue()},
        {QStringLiteral("user_id"), textOrNull(userId)},
        {QStringLiteral("user_name"), textOrNull(userName)},
        {QStringLiteral("created_at"), Format::nowLocalTimestamp()},
    };
}

// Raises when a name entered the register after the verdicts were given.
void checkStillNew(const QList<QJsonObject>& members, const QStringList& names) {
    // Runs before the first write, so raising here leaves the register as it was. The members'
    // names were already trimmed by judge and need only lower case.
    QSet<QString> registered;
    for (const QString& name : names)
        registered.insert(name.trimmed().toLower());
    for (const QJsonObject& m : members)
        if (registered.contains(m.value(kFullName).toString().toLower()))
            throw DataError(kChanged, QStringLiteral("A member named %1 was added since the verdicts")
                                          .arg(m.value(kFullName).toString()));
}

// The reverse of textOrNull: null or a missing key gives nullopt. It recovers the user's id and
// name from the activity entry for the opening movements.
std::optional<QString> optionalText(const QJsonValue& value) {
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The pointers are borrowed: what they point to must outlive the run. The captures live in the
// returned function, not in the coroutine it starts, so that function must also stay alive until
// the task ends. importAccepted keeps all of these as locals across its co_await.
std::function<QCoro::Task<void>()> insertSteps(Backend* client, const QList<QJsonObject>* members,
                                               const QJsonObject* activity, QStringList* written) {
    return [client, members, activity, written]() -> QCoro::Task<void> {
        for (const QJsonObject& m : *members) {
            // The new id is noted before the opening movement is recorded. If that recording
            // fails, removeSteps still knows about this member.
            const QJsonObject stored = co_await client->from(kMembers).insertReturning(m);
            *written << stored.value(kId).toString();
            // A hosted project writes the opening movement itself, as it does for any new member.
            const Money balance = Money::fromJson(m.value(kBalance)).value_or(Money());
            if (!balance.isZero() && !client->hasServerFunctions())
                co_await BalanceMovementService::record(
                    *client, BalanceMovementService::movement(stored.value(kId).toString(), balance,
                                                              MovementKind::opening,
                                                              optionalText(activity->value(kUserId)),
                                                              optionalText(activity->value(kUserName))));
        }
        // Comes last, so a failure among the members leaves no log entry claiming they were
        // imported.
        co_await client->from(kActivityLogs).insert(*activity);
    };
}

// The hosted backend has no transaction: the rows already written are removed.
std::function<QCoro::Task<void>()> removeSteps(Backend* client, const QStringList* written) {
    // The list is still empty when this function is made; it is read through the pointer when the
    // undo runs, and then holds the ids written up to the failure.
    return [client, written]() -> QCoro::Task<void> {
        for (const QString& id : *written)
            co_await client->from(kMembers).eq(kId, id).remove();
    };
}

} // namespace

MemberImportService::MemberImportService(Backend& client) : m_client(&client) {}

// Asks the backend afresh on each call. The checks before and after a write depend on that, so the
// result must not be cached.
QCoro::Task<QStringList> MemberImportService::existingNames() {
    const QList<QJsonObject> rows = co_await m_client->from(kMembers).select(kFullName).rows();
    QStringList names;
    names.reserve(rows.size());
    for (const QJsonObject& row : rows)
        names << row.value(kFullName).toString();
    co_return names;
}

// `import` is held by reference across a suspension: the caller must keep it alive until the task
// ends. The mapping is a copy.
QCoro::Task<QList<MemberImportRow>> MemberImportService::verdicts(const MemberImport& import,
                                                                  QList<ImportField> mapping) {
    const QStringList names = co_await existingNames();
    co_return import.judge(mapping, names, Clock::today());
}

// Returns the number of members written. The arguments are taken by value because the coroutine
// suspends and the caller's own objects may be gone when it resumes.
QCoro::Task<int> MemberImportService::importAccepted(QList<MemberImportRow> rows, QString sourceName,
                                                     std::optional<QString> userId,
                                                     std::optional<QString> userName) {
    QList<QJsonObject> members;
    Money total;
    const QString now = Format::nowLocalTimestamp();
    for (const MemberImportRow& row : rows) {
        if (!row.accepted)
            continue;
        members << memberRow(row, now);
        total += row.balance;
    }
    // With nothing accepted, no request is made and no log entry is written. importOnServer also
    // relies on a list that is not empty.
    if (members.isEmpty())
        co_return 0;

    const QStringList names = co_await existingNames();
    checkStillNew(members, names);

    // The user and the total are not passed on this route: the call carries only the members and
    // the file name.
    if (m_client->hasServerFunctions())
        co_return co_await importOnServer(members, sourceName);

    QStringList written;
    const QJsonObject activity = activityRow(int(members.size()), total, sourceName, userId, userName);
    std::function<QCoro::Task<void>()> steps = insertSteps(m_client, &members, &activity, &written);
    std::function<QCoro::Task<void>()> undo = removeSteps(m_client, &written);
    co_await m_client->atomically(steps, undo);
    co_return int(members.size());
}

// One call of import_members: every row or none. When the answer is lost, the
// register says which it was.
QCoro::Task<int> MemberImportService::importOnServer(QList<QJsonObject> members, QString sourceName) {
    QJsonArray rows;
    for (QJsonObject m : members) {
        m.remove(kId);
        m.remove(kCreatedAt);
        rows.append(m);
    }
    QJsonObject args;
    args.insert(QStringLiteral("p_members"), rows);
    args.insert(QStringLiteral("p_source"), sourceName);
    // C++ forbids co_await inside a catch handler, so the error is copied out and the register is
    // read after the try block. Each path that leaves the block without returning or throwing has
    // set it.
    std::optional<BackendError> failure;
    try {
        const QJsonValue answer = co_await m_client->rpc(QStringLiteral("import_members"), args);
        const QJsonValue imported = answer.toObject().value(QStringLiteral("imported"));
        // Success needs the exact count. Any other answer is treated like a lost one and settled
        // by looking in the register.
        if (imported.isDouble() && imported.toInt() == members.size())
            co_return int(members.size());
        failure = BackendError(QStringLiteral("unexpected answer of import_members"));
    } catch (const BackendError& e) {
        // 23505, the code for a unique violation, is held back from this quick refusal, because
        // the names in conflict may come from a first sending of this same list.
        if (isServerRefusal(e) && e.code() != QLatin1String("23505"))
            throw DataError(kNothingWritten, e.message());
        failure = e;
    }
    // A name already taken may be this very list: the network layer sends a
    // request again by itself when the connection drops before the answer.
    const int found = co_await countImported(members);
    // For 40 members, 40 found means the import went through. Otherwise a 23505 means the register
    // changed, 0 found means nothing was written, and 12 found, or -1, leaves the outcome unknown.
    if (found == members.size())
        co_return found;
    if (failure->code() == QLatin1String("23505"))
        throw DataError(kChanged, failure->message());
    if (found == 0)
        throw DataError(kNothingWritten, failure->message());
    throw DataError(kOutcomeUnknown, failure->message());
}

// How many of `members` stand in the register; -1 when it cannot be read.
QCoro::Task<int> MemberImportService::countImported(QList<QJsonObject> members) {
    // A failure to read is logged and returned as -1, so that the caller still reports the
    // import's own error. -1 equals neither zero nor a list size, so it cannot pass for "none" or
    // "all".
    QStringList names;
    try {
        names = co_await existingNames();
    } catch (const std::exception& e) {
        consoleLog(QStringLiteral("Cannot read the register after a failed import: ") + errorText(e));
        co_return -1;
    }
    QSet<QString> registered;
    for (const QString& name : names)
        registered.insert(name.trimmed().toLower());
    int found = 0;
    for (const QJsonObject& m : members)
        found += registered.contains(m.value(kFullName).toString().trimmed().toLower()) ? 1 : 0;
    co_return found;
}
