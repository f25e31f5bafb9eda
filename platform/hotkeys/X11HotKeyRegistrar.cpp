#include "platform/hotkeys/X11HotKeyRegistrar.h"

#include "core/common/Logging.h"
#include "platform/hotkeys/KeyCodeMap.h"
#include "platform/hotkeys/X11ChordProbe.h"
#include "platform/session/UserActionTime.h"

#include <QAbstractEventDispatcher>
#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdlib>

namespace kestrelink::platform {

namespace {

// The modifiers a grab matches on; lock states are grabbed separately.
constexpr quint16 chordModifiers =
    XModifier::shift | XModifier::control | XModifier::mod1 | XModifier::mod4;

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};

} // namespace

X11HotKeyRegistrar::X11HotKeyRegistrar(QByteArray displayName, QObject* parent)
    : HotKeyRegistrar(parent)
    , m_displayName(std::move(displayName))
{
}

X11HotKeyRegistrar::~X11HotKeyRegistrar()
{
    closeConnection();
}

bool X11HotKeyRegistrar::ensureConnection()
{
    if (m_connection && xcb_connection_has_error(m_connection)) {
        qCWarning(Logger::hotkey()) << "Hotkey display connection lost";
        closeConnection();
    }
    if (m_connection)
        return true;

    Display* display = XOpenDisplay(m_displayName.isEmpty() ? nullptr : m_displayName.constData());
    if (!display)
        return false;
    // Without it a held key arrives as a stream of release and press pairs.
    Bool detectable = False;
    XkbSetDetectableAutoRepeat(display, True, &detectable);
    if (!detectable)
        qCWarning(Logger::hotkey()) << "Detectable auto-repeat not supported";
    // Events and errors of this connection are read through xcb from here on.
    XSetEventQueueOwner(display, XCBOwnsEventQueue);

    m_display = display;
    m_connection = XGetXCBConnection(display);
    m_root = static_cast<quint32>(DefaultRootWindow(display));
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection),
                                     QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readEvents(true); });
    // Waiting for a reply can pull key events off the socket without waking the notifier;
    // they are handed out before the event loop sleeps.
    auto* dispatcher = QAbstractEventDispatcher::instance(thread());
    if (dispatcher && !m_blockHook) {
        m_blockHook = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                              [this] { readEvents(false); });
    }
    return true;
}

void X11HotKeyRegistrar::closeConnection()
{
    if (m_connection && !xcb_connection_has_error(m_connection)) {
        for (const Grab& grab : m_grabs)
            ungrab(grab);
        xcb_flush(m_connection);
    }
    m_grabs.clear();
    m_heldKeycode.reset();
    delete m_notifier;
    m_notifier = nullptr;
    if (m_display)
        XCloseDisplay(m_display);
    m_display = nullptr;
    m_connection = nullptr;
}

std::expected<void, HotKeyError> X11HotKeyRegistrar::installHandler()
{
    if (!ensureConnection())
        return std::unexpected(HotKeyError::noDisplay);
    m_handlerInstalled = true;
    return {};
}

void X11HotKeyRegistrar::removeHandler()
{
    m_handlerInstalled = false;
}

quint16 X11HotKeyRegistrar::numLockMask() const
{
    return x11NumLockMask(m_display);
}

