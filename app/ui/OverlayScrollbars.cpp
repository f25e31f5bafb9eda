/*
 * Restyles the bars of a scroll area through style sheets, and can hold the vertical bar's place
 * open permanently. The two entry points meet in the style sheet: reserveVertical disables the bar
 * when there is nothing to scroll, and the disabled rule set by apply then turns the handle
 * transparent.
 */
#include "app/ui/OverlayScrollbars.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace kestrelink {

namespace {

// Set on each bar, not on the area, so that nothing cascades into the scrolled content.
QString barStyle(Qt::Orientation orientation)
{
    const bool vertical = orientation == Qt::Vertical;
    const QString kind = vertical ? QStringLiteral("vertical") : QStringLiteral("horizontal");
    const QString extent = vertical ? QStringLiteral("width") : QStringLiteral("height");
    const QString length = vertical ? QStringLiteral("min-height") : QStringLiteral("min-width");
    const QString arrowExtent = vertical ? QStringLiteral("height") : QStringLiteral("width");
    // Each arg call fills the lowest markers still left, so the order of the calls matters. For
    // the vertical bar %1 and %2 become vertical and width, then %3 is 6, %4 is 3, %5 is
    // min-height and %6 is height.
    return QStringLiteral(
               "QScrollBar:%1 { background: transparent; border: none; margin: 0; %2: %3px; }"
               "QScrollBar::handle:%1 { background: rgba(128, 128, 128, 150); border-radius: %4px; %5: 24px; }"
               "QScrollBar::handle:%1:hover { background: rgba(128, 128, 128, 210); }"
               "QScrollBar::handle:%1:disabled { background: transparent; }"
               "QScrollBar::add-line:%1, QScrollBar::sub-line:%1 { border: none; background: none; %6: 0; }"
               "QScrollBar::add-page:%1, QScrollBar::sub-page:%1 { background: none; }")
        .arg(kind, extent)
        .arg(OverlayScrollbars::thickness)
        .arg(OverlayScrollbars::thickness / 2)
        .arg(length, arrowExtent);
}

} // namespace

void OverlayScrollbars::apply(QAbstractScrollArea* area)
{
    if (!area)
        return;
    area->verticalScrollBar()->setStyleSheet(barStyle(Qt::Vertical));
    area->horizontalScrollBar()->setStyleSheet(barStyle(Qt::Horizontal));
}

void OverlayScrollbars::reserveVertical(QAbstractScrollArea* area)
{
    if (!area)
        return;
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = area->verticalScrollBar();
    const auto follow = [bar](int minimum, int maximum) { bar->setEnabled(maximum > minimum); };
    // The signal reports only later changes, so the present range is applied once here.
    follow(bar->minimum(), bar->maximum());
    QObject::connect(bar, &QScrollBar::rangeChanged, bar, follow);
}

} // namespace kestrelink
