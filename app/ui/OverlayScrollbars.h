#pragma once

class QAbstractScrollArea;

namespace kestrelink {

// Thin scroll bars for the panels and windows: a narrow rounded grey handle on no track, so
// they read on dark and light surfaces alike and take almost no width from the content.
// A null area is left alone.
class OverlayScrollbars {
public:
    static constexpr int thickness = 6;
    static void apply(QAbstractScrollArea* area);
    // The vertical bar keeps its place while there is nothing to scroll, its handle hidden: a
    // list whose content starts to scroll keeps its width, where it would otherwise lay all of
    // its rows out again, narrower by the bar.
    static void reserveVertical(QAbstractScrollArea* area);
};

} // namespace kestrelink