std::expected<void, HotKeyError> X11HotKeyRegistrar::registerHotKey(quint32 id, Shortcut shortcut)
{
    if (!ensureConnection())
        return std::unexpected(HotKeyError::noDisplay);
    const auto keycode = xKeycodeForKeyCode(shortcut.keyCode);
    if (!keycode)
        return std::unexpected(HotKeyError::unknownKey);
    const quint16 modifiers = xModifiersForCarbon(shortcut.modifiers);

    unregisterHotKey(id);
    // The server accepts a second grab of a chord from the client that holds it, so a
    // clash inside this process is caught here.
    for (const Grab& grab : m_grabs) {
        if (grab.keycode == *keycode && grab.modifiers == modifiers)
            return std::unexpected(HotKeyError::alreadyRegistered);
    }

    const quint16 numLock = numLockMask();
    const std::array<quint16, 4> lockVariants{0, XModifier::lock, numLock,
                                              quint16(XModifier::lock | numLock)};
    std::array<xcb_void_cookie_t, 4> cookies{};
    for (size_t i = 0; i < lockVariants.size(); ++i) {
        cookies[i] = xcb_grab_key_checked(m_connection, 1, m_root,
                                          quint16(modifiers | lockVariants[i]), *keycode,
                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    }
    std::optional<HotKeyError> failure;
    for (const auto& cookie : cookies) {
        std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(
            xcb_request_check(m_connection, cookie));
        if (!error)
            continue;
        // BadAccess is another client's grab; anything else means the server has no such
        // key (a keycode outside its range).
        if (!failure || error->error_code == XCB_ACCESS)
            failure = error->error_code == XCB_ACCESS ? HotKeyError::heldByAnotherClient
                                                      : HotKeyError::unknownKey;
    }
    const Grab grab{id, *keycode, modifiers, numLock};
    if (xcb_connection_has_error(m_connection)) {
        closeConnection();
        return std::unexpected(HotKeyError::connectionLost);
    }
    if (failure) {
        // Release the variants that did succeed, so nothing half-grabbed stays behind.
        ungrab(grab);
        xcb_flush(m_connection);
        return std::unexpected(*failure);
    }
    m_grabs.push_back(grab);
    return {};
}

void X11HotKeyRegistrar::ungrab(const Grab& grab)
{
    // Ungrabbing a variant another client holds does nothing, so all four are always sent.
    for (const quint16 lock : {quint16(0), XModifier::lock, grab.numLock,
                               quint16(XModifier::lock | grab.numLock)})
        xcb_ungrab_key(m_connection, grab.keycode, m_root, quint16(grab.modifiers | lock));
}

void X11HotKeyRegistrar::unregisterHotKey(quint32 id)
{
    if (!m_connection)
        return;
    for (auto it = m_grabs.begin(); it != m_grabs.end();) {
        if (it->id != id) {
            ++it;
            continue;
        }
        ungrab(*it);
        // Its release may now go to another window; do not let it block the next press.
        if (m_heldKeycode == it->keycode)
            m_heldKeycode.reset();
        it = m_grabs.erase(it);
    }
    xcb_flush(m_connection);
}

void X11HotKeyRegistrar::readEvents(bool readSocket)
{
    if (!m_connection)
        return;
    while (xcb_generic_event_t* raw = readSocket ? xcb_poll_for_event(m_connection)
                                                 : xcb_poll_for_queued_event(m_connection)) {
        std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
        const quint8 type = event->response_type & 0x7F;
        if (type == XCB_KEY_RELEASE) {
            const auto* release = reinterpret_cast<xcb_key_release_event_t*>(raw);
            if (m_heldKeycode == release->detail)
                m_heldKeycode.reset();
            continue;
        }
        if (type != XCB_KEY_PRESS)
            continue;
        const auto* press = reinterpret_cast<xcb_key_press_event_t*>(raw);
        if (m_heldKeycode == press->detail)
            continue; // auto-repeat of a key that is still down
        m_heldKeycode = press->detail;
        const quint16 modifiers = press->state & chordModifiers;
        for (const Grab& grab : m_grabs) {
            if (grab.keycode == press->detail && grab.modifiers == modifiers) {
                // The windows the shortcut opens ask for the keyboard on behalf of this press.
                noteUserActionTime(press->time);
                if (m_handlerInstalled)
                    Q_EMIT hotKeyPressed(grab.id);
                break;
            }
        }
    }
    if (xcb_connection_has_error(m_connection)) {
        qCWarning(Logger::hotkey()) << "Hotkey display connection lost";
        // Deleting the notifier inside its own signal is not allowed; close later.
        m_notifier->setEnabled(false);
        QMetaObject::invokeMethod(this, [this] { closeConnection(); }, Qt::QueuedConnection);
    }
}

} // namespace kestrelink::platform
