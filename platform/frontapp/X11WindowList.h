#pragma once

#include "core/meetings/MeetingProbeSources.h"

#include <memory>

struct _XDisplay;

namespace kestrelink::platform {

class EwmhWindowInfo;

// The windows of other programs as the window manager lists them (`_NET_CLIENT_LIST`), each
// with the executable of its process and its WM_CLASS, over a display connection of its own.
// Only an X11 session lets one program read another's windows: under Wayland, or without a
// display, no window can be read.
class X11WindowList final : public DesktopWindowSource {
public:
    X11WindowList();
    ~X11WindowList() override;
    X11WindowList(const X11WindowList&) = delete;
    X11WindowList& operator=(const X11WindowList&) = delete;

    bool canReadWindows() override;
    std::vector<DesktopWindow> windows() override;
    QString title(quint64 window) override;

    // The executable's file name of a process; empty when it cannot be read.
    static QString executableName(qint64 processId);

private:
    bool m_tried = false;
    _XDisplay* m_display = nullptr;
    std::unique_ptr<EwmhWindowInfo> m_info;
};

} // namespace kestrelink::platform
