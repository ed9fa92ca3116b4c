/*
 * Maps reminder channels to stored names and display labels, and reads reminder rows. Where other
 * models raise on a bad row, fromJson returns nullopt, so a caller can skip that row and keep the
 * rest.
 */
#include "models/member_reminder.h"

#include "models/member.h"

#include <stdexcept>

QString MemberReminder::channelName(Channel channel) {
    switch (channel) {
    case Channel::WhatsApp:
        return QStringLiteral("whatsapp");
    case Channel::Letter:
        return QStringLiteral("letter");
    case Channel::Push:
        return QStringLiteral("push");
    }
    // Reached only for a value outside the enum; the result is a null QString.
    return {};
}

// Searches by way of channelName, so the spellings live in one place. A new channel must also be
// added to this list, or its rows read as nullopt.
std::optional<MemberReminder::Channel> MemberReminder::channelFromName(const QString& name) {
    for (Channel c : {Channel::WhatsApp, Channel::Letter, Channel::Push})
        if (channelName(c) == name)
            return c;
    return std::nullopt;
}

QString MemberReminder::channelLabel(Channel channel) {
    switch (channel) {
    case Channel::WhatsApp:
        return QStringLiteral("واتساب");
    case Channel::Letter:
        return QStringLiteral("رسالة مطبوعة");
    case Channel::Push:
        return QStringLiteral("إشعار");
    }
    return {};
}

std::optional<MemberReminder> MemberReminder::fromJson(const QJsonObject& row) {
    try {
        MemberReminder r;
        r.id = RowRead::requiredString(row, "id");
        r.memberId = RowRead::requiredString(row, "member_id");
        const auto channel = channelFromName(RowRead::requiredString(row, "channel"));
        if (!channel)
            return std::nullopt;
        r.channel = *channel;
        // An absent user becomes a null QString, but one of the wrong type raises and drops the
        // whole row.
        r.userId = RowRead::optionalString(row, "user_id").value_or(QString());
        r.userName = RowRead::optionalString(row, "user_name").value_or(QString());
        r.createdAt = RowRead::requiredDateTime(row, "created_at");
        return r;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}
