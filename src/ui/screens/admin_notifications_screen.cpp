/*
 * Lets an administrator write, send, schedule and follow up push notifications in four tabs: the
 * form, the scheduled ones, the sent ones and those whose push got no answer. The form's choices
 * live in members, and updateControls() writes target, date and time to the widgets after a
 * change. The three lists are rebuilt whole from NotificationsProvider when it reports a change.
 * Sending, picking and deleting run as coroutines that wait for a dialog or the store, then check
 * that the screen still exists before they touch it.
 */
#include "screens/admin_notifications_screen.h"

#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_theme.h"
#include "kit/app_bar.h"
#include "kit/app_dialog.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/icon_tab_widget.h"
#include "kit/kit.h"
#include "kit/member_picker.h"
#include "kit/motion.h"
#include "kit/progress_ring.h"
#include "providers/members_provider.h"
#include "providers/notifications_provider.h"
#include "services/notification_service.h"
#include "shell/dialog_utils.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/app_style.h"
#include "utils/clock.h"
#include "utils/icons.h"

#include <QCalendarWidget>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

// This object is built along with the program's other static ones, before any QApplication exists.
// It therefore hands over a factory and not a screen, since Qt allows no widget that early.
static ScreenRegistrar registerNotifications("notifications", [] { return new AdminNotificationsScreen; });

namespace {

// There are two texts for a missing push configuration because the results differ: an immediate
// send is given up, while a scheduled one is saved and waits.
const QString kPushNotConfigured = QStringLiteral(
    "خدمة الإشعارات غير مهيأة: أضف معرف التطبيق ومفتاح الخدمة في ملف الإعدادات. لم يُرسل الإشعار.");
const QString kScheduledUnconfigured =
    QStringLiteral("تم حفظ الإشعار المجدول، لكن خدمة الإشعارات غير مهيأة: لن يُرسل حتى تضيف معرف التطبيق "
                   "ومفتاح الخدمة في ملف الإعدادات.");
const QString kMomentPassed = QStringLiteral("وقت الإرسال المختار قد مضى. الرجاء اختيار وقت لاحق");

QLabel* heading(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    Kit::setTextRole(label, Kit::TextRole::CardTitle);
    return label;
}

QPushButton* outlinedButton(const QString& text, const QString& icon, QWidget* parent) {
    auto* b = new QPushButton(oribel::Icons::icon(icon, AppTheme::primaryColor(), 20), text, parent);
    b->setMinimumHeight(46);
    b->setCursor(Qt::PointingHandCursor);
    Kit::setKind(b, QStringLiteral("outlined"));
    return b;
}

} // namespace

// The order of this list fixes both the place of each tile in the two-column grid and the object
// names, template_0 to template_3.
QList<AdminNotificationsScreen::Template> AdminNotificationsScreen::templates() {
    return {
        {QStringLiteral("تذكير بالدفع"),
         QStringLiteral("نذكركم بموعد دفع اشتراك الشهر الحالي. شكراً لتعاونكم."), QStringLiteral("payment"),
         Kit::Tone::Orange},
        {QStringLiteral("إشعار عام"), QStringLiteral("تحية طيبة من جمعية أوريبل. نتمنى لكم يوماً سعيداً."),
         QStringLiteral("campaign"), Kit::Tone::Blue},
        {QStringLiteral("تهنئة بالعيد"), QStringLiteral("كل عام وأنتم بخير بمناسبة العيد المبارك."),
         QStringLiteral("celebration"), Kit::Tone::Purple},
        {QStringLiteral("اجتماع قادم"), QStringLiteral("ندعوكم لحضور الاجتماع المقرر. الحضور مهم."),
         QStringLiteral("groups"), Kit::Tone::Teal},
    };
}

QString AdminNotificationsScreen::targetLabel(NotificationTargetGroup group) {
    switch (group) {
    case NotificationTargetGroup::single:
        return QStringLiteral("منخرط واحد");
    case NotificationTargetGroup::late:
        return QStringLiteral("المتأخرون فقط");
    // This case shares the final return with values outside the enum, so a label comes back for
    // any input. As there is no default, a compiler can warn when a group is added and not
    // handled.
    case NotificationTargetGroup::all:
        break;
    }
    return QStringLiteral("جميع المنخرطين");
}

