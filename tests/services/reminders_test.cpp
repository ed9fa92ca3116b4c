/*
 * Exercises payment reminders from the phone number and message text up to a full round over
 * several members. The first class checks pure functions: numbers and country codes are
 * normalised, a template is filled from a member's arrears, and the result is packed into a chat
 * link. The other two use a fixture database, where ReminderService stores reminders under the
 * signed-in user and ReminderRound walks through the members one at a time. In a round the chat
 * must be marked as opened before a reminder can be recorded, and the round moves on only when
 * that write succeeds or the member is skipped.
 */
#include "models/settings.h"
#include "services/arrears_service.h"
#include "services/reminder_round.h"
#include "services/reminder_service.h"
#include "services/reminders.h"
#include "support/async.h"
#include "support/local_fixture.h"

#include "backend/local/local_backend.h"
#include "support/test_money.h"
#include "support/test_registry.h"
#include "utils/bidi.h"

#include <QTest>
#include <QUrlQuery>

namespace {

// The total owed is summed from the months, so the amount in a message and the months it lists
// cannot disagree. The id is a fixed filler that withPhone() replaces where the member has to be
// told apart.
MemberArrears owing(const QString& name, QList<ArrearsMonth> months) {
    MemberArrears m;
    m.memberId = QStringLiteral("1700000000001");
    m.memberName = name;
    m.months = months;
    for (const auto& month : months)
        m.owed += month.owed;
    return m;
}

// A month with nothing paid: 0 paid and 120.50 still owed.
ArrearsMonth whole(int year, int month) {
    return {year, month, 0_dh, 120.5_dh};
}

// Two whole months are owed, May and June 2025, so the amount in a message about this member is 2
// x 120.50 = 241.00.
MemberArrears withPhone(const QString& id, const QString& name, const QString& phone) {
    MemberArrears m = owing(name, {whole(2025, 5), whole(2025, 6)});
    m.memberId = id;
    m.phone = phone;
    return m;
}

} // namespace

// QTest data columns travel through QVariant, so the type has to be declared to Qt's meta-type
// system before it can be used with addColumn and QFETCH. The declaration must stand outside the
// unnamed namespace.
Q_DECLARE_METATYPE(MemberArrears)

class RemindersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void internationalNumbers_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("expected"); // empty: refused
        // The phone text is decoded as UTF-8 because some rows hold Arabic-Indic digits, which
        // would be garbled if read as Latin-1.
        const auto row = [](const char* name, const char* phone, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(phone) << QString::fromUtf8(expected);
        };
        // A single leading zero is the national prefix: it is dropped and the country code put in
        // its place, so 0612345678 becomes 212 followed by 612345678.
        row("mobile 06", "0612345678", "212612345678");
        row("mobile 07", "0712345678", "212712345678");
        row("plus", "+212612345678", "212612345678");
        row("double zero", "00212612345678", "212612345678");
        // A number that already begins with the country code stays as it is; adding the code again
        // would give 212212612345678.
        row("already international", "212612345678", "212612345678");
        row("spaces and dashes", "06 12-34 56 78", "212612345678");
        row("dots and brackets", "(06).12.34.56.78", "212612345678");
        row("arabic-indic digits", "٠٦١٢٣٤٥٦٧٨", "212612345678");
        row("eastern arabic-indic", "۰۶۱۲۳۴۵۶۷۸", "212612345678");
        // A plus sign means the number brings its own country code, so the default 212 is not
        // applied.
        row("another country", "+33612345678", "33612345678");
        row("short", "0612", "");
        row("letters", "06-abc-45678", "");
        // Nine digits with neither a leading zero nor a country code are refused rather than
        // completed by guesswork.
        row("no trunk zero, no code", "612345678", "");
        row("empty", "", "");
        // This has sixteen digits, one more than the fifteen an international number may have.
        row("too long", "+2126123456789012", "");
    }
    void internationalNumbers() {
        QFETCH(QString, phone);
        QFETCH(QString, expected);
        // A refused number comes back as an empty optional. value_or turns it into an empty
        // string, which is how the data rows write a refusal.
        const auto number = Reminders::internationalPhone(phone, QStringLiteral("212"));
        QCOMPARE(number.value_or(QString()), expected);
    }

    // The Arabic message, with the characters that mean something in a link,
    // comes back whole from the link.
    void linkCarriesTheMessage() {
        // In a link a raw & would end the text value, a raw # would start the fragment and a raw %
        // would begin an escape, so each of them has to be encoded for the message to survive.
        const QString message =
            QStringLiteral("السلام عليكم أحمد،\nالمبلغ: 241.00 د.م. + 50% & ما تبقى = #12 ?");
        const QUrl url = Reminders::whatsAppLink(QStringLiteral("212612345678"), message);
        QCOMPARE(url.scheme(), QStringLiteral("https"));
        QCOMPARE(url.host(), QStringLiteral("wa.me"));
        QCOMPARE(url.path(), QStringLiteral("/212612345678"));
        QVERIFY(url.isValid());
        const QString encoded = url.toString(QUrl::FullyEncoded);
        QVERIFY2(!encoded.contains(QLatin1Char(' ')) && !encoded.contains(QLatin1Char('\n')),
                 qPrintable(encoded));
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), message);
        QCOMPARE(QUrlQuery(url).allQueryItemValues(QStringLiteral("text")).size(), 1);
    }

    // The accepted rows have one to three digits once a plus, a double zero or spaces are removed.
    // A single leading zero is refused, unlike in a phone number, where it stands for the national
    // prefix.
    void countryCodes_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected"); // empty: refused
        QTest::newRow("plain") << "212"
                               << "212";
        QTest::newRow("plus") << "+33"
                              << "33";
        QTest::newRow("double zero") << "00212"
                                     << "212";
        QTest::newRow("arabic-indic") << "٢١٢"
                                      << "212";
        QTest::newRow("spaces") << " 2 1 2 "
                                << "212";
        QTest::newRow("one digit") << "1"
                                   << "1";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("letters") << "ma"
                                 << "";
        QTest::newRow("too long") << "21212"
                                  << "";
        QTest::newRow("leading zero") << "0212"
                                      << "";
        QTest::newRow("only a plus") << "+"
                                     << "";
    }
    void countryCodes() {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        QCOMPARE(Reminders::countryCode(typed).value_or(QString()), expected);
    }

    // The settings' wording: the association's own, or the program's when left empty;
    // the country code decides the number and the link carries the filled text.
    void messageFromTheSettings() {
        AppSettings settings;
        settings.associationName = QStringLiteral("جمعية النور");
        settings.countryCode = QStringLiteral("33");
        settings.reminderTemplate = QStringLiteral("{الاسم}: {المبلغ} — {الجمعية}");
        // The number is written in national form, so the 33 from the settings has to appear in
        // front of it: 06 12 34 56 78 becomes 33612345678.
        const MemberArrears member =
            withPhone("m1", QStringLiteral("أحمد"), QStringLiteral("06 12 34 56 78"));
        const Reminders::Message own = Reminders::messageFor(member, Reminders::Wording::of(settings));
        QCOMPARE(own.text, QStringLiteral("أحمد: 241.00 — جمعية النور"));
        QCOMPARE(own.number.value_or(QString()), QStringLiteral("33612345678"));
        QCOMPARE(own.monthsOwed, 2);
        QCOMPARE(QUrlQuery(own.link()).queryItemValue(QStringLiteral("text"), QUrl::FullyDecoded), own.text);
        QCOMPARE(own.link().path(), QStringLiteral("/33612345678"));

        // A template of nothing but spaces and line breaks counts as empty. The wording is built
        // again from the settings after this change, and the text must equal the default template
        // filled for the same member.
        settings.reminderTemplate = QStringLiteral("  \n ");
        const Reminders::Message standard = Reminders::messageFor(member, Reminders::Wording::of(settings));
        QCOMPARE(standard.text,
                 Reminders::fill(Reminders::defaultTemplate(), member, settings.associationName));

        // Without a readable number the message has no link, and whyNoNumber() gives the reason to
        // show instead.
        const Reminders::Message unreadable =
            Reminders::messageFor(withPhone("m2", QStringLiteral("سعيد"), QStringLiteral("0612")),
                                  Reminders::Wording::of(settings));
        QVERIFY(!unreadable.number);
        QVERIFY(unreadable.link().isEmpty());
        // The rejected phone text is quoted with left-to-right marking, so its digits keep their
        // order inside an Arabic sentence. A member with no phone at all gets a different reason.
        QCOMPARE(unreadable.whyNoNumber(), QString("رقم الهاتف غير مقروء: ") + Bidi::leftToRight("0612"));
        QCOMPARE(Reminders::messageFor(withPhone("m3", QStringLiteral("علي"), {}),
                                       Reminders::Wording::of(settings))
                     .whyNoNumber(),
                 QStringLiteral("لا يوجد رقم هاتف"));
    }

    // A missing column, a blank one and a null one must all read as the defaults, since a stored
    // row can hold any of the three.
    void settingsColumnsReadAndWritten_data() {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("wording");
        QTest::addColumn<QString>("code");
        const QString standard = AppSettings::defaultReminderTemplate();
        QTest::newRow("missing") << QJsonObject{} << standard << "212";
        QTest::newRow("empty") << QJsonObject{{"reminder_template", ""}, {"country_code", " "}} << standard
                               << "212";
        QTest::newRow("null") << QJsonObject{{"reminder_template", QJsonValue()},
                                             {"country_code", QJsonValue()}}
                              << standard << "212";
        QTest::newRow("stored") << QJsonObject{{"reminder_template", "{الاسم}، شكراً"}, {"country_code", "33"}}
                                << "{الاسم}، شكراً"
                                << "33";
    }
    void settingsColumnsReadAndWritten() {
        QFETCH(QJsonObject, row);
        QFETCH(QString, wording);
        QFETCH(QString, code);
        const AppSettings read = AppSettings::fromJson(row);
        QCOMPARE(read.reminderTemplate, wording);
        QCOMPARE(read.countryCode, code);
        // Writing stores the wording and code in effect, not the blank that was read. Reading that
        // row again must give equal settings, so a load and save cycle changes nothing more.
        const QJsonObject written = read.toJson();
        QCOMPARE(written.value("reminder_template").toString(), wording);
        QCOMPARE(written.value("country_code").toString(), code);
        QCOMPARE(AppSettings::fromJson(written), read);
    }

    void templateFilled_data() {
        QTest::addColumn<MemberArrears>("member");
        QTest::addColumn<QString>("months");
        QTest::addColumn<QString>("amount");
        QTest::newRow("one month") << owing(QStringLiteral("أحمد العلوي"), {whole(2026, 12)})
                                   << QStringLiteral("12/2026") << QStringLiteral("120.50");
        // Three months in a row are shortened to a first and a last month, and the amount is 3 x
        // 120.50 = 361.50.
        QTest::newRow("a range") << owing(QStringLiteral("فاطمة"),
                                          {whole(2024, 6), whole(2024, 7), whole(2024, 8)})
                                 << QStringLiteral("من 06/2024 إلى 08/2024") << QStringLiteral("361.50");
        // A part-paid month is listed with what remains of it, so these two neighbouring months
        // are not joined into a range. The total is 60.50 + 120.50 = 181.00.
        QTest::newRow("part-paid") << owing(QStringLiteral("يوسف"),
                                            {{2026, 11, 60_dh, 60.5_dh}, whole(2026, 12)})
                                   << QStringLiteral("11/2026 (باقي 60.50)، 12/2026")
                                   << QStringLiteral("181.00");
        // The spaces around the name must not reach the message.
        QTest::newRow("latin name") << owing(QStringLiteral(" John Smith "), {whole(2026, 12)})
                                    << QStringLiteral("12/2026") << QStringLiteral("120.50");
    }
    void templateFilled() {
        QFETCH(MemberArrears, member);
        QFETCH(QString, months);
        QFETCH(QString, amount);
        const QString text =
            Reminders::fill(Reminders::defaultTemplate(), member, QStringLiteral("جمعية النور"));
        // Only the parts that depend on the member are checked, each with the words or punctuation
        // next to it, so a value filled into the wrong place is noticed.
        QVERIFY2(text.contains(member.memberName.trimmed() + QStringLiteral("،")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("عن: ") + months + QStringLiteral("،")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("المستحق ") + amount + QStringLiteral(" د.م.")),
                 qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("جمعية النور")));
        // A brace left in the text would mean that a placeholder was not filled.
        QVERIFY2(!text.contains(QLatin1Char('{')), qPrintable(text));
        // A template of the association's own, each placeholder used twice.
        const QString own = Reminders::fill(QStringLiteral("{الاسم} {الاسم}: {المبلغ}/{المبلغ}"), member, {});
        // Replacing only the first occurrence of a placeholder would fail here. The association
        // name is empty, which does not matter because this template does not use it.
        QCOMPARE(own, member.memberName.trimmed() + QLatin1Char(' ') + member.memberName.trimmed() +
                          QStringLiteral(": ") + amount + QLatin1Char('/') + amount);
    }
};

