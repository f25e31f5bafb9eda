#pragma once

#include "core/shortcuts/Shortcut.h"

#include <QObject>
#include <QString>

#include <expected>

namespace kestrelink::platform {

// Why a hot key could not be registered. The numbers appear in log lines.
enum class HotKeyError {
    noDisplay = 1,           // no connection to a display that supports key grabs
    unknownKey = 2,          // the key code has no key on this keyboard layer
    heldByAnotherClient = 3, // another program already holds the chord
    alreadyRegistered = 4,   // this process registered the same chord under another id
    connectionLost = 5,      // the display connection broke
};

QString describe(HotKeyError error);

// System-wide hot keys: chords that reach this process whatever window has the focus.
// One handler delivers the presses of every registered hot key.
class HotKeyRegistrar : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~HotKeyRegistrar() override = default;

    // Start and stop delivering presses through `hotKeyPressed`.
    virtual std::expected<void, HotKeyError> installHandler() = 0;
    virtual void removeHandler() = 0;

    // Take the chord away from every other program under `id`; a chord can be held by
    // one id at a time.
    virtual std::expected<void, HotKeyError> registerHotKey(quint32 id, Shortcut shortcut) = 0;
    virtual void unregisterHotKey(quint32 id) = 0;

Q_SIGNALS:
    // Emitted while the key event is being handled, once per press (a held key repeats
    // nothing). Receivers that do real work must defer it.
    void hotKeyPressed(quint32 id);
};

} // namespace kestrelink::platform
