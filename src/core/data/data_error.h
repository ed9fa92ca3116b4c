#pragma once

#include <QString>
#include <stdexcept>

// A failure of import, export, backup or restore. The Arabic text is for the
// screen; what() keeps the details for the console.
class DataError : public std::runtime_error {
public:
    DataError(const QString& userMessage, const QString& details)
        : std::runtime_error(details.toStdString()), m_userMessage(userMessage) {}

    const QString& userMessage() const { return m_userMessage; }
    QString details() const { return QString::fromStdString(what()); }

private:
    QString m_userMessage;
};
