#pragma once

#include "platform/hotkeys/HotKeyRegistrar.h"

#include <QByteArray>

#include <optional>
#include <vector>

struct _XDisplay;
struct xcb_connection_t;
class QSocketNotifier;

namespace kestrelink::platform {

// Hot keys as passive key grabs on the root window, over a display connection of their
// own so that the grabs and their errors never mix with the toolkit's connection. Each
// chord is grabbed four times (with and without Num Lock and Caps Lock), every grab is
// checked, and detectable auto-repeat is on so that a held key is one press.
class X11HotKeyRegistrar : public HotKeyRegistrar {
    Q_OBJECT

public:
    // `displayName` empty means $DISPLAY. The connection opens on first use.
    explicit X11HotKeyRegistrar(QByteArray displayName = {}, QObject* parent = nullptr);
    ~X11HotKeyRegistrar() override;

    std::expected<void, HotKeyError> installHandler() override;
    void removeHandler() override;
    std::expected<void, HotKeyError> registerHotKey(quint32 id, Shortcut shortcut) override;
    void unregisterHotKey(quint32 id) override;

private:
    struct Grab {
        quint32 id;
        quint8 keycode;
        quint16 modifiers;
        quint16 numLock; // the Num Lock bit the chord was grabbed with
    };

    bool ensureConnection();
    void closeConnection();
    quint16 numLockMask() const;
    void ungrab(const Grab& grab);
    // Hands out the events of the connection; `readSocket` false only takes those that a
    // reply-reading call already pulled off the socket.
    void readEvents(bool readSocket);

    QByteArray m_displayName;
    _XDisplay* m_display = nullptr;
    xcb_connection_t* m_connection = nullptr;
    quint32 m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    QMetaObject::Connection m_blockHook;
    bool m_handlerInstalled = false;
    std::vector<Grab> m_grabs;
    // The grabbed key that is down, so that its repeats are not new presses.
    std::optional<quint8> m_heldKeycode;
};

} // namespace kestrelink::platform
