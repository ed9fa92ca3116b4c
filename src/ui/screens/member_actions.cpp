#include "screens/member_actions.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "kit/app_dialog.h"
#include "kit/custom_text_field.h"
#include "kit/kit.h"
#include "kit/member_picker.h"
#include "providers/auth_provider.h"
#include "providers/notifications_provider.h"
#include "screens/admin_notifications_screen.h"
#include "screens/balance_screen.h"
#include "screens/member_page_screen.h"
#include "screens/payment_screen.h"
#include "screens/reminder_actions.h"
#include "services/notification_service.h"
#include "services/reminder_service.h"
#include "services/supabase_service.h"
#include "shell/dialog_utils.h"
#include "shell/navigator.h"
#include "shell/oribel_app.h"
#include "utils/console_log.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace MemberActions {

namespace {

AuthProvider& auth() {
    return OribelApp::store<AuthProvider>();
}

// Makes the page and pushes it over the page holding `from`, when there is one.
template <class Page, class Make> Page* pushPage(QWidget* from, Make make) {
    if (!PageStack::of(from))
        return nullptr;
    Page* page = make();
    Navigator::push(from, page);
    return page;
}

QCoro::Task<void> send(QPointer<AppDialog> dialog, Member member) {
    if (!dialog)
        co_return;
    auto* title = dialog->findChild<CustomTextField*>(QStringLiteral("reminderTitle"));
    auto* message = dialog->findChild<CustomTextField*>(QStringLiteral("reminderMessage"));
    const bool titleOk = title->validate();
    const bool messageOk = message->validate();
    if (!titleOk || !messageOk)
        co_return;
    if (!NotificationService::isPushConfigured()) {
        DialogUtils::showErrorDialog(dialog,
                                     QStringLiteral("خدمة الإشعارات غير مهيأة: أضف معرف التطبيق ومفتاح "
                                                    "الخدمة في ملف الإعدادات. لم يُرسل التذكير."));
        co_return;
    }
    auto* button = dialog->findChild<QPushButton*>(QStringLiteral("sendReminderButton"));
    button->setEnabled(false);
    try {
        // The store outlives the dialog; the dialog may be gone when it answers.
        const bool sent = co_await OribelApp::store<NotificationsProvider>().sendNow(
            title->text().trimmed(), message->text().trimmed(), NotificationTargetGroup::single, member.id,
            member.fullName);
        if (!dialog)
            co_return;
        if (!sent) {
            button->setEnabled(true);
            DialogUtils::showErrorDialog(dialog, QStringLiteral("فشل إرسال التذكير"));
            co_return;
        }
        QPointer<QWidget> parent = dialog->parentWidget();
        dialog->accept();
        QString kept;
        try {
            co_await ReminderService(SupabaseService::client())
                .record(member.id, MemberReminder::Channel::Push);
        } catch (const std::exception& e) {
            consoleLog(QStringLiteral("Error keeping the push reminder: ") + errorText(e));
            kept = userErrorText(e);
        }
        if (!parent)
            co_return;
        if (kept.isEmpty())
            DialogUtils::showSuccessDialog(parent, QStringLiteral("تم إرسال التذكير إلى ") + member.fullName);
        else
            DialogUtils::showErrorDialog(
                parent,
                QStringLiteral("أرسل التذكير إلى %1، لكن تعذر تسجيله: %2").arg(member.fullName, kept));
    } catch (const std::exception& e) {
        if (!dialog)
            co_return;
        button->setEnabled(true);
        DialogUtils::showErrorDialog(dialog, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

} // namespace

bool canTopUp() {
    return auth().canAdd();
}

bool canRemind() {
    return auth().isAdmin();
}

QList<RowAction> rowActions() {
    QList<RowAction> list{
        {QString::fromLatin1(kOpen),
         QStringLiteral("person"),
         Kit::color(Kit::Tone::Primary),
         QStringLiteral("صفحة المنخرط"),
         {}},
        {QString::fromLatin1(kPay),
         QStringLiteral("payment"),
         Kit::color(Kit::Tone::Green),
         QStringLiteral("تسجيل دفعة"),
         {}},
    };
    if (canTopUp())
        list.append({QString::fromLatin1(kTopUp),
                     QStringLiteral("add_card"),
                     Kit::color(Kit::Tone::Lavender),
                     QStringLiteral("إضافة رصيد"),
                     {}});
    if (ReminderActions::canRemind())
        list.append({QString::fromLatin1(kWhatsApp),
                     QStringLiteral("chat"),
                     Kit::color(Kit::Tone::Green),
                     QStringLiteral("تذكير عبر واتساب"),
                     {}});
    if (canRemind())
        list.append({QString::fromLatin1(kRemind),
                     QStringLiteral("notifications_active"),
                     Kit::color(Kit::Tone::Orange),
                     QStringLiteral("إرسال تذكير"),
                     {}});
    return list;
}

MemberPageScreen* openPage(QWidget* from, const QString& memberId) {
    return pushPage<MemberPageScreen>(from, [&] { return new MemberPageScreen(memberId); });
}

PaymentScreen* recordPayment(QWidget* from, const Member& member) {
    auto* screen = pushPage<PaymentScreen>(from, [] { return new PaymentScreen; });
    if (screen)
        screen->memberPicker()->choose(member);
    return screen;
}

BalanceScreen* topUp(QWidget* from, const Member& member) {
    if (!canTopUp())
        return nullptr;
    auto* screen = pushPage<BalanceScreen>(from, [] { return new BalanceScreen; });
    if (screen)
        screen->_showAddBalanceDialog(member);
    return screen;
}

QString reminderTitle() {
    return AdminNotificationsScreen::templates().value(0).title;
}

QString reminderMessage(const QString& monthsOwed) {
    QString text = AdminNotificationsScreen::templates().value(0).message;
    if (!monthsOwed.isEmpty())
        text += QStringLiteral("\nالأشهر المستحقة: ") + monthsOwed;
    return text;
}

void sendReminder(QWidget* from, const Member& member, const QString& monthsOwed) {
    if (!canRemind())
        return;
    auto* dialog = new AppDialog(from);
    dialog->setObjectName(QStringLiteral("reminderDialog"));
    dialog->setHeader(QStringLiteral("تذكير ") + member.fullName, QStringLiteral("notifications_active"),
                      Kit::color(Kit::Tone::Orange));
    dialog->setCardWidth(520);
    auto* title = new CustomTextField(QStringLiteral("عنوان الإشعار"), QStringLiteral("أدخل العنوان"),
                                      QStringLiteral("title"), dialog);
    title->setObjectName(QStringLiteral("reminderTitle"));
    title->setText(reminderTitle());
    auto* message = new CustomTextField(QStringLiteral("نص الإشعار"), QStringLiteral("أدخل نص الإشعار"),
                                        QStringLiteral("message"), dialog, 4);
    message->setObjectName(QStringLiteral("reminderMessage"));
    message->setText(reminderMessage(monthsOwed));
    const auto required = [](const QString& text) {
        return text.trimmed().isEmpty() ? QStringLiteral("هذا الحقل مطلوب") : QString();
    };
    title->setValidator(required);
    message->setValidator(required);
    dialog->body()->addWidget(title);
    dialog->body()->addWidget(message);
    dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
    QPushButton* submit =
        dialog->addButton(QStringLiteral("إرسال"), AppDialog::ButtonKind::Primary, QDialog::Accepted, false);
    submit->setObjectName(QStringLiteral("sendReminderButton"));
    QPointer<AppDialog> guard(dialog);
    QObject::connect(submit, &QPushButton::clicked, dialog, [guard, member] { send(guard, member); });
    DialogUtils::showModal(dialog);
}

} // namespace MemberActions
