#include "app/ui/WindowShape.h"

#include "platform/desktop/DesktopCompositor.h"

#include <QPainterPath>
#include <QRegion>
#include <QWidget>

namespace kestrelink {

void applyWindowShape(QWidget* window, const QPainterPath& outline, bool compositing)
{
    QRegion region(outline.toFillPolygon().toPolygon(), Qt::WindingFill);
    // An empty region would lift the shape altogether and show the whole window.
    if (region.isEmpty())
        region = QRegion(0, 0, 1, 1);
    if (!compositing) {
        window->setMask(region);
        return;
    }
    if (window->isVisible())
        platform::DesktopCompositor::setInputRegion(window, region);
}

} // namespace kestrelink
