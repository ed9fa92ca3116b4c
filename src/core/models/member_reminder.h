#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// One reminder given to a member about the months owed, and how.
struct MemberReminder {
    enum class Channel { WhatsApp, Letter, Push };

    QString id;
    QString memberId;
    Channel channel = Channel::WhatsApp;
    QString userId;
    QString userName;
    QDateTime createdAt;

    static QString channelName(Channel channel); // as stored: "whatsapp", "letter", "push"
    static std::optional<Channel> channelFromName(const QString& name);
    // "واتساب", "رسالة مطبوعة", "إشعار"
    static QString channelLabel(Channel channel);
    // nullopt for a row that cannot be read (unknown channel, no member).
    static std::optional<MemberReminder> fromJson(const QJsonObject& row);
};
