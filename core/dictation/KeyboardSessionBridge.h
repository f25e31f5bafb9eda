#pragma once

#include "core/assistant/QuickAction.h"
#include "core/common/RawValueEnum.h"
#include "core/language/TranslateLanguage.h"
#include "core/settings/SharedDefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

namespace kestrelink {

class UserDefaults;

// Lets a keyboard watch a voice session that another process runs and send it commands, over
// the suite both share. The session side publishes its state and rewrites it more often than
// every 4 s while it runs; the keyboard writes one command at a time, which lives at most 5 s.
// All state lives in the suite, so each side may make its own instance at any time.
class KeyboardSessionBridge {
public:
    enum class Phase { ready, recording, transcribing, failed };
    enum class CaptureMode { dictation, writing };
    enum class Action { start, finish, finishAndTranslate, finishWithAction, end };

    // Written by the session side.
    struct State {
        QUuid id;
        Phase phase = Phase::ready;
        CaptureMode mode = CaptureMode::dictation;
        QDateTime updatedAt;
        QDateTime expiresAt;
        std::optional<QDateTime> recordingStartedAt;
        std::optional<QString> message;
        double level = 0;

        // Rewritten less than 4 s ago (and not in the future) and not yet expired.
        bool isLive(const QDateTime& now) const;

        // UTF-8 JSON; dates as seconds since 2001-01-01 UTC. None when a value has no JSON form.
        std::optional<QByteArray> encode() const;
        // None for anything but a complete, well-typed document.
        static std::optional<State> decode(const QByteArray& data);

        friend bool operator==(const State&, const State&) = default;
    };

    // Written by the keyboard.
    struct Command {
        QUuid id;
        QUuid sessionID;
        Action action = Action::start;
        std::optional<CaptureMode> mode;
        std::optional<TranslateLanguage> translationLanguage;
        std::optional<QuickAction> quickAction;
        QDateTime createdAt;

        std::optional<QByteArray> encode() const;
        static std::optional<Command> decode(const QByteArray& data);
    };

    // How long a command waits to be taken, in seconds.
    static constexpr double commandLifetime = 5.0;
    // How long a state counts after it was written, in seconds.
    static constexpr double stateFreshness = 4.0;

    explicit KeyboardSessionBridge(UserDefaults& defaults);
    explicit KeyboardSessionBridge(const SharedDefaults& defaults);

    const QString& stateKey() const { return m_stateKey; }
    const QString& commandKey() const { return m_commandKey; }

    // Session side. A state that cannot be encoded removes the stored one.
    void writeState(const State& state);
    std::optional<State> readState() const;

    // Keyboard side: writes a command for the live session. False when there is no live
    // session, when `finishWithAction` lacks a quick action with a name and a prompt, when a
    // finishing command for this session still waits to be taken, or when the command could
    // not be stored.
    bool sendCommand(Action action, std::optional<CaptureMode> mode,
                     std::optional<TranslateLanguage> translationLanguage,
                     const std::optional<QuickAction>& quickAction,
                     const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Session side: the waiting command for `sessionID` unless it was handled already
    // (`lastHandled`), is dated in the future or is too old. The command is removed only while
    // the suite still holds it unchanged, so one written meanwhile is left for the next call.
    std::optional<Command> takeCommand(const QUuid& sessionID, const std::optional<QUuid>& lastHandled,
                                       const QDateTime& now = QDateTime::currentDateTimeUtc());

    void clear();

private:
    SharedDefaults m_defaults;
    QString m_stateKey = QStringLiteral("keyboardVoiceSession.v1.state");
    QString m_commandKey = QStringLiteral("keyboardVoiceSession.v1.command");
};

// The capture mode as offered to the user: "Dictate" and "Help me write".
QString title(KeyboardSessionBridge::CaptureMode mode);

template <>
struct RawValueCases<KeyboardSessionBridge::Phase> {
    static constexpr std::array<std::pair<KeyboardSessionBridge::Phase, const char*>, 4> cases{{
        {KeyboardSessionBridge::Phase::ready, "ready"},
        {KeyboardSessionBridge::Phase::recording, "recording"},
        {KeyboardSessionBridge::Phase::transcribing, "transcribing"},
        {KeyboardSessionBridge::Phase::failed, "failed"},
    }};
};

template <>
struct RawValueCases<KeyboardSessionBridge::CaptureMode> {
    static constexpr std::array<std::pair<KeyboardSessionBridge::CaptureMode, const char*>, 2> cases{{
        {KeyboardSessionBridge::CaptureMode::dictation, "dictation"},
        {KeyboardSessionBridge::CaptureMode::writing, "writing"},
    }};
};

template <>
struct RawValueCases<KeyboardSessionBridge::Action> {
    static constexpr std::array<std::pair<KeyboardSessionBridge::Action, const char*>, 5> cases{{
        {KeyboardSessionBridge::Action::start, "start"},
        {KeyboardSessionBridge::Action::finish, "finish"},
        {KeyboardSessionBridge::Action::finishAndTranslate, "finishAndTranslate"},
        {KeyboardSessionBridge::Action::finishWithAction, "finishWithAction"},
        {KeyboardSessionBridge::Action::end, "end"},
    }};
};

} // namespace kestrelink
