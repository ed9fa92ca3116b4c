/*
 * Builds the settings page and runs its actions: editing and saving the association's settings,
 * changing the logo, picking interface colours and deleting all data. The constructor fills the
 * fields once from the SettingsProvider store; after that edits live in the widgets and in
 * m_colors until _saveSettings checks them and writes them back. The store's changed signal
 * redraws the logo only, while a change in AuthProvider switches the page between editable and
 * read-only. Slow actions are coroutines started from clicks, so each guards against the screen
 * being destroyed while it waits.
 */
#include "screens/settings_screen.h"

#include "backend/backend.h"
#include "backend/backend_error.h"
#include "backend/error_messages.h"
#include "config/app_theme.h"
#include "kit/app_bar.h"
#include "kit/app_dialog.h"
#include "kit/custom_button.h"
#include "kit/custom_text_field.h"
#include "kit/kit.h"
#include "kit/motion.h"
#include "kit/progress_ring.h"
#include "providers/activity_provider.h"
#include "providers/auth_provider.h"
#include "providers/expenses_provider.h"
#include "providers/members_provider.h"
#include "providers/payments_provider.h"
#include "providers/settings_provider.h"
#include "screens/backup_section.h"
#include "screens/reminder_settings_section.h"
#include "services/data_deletion_service.h"
#include "services/supabase_service.h"
#include "shell/about_dialog.h"
#include "shell/dialog_utils.h"
#include "shell/file_chooser.h"
#include "shell/oribel_app.h"
#include "shell/screen_registry.h"
#include "style/app_style.h"
#include "style/responsive.h"
#include "utils/clock.h"
#include "utils/console_log.h"
#include "utils/digits.h"
#include "utils/formatting.h"
#include "utils/icons.h"

#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <qcoro/qcoronetworkreply.h>

// Runs during static initialisation, so it registers a factory and not a widget: a QWidget can't
// be created before the QApplication exists. The factory gives the screen no parent, so whoever
// calls it has to place or own the result.
static ScreenRegistrar registerSettings("settings", [] { return new SettingsScreen; });

namespace {

// The key links several places: it indexes m_colors and m_colorOptions, ends the option's object
// name and is looked up by colorLabel. The constructor and _saveSettings spell the same strings
// out by hand, so a new row here also needs a line in both of them.
struct ColorKey {
    const char* key;
    const char* label;
};
const ColorKey kColorKeys[] = {
    {"primary", "اللون الرئيسي"},
    {"secondary", "اللون الثانوي"},
    {"accent", "لون التمييز"},
};

// An unlisted key is returned as it stands, so the picker's header is not left blank.
QString colorLabel(const QString& key) {
    for (const auto& k : kColorKeys)
        if (key == QLatin1String(k.key))
            return QString::fromUtf8(k.label);
    return key;
}

// A clickable colour option: swatch, label and hexadecimal value.
class ColorOption : public QWidget {
public:
    explicit ColorOption(QWidget* parent) : QWidget(parent) {}
    std::function<void()> onClick;

protected:
    // Acts on release, and only if the pointer is still inside, so a press can be abandoned by
    // dragging away. The enabled test matters because applyRights disables the options for users
    // who are not administrators.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (isEnabled() && rect().contains(e->position().toPoint()) && onClick)
            onClick();
    }
};

// One swatch of the picker; the current colour carries a black ring and a check.
class Swatch : public QToolButton {
public:
    Swatch(const QColor& color, bool current, QWidget* parent)
        : QToolButton(parent), m_color(color), m_current(current) {
        setFixedSize(50, 50);
        setCursor(Qt::PointingHandCursor);
        setToolTip(SettingsScreen::colorHex(color));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A 3-wide pen is centred on the outline, so half of it falls outside. Insetting by 1.5
        // turns the 50x50 widget into a 47x47 shape whose ring just reaches the edge without being
        // cut off.
        QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        p.setBrush(m_color);
        p.setPen(m_current ? QPen(AppStyle::swatchChosen(), 3) : Qt::NoPen);
        p.drawRoundedRect(r, 12, 12);
        if (m_current) {
            const QPixmap check = oribel::Icons::pixmap(QStringLiteral("check"), AppStyle::onPrimary(), 28);
            // Centres the 28-pixel check: (50 - 28) / 2 puts its corner at 11, 11.
            p.drawPixmap(QPoint((width() - 28) / 2, (height() - 28) / 2), check);
        }
    }

private:
    QColor m_color;
    bool m_current;
};

// One manager serves all logo downloads and is created on first use. It is never deleted, so its
// destructor does not run at static teardown, after the QApplication has gone.
QNetworkAccessManager& imageNetwork() {
    static QNetworkAccessManager* nam = new QNetworkAccessManager;
    return *nam;
}

