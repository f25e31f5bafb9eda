#pragma once

#include <QtGlobal>

namespace kestrelink::platform {

// The X server time of the latest user action that reached this process outside the
// toolkit's own windows: the press of a grabbed global shortcut. Window managers with
// focus-stealing prevention judge a window's request for the keyboard by the time of the
// user action behind it, so the toolkit stamps the windows it maps (`_NET_WM_USER_TIME`) and
// its activation requests (`_NET_ACTIVE_WINDOW`, source 1) with this time from now on. A time
// older than one the toolkit saw already changes nothing. Outside X11 it does nothing.
void noteUserActionTime(quint32 serverTime);

} // namespace kestrelink::platform
