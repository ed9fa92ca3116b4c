#pragma once

#include <QColor>
#include <QMap>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class CustomButton;
class CustomTextField;
class QLabel;
class QNetworkAccessManager;
class ReminderSettingsSection;

// The association's logo, name, monthly fee and colours, the application facts and,
// for administrators, the deletion of all ledger data.
class SettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit SettingsScreen(QWidget* parent = nullptr);
    ~SettingsScreen() override;

    static constexpr qint64 kMaxLogoBytes = 5 * 1024 * 1024;
    // The twelve colours offered by the picker, in order.
    static QList<QColor> swatchColors();
    // "#RRGGBB": red, green and blue in capitals, alpha dropped.
    static QString colorHex(const QColor& color);

    QColor chosenColor(const QString& key) const { return m_colors.value(key); }
    bool isSaving() const { return m_saving; }
    ReminderSettingsSection* reminderSection() const { return m_reminders; }

    // Started by the buttons; public so that tests can wait for them.
    QCoro::Task<void> _saveSettings();
    QCoro::Task<void> _pickLogo();
    QCoro::Task<void> _showColorPicker(QString key);
    QCoro::Task<void> _showDeleteAllDataDialog();
    QCoro::Task<void> _deleteAllData();

private:
    QWidget* _buildColorOption(const QString& key, const QString& label);
    QWidget* _buildInfoRow(const QString& label, const QString& value);
    QWidget* _buildDeleteItem(const QString& text);
    void applyRights();
    void refreshColorOption(const QString& key);
    void refreshLogo();
    void setSaving(bool saving);
    QCoro::Task<void> loadRemoteLogo(QString url);

    QPointer<SettingsScreen> m_self;
    CustomTextField* m_name = nullptr;
    CustomTextField* m_header = nullptr;
    CustomTextField* m_fee = nullptr;
    CustomTextField* m_arrearsStart = nullptr;
    CustomTextField* m_hijriAdjustment = nullptr;
    ReminderSettingsSection* m_reminders = nullptr;
    QLabel* m_logo = nullptr;
    QWidget* m_logoButton = nullptr;
    CustomButton* m_save = nullptr;
    QWidget* m_dangerZone = nullptr;
    QMap<QString, QColor> m_colors;
    QMap<QString, QWidget*> m_colorOptions;
    QString m_shownLogoUrl;
    bool m_saving = false;
};