// Returns a 150x150 tile with rounded, transparent corners. The source must not be null; both
// callers in refreshLogo, the one in loadRemoteLogo and fallbackLogo check for that first.
QPixmap roundedLogo(const QPixmap& source) {
    const int size = 150;
    QPixmap out(size, size);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, size, size), 16, 16);
    p.setClipPath(clip);
    // Painted before the picture, so the transparent parts of a logo show the surface colour and
    // not whatever lies behind the label.
    p.fillRect(out.rect(), AppStyle::surface());
    // Fits the picture into 134x134, leaving at least 8 pixels on each side and keeping its
    // proportions. A 300x150 source becomes 134x67 and is drawn at x = 8, y = 41.
    const QPixmap scaled = source.scaled(size - 16, size - 16, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    p.drawPixmap((size - scaled.width()) / 2, (size - scaled.height()) / 2, scaled);
    return out;
}

// Prefers the bundled picture. If that resource is missing or can't be decoded, a generic icon is
// returned directly, without the rounded tile.
QPixmap fallbackLogo() {
    QPixmap asset(QStringLiteral(":/assets/images/logo.png"));
    if (!asset.isNull())
        return roundedLogo(asset);
    return oribel::Icons::pixmap(QStringLiteral("image"), Kit::color(Kit::Tone::Neutral), 64);
}

} // namespace

QList<QColor> SettingsScreen::swatchColors() {
    return AppStyle::themeChoices();
}

// HexRgb leaves the alpha out, so a stored value of 0x80112233 reads as #112233.
QString SettingsScreen::colorHex(const QColor& color) {
    return color.name(QColor::HexRgb).toUpper();
}