// The order of the steps matters. The tab builders create m_picker, the buttons and the three list
// layouts, and rebuildLists() and updateControls() use these without null checks. All four tabs
// must therefore exist before the stores are connected and the first fill is made.
AdminNotificationsScreen::AdminNotificationsScreen(QWidget* parent) : QWidget(parent), m_self(this) {
    setObjectName(QStringLiteral("AdminNotificationsScreen"));
    QVBoxLayout* body = nullptr;
    Kit::pageFrame(this, QStringLiteral("إدارة الإشعارات"), &body);
    m_tabs = new IconTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabs"));
    m_tabs->setDocumentMode(true);
    m_tabs->tabBar()->setExpanding(true);
    Kit::setKind(m_tabs, QStringLiteral("tabs"));
    // The order of the tabs is relied on later: _scheduleLater() opens index 1 to show the
    // scheduled list.
    m_tabs->addTab(_buildSendTab(), oribel::Icons::icon(QStringLiteral("send"), AppTheme::primaryColor(), 20),
                   QStringLiteral("إرسال"));
    m_tabs->addTab(_buildScheduledTab(),
                   oribel::Icons::icon(QStringLiteral("schedule"), AppTheme::primaryColor(), 20),
                   QStringLiteral("المجدولة"));
    m_tabs->addTab(_buildHistoryTab(),
                   oribel::Icons::icon(QStringLiteral("history"), AppTheme::primaryColor(), 20),
                   QStringLiteral("السجل"));
    m_tabs->addTab(_buildUnknownTab(),
                   oribel::Icons::icon(QStringLiteral("help_outline"), AppTheme::primaryColor(), 20),
                   QStringLiteral("بلا رد"));
    body->addWidget(m_tabs, 1);

    // Puts the rebuild off to the next turn of the event loop and folds several reports into one.
    // If the store emits changed three times in a row, the first sets m_rebuildQueued and the
    // other two return at once. The delay also keeps the cards from being replaced while the code
    // that emitted the signal is still running.
    auto queue = [this] {
        if (m_rebuildQueued)
            return;
        m_rebuildQueued = true;
        // With the screen as context object, Qt drops the call if the screen is destroyed before
        // the timer fires.
        QTimer::singleShot(0, this, [this] {
            // Cleared before the work, so that a change reported during the rebuild queues another
            // one and is not lost.
            m_rebuildQueued = false;
            rebuildLists();
            updateControls();
        });
    };
    auto& store = OribelApp::store<NotificationsProvider>();
    auto& members = OribelApp::store<MembersProvider>();
    connect(&store, &NotificationsProvider::changed, this, queue);
    // The members may arrive or change after the screen is built, so the picker is given the list
    // again on each report. It also gets the current list once below, for members that were loaded
    // earlier.
    connect(&members, &MembersProvider::changed, this,
            [this] { m_picker->setMembers(OribelApp::store<MembersProvider>().allMembers()); });
    m_picker->setMembers(members.allMembers());
    // Shows what the stores hold already, before refresh() asks for new data; the tabs would
    // otherwise stay blank until the first report of a change.
    rebuildLists();
    updateControls();
    refresh();
}

AdminNotificationsScreen::~AdminNotificationsScreen() = default;

void AdminNotificationsScreen::refresh() {
    // Nothing is read back here: the new data reaches the lists through the store's changed signal
    // and the queued rebuild.
    OribelApp::store<NotificationsProvider>().loadNotifications();
}

// Builds the form card and, below it, the template tiles. scrollColumn() and sectionCard() hand
// their inner layout back through a pointer argument, so column and form can be used only after
// those calls.
QWidget* AdminNotificationsScreen::_buildSendTab() {
    auto* host = new QWidget;
    auto* hostLayout = new QVBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* column = nullptr;
    hostLayout->addWidget(Kit::scrollColumn(host, &column, 820));

    QVBoxLayout* form = nullptr;
    auto* card = Kit::sectionCard(QStringLiteral("إنشاء إشعار جديد"), QStringLiteral("notifications_active"),
                                  &form, host);
    m_title = new CustomTextField(QStringLiteral("عنوان الإشعار"), QStringLiteral("مثال: تذكير بالدفع"),
                                  QStringLiteral("title"), card);
    m_title->setObjectName(QStringLiteral("titleField"));
    // A validator answers with the error text to show, and an empty string stands for a valid
    // field.
    m_title->setValidator([](const QString& t) {
        return t.isEmpty() ? QStringLiteral("يرجى إدخال عنوان الإشعار") : QString();
    });
    m_message =
        new CustomTextField(QStringLiteral("محتوى الإشعار"), QStringLiteral("اكتب رسالة الإشعار هنا..."),
                            QStringLiteral("message"), card, 4);
    m_message->setObjectName(QStringLiteral("messageField"));
    m_message->setValidator([](const QString& t) {
        return t.isEmpty() ? QStringLiteral("يرجى إدخال محتوى الإشعار") : QString();
    });
    form->addWidget(m_title);
    form->addWidget(m_message);

    auto* targetsTitle = new QLabel(QStringLiteral("المستهدفون"), card);
    Kit::setTextRole(targetsTitle, Kit::TextRole::Label);
    form->addWidget(targetsTitle);
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    chips->addWidget(_buildTargetChip(NotificationTargetGroup::all, targetLabel(NotificationTargetGroup::all),
                                      QStringLiteral("groups")));
    chips->addWidget(_buildTargetChip(NotificationTargetGroup::single,
                                      targetLabel(NotificationTargetGroup::single),
                                      QStringLiteral("person")));
    chips->addWidget(_buildTargetChip(NotificationTargetGroup::late,
                                      targetLabel(NotificationTargetGroup::late), QStringLiteral("warning")));
    chips->addStretch(1);
    form->addLayout(chips);

    MemberPicker::Options pickerOptions;
    pickerOptions.label = QStringLiteral("اختر المنخرط");
    pickerOptions.typingKeepsChoice = true;
    pickerOptions.clearButton = false;
    m_picker = new MemberPicker(pickerOptions, card);
    // The screen hears only that a member was chosen, not that one was dropped. That is why
    // setSelectedTarget() and _clearForm() reset m_selectedMember and clear the picker side by
    // side: doing one without the other would leave the form showing something else than what is
    // sent.
    connect(m_picker, &MemberPicker::memberChosen, this, [this](const Member& m) { m_selectedMember = m; });
    form->addWidget(m_picker);

    auto* line = new QFrame(card);
    line->setFrameShape(QFrame::HLine);
    Kit::setKind(line, QStringLiteral("hairline"));
    form->addWidget(line);
    form->addWidget(heading(QStringLiteral("جدولة الإرسال (اختياري)"), card));
    auto* scheduleRow = new QHBoxLayout;
    scheduleRow->setSpacing(8);
    m_dateButton = outlinedButton(QStringLiteral("اختر التاريخ"), QStringLiteral("calendar_today"), card);
    m_dateButton->setObjectName(QStringLiteral("dateButton"));
    // The returned task may be dropped: a QCoro coroutine starts at once and runs to its end
    // without being awaited. The other click handlers here rely on the same thing.
    connect(m_dateButton, &QPushButton::clicked, this, [this] { _pickDate(); });
    m_timeButton = outlinedButton(QStringLiteral("اختر الوقت"), QStringLiteral("access_time"), card);
    m_timeButton->setObjectName(QStringLiteral("timeButton"));
    connect(m_timeButton, &QPushButton::clicked, this, [this] { _pickTime(); });
    m_clearSchedule =
        Kit::roundIconButton(QStringLiteral("clear"), Kit::Tone::Danger, QStringLiteral("إلغاء الجدولة"));
    m_clearSchedule->setObjectName(QStringLiteral("clearSchedule"));
    // Drops date and time together, because either one alone is enough to keep this button in
    // sight.
    connect(m_clearSchedule, &QToolButton::clicked, this, [this] {
        m_selectedDate.reset();
        m_selectedTime.reset();
        updateControls();
    });
    scheduleRow->addWidget(m_dateButton, 1);
    scheduleRow->addWidget(m_timeButton, 1);
    scheduleRow->addWidget(m_clearSchedule);
    form->addLayout(scheduleRow);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    m_sendNow = new CustomButton(QStringLiteral("إرسال الآن"), QStringLiteral("send"), card);
    m_sendNow->setObjectName(QStringLiteral("sendNowButton"));
    connect(m_sendNow, &QAbstractButton::clicked, this, [this] { _sendNow(); });
    m_schedule = new CustomButton(QStringLiteral("جدولة الإرسال"), QStringLiteral("schedule_send"), card);
    m_schedule->setObjectName(QStringLiteral("scheduleButton"));
    m_schedule->setBackground(AppTheme::accentColor());
    connect(m_schedule, &QAbstractButton::clicked, this, [this] { _scheduleLater(); });
    actions->addWidget(m_sendNow, 1);
    actions->addWidget(m_schedule, 1);
    form->addLayout(actions);
    column->addWidget(card);

    column->addWidget(heading(QStringLiteral("قوالب جاهزة"), host));
    column->addWidget(_buildTemplatesList());
    column->addStretch(1);
    return host;
}

