/*
 * Passes a voice session's state and the keyboard's commands between two processes, as compact
 * JSON under two keys of the shared suite. The session side publishes its state; a command is
 * stored only while that state is live and carries its session id, by which the session side later
 * takes it. Encoding and decoding gather failures in a writer or reader and check them once at the
 * end, so an incomplete document is never handed on. Nothing is cached between calls, and age is
 * measured against the time the caller passes in.
 */
#include "core/dictation/KeyboardSessionBridge.h"

#include "core/common/JsonObjectReader.h"
#include "core/common/JsonObjectWriter.h"
#include "core/common/JsonText.h"
#include "core/common/ReferenceDate.h"
#include "core/settings/UserDefaults.h"

#include <QJsonDocument>

#include <cmath>

namespace kestrelink {

namespace {

// These member names are the format both processes agree on. Renaming one makes documents
// unreadable to a side that still uses the old name. The id and mode names serve both the state
// and the command.
constexpr QLatin1StringView kId("id");
constexpr QLatin1StringView kPhase("phase");
constexpr QLatin1StringView kMode("mode");
constexpr QLatin1StringView kUpdatedAt("updatedAt");
constexpr QLatin1StringView kExpiresAt("expiresAt");
constexpr QLatin1StringView kRecordingStartedAt("recordingStartedAt");
constexpr QLatin1StringView kMessage("message");
constexpr QLatin1StringView kLevel("level");
constexpr QLatin1StringView kSessionID("sessionID");
constexpr QLatin1StringView kAction("action");
constexpr QLatin1StringView kTranslationLanguage("translationLanguage");
constexpr QLatin1StringView kQuickAction("quickAction");
constexpr QLatin1StringView kCreatedAt("createdAt");

// Negative when the dates are in reverse order. A negative age would pass any "less than" limit,
// so the callers also check the order of the dates themselves.
double secondsBetween(const QDateTime& earlier, const QDateTime& later)
{
    return double(earlier.msecsTo(later)) / 1000.0;
}

// An invalid date has no number to write, so it fails the writer, and the whole encoding then
// yields none.
void writeDate(JsonObjectWriter& writer, QLatin1StringView key, const QDateTime& date)
{
    if (!date.isValid()) {
        writer.fail(QStringLiteral("\"%1\" is no date.").arg(key));
        return;
    }
    writer.number(key, ReferenceDate::fromDateTime(date));
}

// Both kinds of failure, a wrong type and a number out of range, are recorded in the reader, so a
// caller may go on with the empty result and leave the verdict to the final check.
std::optional<QDateTime> dateFromJson(JsonObjectReader& reader, const QJsonValue& value, QLatin1StringView key)
{
    if (!value.isDouble()) {
        reader.fail(QStringLiteral("\"%1\" is not a number.").arg(key));
        return std::nullopt;
    }
    auto date = ReferenceDate::toDateTime(value.toDouble());
    if (!date)
        reader.fail(QStringLiteral("\"%1\" is out of range.").arg(key));
    return date;
}

// The invalid date returned on failure is only a placeholder; the failure recorded in the reader
// makes the decoder drop the whole object.
QDateTime requiredDate(JsonObjectReader& reader, const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        reader.fail(QStringLiteral("\"%1\" is missing.").arg(key));
        return {};
    }
    return dateFromJson(reader, value, key).value_or(QDateTime());
}

// Only a missing or null member is none without a failure. A member that is present but unusable
// fails the document instead of passing for an absent one.
std::optional<QDateTime> optionalDate(JsonObjectReader& reader, const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return dateFromJson(reader, value, key);
}

// A missing or null member is none; a member holding anything but a known raw value fails.
template <typename E>
std::optional<E> optionalRawValue(JsonObjectReader& reader, const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    auto decoded = rawValueFromJson<E>(value);
    if (!decoded)
        reader.fail(QStringLiteral("\"%1\" holds no known value.").arg(key));
    return decoded;
}

// On failure this returns the enumerator with value zero, which is `ready` for a phase and `start`
// for an action. That is a real value, so the result must not be used before the reader's final
// check.
template <typename E>
E requiredRawValue(JsonObjectReader& reader, const QJsonObject& object, QLatin1StringView key)
{
    auto decoded = rawValueFromJson<E>(object.value(key));
    if (!decoded) {
        reader.fail(QStringLiteral("\"%1\" holds no known value.").arg(key));
        return E{};
    }
    return *decoded;
}

// Valid JSON with an array at the top level is refused just like text that does not parse.
std::optional<QJsonObject> parseObject(const QByteArray& data)
{
    QJsonParseError error{};
    const QJsonDocument document = parseJsonText(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Decides which waiting commands must not be overwritten; `start` and `end` are left out and may
// be replaced by a later command.
bool isFinishing(KeyboardSessionBridge::Action action)
{
    using Action = KeyboardSessionBridge::Action;
    return action == Action::finish || action == Action::finishAndTranslate
        || action == Action::finishWithAction;
}

bool hasText(const QString& text)
{
    return !text.trimmed().isEmpty();
}

// Stores `encoded` under `key`, or removes the key when there is nothing to store.
void storeOrRemove(SharedDefaults::Values& values, const QString& key, const std::optional<QByteArray>& encoded)
{
    if (encoded)
        values.set(key, *encoded);
    else
        values.remove(key);
}

} // namespace

QString title(KeyboardSessionBridge::CaptureMode mode)
{
    switch (mode) {
    case KeyboardSessionBridge::CaptureMode::dictation:
        return QStringLiteral("Dictate");
    case KeyboardSessionBridge::CaptureMode::writing:
        return QStringLiteral("Help me write");
    }
    return {};
}

bool KeyboardSessionBridge::State::isLive(const QDateTime& now) const
{
    // A state dated after now would have a negative age, which is below the limit, so it has to be
    // ruled out first.
    if (now < updatedAt)
        return false;
    // Both limits are exclusive. A state written at 12:00:00.000 is live at 12:00:03.999 but not
    // at 12:00:04.000, and one whose expiry equals now is over.
    return secondsBetween(updatedAt, now) < stateFreshness && expiresAt > now;
}

std::optional<QByteArray> KeyboardSessionBridge::State::encode() const
{
    JsonObjectWriter writer(QStringLiteral("voice session state"));
    writer.uuid(kId, id);
    writer.value(kPhase, rawValueToJson(phase));
    writer.value(kMode, rawValueToJson(mode));
    writeDate(writer, kUpdatedAt, updatedAt);
    writeDate(writer, kExpiresAt, expiresAt);
    // Left out when there is no start, which decoding reads back as none.
    if (recordingStartedAt)
        writeDate(writer, kRecordingStartedAt, *recordingStartedAt);
    writer.optionalString(kMessage, message);
    writer.number(kLevel, level);
    // One check is enough for all the members above, because a failure in any of them stays
    // recorded in the writer.
    if (!writer.ok())
        return std::nullopt;
    return compactJsonText(QJsonDocument(writer.object()));
}

std::optional<KeyboardSessionBridge::State> KeyboardSessionBridge::State::decode(const QByteArray& data)
{
    const auto object = parseObject(data);
    if (!object)
        return std::nullopt;
    // Reading goes on after a failure, so the members of `state` may hold placeholders until the
    // check of the reader at the end.
    JsonObjectReader reader(*object, QStringLiteral("voice session state"));
    State state;
    state.id = reader.uuid(kId);
    state.phase = requiredRawValue<Phase>(reader, *object, kPhase);
    // A document without a mode counts as dictation. An unknown mode also yields dictation here,
    // but it has failed the reader, so the document is still refused.
    state.mode = optionalRawValue<CaptureMode>(reader, *object, kMode).value_or(CaptureMode::dictation);
    state.updatedAt = requiredDate(reader, *object, kUpdatedAt);
    state.expiresAt = requiredDate(reader, *object, kExpiresAt);
    state.recordingStartedAt = optionalDate(reader, *object, kRecordingStartedAt);
    state.message = reader.optionalString(kMessage);
    // A missing or null level keeps the default of 0, while a text or another type fails the
    // document.
    const QJsonValue level = object->value(kLevel);
    if (!level.isUndefined() && !level.isNull()) {
        if (level.isDouble() && std::isfinite(level.toDouble()))
            state.level = level.toDouble();
        else
            reader.fail(QStringLiteral("\"level\" is not a number."));
    }
    if (!reader.ok())
        return std::nullopt;
    return state;
}

std::optional<QByteArray> KeyboardSessionBridge::Command::encode() const
{
    JsonObjectWriter writer(QStringLiteral("voice session command"));
    writer.uuid(kId, id);
    writer.uuid(kSessionID, sessionID);
    writer.value(kAction, rawValueToJson(action));
    // Unlike the state, a command writes its mode only when one was given, so the receiver can
    // tell "not specified" from dictation.
    if (mode)
        writer.value(kMode, rawValueToJson(*mode));
    if (translationLanguage)
        writer.value(kTranslationLanguage, rawValueToJson(*translationLanguage));
    // The quick action builds its own JSON; if it can't, encoding stops here without going through
    // the writer's failure.
    if (quickAction) {
        auto object = quickAction->toJson(QStringLiteral("quickAction"));
        if (!object)
            return std::nullopt;
        writer.value(kQuickAction, *object);
    }
    writeDate(writer, kCreatedAt, createdAt);
    if (!writer.ok())
        return std::nullopt;
    return compactJsonText(QJsonDocument(writer.object()));
}

std::optional<KeyboardSessionBridge::Command> KeyboardSessionBridge::Command::decode(const QByteArray& data)
{
    const auto object = parseObject(data);
    if (!object)
        return std::nullopt;
    JsonObjectReader reader(*object, QStringLiteral("voice session command"));
    Command command;
    command.id = reader.uuid(kId);
    command.sessionID = reader.uuid(kSessionID);
    command.action = requiredRawValue<Action>(reader, *object, kAction);
    command.mode = optionalRawValue<CaptureMode>(reader, *object, kMode);
    command.translationLanguage = optionalRawValue<TranslateLanguage>(reader, *object, kTranslationLanguage);
    // A quick action that can't be decoded fails the whole command, so the receiver doesn't get
    // the command with its action silently dropped.
    if (const auto quickAction = reader.optionalObject(kQuickAction)) {
        auto decoded = QuickAction::fromJson(*quickAction, QStringLiteral("quickAction"));
        if (decoded)
            command.quickAction = *decoded;
        else
            reader.fail(QStringLiteral("\"quickAction\" is no quick action."));
    }
    command.createdAt = requiredDate(reader, *object, kCreatedAt);
    if (!reader.ok())
        return std::nullopt;
    return command;
}

KeyboardSessionBridge::KeyboardSessionBridge(UserDefaults& defaults) : m_defaults(defaults) {}

KeyboardSessionBridge::KeyboardSessionBridge(const SharedDefaults& defaults) : m_defaults(defaults) {}

void KeyboardSessionBridge::writeState(const State& state)
{
    // Encoded before the change begins. If this yields none, removing the key keeps the keyboard
    // from taking the previous state for the current one until it goes stale.
    const auto encoded = state.encode();
    m_defaults.change([&](SharedDefaults::Values& values) { storeOrRemove(values, m_stateKey, encoded); });
}

// Returns the stored state whatever its age; whether it still counts is for the caller to ask with
// isLive.
std::optional<KeyboardSessionBridge::State> KeyboardSessionBridge::readState() const
{
    const auto data = m_defaults.read().data(m_stateKey);
    return data ? State::decode(*data) : std::nullopt;
}

bool KeyboardSessionBridge::sendCommand(Action action, std::optional<CaptureMode> mode,
                                        std::optional<TranslateLanguage> translationLanguage,
                                        const std::optional<QuickAction>& quickAction, const QDateTime& now)
{
    // Stays false through each early return below, so a refused command reports false even when
    // the change itself succeeds.
    bool stored = false;
    // The live check, the check for a waiting command and the write share one change, so all of
    // them work on the same set of values.
    const bool written = m_defaults.change([&](SharedDefaults::Values& values) {
        const auto stateData = values.data(m_stateKey);
        const auto state = stateData ? State::decode(*stateData) : std::nullopt;
        if (!state || !state->isLive(now))
            return;
        // A name or prompt made only of blanks counts as missing.
        if (action == Action::finishWithAction
            && !(quickAction && hasText(quickAction->name) && hasText(quickAction->prompt)))
            return;
        // A waiting command is replaced unless it is a finishing one for this session that can
        // still be taken. If `finish` was written at second 10, another command at 12 is refused;
        // at 15 its age is 5.0, so it no longer blocks. One that can't be decoded, is dated in the
        // future or belongs to another session never blocks.
        if (const auto waitingData = values.data(m_commandKey)) {
            const auto waiting = Command::decode(*waitingData);
            if (waiting && waiting->sessionID == state->id && waiting->createdAt <= now
                && secondsBetween(waiting->createdAt, now) < commandLifetime && isFinishing(waiting->action))
                return;
        }
        Command command;
        // A new id for each command lets the session side tell a repeated action from the one it
        // handled last.
        command.id = QUuid::createUuid();
        // The session id comes from the live state just read, not from the caller, so a command
        // can't be addressed to an earlier session.
        command.sessionID = state->id;
        command.action = action;
        command.mode = mode;
        command.translationLanguage = translationLanguage;
        command.quickAction = quickAction;
        command.createdAt = now;
        const auto encoded = command.encode();
        // A command that can't be encoded also removes whatever was waiting under the key, and the
        // result is false.
        storeOrRemove(values, m_commandKey, encoded);
        stored = encoded.has_value();
    });
    // Both are needed: `stored` says that the checks passed and the command was encoded, `written`
    // that the change itself succeeded.
    return written && stored;
}

std::optional<KeyboardSessionBridge::Command> KeyboardSessionBridge::takeCommand(
    const QUuid& sessionID, const std::optional<QUuid>& lastHandled, const QDateTime& now)
{
    // The exact bytes are kept because the removal below compares against them to recognise a
    // command written in the meantime.
    const auto data = m_defaults.read().data(m_commandKey);
    if (!data)
        return std::nullopt;
    auto command = Command::decode(*data);
    // A command refused here or by the age check stays in the suite; this method removes only one
    // that it is about to hand out.
    if (!command || command->sessionID != sessionID || (lastHandled && *lastHandled == command->id))
        return std::nullopt;
    // The limits mirror those in sendCommand: at an age of exactly 5.0 s a command can no longer
    // be taken and no longer blocks a new one.
    if (command->createdAt > now || secondsBetween(command->createdAt, now) >= commandLifetime)
        return std::nullopt;
    // A newer command written since the read stays for the next call; this one is still
    // handed out, as the keyboard sent it.
    if (m_defaults.removeIfEqual(m_commandKey, *data) == SharedDefaults::Removal::failed)
        return std::nullopt;
    return command;
}

void KeyboardSessionBridge::clear()
{
    // Both keys go in one change, so clearing the state doesn't leave its command behind.
    m_defaults.change([&](SharedDefaults::Values& values) {
        values.remove(m_stateKey);
        values.remove(m_commandKey);
    });
}

} // namespace kestrelink
