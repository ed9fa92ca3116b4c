#include "services/arrears_service.h"
#include "services/reminder_service.h"
#include "services/reminders.h"
#include "support/async.h"
#include "support/local_fixture.h"

#include "backend/local/local_backend.h"
#include "support/test_money.h"
#include "support/test_registry.h"

#include <QTest>
#include <QUrlQuery>

namespace {

MemberArrears owing(const QString& name, QList<ArrearsMonth> months) {
    MemberArrears m;
    m.memberId = QStringLiteral("1700000000001");
    m.memberName = name;
    m.months = months;
    for (const auto& month : months)
        m.owed += month.owed;
    return m;
}

ArrearsMonth whole(int year, int month) {
    return {year, month, 0_dh, 120.5_dh};
}

} // namespace

Q_DECLARE_METATYPE(MemberArrears)

class RemindersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void internationalNumbers_data() {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("expected"); // empty: refused
        const auto row = [](const char* name, const char* phone, const char* expected) {
            QTest::newRow(name) << QString::fromUtf8(phone) << QString::fromUtf8(expected);
        };
        row("mobile 06", "0612345678", "212612345678");
        row("mobile 07", "0712345678", "212712345678");
        row("plus", "+212612345678", "212612345678");
        row("double zero", "00212612345678", "212612345678");
        row("already international", "212612345678", "212612345678");
        row("spaces and dashes", "06 12-34 56 78", "212612345678");
        row("dots and brackets", "(06).12.34.56.78", "212612345678");
        row("arabic-indic digits", "٠٦١٢٣٤٥٦٧٨", "212612345678");
        row("eastern arabic-indic", "۰۶۱۲۳۴۵۶۷۸", "212612345678");
        row("another country", "+33612345678", "33612345678");
        row("short", "0612", "");
        row("letters", "06-abc-45678", "");
        row("no trunk zero, no code", "612345678", "");
        row("empty", "", "");
        row("too long", "+2126123456789012", "");
    }
    void internationalNumbers() {
        QFETCH(QString, phone);
        QFETCH(QString, expected);
        const auto number = Reminders::internationalPhone(phone, QStringLiteral("212"));
        QCOMPARE(number.value_or(QString()), expected);
    }

    // The Arabic message, with the characters that mean something in a link,
    // comes back whole from the link.
    void linkCarriesTheMessage() {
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

    void templateFilled_data() {
        QTest::addColumn<MemberArrears>("member");
        QTest::addColumn<QString>("months");
        QTest::addColumn<QString>("amount");
        QTest::newRow("one month") << owing(QStringLiteral("أحمد العلوي"), {whole(2026, 12)})
                                   << QStringLiteral("12/2026") << QStringLiteral("120.50");
        QTest::newRow("a range") << owing(QStringLiteral("فاطمة"),
                                          {whole(2024, 6), whole(2024, 7), whole(2024, 8)})
                                 << QStringLiteral("من 06/2024 إلى 08/2024") << QStringLiteral("361.50");
        QTest::newRow("part-paid") << owing(QStringLiteral("يوسف"),
                                            {{2026, 11, 60_dh, 60.5_dh}, whole(2026, 12)})
                                   << QStringLiteral("11/2026 (باقي 60.50)، 12/2026")
                                   << QStringLiteral("181.00");
        QTest::newRow("latin name") << owing(QStringLiteral(" John Smith "), {whole(2026, 12)})
                                    << QStringLiteral("12/2026") << QStringLiteral("120.50");
    }
    void templateFilled() {
        QFETCH(MemberArrears, member);
        QFETCH(QString, months);
        QFETCH(QString, amount);
        const QString text =
            Reminders::fill(Reminders::defaultTemplate(), member, QStringLiteral("جمعية النور"));
        QVERIFY2(text.contains(member.memberName.trimmed() + QStringLiteral("،")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("عن: ") + months + QStringLiteral("،")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("المستحق ") + amount + QStringLiteral(" د.م.")),
                 qPrintable(text));
        QVERIFY(text.endsWith(QStringLiteral("جمعية النور")));
        QVERIFY2(!text.contains(QLatin1Char('{')), qPrintable(text));
        // A template of the association's own, each placeholder used twice.
        const QString own = Reminders::fill(QStringLiteral("{الاسم} {الاسم}: {المبلغ}/{المبلغ}"), member, {});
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
        fixture.signInAs(QStringLiteral("editor"));
        ReminderService service(static_cast<Backend&>(fixture.backend()));
        testsupport::await(service.record(QStringLiteral("m1"), MemberReminder::Channel::Letter));
        fixture.setNow(QDateTime(QDate(2025, 6, 16), QTime(9, 0)));
        testsupport::await(service.record(QStringLiteral("m1"), MemberReminder::Channel::WhatsApp));
        testsupport::await(service.record(QStringLiteral("m2"), MemberReminder::Channel::Push));

        const auto last = testsupport::await(service.fetchLastReminders());
        QCOMPARE(last.size(), 2);
        QCOMPARE(last.value(QStringLiteral("m1")).channel, MemberReminder::Channel::WhatsApp);
        QCOMPARE(last.value(QStringLiteral("m1")).createdAt.date(), QDate(2025, 6, 16));
        QCOMPARE(last.value(QStringLiteral("m1")).userName, QStringLiteral("Editor User"));
        const auto ofM1 = testsupport::await(service.fetchRemindersOf(QStringLiteral("m1")));
        QCOMPARE(ofM1.size(), 2);
        QCOMPARE(ofM1.last().channel, MemberReminder::Channel::Letter);

        testsupport::await(service.logRound(2, MemberReminder::Channel::WhatsApp));
        const auto logs = fixture.rows(QStringLiteral("activity_logs"));
        QCOMPARE(logs.size(), 1);
        QCOMPARE(logs.first().value("description").toString(),
                 QStringLiteral("جولة تذكير: 2 منخرط عبر واتساب"));
    }
};

ORIBEL_TEST(RemindersTest)
ORIBEL_TEST(ReminderHistoryTest)
#include "reminders_test.moc"
