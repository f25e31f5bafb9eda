/*
 * Grabs a key over an X connection of its own, so the server refuses the same chord to other
 * connections until this one closes.
 */
#pragma once

#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kestrelink::test {

// Another X client holding one chord on the root window, for as long as it lives.
class OtherClientGrab {
public:
    OtherClientGrab(quint8 keycode, quint16 modifiers)
        : m_connection(xcb_connect(nullptr, nullptr))
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        // Waits for the server's answer, so the grab is settled once the constructor returns;
        // BadAccess means another client already has the chord.
        xcb_generic_error_t* error = xcb_request_check(
            m_connection, xcb_grab_key_checked(m_connection, 1, root, modifiers, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        m_held = error == nullptr;
        std::free(error);
    }
    ~OtherClientGrab() { xcb_disconnect(m_connection); }
    // A copy would disconnect the same connection twice.
    OtherClientGrab(const OtherClientGrab&) = delete;
    OtherClientGrab& operator=(const OtherClientGrab&) = delete;

    bool held() const { return m_held; }

private:
    xcb_connection_t* m_connection;
    bool m_held = false;
};

} // namespace kestrelink::test
