/*
 * Turns backend failures into an Arabic sentence for the user and an English description for the
 * console. Both userErrorText() overloads and arabicErrorMessage() go through mapped(), which
 * searches one shared rule table; only the former also log what the sentence hides.
 * technicalDetail() does not use the table and describes the error from its detail, status, code
 * and message.
 */
#include "backend/error_messages.h"

#include "backend/backend_error.h"
#include "utils/console_log.h"

#include <QList>
#include <QRegularExpression>

namespace {

const QString kGeneral = QStringLiteral("تعذر إتمام العملية، الرجاء المحاولة مرة أخرى");
const QString kUnreachable =
    QStringLiteral("تعذر الاتصال بالخادم. تحقق من الاتصال بالإنترنت ثم أعد المحاولة.");
const QString kDenied = QStringLiteral("ليست لديك صلاحية للقيام بهذه العملية");
const QString kSessionEnded = QStringLiteral("انتهت الجلسة، الرجاء تسجيل الدخول من جديد");
const QString kBusy = QStringLiteral("قاعدة البيانات مشغولة، الرجاء المحاولة بعد قليل");
const QString kServerDown = QStringLiteral("الخادم غير متاح حاليا، الرجاء المحاولة لاحقا");
const QString kInvalidData = QStringLiteral("البيانات المدخلة غير صالحة");

// Fragments are compared with a lower-cased message, so one containing a capital would never
// match. Codes are compared exactly, case included.
struct Rule {
    QStringList codes;     // exact backend codes
    QStringList fragments; // lower-case pieces of the message, for servers that give no code
    QString text;
};

// Order matters, since the first matching rule wins; the broad fragment "network" therefore stands
// in the last one. The table is built on the first call, after the shared strings it copies have
// been initialised at program start.
const QList<Rule>& rules() {
    static const QList<Rule> table = {
        {{QStringLiteral("invalid_credentials"), QStringLiteral("invalid_grant")},
         {QStringLiteral("invalid login credentials")},
         QStringLiteral("البريد الإلكتروني أو كلمة المرور غير صحيحة")},
        {{QStringLiteral("email_address_invalid")},
         {QStringLiteral("unable to validate email address"), QStringLiteral("email address is invalid")},
         QStringLiteral("البريد الإلكتروني غير صالح")},
        {{QStringLiteral("weak_password")},
         {QStringLiteral("password should be at least")},
         QStringLiteral("كلمة المرور يجب أن تتكون من 6 أحرف على الأقل")},
        {{QStringLiteral("user_already_exists"), QStringLiteral("email_exists")},
         {QStringLiteral("user already registered"), QStringLiteral("already been registered")},
         QStringLiteral("البريد الإلكتروني مستخدم بالفعل")},
        {{QStringLiteral("email_not_confirmed")},
         {QStringLiteral("email not confirmed")},
         QStringLiteral("البريد الإلكتروني غير مؤكد")},
        {{QStringLiteral("user_not_found"), QStringLiteral("P0002")},
         {QStringLiteral("user not found")},
         QStringLiteral("المستخدم غير موجود")},
        {{QStringLiteral("session_missing"), QStringLiteral("session_not_found"),
          QStringLiteral("refresh_token_not_found"), QStringLiteral("bad_jwt"), QStringLiteral("PGRST301"),
          QStringLiteral("PGRST303")},
         {QStringLiteral("auth session missing"), QStringLiteral("jwt expired"),
          QStringLiteral("invalid refresh token")},
         kSessionEnded},
        {{QStringLiteral("over_request_rate_limit"), QStringLiteral("over_email_send_rate_limit")},
         {QStringLiteral("rate limit")},
         QStringLiteral("محاولات كثيرة، الرجاء المحاولة بعد قليل")},
        {{QStringLiteral("23505"), QStringLiteral("409")},
         {QStringLiteral("duplicate key"), QStringLiteral("already exists")},
         QStringLiteral("هذا السجل موجود بالفعل")},
        {{QStringLiteral("23503")},
         {QStringLiteral("foreign key")},
         QStringLiteral("لا يمكن إتمام العملية لارتباط هذا السجل ببيانات أخرى")},
        {{QStringLiteral("23502"), QStringLiteral("23514"), QStringLiteral("22P02"), QStringLiteral("22003"),
          QStringLiteral("22007"), QStringLiteral("22008")},
         {QStringLiteral("violates not-null"), QStringLiteral("invalid input syntax")},
         kInvalidData},
        {{QStringLiteral("42501"), QStringLiteral("not_admin"), QStringLiteral("no_authorization")},
         {QStringLiteral("permission denied"), QStringLiteral("row-level security")},
         kDenied},
        {{QStringLiteral("PGRST116")},
         {QStringLiteral("json object requested")},
         QStringLiteral("السجل المطلوب غير موجود")},
        {{QStringLiteral("25006")},
         {QStringLiteral("readonly database"), QStringLiteral("is read-only")},
         QStringLiteral(
             "قاعدة البيانات للقراءة فقط (جعلها صاحبها غير قابلة للكتابة)، فلا يمكن حفظ أي تغيير")},
        {{QStringLiteral("database_damaged")},
         {QStringLiteral("malformed")},
         QStringLiteral("قاعدة البيانات تالفة، ولم يُغيَّر فيها شيء. استعد أحدث نسخة احتياطية سليمة")},
        {{QStringLiteral("55P03")},
         {QStringLiteral("database is busy"), QStringLiteral("database is locked")},
         kBusy},
        {{QStringLiteral("network")},
         {QStringLiteral("connection refused"), QStringLiteral("host not found"), QStringLiteral("timed out"),
          QStringLiteral("network")},
         kUnreachable},
    };
    return table;
}

// One Arabic letter is enough, so a sentence that quotes an English name or a code still counts.
bool isArabic(const QString& text) {
    for (const QChar c : text)
        if (c.script() == QChar::Script_Arabic && c.isLetter())
            return true;
    return false;
}

// An empty result means the status says nothing useful: 0 stands for no HTTP answer, and a 404,
// for example, is left to the caller's general text.
QString byStatus(int status) {
    if (status == 401 || status == 403)
        return kDenied;
    if (status == 0)
        return {};
    if (status >= 500)
        return kServerDown;
    return {};
}

// All rules are tried by code before any fragment is looked at, so a code in a late rule beats a
// fragment in an early one: code "42501" with the message "invalid input syntax" gives kDenied,
// not kInvalidData.
QString mapped(const QString& message, const QString& code, int status) {
    // A page with Arabic on it is still the server's, not ours.
    if (isArabic(message) && !looksLikeHtml(message))
        return message;
    for (const Rule& rule : rules())
        if (!code.isEmpty() && rule.codes.contains(code))
            return rule.text;
    const QString lower = message.toLower();
    for (const Rule& rule : rules())
        for (const QString& fragment : rule.fragments)
            if (lower.contains(fragment))
                return rule.text;
    // GoTrue's catch-all code: only when the message named nothing better.
    if (code == QLatin1String("validation_failed"))
        return kInvalidData;
    // The status is the last clue: an unrecognised message with status 503 gives kServerDown, with
    // 404 it gives kGeneral.
    const QString fromStatus = byStatus(status);
    return fromStatus.isEmpty() ? kGeneral : fromStatus;
}

QString logged(const QString& message, const QString& code, int status, const QString& detail = {}) {
    const QString text = mapped(message, code, status);
    // Nothing is logged when the user already sees the whole message and there is no detail.
    // Otherwise the console gets, for example, "Backend error [23505] (HTTP 409): duplicate key";
    // a detail takes the place of the message.
    if (text != message || !detail.isEmpty()) {
        QString line = QStringLiteral("Backend error");
        if (!code.isEmpty())
            line += QStringLiteral(" [%1]").arg(code);
        if (status > 0)
            line += QStringLiteral(" (HTTP %1)").arg(status);
        consoleLog(line + QStringLiteral(": ") + (detail.isEmpty() ? message : detail));
    }
    return text;
}

// One line of at most `limit` characters.
QString oneLine(QString text, int limit = 200) {
    // Line breaks and runs of spaces become single spaces before the length is measured.
    text = text.simplified();
    // The ellipsis counts towards the limit: 250 characters at limit 200 become 199 plus the
    // ellipsis.
    if (text.size() > limit)
        text = text.left(limit - 1) + QChar(0x2026);
    return text;
}

QString htmlTitle(const QString& page) {
    static const QRegularExpression title(QStringLiteral("<title[^>]*>([^<]*)</title>"),
                                          QRegularExpression::CaseInsensitiveOption);
    // Without a match the capture is empty, which serverText() takes as a page with no title.
    return title.match(page).captured(1).simplified();
}

// The server's text as it may be shown on a console: plain English kept,
// a web page reduced to its title, the program's own Arabic left out.
QString serverText(const QString& message) {
    // Tested before the Arabic check, so an Arabic web page is still reported as a page and not
    // dropped.
    if (looksLikeHtml(message)) {
        const QString title = htmlTitle(message);
        return title.isEmpty() ? QStringLiteral("an HTML page")
                               : QStringLiteral("an HTML page: ") + oneLine(title, 120);
    }
    if (isArabic(message))
        return {};
    return oneLine(message);
}

} // namespace