// Makes one choice of the target row. The group and the icon name are stored as properties, so
// that updateControls() can find the selected chip and draw its icon again in the matching colour
// from m_chips alone.
QPushButton* AdminNotificationsScreen::_buildTargetChip(NotificationTargetGroup group, const QString& label,
                                                        const QString& icon) {
    auto* chip = new QPushButton(label);
    chip->setObjectName(QStringLiteral("chip_") + notificationTargetGroupName(group));
    chip->setProperty("group", int(group));
    chip->setProperty("iconName", icon);
    chip->setCheckable(true);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setMinimumHeight(38);
    Kit::setKind(chip, QStringLiteral("chip"));
    // Qt has already toggled the chip when clicked arrives, so a second click on the selected one
    // has just unchecked it. updateControls(), reached through setSelectedTarget(), checks it
    // again, and one chip stays selected.
    connect(chip, &QPushButton::clicked, this, [this, group] { setSelectedTarget(group); });
    m_chips << chip;
    return chip;
}

QWidget* AdminNotificationsScreen::_buildTemplatesList() {
    auto* host = new QWidget;
    auto* grid = new QGridLayout(host);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    const auto list = templates();
    for (int i = 0; i < list.size(); ++i) {
        const Template& t = list[i];
        auto* tile = new QPushButton(oribel::Icons::icon(t.icon, Kit::color(t.tone), 22), t.title, host);
        tile->setObjectName(QStringLiteral("template_%1").arg(i));
        tile->setCursor(Qt::PointingHandCursor);
        tile->setMinimumHeight(48);
        Kit::setKind(tile, QStringLiteral("tintButton"));
        Kit::setTone(tile, t.tone);
        // The template is captured by value, since the local list is gone by the time a tile is
        // clicked. Only title and message are filled in; the target and the schedule stay as they
        // were chosen.
        connect(tile, &QPushButton::clicked, this, [this, t] {
            m_title->setText(t.title);
            m_message->setText(t.message);
        });
        // Fills two columns row by row: tile 0 goes to row 0, column 0, tile 1 to row 0, column 1,
        // and tile 2 to row 1, column 0.
        grid->addWidget(tile, i / 2, i % 2);
    }
    return host;
}

// Makes only the empty page. Its layout is kept in a member because fillList() empties and refills
// it at each rebuild, while the page itself stays in the tab widget. The history and unknown tabs
// work the same way.
QWidget* AdminNotificationsScreen::_buildScheduledTab() {
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("scheduledTab"));
    m_scheduledLayout = new QVBoxLayout(host);
    m_scheduledLayout->setContentsMargins(0, 0, 0, 0);
    return host;
}

