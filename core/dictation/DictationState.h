#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>

namespace kestrelink {

// Where a dictation stands: what the shell's menu and tray, the recording display and the
// meeting guard read from the dictation controller.
struct DictationState {
    enum class Kind {
        // The microphone records; `startedAt` is when the recording began.
        recording,
        // The last attempt failed; `message` is shown.
        error,
        // Nothing happens; the only state from which a dictation starts.
        idle,
        // The recording is being transcribed, cleaned up and inserted.
        transcribing,
        // The text was inserted; shown briefly, then idle. `message` says what was left out
        // (the AI polish that failed), or is empty.
        completed,
    };

    Kind kind = Kind::idle;
    QDateTime startedAt;
    QString message;

    static DictationState idle() { return {}; }
    static DictationState recording(const QDateTime& startedAt) { return {Kind::recording, startedAt, {}}; }
    static DictationState error(const QString& message) { return {Kind::error, {}, message}; }
    static DictationState transcribing() { return {Kind::transcribing, {}, {}}; }
    static DictationState completed(const QString& note = {}) { return {Kind::completed, {}, note}; }

    bool is(Kind which) const { return kind == which; }

    // Equal cases are equal, except that two recordings also compare their start, and two
    // errors or two completions their message.
    friend bool operator==(const DictationState& a, const DictationState& b)
    {
        if (a.kind != b.kind)
            return false;
        if (a.kind == Kind::recording)
            return a.startedAt == b.startedAt;
        if (a.kind == Kind::error || a.kind == Kind::completed)
            return a.message == b.message;
        return true;
    }
};

} // namespace kestrelink

Q_DECLARE_METATYPE(kestrelink::DictationState)