// The reminder history on the embedded database: who, when and how, newest first.
class ReminderHistoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keptPerMemberNewestFirst() {
        testsupport::LocalFixture fixture;
        fixture.insertRow(QStringLiteral("members"), {{"id", "m1"}, {"full_name", "أحمد"}});
        fixture.insertRow(QStringLiteral("members"), {{"id", "m2"}, {"full_name", "سعيد"}});
        // Recording needs a signed-in user who is allowed to write. The editor's name is also what
        // the history stores with each reminder.
        fixture.signInAs(QStringLiteral("editor"));
        ReminderService service(static_cast<Backend&>(fixture.backend()));
        testsupport::await(service.record(QStringLiteral("m1"), MemberReminder::Channel::Letter));
        // The clock moves between the two reminders to m1, so their times differ and newest first
        // has one clear answer.
        fixture.setNow(QDateTime(QDate(2025, 6, 16), QTime(9, 0)));
        testsupport::await(service.record(QStringLiteral("m1"), MemberReminder::Channel::WhatsApp));
        testsupport::await(service.record(QStringLiteral("m2"), MemberReminder::Channel::Push));

        // The result holds one entry for each member reminded. For m1 that must be the WhatsApp
        // reminder, not the earlier letter.
        const auto last = testsupport::await(service.fetchLastReminders());
        QCOMPARE(last.size(), 2);
        QCOMPARE(last.value(QStringLiteral("m1")).channel, MemberReminder::Channel::WhatsApp);
        QCOMPARE(last.value(QStringLiteral("m1")).createdAt.date(), QDate(2025, 6, 16));
        QCOMPARE(last.value(QStringLiteral("m1")).userName, QStringLiteral("Editor User"));
        const auto ofM1 = testsupport::await(service.fetchRemindersOf(QStringLiteral("m1")));
        QCOMPARE(ofM1.size(), 2);
        // With the newest first, the last entry is the oldest, here the letter.
        QCOMPARE(ofM1.last().channel, MemberReminder::Channel::Letter);