QWidget* AdminNotificationsScreen::_buildHistoryTab() {
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("historyTab"));
    m_historyLayout = new QVBoxLayout(host);
    m_historyLayout->setContentsMargins(0, 0, 0, 0);
    return host;
}

QWidget* AdminNotificationsScreen::_buildUnknownTab() {
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("unknownTab"));
    m_unknownLayout = new QVBoxLayout(host);
    m_unknownLayout->setContentsMargins(0, 0, 0, 0);
    return host;
}

void AdminNotificationsScreen::rebuildLists() {
    fillList(m_scheduledLayout, ListKind::scheduled);
    fillList(m_historyLayout, ListKind::history);
    fillList(m_unknownLayout, ListKind::unknown);
}

// Replaces the whole content of one tab with a ring while the store is loading, a hint when the
// list is empty, or else a scrolling column of cards. Everything is built anew, so no pointer to a
// card may be kept across a rebuild.
void AdminNotificationsScreen::fillList(QVBoxLayout* layout, ListKind kind) {
    const bool scheduled = kind == ListKind::scheduled;
    // takeAt() hands over the layout item but does not dispose of the widget in it, so both are
    // dealt with here. The loop ends when the layout is empty and takeAt() returns null.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the tree at once, deleted once the current event is done.
            w->hide();
            // Without a parent the old widget is no longer found by a search through the page,
            // although it lives a little longer. The delayed deletion matters when the rebuild is
            // started from a handler of a button on the card itself.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
    auto& store = OribelApp::store<NotificationsProvider>();
    QWidget* host = layout->parentWidget();
    if (store.isLoading()) {
        auto* ring = new ProgressRing(40, 3, host);
        layout->addWidget(ring, 1, Qt::AlignCenter);
        return;
    }
    // Cards from the unknown list are built with scheduled false, so they get the three decision
    // buttons and no separate delete button.
    const QList<AppNotification> list = scheduled                   ? store.scheduledNotifications()
                                        : kind == ListKind::history ? store.sentNotifications()
                                                                    : store.unknownNotifications();
    if (list.isEmpty()) {
        QWidget* empty = Kit::emptyStateWithHint(scheduled                   ? QStringLiteral("schedule")
                                                 : kind == ListKind::history ? QStringLiteral("history")
                                                                             : QStringLiteral("help_outline"),
                                                 scheduled ? QStringLiteral("لا توجد إشعارات مجدولة")
                                                 : kind == ListKind::history
                                                     ? QStringLiteral("لا توجد إشعارات مرسلة")
                                                     : QStringLiteral("لا توجد إشعارات بانتظار قرار"));
        empty->setParent(host);
        layout->addWidget(empty, 1);
        return;
    }
    QVBoxLayout* column = nullptr;
    auto* scroll = Kit::scrollColumn(host, &column, 900);
    column->setSpacing(10);
    for (int i = 0; i < list.size(); ++i) {
        QWidget* card = _buildNotificationCard(list[i], scheduled);
        // The second argument grows by 50 per card, 0 for the first and 450 for the tenth, so the
        // cards come in from the top down.
        Motion::fadeIn(card, i * 50, 350, 0);
        column->addWidget(card);
    }
    // Takes up the spare height, so that a few cards stay together at the top and are not spread
    // over the page.
    column->addStretch(1);
    layout->addWidget(scroll, 1);
}

