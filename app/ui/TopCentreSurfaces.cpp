/*
 * Gathers the show, hide, move and resize events of tracked windows into one changed() signal.
 * track() records a window and puts this object on it as an event filter. The signal carries no
 * detail, so a listener asks anyShown() or shownFootprints(), which read the windows' visibility
 * and place afresh at each call.
 */
#include "app/ui/TopCentreSurfaces.h"

#include <QEvent>
#include <QWidget>

namespace kestrelink {

TopCentreSurfaces& TopCentreSurfaces::shared()
{
    static TopCentreSurfaces surfaces;
    return surfaces;
}

void TopCentreSurfaces::track(QWidget* window, Footprint footprint)
{
    if (!window)
        return;
    // Entries of destroyed windows stay until the next track() drops them, so the readers below
    // check for a null pointer too.
    m_surfaces.removeIf([](const Surface& surface) { return !surface.window; });
    for (const Surface& surface : std::as_const(m_surfaces)) {
        if (surface.window == window)
            return;
    }
    m_surfaces.append({window, std::move(footprint)});
    window->installEventFilter(this);
    // Queued, so listeners run from the event loop rather than in the middle of the window's
    // destruction.
    connect(window, &QObject::destroyed, this, &TopCentreSurfaces::changed, Qt::QueuedConnection);
    if (window->isVisible())
        Q_EMIT changed();
}

bool TopCentreSurfaces::anyShown() const
{
    for (const Surface& surface : m_surfaces) {
        if (surface.window && surface.window->isVisible())
            return true;
    }
    return false;
}

QList<QRect> TopCentreSurfaces::shownFootprints() const
{
    QList<QRect> footprints;
    for (const Surface& surface : m_surfaces) {
        if (!surface.window || !surface.window->isVisible())
            continue;
        footprints.append(surface.footprint ? surface.footprint() : surface.window->frameGeometry());
    }
    return footprints;
}

void TopCentreSurfaces::footprintChanged()
{
    if (anyShown())
        Q_EMIT changed();
}

bool TopCentreSurfaces::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
        Q_EMIT changed();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (static_cast<QWidget*>(watched)->isVisible())
            Q_EMIT changed();
        break;
    default:
        break;
    }
    // The base class returns false, so the window still gets its event.
    return QObject::eventFilter(watched, event);
}

} // namespace kestrelink
