/*
 * Gives the accessibility reader a callback into m_clipboard, which is declared before it and so
 * outlives it.
 */
#include "app/capture/DesktopTextCaptureLayers.h"

namespace kestrelink {

DesktopTextCaptureLayers::DesktopTextCaptureLayers()
    : m_accessibility([this](qint64 processId) { return m_clipboard.primaryTextOwnedBy(processId); })
{
}

} // namespace kestrelink
