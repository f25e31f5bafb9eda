/*
 * Holds the dark colours and the helpers that put them on widgets. apply() gives a widget the
 * palette, while paintPopup() draws a popup's background and outline and showPopup() places it on
 * the screen. None of them keeps any state, so each window or popup has to be given the look
 * separately.
 */
#include "app/ui/DarkAppearance.h"

#include "app/ui/SymbolIcon.h"

#include <QPainter>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace kestrelink::DarkAppearance {

QColor secondaryText() { return whiteAt(0.55); }
QColor orange() { return QColor(255, 159, 10); }
QColor red() { return QColor(255, 69, 58); }

QPalette palette()
{
    const auto grey = [](double level) { return QColor::fromRgbF(float(level), float(level), float(level)); };
    QPalette palette;
    // Active and Inactive get the same values, so a window keeps its look when it loses the focus;
    // Disabled differs only in its text colours.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? whiteAt(0.35) : whiteAt(0.92);
        palette.setColor(group, QPalette::Window, grey(0.105));
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, grey(0.13));
        palette.setColor(group, QPalette::AlternateBase, grey(0.16));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, grey(0.2));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, Qt::white);
        palette.setColor(group, QPalette::Light, grey(0.3));
        palette.setColor(group, QPalette::Midlight, grey(0.24));
        palette.setColor(group, QPalette::Mid, grey(0.16));
        palette.setColor(group, QPalette::Dark, grey(0.06));
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::Highlight, grey(0.35));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::ToolTipBase, grey(0.18));
        palette.setColor(group, QPalette::ToolTipText, whiteAt(0.92));
        palette.setColor(group, QPalette::PlaceholderText, whiteAt(0.35));
        palette.setColor(group, QPalette::Link, QColor::fromRgbF(0.55f, 0.72f, 1.0f));
    }
    return palette;
}

void apply(QWidget* widget)
{
    if (!widget)
        return;
    widget->setPalette(palette());
    // A child widget otherwise lets its parent's background show, and the palette's window colour
    // would not appear.
    widget->setAutoFillBackground(true);
}

// To be called from the popup's own paintEvent, since Qt lets a painter work on a widget only
// there.
void paintPopup(QWidget* popup)
{
    QPainter painter(popup);
    painter.fillRect(popup->rect(), QColor::fromRgbF(0.14f, 0.14f, 0.15f));
    painter.setPen(QPen(whiteAt(0.12), 1));
    // A line one pixel wide is centred on its path, so the half pixel inset puts it wholly on the
    // outermost pixels.
    painter.drawRect(QRectF(popup->rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void showPopup(QWidget* popup, QRect frame, const QWidget* anchor)
{
    if (const QScreen* screen = anchor->screen()) {
        const QRect available = screen->availableGeometry();
        // On a screen from 0 to 1919 a popup 300 wide can start at 1620 at most, so one asked for
        // at 1800 moves there. For a popup wider than the screen, the inner max keeps the upper
        // bound from falling below the lower one, which std::clamp does not allow, and the popup
        // starts at the left edge.
        frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width() + 1)));
        if (frame.bottom() > available.bottom())
            frame.moveBottom(available.bottom());
    }
    // Only the position is taken from the frame; its size serves the fitting above, so the popup
    // must already have that size.
    popup->move(frame.topLeft());
    popup->show();
    popup->raise();
}

} // namespace kestrelink::DarkAppearance
