#pragma once

// How clearly a control shows the keyboard focus, measured as the accessibility guidelines
// measure a focus indicator: the pixels that change between the unfocused and the focused
// look with a contrast of at least 3:1, counted against the length of the control's outline.
#include <QImage>
#include <QSize>
#include <QWidget>
#include <QtMath>

#include <algorithm>

namespace kestrelink::test {

inline double relativeLuminance(QRgb pixel)
{
    const auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : qPow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}

inline double contrastRatio(QRgb a, QRgb b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

// The pixels whose colour changes by at least 3:1 when the control takes the focus. Both
// images are grabs of the same control, which paints its own ground (a translucent pixel is
// taken over black, as the dark windows are).
inline int focusIndicatorPixels(const QImage& unfocused, const QImage& focused)
{
    const QImage before = unfocused.convertToFormat(QImage::Format_RGB32);
    const QImage after = focused.convertToFormat(QImage::Format_RGB32);
    if (before.size() != after.size())
        return 0;
    int count = 0;
    for (int y = 0; y < before.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(before.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(after.constScanLine(y));
        for (int x = 0; x < before.width(); ++x) {
            if (contrastRatio(a[x], b[x]) >= 3.0)
                ++count;
        }
    }
    return count;
}

// The least a focus indicator covers: a line of one pixel round the control's outline.
inline int outlineLength(QSize size)
{
    return 2 * (size.width() + size.height());
}

// The control as it shows in its window, over the window's own ground, with a margin round
// it: a control of no frame of its own shows its focus on the box around it.
inline QImage shownInWindow(QWidget* control)
{
    constexpr int margin = 8;
    QWidget* window = control->window();
    const QRect area = QRect(control->mapTo(window, QPoint()), control->size()).adjusted(-margin, -margin, margin, margin);
    return window->grab(area.intersected(window->rect())).toImage();
}

// How many pixels show that `control` has the focus, and how many a clear mark takes.
struct FocusShown {
    int pixels = 0;
    int needed = 0;
    bool clear() const { return pixels >= needed; }
};

inline FocusShown focusShown(const QWidget* control, const QImage& focused, const QImage& unfocused)
{
    return {focusIndicatorPixels(unfocused, focused), outlineLength(control->size())};
}

} // namespace kestrelink::test
