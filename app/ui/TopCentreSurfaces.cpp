#include "app/ui/TopCentreSurfaces.h"

#include <QEvent>
#include <QWidget>

namespace kestrelink {

TopCentreSurfaces& TopCentreSurfaces::shared()
{
    static TopCentreSurfaces surfaces;
    return surfaces;
}

void TopCentreSurfaces::track(QWidget* window)
{
    if (!window)
        return;
    m_windows.removeAll(nullptr);
    if (m_windows.contains(window))
        return;
    m_windows.append(window);
    window->installEventFilter(this);
    connect(window, &QObject::destroyed, this, &TopCentreSurfaces::update, Qt::QueuedConnection);
    update();
}

bool TopCentreSurfaces::anyShown() const
{
    for (const QPointer<QWidget>& window : m_windows) {
        if (window && window->isVisible())
            return true;
    }
    return false;
}

bool TopCentreSurfaces::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide)
        update();
    return QObject::eventFilter(watched, event);
}

void TopCentreSurfaces::update()
{
    const bool shown = anyShown();
    if (shown == m_anyShown)
        return;
    m_anyShown = shown;
    Q_EMIT shownChanged(shown);
}

} // namespace kestrelink
