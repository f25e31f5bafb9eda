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
};

} // namespace kestrelink