        // A whole round leaves a single line in the activity log. Finding exactly one row also
        // shows that the three single reminders above wrote none.
        testsupport::await(service.logRound(2, MemberReminder::Channel::WhatsApp));
        const auto logs = fixture.rows(QStringLiteral("activity_logs"));
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.first().value("description").toString(),
                 QStringLiteral("جولة تذكير: 2 منخرط عبر واتساب"));
    }
};

// The round: members without a readable number are set aside, a member is marked
// only after the chat was opened, and each mark is one WhatsApp reminder kept.
class ReminderRoundTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stepsMarksAndSkips() {
        // The fixture is made with faults armable because a later step makes one database write
        // fail on purpose.
        testsupport::LocalFixture fixture(testsupport::Faults::Armable);
        for (const char* id : {"m1", "m2", "m3", "m4", "m5"})
            fixture.insertRow(QStringLiteral("members"), {{"id", id}, {"full_name", id}});
        fixture.signInAs(QStringLiteral("editor"));
        // Two of the five cannot be reached: 12-34 is not a readable number and the fourth has no
        // phone. That leaves three steps.
        const QList<MemberArrears> members{
            withPhone("m1", "Amine", "0612345678"), withPhone("m2", "Badr", "12-34"),
            withPhone("m3", "Chama", "+33 6 12 34 56 78"), withPhone("m4", "Dounia", ""),
            withPhone("m5", "Ezzine", "0712345678")};
        AppSettings settings;
        ReminderRound round(members, Reminders::Wording::of(settings));
        QStringList steps, aside;
        for (const auto& m : round.steps())
            steps << m.memberName;
        for (const auto& m : round.unreadable())
            aside << m.memberName + ": " + m.whyNoNumber();
        // Both lists keep the order in which the members were given.
        QCOMPARE(steps, (QStringList{"Amine", "Chama", "Ezzine"}));
        QCOMPARE(aside, (QStringList{QString("Badr: رقم الهاتف غير مقروء: ") + Bidi::leftToRight("12-34"),
                                     "Dounia: لا يوجد رقم هاتف"}));