SettingsScreen::SettingsScreen(QWidget* parent) : QWidget(parent), m_self(this) {
    setObjectName(QStringLiteral("SettingsScreen"));
    auto& settingsStore = OribelApp::store<SettingsProvider>();
    auto& auth = OribelApp::store<AuthProvider>();
    // A reference into the store, not a copy. It supplies the starting values of the fields below.
    const AppSettings& current = settingsStore.settings();
    // The colours have to be in m_colors before the options are built, because _buildColorOption
    // ends by reading them through refreshColorOption.
    m_colors.insert(QStringLiteral("primary"), QColor::fromRgba(current.primaryColor));
    m_colors.insert(QStringLiteral("secondary"), QColor::fromRgba(current.secondaryColor));
    m_colors.insert(QStringLiteral("accent"), QColor::fromRgba(current.accentColor));

    QVBoxLayout* body = nullptr;
    Kit::pageFrame(this, QStringLiteral("الإعدادات"), &body);
    QVBoxLayout* column = nullptr;
    body->addWidget(Kit::scrollColumn(this, &column, 820));

    // 1. Logo.
    QVBoxLayout* cardBody = nullptr;
    // cardBody is an output argument that each sectionCard call points at the new card's layout.
    // Widgets for a card must therefore be added before the next card is created, or they would
    // land in the wrong one.
    auto* logoCard =
        Kit::sectionCard(QStringLiteral("شعار الجمعية"), QStringLiteral("image"), &cardBody, this);
    m_logo = new QLabel(logoCard);
    m_logo->setObjectName(QStringLiteral("logoImage"));
    m_logo->setFixedSize(154, 154);
    m_logo->setAlignment(Qt::AlignCenter);
    Kit::setKind(m_logo, QStringLiteral("logoFrame"));
    cardBody->addWidget(m_logo, 0, Qt::AlignHCenter);
    auto* logoButton =
        new CustomOutlinedButton(QStringLiteral("تغيير الشعار"), QStringLiteral("upload"), logoCard);
    logoButton->setObjectName(QStringLiteral("changeLogoButton"));
    connect(logoButton, &QAbstractButton::clicked, this, [this] { _pickLogo(); });
    m_logoButton = logoButton;
    cardBody->addWidget(logoButton, 0, Qt::AlignHCenter);
    column->addWidget(logoCard);

    // 2. General settings.
    auto* generalCard =
        Kit::sectionCard(QStringLiteral("الإعدادات العامة"), QStringLiteral("tune"), &cardBody, this);
    m_name = new CustomTextField(QStringLiteral("اسم الجمعية"), QStringLiteral("أدخل اسم الجمعية"),
                                 QStringLiteral("business"), generalCard);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setText(current.associationName);
    m_header = new CustomTextField(QStringLiteral("سطر رأس التقارير"),
                                   QStringLiteral("السطر المطبوع تحت الشعار في كل تقرير"),
                                   QStringLiteral("description"), generalCard);
    m_header->setObjectName(QStringLiteral("reportHeaderField"));
    m_header->setText(current.reportHeader);
    m_fee = new CustomTextField(QStringLiteral("مبلغ الشرط الشهري (درهم)"), QStringLiteral("أدخل المبلغ"),
                                QStringLiteral("payments"), generalCard);
    m_fee->setObjectName(QStringLiteral("feeField"));
    m_fee->setKeyboard(CustomTextField::Keyboard::Number);
    // Amounts sit at the start of the line like the other fields' text.
    m_fee->lineEdit()->setAlignment(Qt::AlignAbsolute | Qt::AlignRight | Qt::AlignVCenter);
    // Decimals are kept so that an unchanged fee saves unchanged.
    m_fee->setText(current.annualFee.editText());
    m_arrearsStart = new CustomTextField(
        QStringLiteral("بداية احتساب المتأخرات"),
        QStringLiteral("شهر بصيغة YYYY-MM؛ فارغ: من بداية الدفاتر (أول شهر سُجلت له دفعة)"),
        QStringLiteral("event"), generalCard);
    m_arrearsStart->setObjectName(QStringLiteral("arrearsStartField"));
    // A start month that is not set appears as an empty field, and _saveSettings accepts an empty
    // field in return.
    m_arrearsStart->setText(current.arrearsStart ? AppSettings::monthText(*current.arrearsStart) : QString());
    m_hijriAdjustment = new CustomTextField(QStringLiteral("تعديل التاريخ الهجري (بالأيام)"),
                                            QStringLiteral("من -2 إلى 2، حسب رؤية الهلال؛ 0 بلا تعديل"),
                                            QStringLiteral("event"), generalCard);
    m_hijriAdjustment->setObjectName(QStringLiteral("hijriAdjustmentField"));
    m_hijriAdjustment->setText(QString::number(current.hijriAdjustment));
    cardBody->addWidget(m_name);
    cardBody->addWidget(m_header);
    cardBody->addWidget(m_fee);
    cardBody->addWidget(m_arrearsStart);
    cardBody->addWidget(m_hijriAdjustment);
    // Enter in the fee field is a second way to save. The button's visibility stands for the right
    // to save, since applyRights hides it from users who are not administrators. m_save is created
    // further down, which is fine because the lambda reads it only when it runs.
    connect(m_fee, &CustomTextField::returnPressed, this, [this] {
        if (m_save->isVisible())
            _saveSettings();
    });
    column->addWidget(generalCard);

    // Reminders' wording, next to the fee and the month arrears count from.
    m_reminders = new ReminderSettingsSection(current, this);
    // Passes the name on as it is typed, so the reminder section follows the edit before anything
    // is saved.
    connect(m_name, &CustomTextField::textChanged, m_reminders, &ReminderSettingsSection::setAssociationName);
    column->addWidget(m_reminders);

    // 3. Colours.
    auto* colorsCard =
        Kit::sectionCard(QStringLiteral("ألوان الواجهة"), QStringLiteral("palette"), &cardBody, this);
    auto* colorsRow = new QGridLayout;
    colorsRow->setHorizontalSpacing(12);
    colorsRow->setVerticalSpacing(12);
    int index = 0;
    for (const auto& k : kColorKeys) {
        // Also registers the option in m_colorOptions, which is how applyRights later finds it to
        // enable or disable it.
        QWidget* option = _buildColorOption(QString::fromLatin1(k.key), QString::fromUtf8(k.label));
        colorsRow->addWidget(option, 0, index++);
    }
    cardBody->addLayout(colorsRow);
    column->addWidget(colorsCard);

    // 4. Save.
    m_save = new CustomButton(QStringLiteral("حفظ الإعدادات"), QStringLiteral("save"), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    // The returned task is dropped. A QCoro coroutine carries on without its task object, so it
    // can outlive the click and even the screen; this is why the coroutines here hold a QPointer
    // to the screen.
    connect(m_save, &QAbstractButton::clicked, this, [this] { _saveSettings(); });
    column->addWidget(m_save);

    // 5. Application facts.
    auto* infoCard =
        Kit::sectionCard(QStringLiteral("معلومات التطبيق"), QStringLiteral("info"), &cardBody, this);
    cardBody->addWidget(_buildInfoRow(QStringLiteral("الإصدار"), QStringLiteral("1.0.0")));
    cardBody->addWidget(_buildInfoRow(QStringLiteral("المطور"), QStringLiteral("نظام إدارة الجمعيات")));
    cardBody->addWidget(_buildInfoRow(QStringLiteral("آخر تحديث"), QStringLiteral("2024")));
    auto* aboutButton =
        new CustomOutlinedButton(QStringLiteral("حول البرنامج"), QStringLiteral("info_outline"), infoCard);
    aboutButton->setObjectName(QStringLiteral("aboutButton"));
    connect(aboutButton, &QAbstractButton::clicked, this, [this] { AboutDialog::show(this); });
    cardBody->addWidget(aboutButton, 0, Qt::AlignHCenter);
    column->addWidget(infoCard);

    column->addWidget(new BackupSection(this));

    // 6. Danger zone.
    auto* danger = new QFrame(this);
    danger->setObjectName(QStringLiteral("dangerZone"));
    Kit::setKind(danger, QStringLiteral("dangerZone"));
    auto* dangerLayout = new QVBoxLayout(danger);
    dangerLayout->setContentsMargins(22, 18, 22, 20);
    dangerLayout->setSpacing(12);
    auto* dangerHead = new QHBoxLayout;
    dangerHead->addWidget(Kit::iconLabel(QStringLiteral("warning"), Kit::Tone::Danger, 26));
    auto* dangerTitle = new QLabel(QStringLiteral("منطقة الخطر"), danger);
    Kit::setTextRole(dangerTitle, Kit::TextRole::Title);
    Kit::setTone(dangerTitle, Kit::Tone::Danger);
    dangerHead->addWidget(dangerTitle, 1);
    dangerLayout->addLayout(dangerHead);
    auto* dangerText = new QLabel(QStringLiteral("حذف جميع البيانات سيؤدي إلى إزالة كل المنخرطين والمدفوعات "
                                                 "والمصاريف وسجل العمليات. لن يتم حذف بيانات المستخدمين."),
                                  danger);
    dangerText->setWordWrap(true);
    Kit::setTextRole(dangerText, Kit::TextRole::Body);
    Kit::setTone(dangerText, Kit::Tone::Muted);
    dangerLayout->addWidget(dangerText);
    auto* deleteButton =
        new CustomButton(QStringLiteral("حذف جميع البيانات"), QStringLiteral("delete_forever"), danger);
    deleteButton->setObjectName(QStringLiteral("deleteAllButton"));
    deleteButton->setBackground(Kit::color(Kit::Tone::Danger));
    connect(deleteButton, &QAbstractButton::clicked, this, [this] { _showDeleteAllDataDialog(); });
    dangerLayout->addWidget(deleteButton);
    m_dangerZone = danger;
    column->addWidget(danger);
    column->addStretch(1);

    // Entrance: the cards one after another.
    int delay = 0;
    const QList<QWidget*> cards{logoCard, generalCard, m_reminders, colorsCard, infoCard, danger};
    for (QWidget* w : cards) {
        // Delays run 0, 100, 200 and so on up to 500 for the six widgets, following their order in
        // the list.
        Motion::fadeIn(w, delay, 400, 16);
        delay += 100;
    }

    // Both calls set the initial state, since the signals connected below report later changes
    // only. They must stay after all the building: applyRights dereferences the fields, both
    // buttons, the reminder section and the danger zone without null checks.
    refreshLogo();
    applyRights();
    connect(&settingsStore, &SettingsProvider::changed, this, &SettingsScreen::refreshLogo);
    connect(&auth, &AuthProvider::changed, this, &SettingsScreen::applyRights);
}

SettingsScreen::~SettingsScreen() = default;

// Builds one colour row, registers it under its key and shows its current colour. The swatch and
// the value label get fixed object names because refreshColorOption finds them by those names.
QWidget* SettingsScreen::_buildColorOption(const QString& key, const QString& label) {
    auto* option = new ColorOption(this);
    option->setObjectName(QStringLiteral("colorOption_") + key);
    option->setMinimumWidth(150);
    // Without this attribute a plain QWidget subclass does not paint the background that a style
    // sheet gives it.
    option->setAttribute(Qt::WA_StyledBackground);
    Kit::setKind(option, QStringLiteral("colorOption"));
    auto* layout = new QHBoxLayout(option);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(10);
    auto* swatch = new Kit::ColorSwatch(option);
    swatch->setObjectName(QStringLiteral("swatch"));
    swatch->setFixedSize(40, 40);
    layout->addWidget(swatch);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = new QLabel(label, option);
    Kit::setTextRole(name, Kit::TextRole::Label);
    auto* hex = new QLabel(option);
    hex->setObjectName(QStringLiteral("hex"));
    Kit::setTextRole(hex, Kit::TextRole::Small);
    Kit::setTone(hex, Kit::Tone::Muted);
    texts->addWidget(name);
    texts->addWidget(hex);
    layout->addLayout(texts, 1);
    // The key is captured by value, because the handler runs long after this method's reference
    // argument has gone.
    option->onClick = [this, key] { _showColorPicker(key); };
    // Must come before the refresh, which looks the option up in this map and does nothing for a
    // key it can't find.
    m_colorOptions.insert(key, option);
    refreshColorOption(key);
    return option;
}

void SettingsScreen::refreshColorOption(const QString& key) {
    QWidget* option = m_colorOptions.value(key);
    if (!option)
        return;
    const QColor color = m_colors.value(key);
    if (auto* swatch = option->findChild<Kit::ColorSwatch*>(QStringLiteral("swatch")))
        swatch->setColor(color);
    if (auto* hex = option->findChild<QLabel*>(QStringLiteral("hex")))
        hex->setText(colorHex(color));
}

QWidget* SettingsScreen::_buildInfoRow(const QString& label, const QString& value) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 4);
    auto* l = new QLabel(label, row);
    Kit::setTextRole(l, Kit::TextRole::Body);
    Kit::setTone(l, Kit::Tone::Muted);
    auto* v = new QLabel(value, row);
    v->setObjectName(QStringLiteral("infoValue"));
    Kit::setTextRole(v, Kit::TextRole::Strong);
    layout->addWidget(l);
    layout->addStretch(1);
    layout->addWidget(v);
    return row;
}