// Same sentence as userErrorText(), but nothing is written to the console and the detail is not
// consulted.
QString arabicErrorMessage(const BackendError& error) {
    return mapped(error.message(), error.code(), error.httpStatus());
}

// A page is recognised by a known tag at its very start, after optional space, or by a closing
// html tag anywhere. The word boundary keeps "<header>" from passing as "<head>".
bool looksLikeHtml(const QString& text) {
    static const QRegularExpression page(
        QStringLiteral(R"(^\s*<(!doctype\s+html|html|head|body|title|h1|center)\b)"),
        QRegularExpression::CaseInsensitiveOption);
    return page.match(text).hasMatch() || text.contains(QLatin1String("</html>"), Qt::CaseInsensitive);
}

bool isConnectionFailure(const std::exception& e) {
    auto* be = dynamic_cast<const BackendError*>(&e);
    if (!be)
        return false;
    // Any 5xx status counts as a connection failure as well, while a refusal such as 401 does not,
    // unless its code is one of the two named here.
    return be->code() == QLatin1String("network") || be->code() == QLatin1String("deadline") ||
           be->httpStatus() >= 500;
}

QString technicalDetail(const std::exception& e) {
    auto* be = dynamic_cast<const BackendError*>(&e);
    if (!be)
        return serverText(QString::fromUtf8(e.what()));
    // A detail replaces everything below, so status and code are not added to it.
    if (!be->detail().isEmpty())
        return oneLine(be->detail(), 300);
    QStringList parts;
    if (be->httpStatus() > 0)
        parts << QStringLiteral("HTTP %1").arg(be->httpStatus());
    // Some errors carry the status as their code; 409 with code "409" is then printed once. With
    // status 409, code "23505" and message "duplicate key" the result is "HTTP 409, code 23505,
    // duplicate key".
    if (!be->code().isEmpty() && be->code() != QString::number(be->httpStatus()))
        parts << QStringLiteral("code %1").arg(oneLine(be->code(), 60));
    const QString text = serverText(be->message());
    // The text is empty for the program's own Arabic messages, which leaves just status and code,
    // or nothing at all.
    if (!text.isEmpty() && text != be->code())
        parts << text;
    return parts.join(QStringLiteral(", "));
}

QString userErrorText(const std::exception& e) {
    if (auto* be = dynamic_cast<const BackendError*>(&e))
        return logged(be->message(), be->code(), be->httpStatus(), be->detail());
    // Other exceptions have no code or status, so only their text can select a rule.
    return logged(QString::fromUtf8(e.what()), {}, 0);
}

// A null pointer returns an empty string and logs nothing.
QString userErrorText(std::exception_ptr e) {
    try {
        if (e)
            std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return userErrorText(ex);
    } catch (...) {
        // No rule matches this text, so the user sees kGeneral while the console records "unknown
        // error".
        return logged(QStringLiteral("unknown error"), {}, 0);
    }
    return {};
}