        ReminderService service(fixture.client());
        // Not opened yet: marking does nothing.
        testsupport::await(round.markReminded(service));
        QCOMPARE(round.position(), 0);
        QVERIFY(fixture.rows(QStringLiteral("member_reminders")).isEmpty());

        round.markOpened();
        // A successful mark stores the reminder, moves on to the next member and clears the opened
        // state, so each member needs a markOpened() of their own.
        testsupport::await(round.markReminded(service));
        QCOMPARE(round.current()->memberName, QStringLiteral("Chama"));
        QVERIFY(!round.isOpened());
        // Skipping does not require the chat to have been opened.
        round.skip();
        QCOMPARE(round.current()->number.value_or(QString()), QStringLiteral("212712345678"));
        round.markOpened();
        // The history cannot be written: the round stays on the member.
        fixture.failNext(QStringLiteral("member_reminders"), QueryKind::Insert, 1, "disk I/O error");
        QVERIFY(testsupport::awaitError(round.markReminded(service)));
        // The round moves on only after the reminder is stored. Moving first would lose the member
        // when the write fails, so the position and the count of 1 must be unchanged.
        QCOMPARE(round.current()->memberName, QStringLiteral("Ezzine"));
        QCOMPARE(round.reminded(), 1);
        round.skip();
        QVERIFY(round.isDone());
        // Chama and Ezzine were skipped and Amine was reminded, which accounts for all three
        // steps. The members set aside at the start are not counted as skipped.
        QCOMPARE(round.skipped(), 2);

        const auto rows = fixture.rows(QStringLiteral("member_reminders"));
        // Only Amine's reminder exists; the failed write left no row behind.
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first().value("member_id").toString(), QStringLiteral("m1"));
        QCOMPARE(rows.first().value("channel").toString(), QStringLiteral("whatsapp"));
    }

    // A viewer keeps no reminder on the embedded database either.
    void aViewerKeepsNone() {
        testsupport::LocalFixture fixture;
        // The member is inserted before the viewer signs in and does exist, so the errors below
        // cannot come from an unknown member.
        fixture.insertRow(QStringLiteral("members"), {{"id", "m1"}, {"full_name", "Amine"}});
        fixture.signInAs(QStringLiteral("viewer"));
        ReminderService service(static_cast<Backend&>(fixture.backend()));
        // Every channel is tried, because a refusal tied to one of them would let the others
        // through. The table is checked as well, since an error alone does not prove that nothing
        // was written.
        for (auto channel : {MemberReminder::Channel::WhatsApp, MemberReminder::Channel::Letter,
                             MemberReminder::Channel::Push})
            QVERIFY(testsupport::awaitError(service.record(QStringLiteral("m1"), channel)));
        QVERIFY(fixture.rows(QStringLiteral("member_reminders")).isEmpty());
    }
};

// The three classes are declared with Q_OBJECT in a .cpp file, so the generated .moc file has to
// be included after them.
ORIBEL_TEST(RemindersTest)
ORIBEL_TEST(ReminderRoundTest)
ORIBEL_TEST(ReminderHistoryTest)
#include "reminders_test.moc"