// Builds a card for any of the three lists. isScheduled decides which date is shown and whether
// there is a delete button, while the failure line and the decision buttons depend on the
// notification itself.
QWidget* AdminNotificationsScreen::_buildNotificationCard(const AppNotification& n, bool isScheduled) {
    auto* card = Kit::surface(Kit::Surface::ListCard, QStringLiteral("notificationCard_") + n.id);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(14);
    // The first match wins: a recorded failure comes before an unknown outcome, that before being
    // scheduled, and the check mark is for the rest. A notification in the scheduled list that has
    // failed thus shows the error icon and not the clock.
    row->addWidget(n.failedReason ? Kit::circleIcon(QStringLiteral("error_outline"), Kit::Tone::Error, 46)
                   : n.isOutcomeUnknown()
                       ? Kit::circleIcon(QStringLiteral("help_outline"), Kit::Tone::Warning, 46)
                   : isScheduled ? Kit::circleIcon(QStringLiteral("schedule"), Kit::Tone::Accent, 46)
                                 : Kit::circleIcon(QStringLiteral("check"), Kit::Tone::Success, 46),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* title = new QLabel(n.title, card);
    title->setObjectName(QStringLiteral("notificationTitle"));
    Kit::setTextRole(title, Kit::TextRole::CardTitle);
    texts->addWidget(title);
    auto* message = new QLabel(card);
    message->setObjectName(QStringLiteral("notificationMessage"));
    Kit::setTextRole(message, Kit::TextRole::Caption);
    Kit::setTone(message, Kit::Tone::Muted);
    message->setWordWrap(true);
    // At most two lines, cut with an ellipsis.
    const QFontMetrics fm(message->font());
    QString shown = n.message;
    // A wrapping QLabel does not shorten its text by itself, so the text is cut beforehand as if
    // it were one line of 1120 pixels, that is two lines of an assumed 560. A message 900 wide
    // passes unchanged; one 1500 wide is elided to fit 1120.
    const int budget = 2 * 560;
    if (fm.horizontalAdvance(shown) > budget)
        shown = fm.elidedText(shown, Qt::ElideRight, budget);
    message->setText(shown);
    // Caps the label at two lines whatever width the card really gets. With a line spacing of 18,
    // for example, the limit is 18 * 2 + 4 = 40 pixels.
    message->setMaximumHeight(fm.lineSpacing() * 2 + 4);
    texts->addWidget(message);
    if (n.failedReason) {
        // Never sent and never tried again: say so rather than look scheduled.
        auto* failed = new QLabel(QStringLiteral("تعذر الإرسال: ") + *n.failedReason, card);
        failed->setObjectName(QStringLiteral("notificationFailed"));
        Kit::setTextRole(failed, Kit::TextRole::SmallStrong);
        Kit::setTone(failed, Kit::Tone::DangerStrong);
        failed->setWordWrap(true);
        texts->addWidget(failed);
    }
    auto* meta = new QHBoxLayout;
    meta->setSpacing(6);
    meta->addWidget(Kit::iconLabel(QStringLiteral("people"), AppTheme::textSecondaryColor(), 16));
    auto* target = new QLabel(targetLabel(n.targetGroup), card);
    target->setObjectName(QStringLiteral("notificationTarget"));
    Kit::setTextRole(target, Kit::TextRole::Small);
    meta->addWidget(target);
    meta->addSpacing(12);
    meta->addWidget(Kit::iconLabel(QStringLiteral("access_time"), AppTheme::textSecondaryColor(), 16));
    // A scheduled card shows when it is to be sent and the others when they were created. A
    // scheduled one without a sendDate falls back to createdAt, so there is no dereference of an
    // empty value.
    const QDateTime when = (isScheduled && n.sendDate) ? *n.sendDate : n.createdAt;
    auto* date = new QLabel(when.toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm")), card);
    date->setObjectName(QStringLiteral("notificationDate"));
    Kit::setTextRole(date, Kit::TextRole::Small);
    meta->addWidget(date);
    meta->addStretch(1);
    texts->addLayout(meta);
    if (n.isOutcomeUnknown())
        addDecisionButtons(texts, card, n);
    row->addLayout(texts, 1);
    if (isScheduled) {
        auto* remove =
            Kit::roundIconButton(QStringLiteral("delete"), Kit::Tone::Danger, QStringLiteral("حذف"));
        remove->setObjectName(QStringLiteral("deleteNotification"));
        // The notification is captured by value, so the handler still has its own copy when the
        // store's list has been replaced since the card was drawn.
        connect(remove, &QToolButton::clicked, this, [this, n] { _deleteNotification(n); });
        row->addWidget(remove, 0, Qt::AlignTop);
    }
    return card;
}

// The push got no answer: it may have reached the phones or not. Sending again
// is safe (the push service sends nothing twice for one message within 30 days).
void AdminNotificationsScreen::addDecisionButtons(QVBoxLayout* texts, QWidget* card,
                                                  const AppNotification& n) {
    // unknownSince is dereferenced here without a check, so a notification that lacks it must not
    // get this far. The card builder calls this method only when isOutcomeUnknown() is true.
    auto* note =
        new QLabel(QStringLiteral("لم يصل رد خدمة الإشعارات منذ %1، وقد يكون الإشعار وصل إلى "
                                  "المنخرطين. إعادة الإرسال لا تكرره إن كان قد وصل.")
                       .arg(n.unknownSince->toLocalTime().toString(QStringLiteral("yyyy/MM/dd HH:mm"))),
                   card);
    note->setObjectName(QStringLiteral("notificationUnknown"));
    Kit::setTextRole(note, Kit::TextRole::SmallStrong);
    Kit::setTone(note, Kit::Tone::WarningStrong);
    note->setWordWrap(true);
    texts->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* resend = outlinedButton(QStringLiteral("إعادة الإرسال"), QStringLiteral("replay"), card);
    resend->setObjectName(QStringLiteral("resendNotification"));
    connect(resend, &QPushButton::clicked, this, [this, n] { _resendNotification(n); });
    auto* sent = outlinedButton(QStringLiteral("وصل، سجّله مرسلاً"), QStringLiteral("done_all"), card);
    sent->setObjectName(QStringLiteral("markNotificationSent"));
    connect(sent, &QPushButton::clicked, this, [this, n] { _markNotificationSent(n); });
    auto* cancel = outlinedButton(QStringLiteral("إلغاء الإشعار"), QStringLiteral("delete"), card);
    cancel->setObjectName(QStringLiteral("cancelNotification"));
    // Takes the same path as the delete button of a scheduled card; _deleteNotification() words
    // its question differently for an unknown outcome.
    connect(cancel, &QPushButton::clicked, this, [this, n] { _deleteNotification(n); });
    buttons->addWidget(resend);
    buttons->addWidget(sent);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    texts->addLayout(buttons);
}

// Keeps the member in step with the group. A member chosen earlier is dropped for the other
// groups, because the send methods pass on whatever m_selectedMember holds. Choosing the single
// target again leaves the member in place.
void AdminNotificationsScreen::setSelectedTarget(NotificationTargetGroup group) {
    m_selectedTarget = group;
    if (group != NotificationTargetGroup::single) {
        m_selectedMember.reset();
        m_picker->clear();
    }
    updateControls();
}

void AdminNotificationsScreen::setSelectedDate(std::optional<QDate> date) {
    m_selectedDate = date;
    updateControls();
}

void AdminNotificationsScreen::setSelectedTime(std::optional<QTime> time) {
    m_selectedTime = time;
    updateControls();
}

// The date decides whether there is a schedule at all: a time alone gives nullopt. A date without
// a time means the start of that day in local time, so the 10th alone becomes the 10th at 00:00,
// and with 14:30 it becomes the 10th at 14:30. Today's date without a time is therefore refused by
// _scheduleLater() as already past.
std::optional<QDateTime> AdminNotificationsScreen::scheduleMoment() const {
    if (!m_selectedDate)
        return std::nullopt;
    return QDateTime(*m_selectedDate, m_selectedTime.value_or(QTime(0, 0)), Qt::LocalTime);
}

// Brings the widgets in line with the form's state and the store's loading flag. It changes none
// of the form's members, so it can be called as often as needed, but a caller has to change the
// members first and call it afterwards.
void AdminNotificationsScreen::updateControls() {
    for (QPushButton* chip : m_chips) {
        const bool on = chip->property("group").toInt() == int(m_selectedTarget);
        // setChecked() emits toggled and not clicked, so this does not lead back into
        // setSelectedTarget() and round in a circle.
        chip->setChecked(on);
        const QColor fg = Kit::color(on ? Kit::Tone::OnPrimary : Kit::Tone::Text);
        chip->setIcon(oribel::Icons::icon(chip->property("iconName").toString(), fg, 18));
    }
    m_picker->setVisible(m_selectedTarget == NotificationTargetGroup::single);
    m_dateButton->setText(m_selectedDate ? m_selectedDate->toString(QStringLiteral("yyyy/MM/dd"))
                                         : QStringLiteral("اختر التاريخ"));
    m_timeButton->setText(m_selectedTime ? m_selectedTime->toString(QStringLiteral("HH:mm"))
                                         : QStringLiteral("اختر الوقت"));
    m_clearSchedule->setVisible(m_selectedDate || m_selectedTime);
    // This is the same flag that puts the ring into the lists, so both buttons are locked for as
    // long as the ring is shown.
    const bool loading = OribelApp::store<NotificationsProvider>().isLoading();
    m_sendNow->setLoading(loading);
    m_sendNow->setEnabled(!loading);
    // A time alone does not enable the button, since scheduleMoment() gives nothing without a
    // date.
    m_schedule->setEnabled(m_selectedDate.has_value() && !loading);
}

bool AdminNotificationsScreen::validateForm() {
    // Both results are taken before they are combined. In a single expression with && a bad title
    // would end the evaluation, and the message field would not get its own error.
    const bool title = m_title->validate();
    const bool message = m_message->validate();
    return title && message;
}

void AdminNotificationsScreen::_clearForm() {
    m_title->clear();
    m_message->clear();
    // The errors are wiped after the texts, so that nothing brought up by emptying the fields
    // remains on the fresh form.
    m_title->setErrorText(QString());
    m_message->setErrorText(QString());
    // The members are set directly and not through the setters, each of which would update the
    // widgets; one update at the end is enough.
    m_selectedTarget = NotificationTargetGroup::all;
    m_selectedMember.reset();
    m_picker->clear();
    m_selectedDate.reset();
    m_selectedTime.reset();
    updateControls();
}

// Checks the fields, the member and the push configuration, then hands the message to the store
// and waits for the answer. The form is emptied only on success; after a failure it keeps its
// content, so the user can try again without retyping.
QCoro::Task<void> AdminNotificationsScreen::_sendNow() {
    // The screen may be destroyed while the coroutine waits, and this would then dangle. The
    // QPointer becomes null in that case, which is why it is tested after each co_await before a
    // member or a dialog is used. The other coroutines follow the same rule.
    QPointer<AdminNotificationsScreen> self(this);
    try {
        if (!validateForm())
            co_return;
        if (m_selectedTarget == NotificationTargetGroup::single && !m_selectedMember) {
            DialogUtils::showErrorDialog(this, QStringLiteral("يرجى اختيار المنخرط"));
            co_return;
        }
        // An immediate message needs the push service now, so the method stops before the store is
        // called at all. _scheduleLater() goes on in the same situation and only warns.
        if (!NotificationService::isPushConfigured()) {
            DialogUtils::showErrorDialog(this, kPushNotConfigured);
            co_return;
        }
        std::optional<QString> memberId, memberName;
        // For the groups without a single recipient both values stay empty, because
        // setSelectedTarget() has dropped the member.
        if (m_selectedMember) {
            memberId = m_selectedMember->id;
            memberName = m_selectedMember->fullName;
        }
        const bool ok = co_await OribelApp::store<NotificationsProvider>().sendNow(
            m_title->text().trimmed(), m_message->text().trimmed(), m_selectedTarget, memberId, memberName);
        if (!self)
            co_return;
        if (ok) {
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم إرسال الإشعار بنجاح"));
            _clearForm();
        } else {
            DialogUtils::showErrorDialog(this, QStringLiteral("فشل إرسال الإشعار"));
        }
    } catch (const std::exception& e) {
        // An exception can also come out of the co_await after the screen has gone, so the check
        // is needed here as well.
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Goes through the same checks as _sendNow(), except that it needs a moment in the future and
// takes a missing push configuration as a warning after saving, not as a reason to stop.
QCoro::Task<void> AdminNotificationsScreen::_scheduleLater() {
    QPointer<AdminNotificationsScreen> self(this);
    try {
        if (!validateForm())
            co_return;
        // scheduleMoment() is dereferenced further down, and this check is what makes sure that it
        // holds a value. It must stay ahead of that line even though the button is disabled
        // without a date.
        if (!m_selectedDate) {
            DialogUtils::showErrorDialog(this, QStringLiteral("يرجى اختيار تاريخ الإرسال"));
            co_return;
        }
        if (m_selectedTarget == NotificationTargetGroup::single && !m_selectedMember) {
            DialogUtils::showErrorDialog(this, QStringLiteral("يرجى اختيار المنخرط"));
            co_return;
        }
        std::optional<QString> memberId, memberName;
        if (m_selectedMember) {
            memberId = m_selectedMember->id;
            memberName = m_selectedMember->fullName;
        }
        const QDateTime moment = *scheduleMoment();
        // Compared at the click and not when the date was picked, because a moment that lay ahead
        // then may have passed while the text was written. A moment equal to the current one is
        // refused too.
        if (moment <= Clock::now()) {
            DialogUtils::showErrorDialog(this, kMomentPassed);
            co_return;
        }
        const bool ok = co_await OribelApp::store<NotificationsProvider>().scheduleLater(
            m_title->text().trimmed(), m_message->text().trimmed(), moment, m_selectedTarget, memberId,
            memberName);
        if (!self)
            co_return;
        if (ok) {
            // Kept either way: without the push service it waits for the configuration.
            if (NotificationService::isPushConfigured())
                DialogUtils::showSuccessDialog(this, QStringLiteral("تم جدولة الإشعار بنجاح"));
            else
                DialogUtils::showWarningDialog(this, kScheduledUnconfigured);
            _clearForm();
            // Fills the lists at once and does not wait for a queued rebuild, so the scheduled tab
            // opened next already shows what the store holds.
            rebuildLists();
            m_tabs->setCurrentIndex(1);
        } else {
            DialogUtils::showErrorDialog(this, QStringLiteral("فشل جدولة الإشعار"));
        }
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

QCoro::Task<void> AdminNotificationsScreen::_pickDate() {
    QPointer<AdminNotificationsScreen> self(this);
    try {
        const QDate today = Clock::now().date();
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("datePickerDialog"));
        dialog->setHeader(QStringLiteral("اختر التاريخ"), QStringLiteral("calendar_today"),
                          AppTheme::primaryColor());
        auto* calendar = new QCalendarWidget(dialog);
        calendar->setObjectName(QStringLiteral("calendar"));
        calendar->setMinimumDate(today);
        // The range runs from today to 365 days ahead, as 365 * 86400 = 31536000 seconds. The next
        // line preselects tomorrow, one day of 86400 seconds from now.
        calendar->setMaximumDate(Clock::now().addSecs(31536000).date());
        calendar->setSelectedDate(Clock::now().addSecs(86400).date());
        calendar->setGridVisible(false);
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        dialog->body()->addWidget(calendar);
        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        dialog->addButton(QStringLiteral("اختيار"), AppDialog::ButtonKind::Primary, QDialog::Accepted);
        // Shared by the handler and the coroutine. The date is copied out when the dialog is
        // accepted, while the calendar surely exists, so the code after the wait does not have to
        // touch a widget that may be gone by then.
        auto picked = std::make_shared<QDate>();
        connect(dialog, &QDialog::accepted, dialog,
                [picked, calendar] { *picked = calendar->selectedDate(); });
        // Qt emits activated for a double click or the Enter key on a day, which here counts the
        // same as pressing the select button.
        connect(calendar, &QCalendarWidget::activated, dialog, [dialog] { dialog->accept(); });
        const int result = co_await DialogUtils::showModal(dialog);
        // A cancelled dialog leaves the date chosen earlier as it was.
        if (!self || result != QDialog::Accepted || !picked->isValid())
            co_return;
        setSelectedDate(*picked);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Follows the same course as _pickDate(): the value is copied out on acceptance and stored through
// the setter, which also updates the button's text.
QCoro::Task<void> AdminNotificationsScreen::_pickTime() {
    QPointer<AdminNotificationsScreen> self(this);
    try {
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("timePickerDialog"));
        dialog->setHeader(QStringLiteral("اختر الوقت"), QStringLiteral("access_time"),
                          AppTheme::primaryColor());
        // Left to right before anything is shown, or the sections come out
        // reversed ("00:09") and typed digits fill the minutes first.
        auto* edit = new QTimeEdit(dialog);
        edit->setLayoutDirection(Qt::LeftToRight);
        edit->setObjectName(QStringLiteral("timeEdit"));
        edit->setDisplayFormat(QStringLiteral("HH:mm"));
        // The field opens at 09:00 whatever was picked before; the earlier choice stays in force
        // unless this dialog is accepted.
        edit->setTime(QTime(9, 0));
        edit->setMinimumHeight(46);
        Kit::setKind(edit, QStringLiteral("timeField"));
        edit->setAlignment(Qt::AlignCenter);
        // The field's own arrows fall outside its rounded border: arrows of our own
        // beside it, the one on the right going back in time as the year arrows do.
        edit->setButtonSymbols(QAbstractSpinBox::NoButtons);
        auto* stepper = new QHBoxLayout;
        stepper->setSpacing(8);
        // Makes one arrow beside the field. stepBy() changes the section the cursor is in, so from
        // 09:00 a step of 1 gives 10:00 on the hours and 09:01 on the minutes.
        const auto stepButton = [edit](const QString& icon, const QString& tip, const QString& name,
                                       int step) {
            QToolButton* button = Kit::iconButton(icon, Kit::Tone::Primary, tip, name, 28);
            button->setFocusPolicy(Qt::NoFocus); // the field keeps the section being changed
            QObject::connect(button, &QToolButton::clicked, edit, [edit, step] { edit->stepBy(step); });
            return button;
        };
        stepper->addWidget(stepButton(QStringLiteral("keyboard_arrow_down"), QStringLiteral("أبكر"),
                                      QStringLiteral("timeEarlier"), -1));
        stepper->addWidget(edit, 1);
        stepper->addWidget(stepButton(QStringLiteral("keyboard_arrow_up"), QStringLiteral("أبعد"),
                                      QStringLiteral("timeLater"), 1));
        dialog->body()->addLayout(stepper);
        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        dialog->addButton(QStringLiteral("اختيار"), AppDialog::ButtonKind::Primary, QDialog::Accepted);
        auto picked = std::make_shared<QTime>();
        connect(dialog, &QDialog::accepted, dialog, [picked, edit] { *picked = edit->time(); });
        const int result = co_await DialogUtils::showModal(dialog);
        if (!self || result != QDialog::Accepted || !picked->isValid())
            co_return;
        setSelectedTime(*picked);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Takes the notification by value because a coroutine's reference parameter could dangle after the
// first co_await: the original sits in the handler of a button, and a rebuild can delete that
// button while the question is open.
QCoro::Task<void> AdminNotificationsScreen::_deleteNotification(AppNotification notification) {
    QPointer<AdminNotificationsScreen> self(this);
    try {
        DialogUtils::Question q;
        q.title = QStringLiteral("حذف الإشعار");
        // The question depends on the outcome. An unanswered push may have reached the phones
        // already, so the text only promises that it will not be sent again.
        q.message = notification.isOutcomeUnknown()
                        ? QStringLiteral("هل أنت متأكد من إلغاء هذا الإشعار؟ لن يُرسل مرة أخرى.")
                        : QStringLiteral("هل أنت متأكد من حذف هذا الإشعار المجدول؟");
        q.icon = QStringLiteral("delete");
        q.iconColor = Kit::color(Kit::Tone::Danger);
        q.confirmText = QStringLiteral("حذف");
        const bool yes = co_await DialogUtils::ask(this, q);
        if (!self || !yes)
            co_return;
        const bool ok =
            co_await OribelApp::store<NotificationsProvider>().deleteNotification(notification.id);
        if (!self)
            co_return;
        // Only the result is reported here. The card itself goes when the store emits changed and
        // the lists are rebuilt.
        if (ok)
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم حذف الإشعار"));
        else
            DialogUtils::showErrorDialog(this, QStringLiteral("تعذر حذف الإشعار"));
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Tries an unanswered push again and reports which of the three outcomes came back. The by-value
// parameter is needed for the same reason as in _deleteNotification().
QCoro::Task<void> AdminNotificationsScreen::_resendNotification(AppNotification notification) {
    QPointer<AdminNotificationsScreen> self(this);
    const PushOutcome outcome =
        co_await OribelApp::store<NotificationsProvider>().resendNotification(notification.id);
    if (!self)
        co_return;
    // Each outcome has its own case and there is no default, so a compiler can warn when a new one
    // is added.
    switch (outcome) {
    case PushOutcome::delivered:
        DialogUtils::showSuccessDialog(this, QStringLiteral("تم إرسال الإشعار بنجاح"));
        break;
    // No answer again is not a refusal: the text tells the user that the notification stays in the
    // tab without replies, where the same three choices are open once more.
    case PushOutcome::unknown:
        DialogUtils::showErrorDialog(
            this, QStringLiteral("لم يصل رد خدمة الإشعارات مرة أخرى؛ بقي الإشعار في قائمة «بلا رد»"));
        break;
    case PushOutcome::refused:
        DialogUtils::showErrorDialog(this, QStringLiteral("فشل إرسال الإشعار"));
        break;
    }
}

// For a push that the administrator knows has arrived. Unlike deletion it asks no question first,
// and this method itself sends no message; it passes the id to the store and reports whether the
// record was made.
QCoro::Task<void> AdminNotificationsScreen::_markNotificationSent(AppNotification notification) {
    QPointer<AdminNotificationsScreen> self(this);
    const bool ok = co_await OribelApp::store<NotificationsProvider>().markNotificationSent(notification.id);
    if (!self)
        co_return;
    if (ok)
        DialogUtils::showSuccessDialog(this, QStringLiteral("سُجّل الإشعار مرسلاً"));
    else
        DialogUtils::showErrorDialog(this, QStringLiteral("تعذر تسجيل الإشعار مرسلاً"));
}