// The row starts without a parent and gets one when the caller adds it to the list box's layout.
QWidget* SettingsScreen::_buildDeleteItem(const QString& text) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 1, 0, 1);
    layout->setSpacing(8);
    layout->addWidget(Kit::iconLabel(QStringLiteral("remove_circle"), Kit::Tone::Danger, 16));
    auto* label = new QLabel(text, row);
    Kit::setTextRole(label, Kit::TextRole::Caption);
    layout->addWidget(label, 1);
    return row;
}

// Brings the page in line with the current user's role. Text fields become read-only, so their
// content can still be read, colour options are disabled, and the logo button, save button and
// danger zone disappear. It can run at any time after construction, in both directions, and leaves
// unsaved text alone.
void SettingsScreen::applyRights() {
    const bool admin = OribelApp::store<AuthProvider>().isAdmin();
    m_name->setReadOnly(!admin);
    m_header->setReadOnly(!admin);
    m_fee->setReadOnly(!admin);
    m_arrearsStart->setReadOnly(!admin);
    m_hijriAdjustment->setReadOnly(!admin);
    m_reminders->setEditable(admin);
    m_logoButton->setVisible(admin);
    m_save->setVisible(admin);
    m_dangerZone->setVisible(admin);
    for (QWidget* option : m_colorOptions) {
        option->setEnabled(admin);
        option->setCursor(admin ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
}

// The flag and the button's loading state change together. The flag is what stops a second save,
// because Enter in the fee field reaches _saveSettings without going through the button.
void SettingsScreen::setSaving(bool saving) {
    m_saving = saving;
    m_save->setLoading(saving);
}

// Shows the logo named in the settings. It runs on every change of the store, so an address
// already on display is skipped. The address is empty when no logo is set, which leads to the
// fallback.
void SettingsScreen::refreshLogo() {
    const auto& url = OribelApp::store<SettingsProvider>().settings().logoUrl;
    const QString address = url.value_or(QString());
    // The pixmap test covers the first call: nothing is drawn yet, so even an empty address equal
    // to m_shownLogoUrl must go through.
    if (address == m_shownLogoUrl && !m_logo->pixmap().isNull())
        return;
    // Recorded before loading starts, because loadRemoteLogo compares against it to tell whether
    // its download is still wanted. A failed download also leaves it set, so later changes of the
    // store do not retry the same address.
    m_shownLogoUrl = address;
    if (address.isEmpty()) {
        m_logo->setPixmap(fallbackLogo());
        return;
    }
    const QUrl qurl(address);
    // A file URL is converted to a path, while text without a scheme, such as /data/logo.png, is
    // used as a path directly. Anything else, such as an https address, is downloaded.
    if (qurl.isLocalFile() || qurl.scheme().isEmpty()) {
        QPixmap picture(qurl.isLocalFile() ? qurl.toLocalFile() : address);
        m_logo->setPixmap(picture.isNull() ? fallbackLogo() : roundedLogo(picture));
        return;
    }
    // Fills the frame while the download runs, and stays if it fails.
    m_logo->setPixmap(fallbackLogo());
    loadRemoteLogo(address);
}

// The address is taken by value so that the coroutine owns it; a reference could dangle once the
// caller has returned and the download is still pending.
QCoro::Task<void> SettingsScreen::loadRemoteLogo(QString url) {
    QPointer<SettingsScreen> self(this);
    try {
        std::unique_ptr<QNetworkReply> reply(imageNetwork().get(QNetworkRequest(QUrl(url))));
        co_await reply.get();
        // While waiting, the screen may have been destroyed or the logo changed. If A is requested
        // and then B, a late answer for A is dropped here and can't replace B. The null test comes
        // first, since m_shownLogoUrl is a member.
        if (!self || m_shownLogoUrl != url)
            co_return;
        QPixmap picture;
        // Both tests are needed: a request can fail, and a successful one can return data that is
        // not a picture.
        if (reply->error() == QNetworkReply::NoError && picture.loadFromData(reply->readAll()))
            m_logo->setPixmap(roundedLogo(picture));
    } catch (const std::exception&) {
        // The fallback image stays.
    }
}

// Checks every input first and stops at the first problem with a warning, so nothing is written
// until all of them pass. Then it builds a full settings object, has the store save it and reports
// the result.
QCoro::Task<void> SettingsScreen::_saveSettings() {
    QPointer<SettingsScreen> self(this);
    if (m_saving)
        co_return;
    const auto fee = Format::parseAmount(m_fee->text());
    // Text that can't be parsed, zero and negative amounts are all refused.
    if (!fee || !fee->isPositive()) {
        DialogUtils::showWarningDialog(this, Format::amountWarning(m_fee->text()));
        co_return;
    }
    const QString startText = m_arrearsStart->text().trimmed();
    const std::optional<QDate> arrearsStart = AppSettings::parseMonth(Digits::western(startText));
    // An empty field is a valid choice and passes. Only text that is present but does not parse is
    // refused, for example 2024/ instead of 2024-09.
    if (!startText.isEmpty() && !arrearsStart) {
        DialogUtils::showWarningDialog(
            this, QStringLiteral("الرجاء إدخال شهر بداية المتأخرات بالصيغة YYYY-MM، مثلاً 2024-09"));
        co_return;
    }
    const std::optional<int> hijriAdjustment = AppSettings::parseHijriAdjustment(m_hijriAdjustment->text());
    // Tests whether there is a value, not the value itself, because 0 is a valid adjustment.
    if (!hijriAdjustment) {
        DialogUtils::showWarningDialog(
            this, QStringLiteral("تعديل التاريخ الهجري عدد أيام من -2 إلى 2، مثلاً 1 أو -1 أو 0"));
        co_return;
    }
    // The reminder section checks its own fields; an empty string means it found nothing wrong.
    if (const QString problem = m_reminders->problem(); !problem.isEmpty()) {
        DialogUtils::showWarningDialog(this, problem);
        co_return;
    }
    setSaving(true);
    try {
        auto& store = OribelApp::store<SettingsProvider>();
        // Starts from a copy of what the store holds now, so values this method does not assign,
        // such as logoUrl, keep their latest state. A logo uploaded since the page was opened is
        // therefore not undone by saving.
        AppSettings next = store.settings();
        // Runs before the assignments below, so for any field set by both, this screen's value
        // wins.
        m_reminders->applyTo(next);
        next.annualFee = *fee;
        next.arrearsStart = arrearsStart;
        next.hijriAdjustment = *hijriAdjustment;
        next.associationName = m_name->text();
        // Emptied, the line goes back to the default.
        next.reportHeader = m_header->text().trimmed().isEmpty() ? AppSettings::defaultReportHeader()
                                                                 : m_header->text().trimmed();
        next.primaryColor = m_colors.value(QStringLiteral("primary")).rgba();
        next.secondaryColor = m_colors.value(QStringLiteral("secondary")).rgba();
        next.accentColor = m_colors.value(QStringLiteral("accent")).rgba();
        const WriteResult result = co_await store.saveSettings(next);
        // Has to precede any use of members, including the dialog's parent and setSaving, because
        // the screen may have closed during the save.
        if (!self)
            co_return;
        if (result.ok)
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم حفظ الإعدادات بنجاح"));
        else
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + result.error);
    } catch (const std::exception& e) {
        if (!self)
            co_return;
        DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
    // Reached after success, a refused write and an exception alike, so the button never stays in
    // its loading state while the screen exists. The early returns above happen before
    // setSaving(true) and need no reset.
    setSaving(false);
}

// Lets the user choose an image, checks its size and content and uploads it at once, without
// waiting for the save button. Cancelling the chooser gives an empty path and ends quietly.
QCoro::Task<void> SettingsScreen::_pickLogo() {
    QPointer<SettingsScreen> self(this);
    try {
        const QString path = co_await FileChooser::chooseImage(this, QStringLiteral("اختيار الشعار"));
        if (!self || path.isEmpty())
            co_return;
        const QFileInfo info(path);
        // Checking the reported size first avoids reading a huge file into memory. A file of
        // exactly kMaxLogoBytes is still accepted.
        if (info.size() > kMaxLogoBytes) {
            DialogUtils::showErrorDialog(this,
                                         QStringLiteral("حجم الصورة أكبر من 5 ميغابايت. اختر صورة أصغر"));
            co_return;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            DialogUtils::showErrorDialog(this, QStringLiteral("تعذرت قراءة الملف المختار"));
            co_return;
        }
        const QByteArray bytes = file.readAll();
        // The size is checked again on the bytes actually read, since the file may have grown
        // since the first check or its reported size may not match its content.
        if (bytes.size() > kMaxLogoBytes) {
            DialogUtils::showErrorDialog(this,
                                         QStringLiteral("حجم الصورة أكبر من 5 ميغابايت. اختر صورة أصغر"));
            co_return;
        }
        // Judges the content and not the file name, so a text file renamed to .png is refused
        // before the upload.
        if (!FileChooser::isImage(bytes)) {
            DialogUtils::showErrorDialog(
                this, QStringLiteral("الملف المختار ليس صورة. اختر ملف صورة (PNG أو JPG)"));
            co_return;
        }
        // The time in milliseconds keeps repeated uploads of the same file apart: logo.png chosen
        // at 1700000000000 is sent as 1700000000000_logo.png.
        const QString name =
            QString::number(Clock::now().toMSecsSinceEpoch()) + QLatin1Char('_') + info.fileName();
        const auto address = co_await OribelApp::store<SettingsProvider>().uploadLogo(bytes, name);
        if (!self)
            co_return;
        if (!address) {
            DialogUtils::showErrorDialog(this, QStringLiteral("فشل رفع الشعار"));
            co_return;
        }
        // Reads the address from the settings store, not from the result above. If the store's
        // changed signal has already redrawn the logo, this call finds the same address and
        // returns.
        refreshLogo();
        DialogUtils::showSuccessDialog(this, QStringLiteral("تم رفع الشعار بنجاح"));
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Opens a grid of swatches and waits for a choice. The result goes into m_colors and the option's
// display only; it reaches the settings when _saveSettings runs.
QCoro::Task<void> SettingsScreen::_showColorPicker(QString key) {
    QPointer<SettingsScreen> self(this);
    try {
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("colorPickerDialog"));
        dialog->setHeader(colorLabel(key), QStringLiteral("palette"), AppTheme::primaryColor());
        dialog->setCardWidth(360);
        auto* gridHost = new QWidget(dialog);
        gridHost->setFixedWidth(300);
        auto* grid = new QGridLayout(gridHost);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(10);
        const QColor current = m_colors.value(key);
        // Shared between this coroutine and the click handlers, so it stays valid whichever of
        // them ends first. A default QColor is invalid, which here means that nothing was picked.
        auto chosen = std::make_shared<QColor>();
        const QList<QColor> colors = swatchColors();
        for (int i = 0; i < colors.size(); ++i) {
            // rgb() ignores alpha, so a stored colour of 0x80112233 still marks the swatch #112233
            // as current.
            auto* swatch = new Swatch(colors[i], colors[i].rgb() == current.rgb(), gridHost);
            swatch->setObjectName(QStringLiteral("swatch_%1").arg(i));
            // The colour is stored before accept(), since accepting ends the wait below and the
            // result is read from there. The colour is copied into the lambda because the list is
            // local to this coroutine.
            connect(swatch, &QToolButton::clicked, dialog, [dialog, chosen, color = colors[i]] {
                *chosen = color;
                dialog->accept();
            });
            // Five swatches to a row: index 7 goes to row 1, column 2. Five of 50 with four gaps
            // of 10 take 290 of the 300 available.
            grid->addWidget(swatch, i / 5, i % 5);
        }
        dialog->body()->addWidget(gridHost, 0, Qt::AlignHCenter);
        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        const int result = co_await DialogUtils::showModal(dialog);
        if (!self || result != QDialog::Accepted || !chosen->isValid())
            co_return;
        m_colors.insert(key, *chosen);
        refreshColorOption(key);
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Asks for confirmation and does nothing unless the delete button is pressed. The text names what
// will go and what will stay.
QCoro::Task<void> SettingsScreen::_showDeleteAllDataDialog() {
    QPointer<SettingsScreen> self(this);
    try {
        auto* dialog = new AppDialog(this);
        dialog->setObjectName(QStringLiteral("deleteAllDialog"));
        dialog->setHeader(QStringLiteral("تحذير!"), QStringLiteral("warning"), Kit::color(Kit::Tone::Danger));
        auto* question = new QLabel(QStringLiteral("هل أنت متأكد من حذف جميع البيانات؟"), dialog);
        Kit::setTextRole(question, Kit::TextRole::Heading);
        question->setWordWrap(true);
        dialog->body()->addWidget(question);

        auto* listBox = new QFrame(dialog);
        listBox->setObjectName(QStringLiteral("deleteList"));
        Kit::setKind(listBox, QStringLiteral("softBox"));
        Kit::setTone(listBox, Kit::Tone::Error);
        auto* listLayout = new QVBoxLayout(listBox);
        listLayout->setContentsMargins(14, 10, 14, 10);
        listLayout->setSpacing(2);
        auto* head = new QLabel(QStringLiteral("سيتم حذف:"), listBox);
        Kit::setTextRole(head, Kit::TextRole::Strong);
        listLayout->addWidget(head);
        // These lines are display text only. The deletion itself is done by DataDeletionService,
        // so a change to what it removes has to be repeated here by hand.
        for (const char* item :
             {"جميع المنخرطين", "حسابات المنخرطين", "جميع المدفوعات", "جميع المصاريف", "جميع المساهمات",
              "جميع الدعم", "سجل العمليات", "الأرصدة السنوية", "الإشعارات", "الدردشة الخاصة والجماعية"})
            listLayout->addWidget(_buildDeleteItem(QString::fromUtf8(item)));
        dialog->body()->addWidget(listBox);

        auto* keepBox = new QFrame(dialog);
        keepBox->setObjectName(QStringLiteral("keepBox"));
        Kit::setKind(keepBox, QStringLiteral("softBoxStrong"));
        Kit::setTone(keepBox, Kit::Tone::Success);
        auto* keepLayout = new QHBoxLayout(keepBox);
        keepLayout->setContentsMargins(14, 8, 14, 8);
        keepLayout->addWidget(Kit::iconLabel(QStringLiteral("check_circle"), AppTheme::successColor(), 20));
        auto* keep = new QLabel(QStringLiteral("لن يتم حذف بيانات المستخدمين"), keepBox);
        Kit::setTextRole(keep, Kit::TextRole::CaptionMedium);
        keepLayout->addWidget(keep, 1);
        dialog->body()->addWidget(keepBox);

        auto* undoable = new QLabel(QStringLiteral("هذا الإجراء لا يمكن التراجع عنه!"), dialog);
        Kit::setTextRole(undoable, Kit::TextRole::CaptionStrong);
        Kit::setTone(undoable, Kit::Tone::Danger);
        dialog->body()->addWidget(undoable);

        dialog->addButton(QStringLiteral("إلغاء"), AppDialog::ButtonKind::Text, QDialog::Rejected);
        dialog->addButton(QStringLiteral("حذف الكل"), AppDialog::ButtonKind::Danger, QDialog::Accepted);
        const int result = co_await DialogUtils::showModal(dialog);
        if (!self || result != QDialog::Accepted)
            co_return;
        co_await _deleteAllData();
    } catch (const std::exception& e) {
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}

// Deletes the data behind a progress dialog, then reloads the stores so that other screens do not
// go on showing deleted records. Called only after the confirmation dialog was accepted.
QCoro::Task<void> SettingsScreen::_deleteAllData() {
    QPointer<SettingsScreen> self(this);
    auto* progress = new AppDialog(this);
    progress->setObjectName(QStringLiteral("deletingDialog"));
    // Keeps the user from closing the dialog while the deletion is running; it goes away through
    // closeProgress.
    progress->setDismissible(false);
    progress->setAttribute(Qt::WA_DeleteOnClose);
    auto* ring = new ProgressRing(40, 3, progress);
    progress->body()->addWidget(ring, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("جاري حذف البيانات..."), progress);
    text->setAlignment(Qt::AlignCenter);
    Kit::setTextRole(text, Kit::TextRole::Emphasis);
    progress->body()->addWidget(text);
    progress->setCardWidth(320);
    progress->show();
    // The dialog deletes itself on close, and this pointer turns null when that happens.
    // closeProgress can therefore be called after the dialog has gone, as in the catch block
    // following an earlier close.
    QPointer<AppDialog> progressGuard(progress);
    auto closeProgress = [&progressGuard] {
        if (progressGuard)
            progressGuard->close();
    };

    try {
        // Problems with single parts come back as a list of texts, so one failure does not have to
        // hide the others. The temporary service object lives until the awaited call has finished,
        // because it belongs to the same full expression.
        const QStringList failures = co_await DataDeletionService(SupabaseService::client()).deleteAllData();
        if (!self) {
            closeProgress();
            co_return;
        }
        const int year = Clock::today().year();
        // QCoro tasks start running when called, so all four reloads are under way before the
        // first is awaited. They run even if some deletions failed, so the lists show what is
        // really left.
        auto members = OribelApp::store<MembersProvider>().loadMembers();
        auto payments = OribelApp::store<PaymentsProvider>().loadPaymentsForYear(year);
        auto expenses = OribelApp::store<ExpensesProvider>().loadExpensesForYear(year);
        auto activity = OribelApp::store<ActivityProvider>().clearAndReload();
        co_await members;
        co_await payments;
        co_await expenses;
        co_await activity;
        // Closed before the null test, so the progress dialog is dismissed whether or not the
        // screen survived the reloads.
        closeProgress();
        if (!self)
            co_return;
        // An empty list means full success. Otherwise the failures are shown one per line,
        // although the other data may already have been deleted.
        if (failures.isEmpty())
            DialogUtils::showSuccessDialog(this, QStringLiteral("تم حذف جميع البيانات بنجاح"));
        else
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: تعذر حذف بعض البيانات\n") +
                                                   failures.join(QLatin1Char('\n')));
    } catch (const std::exception& e) {
        // Comes first, because the user can't dismiss the progress dialog and it would otherwise
        // stay open under the error message.
        closeProgress();
        if (self)
            DialogUtils::showErrorDialog(this, QStringLiteral("حدث خطأ: ") + userErrorText(e));
    }
}
