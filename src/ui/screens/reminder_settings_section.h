#pragma once

#include "services/arrears_service.h"

#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

struct AppSettings;
class CustomTextField;
class QLabel;

// The settings card of the reminders: the wording with its placeholders and the
// country code, and the message as a real member in arrears would get it.
// Administrators change them; they are saved with the other settings.
class ReminderSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit ReminderSettingsSection(const AppSettings& current, QWidget* parent = nullptr);

    void setEditable(bool editable);
    // The association's name the preview signs with (as typed on the screen).
    void setAssociationName(const QString& name);
    // What stops a save, in Arabic; empty when everything can be saved.
    QString problem() const;
    // The wording (the program's own when emptied) and the country code.
    void applyTo(AppSettings& settings) const;

    CustomTextField* templateField() const { return m_template; }
    CustomTextField* countryCodeField() const { return m_countryCode; }
    // The member the preview is filled for: the one owing most months.
    const std::optional<MemberArrears>& previewMember() const { return m_member; }
    QString previewText() const;
    QString previewRecipient() const;

    // Reads the members in arrears for the preview (when the card is made).
    QCoro::Task<void> _loadPreviewMember();

private:
    void updatePreview();

    CustomTextField* m_template = nullptr;
    CustomTextField* m_countryCode = nullptr;
    QLabel* m_preview = nullptr;
    QLabel* m_recipient = nullptr;
    QString m_associationName;
    std::optional<MemberArrears> m_member;
    QString m_status; // while reading, or why there is no preview
};
