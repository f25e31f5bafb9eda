/*
 * Converts a chat message to and from its JSON object. Reading first collects the plain members,
 * then turns the role and state words into enum values and the source ids into UUIDs. The first
 * problem found ends it with an error text instead of a partly filled message. Writing uses the
 * same words and member names, so both directions must be changed together.
 */
#include "core/library/MeetingChatMessage.h"

#include "core/common/JsonObjectReader.h"
#include "core/common/JsonObjectWriter.h"
#include "core/common/UuidText.h"

#include <QJsonArray>

namespace kestrelink {

QString MeetingChatMessage::roleText(Role role)
{
    switch (role) {
    case Role::user: return QStringLiteral("user");
    case Role::assistant: return QStringLiteral("assistant");
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // about a role left out.
    return {};
}

// Compares against roleText, so each word is spelled in one place. The match is exact: "User"
// gives no role.
std::optional<MeetingChatMessage::Role> MeetingChatMessage::roleFromText(QStringView text)
{
    for (Role role : {Role::user, Role::assistant}) {
        if (text == roleText(role))
            return role;
    }
    return std::nullopt;
}

QString MeetingChatMessage::stateText(State state)
{
    switch (state) {
    case State::complete: return QStringLiteral("complete");
    case State::responding: return QStringLiteral("responding");
    case State::stopped: return QStringLiteral("stopped");
    case State::failed: return QStringLiteral("failed");
    }
    return {};
}

std::optional<MeetingChatMessage::State> MeetingChatMessage::stateFromText(QStringView text)
{
    // A new state has to join this list as well as stateText, otherwise messages written with it
    // are refused on reading.
    for (State state : {State::complete, State::responding, State::stopped, State::failed}) {
        if (text == stateText(state))
            return state;
    }
    return std::nullopt;
}

std::expected<MeetingChatMessage, QString>
MeetingChatMessage::fromJson(const QJsonObject& object, const QString& what)
{
    JsonObjectReader reader(object, what);
    MeetingChatMessage message;
    message.id = reader.uuid(QLatin1StringView("id"));
    const QString role = reader.string(QLatin1StringView("role"));
    message.text = reader.string(QLatin1StringView("text"));
    message.date = reader.number(QLatin1StringView("date"));
    const QString state = reader.string(QLatin1StringView("state"));
    message.error = reader.optionalString(QLatin1StringView("error"));
    const auto sources = reader.optionalArray(QLatin1StringView("sourceMeetingIDs"));
    // One check covers all the reads above. It comes before the words are parsed, so a failed read
    // is reported as such and not as an unknown role.
    if (!reader.ok())
        return std::unexpected(reader.error());

    const auto parsedRole = roleFromText(role);
    if (!parsedRole)
        return std::unexpected(what + QStringLiteral(": unknown role \"%1\".").arg(role));
    // With `what` as "message 2" and the role "system", the text is: message 2: unknown role
    // "system".
    message.role = *parsedRole;
    const auto parsedState = stateFromText(state);
    if (!parsedState)
        return std::unexpected(what + QStringLiteral(": unknown state \"%1\".").arg(state));
    message.state = *parsedState;

    // Without the array the member stays unset, while an empty array gives an empty list; toJson
    // keeps the two apart.
    if (sources) {
        QList<QUuid> ids;
        ids.reserve(sources->size());
        for (const QJsonValue& value : *sources) {
            // A single entry that is not a string or not a UUID refuses the whole message.
            const auto id = value.isString() ? parseUuidText(value.toString()) : std::nullopt;
            if (!id)
                return std::unexpected(what + QStringLiteral(": \"sourceMeetingIDs\" holds a value that is not a UUID."));
            ids.append(*id);
        }
        message.sourceMeetingIDs = std::move(ids);
    }
    return message;
}

std::expected<QJsonObject, QString> MeetingChatMessage::toJson(const QString& what) const
{
    JsonObjectWriter writer(what);
    writer.uuid(QLatin1StringView("id"), id);
    writer.string(QLatin1StringView("role"), roleText(role));
    writer.string(QLatin1StringView("text"), text);
    writer.number(QLatin1StringView("date"), date);
    writer.string(QLatin1StringView("state"), stateText(state));
    writer.optionalString(QLatin1StringView("error"), error);
    if (sourceMeetingIDs) {
        QJsonArray ids;
        // The loop's `id` hides the message's own, which has already been written above.
        for (const QUuid& id : *sourceMeetingIDs)
            ids.append(uuidText(id));
        writer.value(QLatin1StringView("sourceMeetingIDs"), ids);
    }
    if (!writer.ok())
        return std::unexpected(writer.error());
    return writer.object();
}

} // namespace kestrelink
