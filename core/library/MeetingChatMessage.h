/*
 * Declares a chat message as a plain value with its JSON conversion, whose failures come back as
 * texts instead of exceptions.
 */
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <expected>
#include <optional>

namespace kestrelink {

// One message of the chat held about a library entry, stored in the entry.
struct MeetingChatMessage {
    // Stored as words, so the order of the values does not matter to saved messages.
    enum class Role { user, assistant };
    enum class State { complete, responding, stopped, failed };

    QUuid id;
    Role role = Role::user;
    QString text;
    double date = 0; // seconds since 2001-01-01 00:00:00 UTC
    State state = State::complete;
    std::optional<QString> error;
    // Unset and empty are different values, also for the comparison below.
    std::optional<QList<QUuid>> sourceMeetingIDs;

    bool operator==(const MeetingChatMessage&) const = default;

    static QString roleText(Role role);
    static std::optional<Role> roleFromText(QStringView text);
    static QString stateText(State state);
    static std::optional<State> stateFromText(QStringView text);

    // `what` names the message and begins the error texts made here.
    static std::expected<MeetingChatMessage, QString> fromJson(const QJsonObject& object, const QString& what);
    std::expected<QJsonObject, QString> toJson(const QString& what) const;
};

} // namespace kestrelink
