#pragma once

#include "core/shortcuts/RegisteredHotkey.h"
#include "core/shortcuts/Shortcut.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

namespace kestrelink {

class ShortcutStore;

// The behaviour of one shortcut recorder field, without the widget: it follows one stored
// shortcut, records while the field has the keyboard focus, judges each key press, and
// suspends the global shortcuts for as long as it records.
class ShortcutRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool showRejection READ showRejection NOTIFY showRejectionChanged)

public:
    // Long enough to read why a key was refused.
    static constexpr std::chrono::milliseconds defaultRejectionDuration{2500};

    // Why a key press was not recorded.
    enum class Refusal {
        needsModifier, // no Super or Ctrl, and no F-key
        heldElsewhere, // another program or the window manager holds the chord
        noKeyCode,     // the press came from no key of the keyboard (an input method's)
    };
    Q_ENUM(Refusal)

    // What became of one key press.
    enum class KeyOutcome {
        notRecording, // the press is not the recorder's: let the field handle it as usual
        cancelled,    // Escape: recording ended, the shortcut is unchanged
        ignored,      // a lone modifier: still recording, for the rest of the chord
        accepted,     // stored as the new shortcut, recording ended
        refused,      // not a usable shortcut: its reason shown, still recording
    };
    Q_ENUM(KeyOutcome)

    ShortcutRecorder(ShortcutStore& store, RegisteredHotkey kind, QObject* parent = nullptr,
                     std::chrono::milliseconds rejectionDuration = defaultRejectionDuration);
    // A recorder that goes away while recording still ends its recording, so the global
    // shortcuts come back.
    ~ShortcutRecorder() override;

    RegisteredHotkey kind() const { return m_kind; }
    Shortcut shortcut() const { return m_shortcut; }
    bool isRecording() const { return m_isRecording; }
    bool showRejection() const { return m_showRejection; }
    // What the last refusal says, while it shows; empty otherwise.
    QString rejectionText() const;

    // When set, every new value goes to `onChange` instead of the store (the embedding page
    // uses this to judge conflicts first).
    void setOnChange(std::function<void(Shortcut)> onChange) { m_onChange = std::move(onChange); }

    // Asked of every chord that would be recorded: true when another program already holds
    // it, which refuses it.
    void setHeldElsewhere(std::function<bool(Shortcut)> heldElsewhere) { m_heldElsewhere = std::move(heldElsewhere); }

    // The field gained or lost the keyboard focus, or left its window.
    void beginRecording();
    void endRecording();

    // One key press while the field has the focus; `keyCode` is the stored code of the key,
    // or none for a press that came from no key.
    KeyOutcome handleKeyPress(std::optional<quint32> keyCode, quint32 carbonModifiers);

    // The clear button.
    void clear();

    // Shows `shortcut` instead of the stored one, for an owner that keeps the edited value
    // itself (with `setOnChange`) until it saves it.
    void setShortcut(Shortcut shortcut);

Q_SIGNALS:
    void shortcutChanged(kestrelink::Shortcut shortcut);
    void isRecordingChanged(bool isRecording);
    void showRejectionChanged(bool showRejection);

private:
    void commit(Shortcut shortcut);
    void setRecording(bool recording);
    void setShowRejection(bool show);
    void flashRejection(Refusal refusal, Shortcut chord);
    void followStore(RegisteredHotkey kind);

    QPointer<ShortcutStore> m_store;
    RegisteredHotkey m_kind;
    std::chrono::milliseconds m_rejectionDuration;
    std::function<void(Shortcut)> m_onChange;
    std::function<bool(Shortcut)> m_heldElsewhere;
    QString m_rejectionText;
    quint64 m_rejections = 0;
    Shortcut m_shortcut;
    bool m_isRecording = false;
    bool m_showRejection = false;
};

} // namespace kestrelink
